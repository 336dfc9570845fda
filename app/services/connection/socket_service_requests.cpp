// One small method per request type: each trims its text arguments, applies its guards and sends
// one frame. Nothing is queued: while disconnected the raw send only logs.
#include "services/connection/socket_service.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/connection/socket_local_store.h"
#include "services/field_names.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace quelto {
namespace {

// Keys that several frames share are named once, so one spelling serves them all; request types
// and the rarer keys stay literal where they are used.
const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kRequestId = QStringLiteral("requestId");
const QString kPeer = QStringLiteral("peer");
const QString kGroupId = QStringLiteral("groupId");
const QString kCallId = QStringLiteral("callId");
const QString kMembers = QStringLiteral("members");

constexpr int kDefaultGroupPage = 60;
// Bounds for the page size of getGroupMessages: a limit of 5 goes out as 20, 500 as 100, and 45
// stays 45.
constexpr int kMinGroupPage = 20;
constexpr int kMaxGroupPage = 100;

// Takes pointers so that the strings are not copied into the initializer list; they must outlive
// the call, which the locals passed here do. A string of spaces does not count as empty, so
// callers trim first.
bool anyEmpty(std::initializer_list<const QString *> values)
{
    return std::any_of(values.begin(), values.end(), [](const QString *v) { return v->isEmpty(); });
}

// The body {key: value} of a request that names one thing, trimmed; nothing when it is empty, so
// the request is not sent.
std::optional<QVariantMap> namedData(const QString &key, const QString &value)
{
    // " anna " gives a body with "anna"; "   " trims to nothing and gives no body. Callers get the
    // trimmed name and need no check of their own beyond the optional.
    const QString name = value.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return QVariantMap{{key, name}};
}

// The body of a delivery or read receipt: only for a message addressed to the signed-in user.
std::optional<QVariantMap> receiptData(const QString &from, const QString &messageId, const QString &to,
                                       const QString &currentUser)
{
    // Trimmed here as well because sendMessageRead passes its arguments on as it got them.
    const QString sender = from.trimmed();
    const QString id = messageId.trimmed();
    const QString recipient = to.trimmed();
    const QString me = currentUser.trimmed();
    // With nobody signed in, the current user name is empty and no receipt is built. The
    // comparison is exact, so a recipient that differs from the signed-in name only in letter case
    // is refused too.
    if (anyEmpty({&sender, &id, &recipient, &me}) || recipient != me)
        return std::nullopt;
    return QVariantMap{{kMessageId, id}, {kFrom, sender}, {kTo, recipient}};
}

}  // namespace

void SocketService::getUsers()
{
    _send(QStringLiteral("get_users"), QVariantMap{});
}

void SocketService::getRegisteredUsers()
{
    _send(QStringLiteral("get_registered_users"), QVariantMap{});
}

void SocketService::getGroups()
{
    _send(QStringLiteral("get_groups"), QVariantMap{});
}

void SocketService::getCommunicationRequests()
{
    _send(QStringLiteral("get_communication_requests"), QVariantMap{});
}

void SocketService::getOfflineMessages()
{
    // Message notifications pause until "offline_messages_complete".
    _offlineSyncActive = true;
    // The flag is raised before the request leaves, so no part of the answer can arrive while it
    // is still down.
    _send(QStringLiteral("get_offline_messages"), QVariantMap{});
}

void SocketService::getUserStatus(const QString &userName)
{
    if (const auto data = namedData(kUsername, userName))
        _send(QStringLiteral("get_user_status"), *data);
}

void SocketService::getUserProfile(const QString &userName)
{
    if (const auto data = namedData(kUsername, userName))
        _send(QStringLiteral("get_user_profile"), *data);
}

void SocketService::requestAvatar(const QString &userName)
{
    if (const auto data = namedData(kUsername, userName))
        _send(QStringLiteral("get_avatar"), *data);
}

// All three fields go into every frame, empty ones included. The frame cannot tell an untouched
// field from a cleared one, so the caller passes the full set and not just the field that changed.
void SocketService::updateUserProfile(const QString &about, const QString &region, const QString &statusText)
{
    _send(QStringLiteral("update_user_profile"), QVariantMap{{QStringLiteral("about"), about.trimmed()},
                                                             {QStringLiteral("region"), region.trimmed()},
                                                             {QStringLiteral("statusText"), statusText.trimmed()}});
}

