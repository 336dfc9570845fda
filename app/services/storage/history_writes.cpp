// Which history writes reached the file: the writes of each conversation under way, and the
// records whose write failed, held in memory and written again until the disk takes them.

#include "services/storage/storage_service.h"
#include "services/storage/storage_shared.h"

#include "base/detach.h"
#include "base/errors.h"
#include "services/connection/message_record.h"
#include "services/storage/conversation_changes.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace quelto {

using namespace storage_detail;

namespace {

constexpr int kDefaultUnsavedRetryMs = 5000;

int &retryInterval()
{
    static int interval = kDefaultUnsavedRetryMs;
    return interval;
}

QTimer *retryTimer()
{
    State &s = state();
    if (!s.retryContext)
        s.retryContext = std::make_shared<QObject>();
    auto *timer = s.retryContext->findChild<QTimer *>();
    if (!timer) {
        timer = new QTimer(s.retryContext.get());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [] { StorageService::retryUnsavedMessages(); });
    }
    return timer;
}

void scheduleRetry()
{
    if (state().unsaved.isEmpty())
        return;
    QTimer *timer = retryTimer();
    if (!timer->isActive())
        timer->start(retryInterval());
}

bool isUnsaved(const QString &key, const QString &id)
{
    for (const State::Unsaved &entry : std::as_const(state().unsaved))
        if (entry.key == key && entry.id == id)
            return true;
    return false;
}

QCoro::Task<void> followWrite(quint64 generation, QString me, QString peer, QString key, QCoro::Task<void> write,
                              QList<QVariantMap> kept, QString beforeId, quint64 ticket)
{
    QString failure;
    try {
        co_await std::move(write);
    } catch (const std::exception &error) {
        failure = errorText(error);
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    }
    State &s = state();
    if (s.generation != generation)
        co_return;
    if (const auto it = s.writesInFlight.find(key); it != s.writesInFlight.end() && --it->second <= 0)
        s.writesInFlight.erase(it);
    if (failure.isEmpty()) {
        // Every earlier write of the conversation is in the file too: the box writes in order.
        State::Tickets &tickets = s.tickets[key];
        tickets.durable = std::max(tickets.durable, ticket);
        for (auto it = tickets.waiting.begin(); it != tickets.waiting.end();)
            it = it->second <= tickets.durable ? tickets.waiting.erase(it) : std::next(it);
        // Records of an earlier write that failed and that the box held on to went with this one.
        s.unsaved.removeIf([&](const State::Unsaved &entry) {
            return entry.key == key && entry.ticket < ticket && StorageService::findMessage(entry.me, entry.peer, entry.id) >= 0;
        });
        Q_EMIT ConversationChanges::instance().historyWritten(me, peer);
        if (s.generation == generation && s.unsavedEpisode && s.unsaved.isEmpty() && s.writesInFlight.empty()) {
            s.unsavedEpisode = false;
            Q_EMIT ConversationChanges::instance().unsavedMessagesWritten();
        }
        co_return;
    }
    s.unsavedEpisode = true;
    QStringList ids;
    for (const QVariantMap &record : std::as_const(kept)) {
        const QString id = storedMessageId(record);
        if (id.isEmpty())
            continue;  // nothing could find it again to tell that it is stored
        ids.append(id);
        if (!isUnsaved(key, id))
            s.unsaved.append(State::Unsaved{me, peer, key, id, record, beforeId, ticket});
    }
    qCWarning(lcStorage).noquote() << "History of" << key << "not written (" << failure << "):" << ids.size()
                                   << "messages wait in memory";
    // Told before the next try is timed: what a listener looks at when this turn ends (every
    // record that waits) is then not yet taken out again for that try.
    Q_EMIT ConversationChanges::instance().historyWriteFailed(me, peer, ids, failure);
    scheduleRetry();
}

}  // namespace

