// Receipts and outbox removals that wait for the history write of their message: the server
// forgets a received message once it hears "message_delivered", and a sent one lives on only in
// the outbox until its history record is in the file, so neither goes before that write did.
#include "services/connection/socket_service.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "services/connection/socket_local_store.h"
#include "services/storage/conversation_changes.h"

#include <algorithm>

namespace quelto {

void SocketService::_installReceiptWaits()
{
    _receiptTimer.setSingleShot(true);
    QObject::connect(&_receiptTimer, &QTimer::timeout, this, &SocketService::_settleAwaitedReceipts);
    // Every finished or failed write may be the one a waiting receipt needs. A write of a burst
    // finishes as thousands of records at once: the waits are looked at once, in the next turn.
    ConversationChanges &changes = ConversationChanges::instance();
    const auto settleSoon = [this] {
        if (!_awaitedReceipts.isEmpty() || !_awaitedOutboxRemovals.isEmpty())
            _receiptTimer.start(0);
    };
    QObject::connect(&changes, &ConversationChanges::historyWritten, this, settleSoon);
    QObject::connect(&changes, &ConversationChanges::historyWriteFailed, this, settleSoon);
}

void SocketService::_acknowledgeOnceStored(const QString &from, const QString &id, const QString &to)
{
    const QString me = currentUserName().trimmed();
    if (from.isEmpty() || id.isEmpty() || to.isEmpty() || me.isEmpty() || to != me)
        return;
    const QString key = from + QLatin1Char('\n') + id;
    if (_awaitedReceipts.contains(key))
        return;  // delivered again while its first copy waits: one receipt serves both
    if (m_localStore.historyState(me, from, id) == SocketLocalStore::HistoryState::written) {
        _sendReceipt(QStringLiteral("message_delivered"), from, id, to);
        return;
    }
    // Not in the file yet: the handlers store it in this turn or at its end.
    _awaitedReceipts.insert(key, AwaitedReceipt{from, id, to, m_clock.nowMicros(), false});
    if (!_receiptTimer.isActive())
        _receiptTimer.start(0);
}

void SocketService::_removeFromOutboxOnceStored(const QString &me, const QString &peer, const QString &id)
{
    if (peer.isEmpty() || m_localStore.historyState(me, peer, id) != SocketLocalStore::HistoryState::waiting) {
        m_localStore.removeOutboxMessage(me, id);
        return;
    }
    QUELTO_LOG(QStringLiteral("💾 Сообщение остаётся в исходящей очереди до записи истории: ") + id);
    _awaitedOutboxRemovals.insert(id, AwaitedOutboxRemoval{me, peer, id});
}

void SocketService::_settleAwaitedReceipts()
{
    const QString me = currentUserName().trimmed();
    const qint64 now = m_clock.nowMicros();
    const qint64 waitMicros = qint64(m_timings.unstoredReceiptWait.count()) * 1000;
    qint64 nextDue = -1;
    for (auto it = _awaitedReceipts.begin(); it != _awaitedReceipts.end();) {
        const AwaitedReceipt &receipt = it.value();
        if (me.isEmpty() || receipt.to != me) {
            it = _awaitedReceipts.erase(it);  // signed out or another user: the server sends it again
            continue;
        }
        const SocketLocalStore::HistoryState state = m_localStore.historyState(me, receipt.from, receipt.id);
        const bool due = now - receipt.sinceMicros >= waitMicros;
        if (state == SocketLocalStore::HistoryState::written ||
            (state == SocketLocalStore::HistoryState::absent && due)) {
            // Sent only while there is a channel: otherwise the server delivers the message again
            // after the next sign-in and it is acknowledged then.
            if (_sendReceipt(QStringLiteral("message_delivered"), receipt.from, receipt.id, receipt.to) && receipt.read)
                _sendReceipt(QStringLiteral("message_read"), receipt.from, receipt.id, receipt.to);
            it = _awaitedReceipts.erase(it);
            continue;
        }
        if (state == SocketLocalStore::HistoryState::absent) {
            const qint64 at = receipt.sinceMicros + waitMicros;
            nextDue = nextDue < 0 ? at : std::min(nextDue, at);
        }
        ++it;
    }
    for (auto it = _awaitedOutboxRemovals.begin(); it != _awaitedOutboxRemovals.end();) {
        if (m_localStore.historyState(it->me, it->peer, it->id) != SocketLocalStore::HistoryState::waiting) {
            m_localStore.removeOutboxMessage(it->me, it->id);
            it = _awaitedOutboxRemovals.erase(it);
        } else {
            ++it;
        }
    }
    if (nextDue >= 0)
        _receiptTimer.start(int(std::clamp<qint64>((nextDue - now + 999) / 1000, 0, 60'000)));
}

}  // namespace quelto