void SocketService::getCommunicationState(const QString &contact)
{
    if (const auto data = namedData(QStringLiteral("contact"), contact))
        _send(QStringLiteral("get_communication_state"), *data);
}

void SocketService::requestCommunication(const QString &to, const QString &message)
{
    const QString recipient = to.trimmed();
    if (recipient.isEmpty())
        return;
    QVariantMap data{{kTo, recipient}};
    const QString text = message.trimmed();
    // A blank message leaves the key out altogether instead of sending an empty string.
    if (!text.isEmpty())
        data.insert(QStringLiteral("message"), text);
    _send(QStringLiteral("communication_request"), data);
}

// Both answers travel as the same request type; a refusal is the same frame with "accepted" set to
// false.
void SocketService::respondCommunicationRequest(const QString &from, bool accepted)
{
    const QString requester = from.trimmed();
    if (requester.isEmpty())
        return;
    _send(QStringLiteral("communication_request_response"),
          QVariantMap{{kFrom, requester}, {QStringLiteral("accepted"), accepted}});
}

// True means that the receipt passed the guards and _send took it. _settleAwaitedReceipts relies
// on this result: it sends "message_read" only after "message_delivered" went out. The user name
// is read at the moment of sending, so a receipt that waited through a change of user is not sent
// in the name of the new one.
bool SocketService::_sendReceipt(const QString &type, const QString &from, const QString &messageId, const QString &to)
{
    if (const auto data = receiptData(from, messageId, to, currentUserName()))
        return _send(type, *data);
    return false;
}

// Sends nothing by itself: _acknowledgeOnceStored sends the receipt now if the history record is
// written and otherwise keeps it waiting. The arguments are trimmed here because that method
// builds its key from them unchanged, and sendMessageRead must arrive at the same key.
void SocketService::sendMessageDelivered(const QString &from, const QString &messageId, const QString &to)
{
    _acknowledgeOnceStored(from.trimmed(), messageId.trimmed(), to.trimmed());
}

void SocketService::sendMessageRead(const QString &from, const QString &messageId, const QString &to)
{
    // The key has to match the one built in _acknowledgeOnceStored: sender, line feed, id. Sender
    // " anna" with id "42" gives "anna", a line feed and "42", and finds the entry stored for that
    // message.
    const auto waiting = _awaitedReceipts.find(from.trimmed() + QLatin1Char('\n') + messageId.trimmed());
    if (waiting != _awaitedReceipts.end()) {
        // The delivery receipt is still waiting for the history write, so the read is only noted
        // in its entry. _settleAwaitedReceipts later sends both, delivery first; sending the read
        // now would let it overtake the delivery. Marking the same message twice changes nothing.
        waiting->read = true;
        return;
    }
    // No delivery is waiting for this message, so the read goes out at once, subject to the checks
    // in receiptData.
    _sendReceipt(QStringLiteral("message_read"), from, messageId, to);
}

void SocketService::sendTyping(const QString &to, bool isTyping)
{
    const QString recipient = to.trimmed();
    // Typing is dropped when nobody is signed in, although the name itself is not part of the
    // frame.
    if (recipient.isEmpty() || currentUserName().trimmed().isEmpty())
        return;
    _send(QStringLiteral("typing"), QVariantMap{{kTo, recipient}, {QStringLiteral("isTyping"), isTyping}});
}

// The sender in the frame is the one the caller names, not the signed-in user. A blank reaction is
// refused, so this method cannot be used to send an empty one.
void SocketService::sendMessageReaction(const QString &from, const QString &messageId, const QString &reaction,
                                        const QString &to)
{
    const QString sender = from.trimmed();
    const QString id = messageId.trimmed();
    const QString emoji = reaction.trimmed();
    const QString recipient = to.trimmed();
    if (anyEmpty({&sender, &id, &emoji, &recipient}))
        return;
    _send(QStringLiteral("message_reaction"),
          QVariantMap{{kMessageId, id}, {kFrom, sender}, {kTo, recipient}, {QStringLiteral("reaction"), emoji}});
}