namespace storage_detail {

void trackHistoryWrite(const QString &me, const QString &peer, QCoro::Task<void> &&write, QList<QVariantMap> kept,
                       const QString &beforeId, const QStringList &covered)
{
    const QString key = StorageService::chatKey(me, peer);
    State &s = state();
    ++s.writesInFlight[key];
    State::Tickets &tickets = s.tickets[key];
    const quint64 ticket = ++tickets.issued;
    for (const QVariantMap &record : std::as_const(kept))
        if (const QString id = storedMessageId(record); !id.isEmpty())
            tickets.waiting.insert_or_assign(id, ticket);
    for (const QString &id : covered)
        if (!id.isEmpty())
            tickets.waiting.insert_or_assign(id, ticket);
    detach(followWrite(s.generation, me, peer, key, std::move(write), std::move(kept), beforeId, ticket));
}

}  // namespace storage_detail

StorageService::WriteState StorageService::messageWriteState(const QString &me, const QString &peer, const QString &id)
{
    if (!state().initialized || id.isEmpty())
        return WriteState::absent;
    const QString key = chatKey(me, peer);
    if (isUnsaved(key, id))
        return WriteState::waiting;
    // Through the conversation's index, not a pass over it: this is asked for every message a
    // burst brings.
    bool stored = false;
    for (const QVariantMap &record : findMessages(me, peer, id, {}, {}, {}))
        stored = stored || record.value(MessageKey::id).toString().trimmed() == id;
    if (!stored)
        return WriteState::absent;
    // Waiting only for the write that holds it: under a steady stream another write of the
    // conversation is always under way, and a record written earlier must not wait for those.
    const auto tickets = state().tickets.find(key);
    return tickets != state().tickets.end() && tickets->second.waiting.count(id) > 0 ? WriteState::waiting
                                                                                     : WriteState::written;
}

QList<QVariantMap> StorageService::unsavedMessages(const QString &me)
{
    QList<QVariantMap> out;
    for (const State::Unsaved &entry : std::as_const(state().unsaved))
        if (entry.me == me)
            out.append(entry.record);
    return out;
}

void StorageService::retryUnsavedMessages()
{
    State &s = state();
    if (!s.initialized || s.unsaved.isEmpty())
        return;
    const QList<State::Unsaved> waiting = std::exchange(s.unsaved, {});
    int tried = 0;
    // Records the box still holds (it keeps a change whose write failed and writes it again):
    // what is followed is the write that now holds them, one per conversation.
    std::map<QString, std::pair<State::Unsaved, QList<QVariantMap>>> held;
    for (const State::Unsaved &entry : waiting) {
        if (findMessage(entry.me, entry.peer, entry.id) >= 0) {
            auto &[first, records] = held.try_emplace(entry.key, entry, QList<QVariantMap>{}).first->second;
            records.append(entry.record);
            continue;
        }
        try {
            if (entry.beforeId.isEmpty())
                appendMessage(entry.me, entry.peer, entry.record);
            else
                insertMessage(entry.me, entry.peer, entry.record, entry.beforeId);
            ++tried;
        } catch (const std::exception &error) {
            qCWarning(lcStorage).noquote() << "A waiting message could not be stored again:" << errorText(error);
            s.unsaved.append(entry);
        }
    }
    for (auto &[key, entry] : held) {
        trackHistoryWrite(entry.first.me, entry.first.peer, chatMessagesBox().whenWritten(), entry.second);
        tried += int(entry.second.size());
    }
    qCInfo(lcStorage).noquote() << "Writing" << tried << "waiting messages again";
    if (s.unsavedEpisode && s.unsaved.isEmpty() && s.writesInFlight.empty()) {
        s.unsavedEpisode = false;
        Q_EMIT ConversationChanges::instance().unsavedMessagesWritten();
    }
    scheduleRetry();
}

void StorageService::setUnsavedRetryInterval(int milliseconds)
{
    retryInterval() = std::max(milliseconds, 1);
}

QStringList StorageService::takeStorageNotices()
{
    return std::exchange(state().storageNotices, {});
}

}  // namespace quelto
