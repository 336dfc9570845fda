// What the connection service does with received frames before the handlers see them: delivery
// acknowledgement and desktop notifications of messages, the offline-sync state, the stored pins
// and avatars, the profile and contact-state caches, and the protected call signals. Records from
// outside never set the keys that only this device sets.
#include "services/connection/socket_service.h"

#include <vector>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/field_names.h"
#include "services/notify/app_visibility.h"
#include "services/notify/notification_service.h"
#include "services/connection/socket_local_store.h"
#include "services/crypto/signal_errors.h"

namespace quelto {
namespace {

const QString kAvatar = QStringLiteral("avatar");
const QString kContact = QStringLiteral("contact");
const QString kAccepted = QStringLiteral("accepted");
const QString kPending = QStringLiteral("pending");
const QString kIncoming = QStringLiteral("incoming");
const QString kOutgoing = QStringLiteral("outgoing");
const QString kPeer = QStringLiteral("peer");
const QString kPinned = QStringLiteral("pinned");
const QString kUpdatedAt = QStringLiteral("updatedAt");
const QString kChangedBy = QStringLiteral("changedBy");
const QString kReactionAdded = QStringLiteral("reactionAdded");
const QString kE2eeCall = QStringLiteral("e2eeCall");
const QString kCipherType = QStringLiteral("cipherType");

constexpr qint64 kPreKeyMessage = 3;

// Works in two stages: a quick scan that may say yes too often, then an exact look at the data. A
// message whose text merely mentions such a key passes the first stage and is cleared by the
// second.
bool hasLocalOnlyKeys(const FrameEnvelope &frame)
{
    // Most frames do not name one of these keys anywhere: one look at the text settles it for them.
    static const QList<QByteArray> latin1 = [] {
        QList<QByteArray> keys;
        for (const QString &key : localOnlyMessageKeys())
            keys.append(key.toLatin1());
        return keys;
    }();
    // The views point into the byte arrays of latin1 and own nothing, so latin1 has to be built
    // first, stay unchanged and live as long.
    static const std::vector<QLatin1StringView> views(latin1.cbegin(), latin1.cend());
    if (!frame.mayHaveAnyKey(views))
        return false;
    for (const QString &key : localOnlyMessageKeys())
        if (frame.dataContains(key))
            return true;
    return false;
}

}  // namespace

// A step answers whether the frame goes on to the handlers: true passes it on, false ends it
// there. Steps set with _setAsyncFrameStep are coroutines and may wait before they answer.
void SocketService::_installIncomingSteps()
{
    _setFrameStep(QStringLiteral("message"), &SocketService::_onIncomingMessage);
    _setFrameStep(QStringLiteral("group_message"), &SocketService::_onGroupMessage);
    _setFrameStep(QStringLiteral("reaction_update"), &SocketService::_onReactionUpdate);
    _setFrameStep(QStringLiteral("message_delivered"), &SocketService::_onReceipt);
    _setFrameStep(QStringLiteral("message_read"), &SocketService::_onReceipt);
    _setFrameStep(QStringLiteral("offline_messages_complete"), &SocketService::_onOfflineMessagesComplete);
    _setFrameStep(QStringLiteral("pinned_message_updated"), &SocketService::_onPinnedMessageUpdated);
    _setFrameStep(QStringLiteral("avatar_data"), &SocketService::_onAvatarData);
    _setFrameStep(QStringLiteral("avatar_updated"), &SocketService::_onAvatarUpdated);
    _setFrameStep(QStringLiteral("user_profile"), &SocketService::_onUserProfile);
    _setFrameStep(QStringLiteral("user_profile_updated"), &SocketService::_onUserProfile);
    for (const char *type : {"communication_state", "communication_request_status", "communication_request_response",
                             "communication_request"})
        _setFrameStep(QString::fromLatin1(type), &SocketService::_onCommunicationFrame);
    for (const char *type : {"call_offer", "call_answer", "call_ice_candidate"})
        _setAsyncFrameStep(QString::fromLatin1(type), &SocketService::_onCallSignal);
}

// --- private messages ---

void SocketService::_replaceImplausibleTime(FrameEnvelope &frame) const
{
    // The latest time still accepted is now plus messageTimeAhead, which leaves room for a sender
    // whose clock runs fast. A frame with no time key stays as it is; none is added.
    const qint64 latest = m_clock.nowMillis() + std::chrono::milliseconds(m_timings.messageTimeAhead).count();
    if (!frame.dataContains(MessageKey::time) || isPlausibleMessageTime(frame.dataValue(MessageKey::time), latest, _timeReader))
        return;
    QVariantMap data = frame.data();
    data.insert(MessageKey::time, currentMessageTime());
    frame.setData(data);
}

bool SocketService::_onIncomingMessage(FrameEnvelope &frame)
{
    // Runs before the branch so that both paths start with a checked outer time. An opened
    // envelope may bring another time, hence the second check in _rewriteIncomingMessage.
    _replaceImplausibleTime(frame);
    // The usual plain message is read key by key from the frame, with no waiting; only a frame
    // that must be rewritten (keys that only this device sets, or an envelope to open) becomes a
    // map, on its own (later frames may overtake it while an envelope is opened).
    if (hasLocalOnlyKeys(frame) || isTrue(frame.dataValue(MessageKey::e2ee))) {
        // The frame is moved into the detached run, so nothing may read it after this line. False
        // keeps the moved-from frame from the handlers; the answer of _rewriteIncomingMessage
        // decides about the real one.
        detach(_runAsyncStep(std::move(frame), &SocketService::_rewriteIncomingMessage));
        return false;
    }
    // Asked before the map is built, which spares the conversion for peers without agreed
    // encryption. The call below tests again because the rewriting path has not.
    if (isE2eeActiveWith(trimmed(frame.dataValue(MessageKey::from)))) {
        QVariantMap data = frame.data();
        if (_markPlainInEncryptedChat(data))
            frame.setData(data);
    }
    _afterIncomingMessage(frame);
    return true;
}

// Returns true when it changed data, which tells the caller that the frame must be set again.
bool SocketService::_markPlainInEncryptedChat(QVariantMap &data) const
{
    // Encryption is on with this sender, yet this came in plain text (another install of the peer
    // with encryption off, say, or a server that strips it): shown, and marked as not encrypted.
    if (isTrue(data.value(MessageKey::e2ee)) || !isE2eeActiveWith(trimmed(data.value(MessageKey::from))))
        return false;
    data.insert(MessageKey::notEncrypted, true);
    return true;
}

// If ids a, b and c fail in quick succession for the same reason, a opens a burst with count 1, b
// gets count 2 and c count 3, and all three carry e2eeBurstId a. The pause is measured from the
// previous failure, not the first, so a steady stream stays one burst however long it lasts.
void SocketService::_countUndecryptable(const QString &sender, QVariantMap &data, const QString &reason)
{
    // A sender whose messages cannot be opened (garbage, a lost session, a newer app) may send
    // thousands: one bubble per burst counts them, each still acknowledged on its own id.
    constexpr qsizetype kSendersKept = 256;
    const qint64 now = m_clock.nowMillis();
    const qint64 gap = std::chrono::milliseconds(m_timings.undecryptableBurst).count();
    const QString id = trimmed(data.value(MessageKey::id));
    auto burst = m_undecryptableBursts.find(sender);
    // A new burst begins for an unknown sender, another reason, a pause longer than the gap, or
    // when the first message had no id and so left no bubble to point to. A pause exactly as long
    // as the gap continues the burst.
    if (burst == m_undecryptableBursts.end() || burst->reason != reason || now - burst->lastMs > gap
        || burst->bubbleId.isEmpty()) {
        // The table is bounded: when a 257th sender fails, the entry whose last failure is oldest
        // gives way. A known sender overwrites its own entry and needs no room.
        if (burst == m_undecryptableBursts.end() && m_undecryptableBursts.size() >= kSendersKept) {
            auto oldest = m_undecryptableBursts.begin();
            for (auto it = m_undecryptableBursts.begin(); it != m_undecryptableBursts.end(); ++it)
                if (it->lastMs < oldest->lastMs)
                    oldest = it;
            m_undecryptableBursts.erase(oldest);
        }
        // The count starts at 0 because the shared increment below counts this first message too.
        burst = m_undecryptableBursts.insert(sender, UndecryptableBurst{id, reason, 0, now});
    }
    ++burst->count;
    burst->lastMs = now;
    data.insert(MessageKey::e2eeFailedCount, burst->count);
    if (!burst->bubbleId.isEmpty())
        data.insert(MessageKey::e2eeBurstId, burst->bubbleId);
    if (!reason.isEmpty())
        data.insert(MessageKey::e2eeErrorReason, reason);
}

QCoro::Task<bool> SocketService::_rewriteIncomingMessage(FrameEnvelope &frame)
{
    // The service can be destroyed while the coroutine waits; the pointer is then null and has to
    // be tested before a member is touched again.
    QPointer<SocketService> self(this);
    {
        QVariantMap data = frame.data();
        // Stripping comes before marking, so a mark set by this device cannot be stripped again.
        // In the next line the call stands left of the ||; the other way round, a true rewritten
        // would skip it.
        bool rewritten = removeLocalOnlyKeys(data);
        rewritten = _markPlainInEncryptedChat(data) || rewritten;
        if (isTrue(data.value(MessageKey::e2ee))) {
            // Taken from the frame and not from the map, which has already lost its local-only
            // keys.
            QJsonObject envelope = frame.dataObject();
            data = co_await _decryptIncomingMessage(std::move(data), std::move(envelope));
            if (!self)
                co_return false;
            rewritten = true;
        }
        if (rewritten)
            frame.setData(data);
    }
    // The time inside an envelope is the sender's word as much as the one outside.
    _replaceImplausibleTime(frame);
    // Has to follow setData: the notification shows the opened text, which the frame did not hold
    // before.
    _afterIncomingMessage(frame);
    co_return true;
}

void SocketService::_afterIncomingMessage(const FrameEnvelope &frame)
{
    const QString id = trimmed(frame.dataValue(MessageKey::id));
    const QString from = trimmed(frame.dataValue(MessageKey::from));
    const QString to = trimmed(frame.dataValue(MessageKey::to));
    const QString me = currentUserName();
    // Acknowledged are messages that someone else addressed to this user. The user's own message,
    // or one for another recipient, gets no acknowledgement. Names are compared with exact case.
    if (!id.isEmpty() && !from.isEmpty() && !to.isEmpty() && !me.isEmpty() && to == me && from != me)
        _acknowledgeOnceStored(from, id, to);

    const QString text = trimmed(frame.dataValue(MessageKey::text));
    const QString activeChat = m_activeChatUser.value_or(QString());
    // Of a burst of undecryptable messages only the first is told of.
    const QString burst = trimmed(frame.dataValue(MessageKey::e2eeBurstId));
    // The first message of a burst carries its own id as burst id. With burst m1, message m1 is
    // told of, while m2 and m3 stay silent.
    const bool laterInBurst = !burst.isEmpty() && burst != id;
    // An open chat silences the notification only while the app is in the foreground. During the
    // offline sync nothing is told of, so a reconnection brings no flood of old messages.
    if (!from.isEmpty() && !text.isEmpty() && from != me && (!_visibility().isForeground() || from != activeChat)
        && !_offlineSyncActive && !laterInBurst) {
        _notifyMessage(from, text);
        QUELTO_LOG(QStringLiteral("🔔 Уведомление о сообщении: ") + from);
    } else if (!from.isEmpty() && from == activeChat) {
        QUELTO_LOG(QStringLiteral("💬 Чат с ") + from + QStringLiteral(" открыт — уведомление не показываем"));
    }
}

// Errors thrown in the try do not reach the caller: the returned map then holds the placeholder
// text and e2eeError, so the message still goes through the same acknowledgement and display as an
// opened one.
QCoro::Task<QVariantMap> SocketService::_decryptIncomingMessage(QVariantMap data, QJsonObject envelope)
{
    QPointer<SocketService> self(this);
    const QString sender = trimmed(data.value(MessageKey::from));
    const QString me = currentUserName();
    bool decrypted = false;
    try {
        if (m_isE2eeEnabled && !m_activeE2eePeers.contains(sender) && _e2eePeersLoading) {
            // The sign-in is still loading the peers with agreed encryption: wait for the list
            // rather than fail a message that would open a moment later.
            const std::shared_ptr<PendingReply> loading = _e2eePeersLoading;
            // The local shared_ptr keeps the reply alive, since _loginE2eeStep resets the member
            // when loading ends. The test below reads the peer list afresh.
            co_await loading->wait(m_timings.e2eeReply);
            if (!self)
                co_return data;
        }
        if (!m_isE2eeEnabled || me.isEmpty() || !m_activeE2eePeers.contains(sender))
            throw QueltoError(ErrorKind::state, QStringLiteral("E2EE is disabled on this device"));
        QVariantMap inner = co_await _decryptPrivateMessage(me, sender, std::move(envelope));
        if (!self)
            co_return data;
        // Id, sender and recipient inside the envelope must match the outer ones, because
        // acknowledgement and chat go by those. Otherwise an envelope could appear under another
        // message's id or in another conversation.
        if (asText(inner.value(MessageKey::id)) != asText(data.value(MessageKey::id))
            || asText(inner.value(MessageKey::from)) != sender
            || asText(inner.value(MessageKey::to)) != asText(data.value(MessageKey::to)))
            throw QueltoError(ErrorKind::state, QStringLiteral("E2EE envelope mismatch"));
        // The peer's word comes from outside even when sealed, so the inner map is stripped before
        // it is laid over the outer one.
        removeLocalOnlyKeys(inner);
        writeOverMap(data, inner);
        // Set after the overlay, so that the inner map cannot change these two values.
        data.insert(MessageKey::e2ee, true);
        data.insert(MessageKey::e2eeVersion, 2);
        decrypted = true;
    } catch (const std::exception &error) {
        data.insert(MessageKey::text, MessageText::undecryptable);
        data.insert(MessageKey::e2eeError, true);
        if (self) {
            const auto *failure = dynamic_cast<const QueltoError *>(&error);
            const bool newer = failure && isNewerProtocolRevision(*failure);
            _countUndecryptable(sender, data, newer ? E2eeFailure::newerVersion : QString());
            QUELTO_LOG(QStringLiteral("🔒 E2EE: сообщение не расшифровано: ") + errorText(error));
        }
    }
    // An opened message ends the sender's burst: the next failure gets a bubble of its own.
    if (decrypted && self)
        m_undecryptableBursts.remove(sender);
    if (decrypted && self && asInteger(data.value(kCipherType)) == kPreKeyMessage)
        _republishAfterPreKeyMessage();
    co_return data;
}

void SocketService::_notifyMessage(const QString &sender, const QString &text)
{
    if (!_notifications().mayShow())
        return;
    // Not awaited: a toast that cannot be shown never holds up or drops the frame.
    QPointer<SocketService> self(this);
    // The lambda captures nothing and takes its values as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures would die with the lambda object when this
    // method returns, perhaps before the toast call is finished.
    auto show = [](QPointer<SocketService> service, NotificationService *notifications, QString from,
                   QString body) -> QCoro::Task<void> {
        try {
            co_await notifications->showMessageNotification(std::move(from), std::move(body));
        } catch (const std::exception &error) {
            if (service)
                QUELTO_LOG(QStringLiteral("Уведомление о сообщении недоступно: ") + errorText(error));
        }
    };
    detach(show(self, &_notifications(), sender, text));
}

// --- group messages and reactions ---

bool SocketService::_onGroupMessage(FrameEnvelope &frame)
{
    _replaceImplausibleTime(frame);
    // No envelope is opened in this step, so the keys can be stripped at once, without a detached
    // run.
    if (hasLocalOnlyKeys(frame)) {
        QVariantMap data = frame.data();
        if (removeLocalOnlyKeys(data))
            frame.setData(data);
    }
    const QString groupId = asText(frame.dataValue(MessageKey::groupId));
    const QString from = asText(frame.dataValue(MessageKey::from));
    // Incomplete frames, the user's own and those with the group-call scope raise no notification,
    // but they still reach the handlers.
    if (groupId.isEmpty() || from.isEmpty() || from == currentUserName() || asText(frame.dataValue(MessageKey::scope)) == MessageText::groupCallScope)
        return true;
    if (_visibility().isForeground() && groupId == m_activeGroupId.value_or(QString()))
        return true;
    // A missing or null text is replaced by a general phrase; an empty string counts as a value
    // and is kept.
    const QVariant text = frame.dataValue(MessageKey::text);
    _notifyGroupMessage(from, groupId,
                        text.isValid() && !text.isNull() ? asText(text) : QStringLiteral("Новое сообщение"));
    return true;
}

void SocketService::_notifyGroupMessage(const QString &sender, const QString &groupId, const QString &text)
{
    if (!_notifications().mayShow())
        return;
    QPointer<SocketService> self(this);
    auto show = [](QPointer<SocketService> service, NotificationService *notifications, QString from, QString group,
                   QString body) -> QCoro::Task<void> {
        try {
            co_await notifications->showGroupMessageNotification(std::move(from), std::move(group), std::move(body));
        } catch (const std::exception &error) {
            if (service)
                QUELTO_LOG(QStringLiteral("Уведомление группы недоступно: ") + errorText(error));
        }
    };
    detach(show(self, &_notifications(), sender, groupId, text));
}

bool SocketService::_onReactionUpdate(FrameEnvelope &frame)
{
    const QString changedBy = trimmed(frame.dataValue(kChangedBy));
    // A removed reaction, the user's own, or one without a name raises no notification; the frame
    // goes on regardless.
    if (isTrue(frame.dataValue(kReactionAdded)) && !changedBy.isEmpty() && changedBy != currentUserName()) {
        _notifyReaction(changedBy);
        QUELTO_LOG(QStringLiteral("❤️ Уведомление о реакции: ") + changedBy);
    }
    return true;
}

void SocketService::_notifyReaction(const QString &user)
{
    if (!_notifications().mayShow())
        return;
    QPointer<SocketService> self(this);
    auto show = [](QPointer<SocketService> service, NotificationService *notifications, QString who) -> QCoro::Task<void> {
        try {
            co_await notifications->showReactionNotification(std::move(who));
        } catch (const std::exception &error) {
            if (service)
                QUELTO_LOG(QStringLiteral("Уведомление о реакции недоступно: ") + errorText(error));
        }
    };
    detach(show(self, &_notifications(), user));
}

// --- receipts and offline sync ---

bool SocketService::_onReceipt(FrameEnvelope &frame)
{
    const QString id = trimmed(frame.dataValue(kMessageId));
    if (!id.isEmpty()) {
        const bool read = frame.type() == QLatin1String("message_read");
        QUELTO_LOG((read ? QStringLiteral("👁️ Сообщение прочитано: ") : QStringLiteral("✓✓ Сообщение доставлено: ")) + id);
        // The open chat shows and stores the receipts of its own messages; the stored status of
        // any other conversation's message follows here, so that it is right when that chat opens.
        const QString me = currentUserName().trimmed();
        const QString from = trimmed(frame.dataValue(MessageKey::from));
        const QString to = trimmed(frame.dataValue(MessageKey::to));
        // The peer is whichever side is not the user. If me is anna, a receipt from boris to anna
        // and one from anna to boris both give boris.
        const QString peer = from == me ? to : from;
        if (!me.isEmpty() && !peer.isEmpty() && peer != me && m_activeChatUser.value_or(QString()) != peer) {
            try {
                m_localStore.raiseMessageStatus(me, peer, id, read ? DeliveryStatus::read : DeliveryStatus::delivered);
            } catch (const std::exception &error) {
                QUELTO_LOG(QStringLiteral("❌ Статус сообщения не сохранён: ") + errorText(error));
            }
        }
    }
    return true;
}

bool SocketService::_onOfflineMessagesComplete(FrameEnvelope &)
{
    // Ends the silence that the resync after a reconnection began: from here on
    // _afterIncomingMessage may notify again.
    _offlineSyncActive = false;
    QUELTO_LOG(QStringLiteral("📭 Получение офлайн-сообщений завершено"));
    return true;
}

// --- pins, avatars, profiles, contact states ---

bool SocketService::_onPinnedMessageUpdated(FrameEnvelope &frame)
{
    const QString me = currentUserName().trimmed();
    const QString peer = trimmed(frame.dataValue(kPeer));
    const QString messageId = trimmed(frame.dataValue(kMessageId));
    if (me.isEmpty() || peer.isEmpty() || messageId.isEmpty())
        return true;
    const bool pinned = isTrue(frame.dataValue(kPinned));
    // A pin is kept in two places, the conversation's list of pins and the message's own flag, and
    // both must change together to agree.
    if (pinned)
        m_localStore.addPinnedMessage(me, peer, pinnedMessageRef(messageId, asText(frame.dataValue(kUpdatedAt))));
    else
        m_localStore.removePinnedMessage(me, peer, messageId);
    m_localStore.setMessagePinned(me, peer, messageId, pinned);
    return true;
}

bool SocketService::_onAvatarData(FrameEnvelope &frame)
{
    const QString user = asText(frame.dataValue(kUsername));
    if (user.isEmpty())
        return true;
    const QString avatar = asText(frame.dataValue(kAvatar));
    // An empty avatar is the answer that the user has none, so the stored picture is removed
    // instead of kept.
    if (!avatar.isEmpty()) {
        m_localStore.saveAvatar(user, avatar);
        QUELTO_LOG(QStringLiteral("🖼️ Аватарка получена и сохранена: ") + user);
    } else {
        detach(m_localStore.removeAvatar(user));
        QUELTO_LOG(QStringLiteral("🗑️ У пользователя нет аватарки: ") + user);
    }
    return true;
}

bool SocketService::_onAvatarUpdated(FrameEnvelope &frame)
{
    const QString user = asText(frame.dataValue(kUsername));
    // The frame serves as a signal: the picture is requested by name, and _onAvatarData stores it
    // when it arrives.
    if (!user.isEmpty())
        requestAvatar(user);
    return true;
}

bool SocketService::_onUserProfile(FrameEnvelope &frame)
{
    const QString user = trimmed(frame.dataValue(kUsername));
    // Keyed by the lower-case name, so a lookup has to lower its name too. A later profile
    // replaces the earlier one whole.
    if (!user.isEmpty())
        _userProfiles.insert(user.toLower(), frame.data());
    return true;
}

// Three shapes of frame become one entry per contact, keyed by the lower-case name: a state is
// stored as it comes, a status answer is merged with the earlier entry, and a request or response
// builds a new one.
bool SocketService::_onCommunicationFrame(FrameEnvelope &frame)
{
    const QVariantMap &data = frame.data();
    const QString type = frame.type();
    QString name;
    QVariantMap entry;
    if (type == QLatin1String("communication_state")) {
        name = trimmed(data.value(kContact));
        entry = data;
    } else if (type == QLatin1String("communication_request_status")) {
        name = trimmed(data.value(MessageKey::to));
        if (name.isEmpty())
            return true;
        const QVariantMap earlier = _communicationStates.value(name.toLower());
        entry = earlier;
        entry.insert(kContact, name);
        // Accepted wins over pending, and both over what was known. If the earlier entry says
        // "pending" and the answer sets neither flag, it stays "pending".
        QString status;
        if (isTrue(data.value(kAccepted)))
            status = QStringLiteral("accepted");
        else if (isTrue(data.value(kPending)))
            status = QStringLiteral("pending");
        else if (earlier.contains(MessageKey::status))
            status = asText(earlier.value(MessageKey::status));
        else
            status = QStringLiteral("none");
        entry.insert(MessageKey::status, status);
        entry.insert(MessageKey::from, currentUserName());
        entry.insert(MessageKey::to, name);
        entry.insert(kIncoming, false);
        entry.insert(kOutgoing, isTrue(data.value(kPending)));
        // Laid over last, so a value that the answer itself carries wins over the one derived
        // above.
        writeOverMap(entry, data);
    } else {
        name = trimmed(data.value(MessageKey::from));
        // In a response the user gave, from is the user and to is the contact; without the swap
        // the user would be filed as their own contact.
        if (type == QLatin1String("communication_request_response")
            && name.toLower() == currentUserName().trimmed().toLower())
            name = trimmed(data.value(MessageKey::to));
        entry.insert(kContact, name);
        writeOverMap(entry, data);
    }
    if (!name.isEmpty())
        _communicationStates.insert(name.toLower(), entry);
    return true;
}

// --- call signals ---

QCoro::Task<bool> SocketService::_onCallSignal(FrameEnvelope &frame)
{
    // Protection shows in e2eeCall being a map; a missing key or a value of another type counts as
    // unprotected.
    if (frame.dataValue(kE2eeCall).typeId() != QMetaType::QVariantMap)
        co_return true;  // unprotected signals pass unchanged, also from peers with encryption active
    const bool dispatch = co_await _unwrapProtectedCallSignal(frame);
    co_return dispatch;
}

}  // namespace quelto