// False covers both a blank argument and a failed send; the caller cannot tell them apart from the
// result. Text that is blank after trimming is refused, so an edit cannot empty a message.
bool SocketService::editMessage(const QString &messageId, const QString &newText, const QString &to)
{
    const QString id = messageId.trimmed();
    const QString text = newText.trimmed();
    const QString recipient = to.trimmed();
    if (anyEmpty({&id, &text, &recipient}))
        return false;
    return _send(QStringLiteral("edit_message"), QVariantMap{{kMessageId, id}, {kTo, recipient}, {QStringLiteral("newText"), text}});
}

bool SocketService::deleteMessageForEveryone(const QString &messageId, const QString &to)
{
    const QString id = messageId.trimmed();
    const QString recipient = to.trimmed();
    if (anyEmpty({&id, &recipient}))
        return false;
    return _send(QStringLiteral("delete_message_for_everyone"), QVariantMap{{kMessageId, id}, {kTo, recipient}});
}

// The flag picks the request type and nothing else; the body is the same for pinning and
// unpinning. A blank messageFrom does not stop the request and goes out as an empty string.
bool SocketService::setPinnedMessage(const QString &messageFrom, const QString &messageId, bool pinned, const QString &to)
{
    const QString id = messageId.trimmed();
    const QString recipient = to.trimmed();
    if (anyEmpty({&id, &recipient}))
        return false;
    return _send(pinned ? QStringLiteral("pin_message") : QStringLiteral("unpin_message"),
          QVariantMap{{kMessageId, id}, {kTo, recipient}, {QStringLiteral("messageFrom"), messageFrom.trimmed()}});
}

void SocketService::sendChatGptRequest(const ChatGptRequest &request)
{
    const QString action = request.action.trimmed();
    const QString requestId = request.requestId.trimmed();
    const QString text = request.text.trimmed();
    // The request id comes from the caller; none is made up here, so a blank one stops the request
    // just as blank text does.
    if (anyEmpty({&action, &requestId, &text}))
        return;
    _send(QStringLiteral("chatgpt_request"),
          QVariantMap{{kRequestId, requestId}, {QStringLiteral("action"), action}, {QStringLiteral("text"), text}});
}

void SocketService::sendVelmoraAiRequest(const QString &peer, const QString &requestId, const QString &text)
{
    const QString id = requestId.trimmed();
    const QString body = text.trimmed();
    // The peer is left out of this check on purpose of the frame's shape: a request without one
    // still goes out, with an empty "peer".
    if (anyEmpty({&id, &body}))
        return;
    _send(QStringLiteral("velmora_ai_request"),
          QVariantMap{{kRequestId, id}, {QStringLiteral("text"), body}, {kPeer, peer.trimmed()}});
}

void SocketService::requestVelmoraAiHistory(const QString &requestId)
{
    if (const auto data = namedData(kRequestId, requestId))
        _send(QStringLiteral("get_velmora_ai_history"), *data);
}

void SocketService::clearVelmoraAiHistory(const QString &requestId)
{
    if (const auto data = namedData(kRequestId, requestId))
        _send(QStringLiteral("clear_velmora_ai_history"), *data);
}

void SocketService::requestAutoReplySettings(const QString &peer)
{
    if (const auto data = namedData(kPeer, peer))
        _send(QStringLiteral("get_auto_reply_settings"), *data);
}

// Only the peer is required. Texts are trimmed and may be empty, and the two second counts are
// passed on as given, with no range applied here.
bool SocketService::setAutoReplySettings(const AutoReplySettings &settings)
{
    const QString peer = settings.peer.trimmed();
    if (peer.isEmpty())
        return false;
    return _send(QStringLiteral("set_auto_reply_settings"), QVariantMap{
                                                         {kPeer, peer},
                                                         {QStringLiteral("enabled"), settings.enabled},
                                                         {QStringLiteral("mode"), settings.mode.trimmed()},
                                                         {QStringLiteral("idleSeconds"), settings.idleSeconds},
                                                         {QStringLiteral("goal"), settings.goal.trimmed()},
                                                         {QStringLiteral("prompt"), settings.prompt.trimmed()},
                                                         {QStringLiteral("context"), settings.context.trimmed()},
                                                         {QStringLiteral("boundaries"), settings.boundaries.trimmed()},
                                                         {QStringLiteral("delaySeconds"), settings.delaySeconds},
                                                     });
}

