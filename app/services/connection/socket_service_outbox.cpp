// Outgoing private messages: text, media and voice senders, the outbox that keeps the signed-in
// user's unacknowledged messages across connection losses and restarts, the local outbox events by
// which a screen shows a message at once, the flush after each sign-in, and the server's answers
// "message_sent" and "e2ee_message_error".
#include "services/connection/socket_service.h"

#include "base/debug_log.h"
#include "base/detach.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/connection/socket_local_store.h"
#include "services/field_names.h"

namespace quelto {
namespace {

const QString kImage = QStringLiteral("image");
const QString kFile = QStringLiteral("file");
const QString kVoice = QStringLiteral("voice");

// Keys are added just when they have a value, so a plain message carries no empty reply or
// forwarding fields.
void addReplyAndForwarding(QVariantMap &record, const MessageSendOptions &options)
{
    if (options.replyTo) {
        if (std::optional<QVariantMap> reply = replyRefForSending(*options.replyTo))
            record.insert(MessageKey::replyTo, *reply);
    }
    const QString forwardedFrom = options.forwardedFrom.trimmed();
    if (!forwardedFrom.isEmpty())
        record.insert(MessageKey::forwardedFrom, forwardedFrom);
    const QString forwardComment = options.forwardComment.trimmed();
    if (!forwardComment.isEmpty())
        record.insert(MessageKey::forwardComment, forwardComment);
}

// The record is taken by value, so the caller's copy keeps the keys that must not travel.
QVariantMap withoutKeys(QVariantMap record, std::initializer_list<const QString *> keys)
{
    for (const QString *key : keys)
        record.remove(*key);
    return record;
}

// Images, videos and files travel as "media_message"; text and voice as "message".
QString wireTypeOf(const QVariantMap &record)
{
    // Has to give the type that the first send used, since the flush has nothing but the record to
    // go by: "image" gives "media_message", while "voice" or a record without messageType gives
    // "message".
    const QString type = trimmed(record.value(MessageKey::messageType)).toLower();
    if (type == kImage || type == kVideo || type == kFile)
        return QStringLiteral("media_message");
    return QStringLiteral("message");
}

}  // namespace

void SocketService::_installOutboxSteps()
{
    _setFrameStep(QStringLiteral("message_sent"), &SocketService::_onMessageSent);
    _setFrameStep(QStringLiteral("e2ee_message_error"), &SocketService::_onE2eeMessageError);
}

// The device's own switch and the peer list must both say yes. The name is trimmed but compared
// with exact case.
bool SocketService::isE2eeActiveWith(const QString &peer) const
{
    return m_isE2eeEnabled && m_activeE2eePeers.contains(peer.trimmed());
}

QString SocketService::voiceMessageText(qint64 durationMs)
{
    // Begun seconds are dropped and hours are not split off: 65400 ms gives 1 minute and 65 % 60 =
    // 5 seconds, so "1:05", and 3600000 ms gives "60:00".
    const qint64 minutes = durationMs / 60000;
    const qint64 seconds = (durationMs / 1000) % 60;
    return MessageText::voicePrefix + QString::number(minutes) + QLatin1Char(':')
        + QStringLiteral("%1").arg(seconds, 2, 10, QLatin1Char('0'));
}

void SocketService::_dispatchOutboxEvent(const QString &type, const QVariantMap &record)
{
    // Goes straight to the handlers and not over the network, so the record may carry device facts
    // such as status and isMe.
    _notifyHandlers(FrameEnvelope::localEvent(type, record));
}

std::optional<QVariantMap> SocketService::_outboxEntry(const QString &user, const QString &id) const
{
    for (const QVariantMap &entry : m_localStore.outboxMessages(user))
        if (asText(entry.value(MessageKey::id)) == id)
            return entry;
    return std::nullopt;
}

// An empty result means that nothing was stored or sent. An id means that the message was taken
// on, not that it has left; for a signed-in user the outcome follows as outbox events under that
// id.
QString SocketService::sendMessage(const QString &to, const QString &text, const MessageSendOptions &options)
{
    const QString recipient = to.trimmed();
    const QString body = text.trimmed();
    if (recipient.isEmpty() || body.isEmpty())
        return {};

    const QString id = nextMessageId();
    QVariantMap record{{MessageKey::id, id},
                       {MessageKey::from, currentUserName()},
                       {MessageKey::to, recipient},
                       {MessageKey::text, body},
                       {MessageKey::time, currentMessageTime()}};
    addReplyAndForwarding(record, options);

    // Read once, so that the stored status, the event and the branch below rest on the same view
    // of the connection and the peer.
    const bool connected = _hasOpenChannel();
    const bool encrypted = isE2eeActiveWith(recipient);
    const QString me = currentUserName().trimmed();
    if (encrypted && me.isEmpty()) {
        // Plaintext never goes to a peer with encryption active; without a signed-in user there is
        // no outbox it could wait in, so nothing is sent.
        QUELTO_LOG(QStringLiteral("🔒 E2EE: сообщение без входа в аккаунт не отправлено"));
        return {};
    }
    if (encrypted) {
        // _flushOutbox goes by this mark later, so a stored message is handed to _sendE2eeMessage
        // again whatever the settings say by then.
        record.insert(MessageKey::requiresE2ee, true);
        record.insert(MessageKey::e2ee, true);
    }

    if (!me.isEmpty()) {
        record.insert(MessageKey::status, connected ? DeliveryStatus::sending : DeliveryStatus::queued);
        record.insert(MessageKey::isMe, true);
        // Stored before it is sent, so that a lost connection or a restart in between finds the
        // entry, and "message_sent" has a record to look up.
        m_localStore.saveOutboxMessage(me, record);
        _dispatchOutboxEvent(connected ? QStringLiteral("outbox_sending") : QStringLiteral("outbox_queued"), record);
    }

    if (!encrypted) {
        // isMe and status are facts of this device and stay off the wire.
        const bool sent =
            _send(QStringLiteral("message"), withoutKeys(record, {&MessageKey::isMe, &MessageKey::status}));
        // The send can fail although the channel was open a moment ago. The entry then goes back
        // to "queued" for the next flush, and this event corrects an earlier "outbox_sending".
        if (!sent && !me.isEmpty()) {
            m_localStore.setOutboxStatus(me, id, DeliveryStatus::queued);
            record.insert(MessageKey::status, DeliveryStatus::queued);
            _dispatchOutboxEvent(QStringLiteral("outbox_queued"), record);
        }
    } else if (connected) {
        // Not awaited; the entry waits, "queued", for the next flush when not connected.
        detach(_sendE2eeMessage(record));
    }
    return id;
}

// Media and voice records come without a sender, so from is filled in here. The entry is stored
// before the event tells the screens of it.
void SocketService::_queueUnsentMessage(QVariantMap record, const QString &user)
{
    // Media and voice carry a server media id, so sending them again later is safe; they wait in
    // the outbox like text instead of being lost.
    record.insert(MessageKey::from, user);
    record.insert(MessageKey::status, DeliveryStatus::queued);
    record.insert(MessageKey::isMe, true);
    m_localStore.saveOutboxMessage(user, record);
    _dispatchOutboxEvent(QStringLiteral("outbox_queued"), record);
}

// True means sent, queued or handed on for encryption; false means that nothing was sent and
// nothing was stored.
bool SocketService::sendMediaMessage(const QString &to, const OutgoingMedia &media, const MessageSendOptions &options)
{
    const QString recipient = to.trimmed();
    const QString mediaId = media.mediaId.trimmed();
    const QString fileName = media.fileName.trimmed();
    const QString mimeType = media.mimeType.trimmed();
    const QString caption = media.text.trimmed();
    const QString type = media.messageType.trimmed().toLower();
    if (recipient.isEmpty() || mediaId.isEmpty() || fileName.isEmpty() || media.fileSize <= 0
        || (type != kImage && type != kVideo && type != kFile))
        return false;

    QVariantMap record{{MessageKey::id, nextMessageId()},
                       {MessageKey::to, recipient},
                       {MessageKey::text, caption.isEmpty() ? MessageText::attachment : caption},
                       {MessageKey::time, currentMessageTime()},
                       {MessageKey::messageType, type},
                       {MessageKey::mediaId, mediaId},
                       {MessageKey::fileName, fileName},
                       {MessageKey::fileSize, media.fileSize},
                       {MessageKey::mimeType, mimeType}};
    addReplyAndForwarding(record, options);
    return _sendMediaRecord(std::move(record), QStringLiteral("media_message"), media.e2eeMedia,
                     QStringLiteral("🔒 E2EE: незашифрованное вложение заблокировано"));
}

bool SocketService::sendVoiceMessage(const QString &to, const OutgoingVoice &voice, const MessageSendOptions &options)
{
    const QString recipient = to.trimmed();
    const QString mediaId = voice.mediaId.trimmed();
    if (recipient.isEmpty() || mediaId.isEmpty() || voice.durationMs <= 0 || voice.fileSize <= 0)
        return false;

    // No from is set: _sendMediaRecord adds it to the records it stores. The length goes in twice,
    // as readable text and as voiceDurationMs.
    QVariantMap record{{MessageKey::id, nextMessageId()},
                       {MessageKey::to, recipient},
                       {MessageKey::text, voiceMessageText(voice.durationMs)},
                       {MessageKey::time, currentMessageTime()},
                       {MessageKey::messageType, kVoice},
                       {MessageKey::mediaId, mediaId},
                       {MessageKey::fileName, voice.fileName},
                       {MessageKey::fileSize, voice.fileSize},
                       {MessageKey::mimeType, voice.mimeType},
                       {MessageKey::voiceDurationMs, voice.durationMs},
                       {MessageKey::voiceMimeType, voice.mimeType}};
    addReplyAndForwarding(record, options);
    return _sendMediaRecord(std::move(record), QStringLiteral("message"), voice.e2eeMedia,
                     QStringLiteral("🔒 E2EE: незашифрованное голосовое заблокировано"));
}

bool SocketService::_sendMediaRecord(QVariantMap record, const QString &frameType,
                                     const std::optional<QVariantMap> &e2eeMedia, const QString &refusedLog)
{
    const QString me = currentUserName().trimmed();
    if (!isE2eeActiveWith(record.value(MessageKey::to).toString())) {
        // Signed in but offline, the record is queued without a try. Without a signed-in user
        // there is no outbox, so the result of _send below is the last word.
        if (!me.isEmpty() && !_hasOpenChannel()) {
            _queueUnsentMessage(record, me);
            return true;
        }
        if (_send(frameType, record))
            return true;
        if (me.isEmpty())
            return false;
        _queueUnsentMessage(record, me);
        return true;
    }
    // Media for a peer with encryption active goes only as an encrypted file with its key inside
    // the sealed message; anything else is refused rather than sent in the clear.
    if (!e2eeMedia || me.isEmpty()) {
        QUELTO_LOG(refusedLog);
        return false;
    }
    record.insert(MessageKey::from, me);
    record.insert(MessageKey::e2eeMedia, *e2eeMedia);
    record.insert(MessageKey::requiresE2ee, true);
    record.insert(MessageKey::e2ee, true);
    record.insert(MessageKey::status, DeliveryStatus::sending);
    record.insert(MessageKey::isMe, true);
    // Stored before the detached run starts, so that the server's answer, good or bad, finds the
    // entry under its id.
    m_localStore.saveOutboxMessage(me, record);
    _dispatchOutboxEvent(QStringLiteral("outbox_sending"), record);
    detach(_sendE2eeMessage(record));
    return true;
}

QCoro::Task<void> SocketService::_flushOutbox()
{
    const QString me = currentUserName().trimmed();
    // A flush started while another is under way, for instance by a handler of an outbox event,
    // returns at once; otherwise entries could go out twice.
    if (_flushingOutbox || me.isEmpty() || !_hasOpenChannel())
        co_return;
    _flushingOutbox = true;
    // The destructor clears the flag however the coroutine ends, also when reading the outbox
    // throws. A flag left set would block later flushes.
    struct FlagReset {
        bool &flag;
        ~FlagReset() { flag = false; }
    } reset{_flushingOutbox};

    // Every stored entry goes again, whatever its status, with the same id.
    const QList<QVariantMap> entries = m_localStore.outboxMessages(me);
    for (const QVariantMap &entry : entries) {
        // Asked anew for each entry, because the connection can drop in the middle of a flush.
        if (!_hasOpenChannel())
            break;
        const QString id = trimmed(entry.value(MessageKey::id));
        const QString to = trimmed(entry.value(MessageKey::to));
        if (id.isEmpty() || to.isEmpty())
            continue;
        try {
            m_localStore.setOutboxStatus(me, id, DeliveryStatus::sending);
            _dispatchOutboxEvent(QStringLiteral("outbox_sending"), entry);
            // Decided by the mark in the record, not by the current peer list. These entries go in
            // detached runs that the loop does not wait for, so a plain entry behind them may
            // leave first.
            if (isTrue(entry.value(MessageKey::requiresE2ee))) {
                detach(_sendE2eeMessage(entry));
                continue;
            }
            const QVariantMap wire = withoutKeys(entry, {&MessageKey::from, &MessageKey::isMe, &MessageKey::status});
            // A failed send ends the loop: this entry returns to "queued", and those behind it
            // stay stored, so they do not overtake it.
            if (!_send(wireTypeOf(entry), wire)) {
                m_localStore.setOutboxStatus(me, id, DeliveryStatus::queued);
                break;
            }
        } catch (const std::exception &error) {
            // A damaged entry stays for the next flush; the ones after it still go.
            QUELTO_LOG(QStringLiteral("❌ Ошибка исходящей очереди: ") + id + QStringLiteral(": ") + errorText(error));
        }
    }
    co_return;
}

bool SocketService::_onMessageSent(FrameEnvelope &frame)
{
    QVariantMap data = frame.data();
    if (removeLocalOnlyKeys(data))
        frame.setData(data);
    const QString id = trimmed(data.value(MessageKey::id));
    const QString me = currentUserName().trimmed();
    if (id.isEmpty() || me.isEmpty())
        return true;

    _sendingE2eeIds.remove(id);
    if (isTrue(data.value(MessageKey::e2ee))) {
        // The handlers get the readable record of the encrypted message they sent.
        if (const std::optional<QVariantMap> entry = _outboxEntry(me, id)) {
            // The stored values win over the answer's, which gives the handlers the readable text.
            // requiresE2ee and status come out again because they describe the waiting entry, not
            // the sent message.
            for (auto it = entry->cbegin(); it != entry->cend(); ++it)
                data.insert(it.key(), it.value());
            data.remove(MessageKey::requiresE2ee);
            data.remove(MessageKey::status);
            frame.setData(data);
        }
    }
    // An answer may leave out the recipient, which is then read from the stored entry. This has to
    // happen before the entry is removed.
    QString peer = trimmed(data.value(MessageKey::to));
    if (peer.isEmpty())
        peer = trimmed(_outboxEntry(me, id).value_or(QVariantMap{}).value(MessageKey::to));
    _removeFromOutboxOnceStored(me, peer, id);
    // The handlers hear of it twice: first as this local event, then as the frame itself, because
    // the step returns true.
    _dispatchOutboxEvent(QStringLiteral("outbox_sent"), data);
    return true;
}

// Returns false on both paths, so the server's frame stops here; when there is an id and a
// signed-in user, the handlers get the local "outbox_failed" event instead.
bool SocketService::_onE2eeMessageError(FrameEnvelope &frame)
{
    const QString id = trimmed(frame.dataValue(MessageKey::id));
    const QString me = currentUserName().trimmed();
    if (id.isEmpty() || me.isEmpty())
        return false;
    _sendingE2eeIds.remove(id);
    // The failed entry is not deleted. _flushOutbox takes entries of whatever status, so the
    // message is tried again after the next sign-in.
    m_localStore.setOutboxStatus(me, id, DeliveryStatus::failed);

    // Without a stored entry the event still goes out from an empty map, which is why id and
    // status are set explicitly.
    QVariantMap data = _outboxEntry(me, id).value_or(QVariantMap{});
    data.insert(MessageKey::id, id);
    data.insert(MessageKey::status, DeliveryStatus::failed);
    const QVariant reason = frame.dataValue(kReason);
    data.insert(kReason, reason.isValid() && !reason.isNull() ? asText(reason)
                                                              : QStringLiteral("Защищённое сообщение не отправлено"));
    _dispatchOutboxEvent(QStringLiteral("outbox_failed"), data);
    return false;
}

}  // namespace quelto