void SocketService::clearAutoReplyHistory(const QString &peer)
{
    if (const auto data = namedData(kPeer, peer))
        _send(QStringLiteral("clear_auto_reply_history"), *data);
}

bool SocketService::createGroup(const QString &name, const QStringList &members)
{
    const QString groupName = name.trimmed();
    // The emptiness check below looks at the normalized list, since that is the one sent: what
    // matters is whether names are left after normalizing, not how many the caller passed.
    const QStringList names = normalizedMemberList(members);
    if (groupName.isEmpty() || names.isEmpty())
        return false;
    return _send(QStringLiteral("create_group"), QVariantMap{{QStringLiteral("name"), groupName}, {kMembers, names}});
}

bool SocketService::addGroupMembers(const QString &groupId, const QStringList &members)
{
    const QString id = groupId.trimmed();
    const QStringList names = normalizedMemberList(members);
    if (id.isEmpty() || names.isEmpty())
        return false;
    return _send(QStringLiteral("add_group_members"), QVariantMap{{kGroupId, id}, {kMembers, names}});
}

// "before" and "callId" are optional filters: a blank one is left out of the frame, so its absence
// and not an empty string tells the server that it was not given.
void SocketService::getGroupMessages(const QString &groupId, const GroupMessagesQuery &query)
{
    const QString id = groupId.trimmed();
    if (id.isEmpty())
        return;
    QVariantMap data{{kGroupId, id}, {QStringLiteral("limit"), std::clamp(query.limit, kMinGroupPage, kMaxGroupPage)}};
    const QString before = query.before.trimmed();
    if (!before.isEmpty())
        data.insert(QStringLiteral("before"), before);
    const QString callId = query.callId.trimmed();
    if (!callId.isEmpty())
        data.insert(kCallId, callId);
    _send(QStringLiteral("get_group_messages"), data);
}

void SocketService::sendGroupMessage(const QString &groupId, const QString &text, const GroupMessageOptions &options)
{
    const QString id = groupId.trimmed();
    const QString body = text.trimmed();
    if (anyEmpty({&id, &body}))
        return;
    // The id and time are set here, after the guards, so a refused message takes no id. The caller
    // does not get the id back from this method.
    QVariantMap data{{MessageKey::id, nextMessageId()},
                     {kGroupId, id},
                     {MessageKey::text, body},
                     {MessageKey::time, currentMessageTime()}};
    const QString callId = options.callId.trimmed();
    // Scope and call id go in together or not at all: a message of a group call carries both, an
    // ordinary group message neither.
    if (!callId.isEmpty()) {
        data.insert(MessageKey::scope, MessageText::groupCallScope);
        data.insert(kCallId, callId);
    }
    if (options.replyTo)
        data.insert(MessageKey::replyTo, *options.replyTo);
    _send(QStringLiteral("group_message"), data);
}

void SocketService::sendGroupMediaMessage(const QString &groupId, const GroupMediaMessage &media)
{
    const QString id = groupId.trimmed();
    const QString mediaId = media.mediaId.trimmed();
    const QString fileName = media.fileName.trimmed();
    // Lowercased before the check, and the lowered form is what is sent: " Voice " is accepted and
    // travels as "voice".
    const QString messageType = media.messageType.trimmed().toLower();
    static const QStringList kTypes{QStringLiteral("image"), QStringLiteral("video"), QStringLiteral("file"),
                                    QStringLiteral("voice")};
    // The frame carries the media id and a description, no bytes, so the media must have its id
    // before this call. A size of zero or less is refused like a missing name or an unlisted type.
    if (anyEmpty({&id, &mediaId, &fileName}) || !kTypes.contains(messageType) || media.fileSize <= 0)
        return;
    const QString caption = media.text.trimmed();
    // An empty caption is replaced by MessageText::attachment, so the text field gets a value even
    // when the user wrote none. The MIME type is not checked and may go out empty.
    QVariantMap data{{MessageKey::id, nextMessageId()},
                     {kGroupId, id},
                     {MessageKey::text, caption.isEmpty() ? MessageText::attachment : caption},
                     {MessageKey::time, currentMessageTime()},
                     {MessageKey::messageType, messageType},
                     {MessageKey::mediaId, mediaId},
                     {MessageKey::fileName, fileName},
                     {MessageKey::fileSize, media.fileSize},
                     {MessageKey::mimeType, media.mimeType.trimmed()}};
    const QString callId = media.callId.trimmed();
    if (!callId.isEmpty()) {
        data.insert(MessageKey::scope, MessageText::groupCallScope);
        data.insert(kCallId, callId);
    }
    // value_or(0) treats an unset duration like zero, so unset, zero and negative ones are all
    // left out, and the dereference below is reached only when there is a value. A duration given
    // for another type is ignored.
    if (messageType == QLatin1String("voice") && media.voiceDurationMs.value_or(0) > 0)
        data.insert(MessageKey::voiceDurationMs, *media.voiceDurationMs);
    if (media.replyTo)
        data.insert(MessageKey::replyTo, *media.replyTo);
    _send(QStringLiteral("group_message"), data);
}

void SocketService::sendGroupTyping(const QString &groupId, bool isTyping)
{
    const QString id = groupId.trimmed();
    if (id.isEmpty() || currentUserName().trimmed().isEmpty())
        return;
    _send(QStringLiteral("group_typing"), QVariantMap{{kGroupId, id}, {QStringLiteral("isTyping"), isTyping}});
}

// Unlike sendMessageReaction, the frame names no sender.
void SocketService::sendGroupReaction(const QString &groupId, const QString &messageId, const QString &reaction)
{
    const QString id = groupId.trimmed();
    const QString message = messageId.trimmed();
    const QString emoji = reaction.trimmed();
    if (anyEmpty({&id, &message, &emoji}))
        return;
    _send(QStringLiteral("group_reaction"),
          QVariantMap{{kGroupId, id}, {kMessageId, message}, {QStringLiteral("reaction"), emoji}});
}

void SocketService::editGroupMessage(const QString &groupId, const QString &messageId, const QString &text)
{
    const QString id = groupId.trimmed();
    const QString message = messageId.trimmed();
    const QString body = text.trimmed();
    if (anyEmpty({&id, &message, &body}))
        return;
    // The new text goes under MessageKey::text here, while editMessage uses "newText"; the two
    // bodies are not interchangeable.
    _send(QStringLiteral("group_edit_message"), QVariantMap{{kGroupId, id}, {kMessageId, message}, {MessageKey::text, body}});
}

void SocketService::deleteGroupMessage(const QString &groupId, const QString &messageId)
{
    const QString id = groupId.trimmed();
    const QString message = messageId.trimmed();
    if (anyEmpty({&id, &message}))
        return;
    _send(QStringLiteral("group_delete_message"), QVariantMap{{kGroupId, id}, {kMessageId, message}});
}

// An unset reason goes out as "declined". A reason that is set but blank goes out as an empty
// string, because value_or looks only at whether there is a value.
void SocketService::sendCallReject(const QString &callId, const QString &to, const std::optional<QString> &reason)
{
    _send(QStringLiteral("call_reject"),
          QVariantMap{{kTo, to.trimmed()},
                      {kCallId, callId.trimmed()},
                      {QStringLiteral("reason"), reason.value_or(QStringLiteral("declined")).trimmed()}});
}

void SocketService::sendCallEnd(const QString &callId, const QString &to)
{
    _send(QStringLiteral("call_end"), QVariantMap{{kTo, to.trimmed()}, {kCallId, callId.trimmed()}});
}

// Both strings go out exactly as given, without the trimming that sendCallEnd does, so the caller
// passes the final values.
bool SocketService::sendCallConnected(const QString &callId, const QString &to)
{
    return _send(QStringLiteral("call_connected"), QVariantMap{{kTo, to}, {kCallId, callId}});
}

bool SocketService::requestPendingCall(const QString &callId)
{
    return _send(QStringLiteral("get_pending_call"), QVariantMap{{kCallId, callId}});
}

// There is no co_await inside, so the read, the encoding and the send run in one go on the calling
// thread; the size limit also bounds that pause. Failures come back as a false result with a
// reason to show, including exceptions derived from std::exception.
QCoro::Task<SocketService::AvatarUpload> SocketService::setAvatarFromPath(QString path)
{
    const auto refused = [](const QString &reason) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка загрузки аватарки: ") + reason);
        return AvatarUpload{false, reason};
    };
    try {
        const QString user = currentUserName();
        if (user.isEmpty()) {
            QUELTO_LOG(QStringLiteral("⚠️ Пользователь не авторизован"));
            co_return AvatarUpload{false, QStringLiteral("пользователь не авторизован")};
        }
        const QFileInfo info(path);
        // A folder also passes exists(), hence the second test.
        if (!info.exists() || !info.isFile()) {
            QUELTO_LOG(QStringLiteral("❌ Файл аватарки не найден: ") + path);
            co_return AvatarUpload{false, QStringLiteral("файл не найден")};
        }
        // Refused before reading: a larger picture would only be turned away by the server.
        if (info.size() > kMaxAvatarBytes)
            co_return refused(QStringLiteral("файл больше 4 МБ"));
        // Checked before the file is opened, so that nothing is read and encoded with no
        // connection to send it over. The result of _send is still checked below.
        if (!m_isConnected)
            co_return refused(QStringLiteral("нет подключения к серверу"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw QueltoError(ErrorKind::file, QStringLiteral("не удалось прочитать файл: ") + file.errorString());
        // One byte more than the limit is asked for, so that growth shows: a file of exactly the
        // limit yields that many bytes and passes, a longer one yields limit + 1 and is refused
        // without being loaded whole.
        const QByteArray bytes = file.read(kMaxAvatarBytes + 1);
        // A failed read can look like a short or empty file, so the error state is asked and not
        // the length.
        if (file.error() != QFileDevice::NoError)
            throw QueltoError(ErrorKind::file, QStringLiteral("не удалось прочитать файл: ") + file.errorString());
        if (bytes.size() > kMaxAvatarBytes)  // grew after it was measured
            co_return refused(QStringLiteral("файл больше 4 МБ"));
        // Base64 is plain ASCII, so the Latin-1 conversion loses nothing. It turns 3 bytes into 4
        // characters, so 3000 bytes become 4000; the limit above applies to the raw bytes.
        const QString base64 = QString::fromLatin1(bytes.toBase64());
        if (!_send(QStringLiteral("upload_avatar"), QVariantMap{{QStringLiteral("avatar"), base64}}))
            co_return refused(QStringLiteral("нет подключения к серверу"));
        // Saved only after _send succeeded, so a picture that never left is not kept as the user's
        // own.
        m_localStore.saveAvatar(user, base64);
        QUELTO_LOG(QStringLiteral("🖼️ Аватарка отправлена на сервер"));
        // Success means that the frame was handed over; the server's answer is not awaited here.
        co_return AvatarUpload{true, QString()};
    } catch (const std::exception &error) {
        co_return refused(errorText(error));
    }
}

QCoro::Task<void> SocketService::deleteAvatar()
{
    // Copied before the await: by the time the coroutine resumes, another user may be signed in,
    // and the avatar to remove is that of the one who asked.
    const QString user = currentUserName();
    if (user.isEmpty())
        co_return;
    _send(QStringLiteral("delete_avatar"), QVariantMap{});
    try {
        // The service may be destroyed while the removal is awaited; the pointer then turns null
        // and the coroutine ends without touching it. Code added after the await belongs below
        // that check. The catch branch cannot see this pointer, so it must not use members.
        QPointer<SocketService> self(this);
        co_await m_localStore.removeAvatar(user);
        if (!self)
            co_return;
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка удаления аватарки: ") + errorText(error));
        co_return;
    }
    QUELTO_LOG(QStringLiteral("🗑️ Аватарка удалена"));
}

}  // namespace quelto
