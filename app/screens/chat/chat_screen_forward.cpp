// What the private chat decides for changing the text of an own message and for forwarding any
// message to other private chats, and the media details a forwarded copy needs.

#include "screens/chat/chat_screen_state.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/chat/chat_forwarding.h"
#include "screens/chat/chat_screen_panels.h"
#include "screens/conversation/forward_copies.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/media/media_cache_service.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

// Decides whether an own message may be edited, and works out the names, texts, peers and
// attachment details that a forwarded copy carries. Nothing is kept here: records arrive as maps,
// and the user, the stored chats and the connection are read through m_state at the time of the
// call. Several answers are built from fallbacks, so a record with missing fields still yields a
// usable name, origin or duration. The shared forwarding rules live in the conversation namespace,
// and these functions feed them the private chat's message type and file name.
constexpr int kEditMaxLength = 4000;
constexpr qint64 kVoiceFallbackMs = 1000;

bool isMediaType(const QString &type)
{
    return type == QLatin1String("image") || type == QLatin1String("video") || type == QLatin1String("file")
           || type == QLatin1String("voice");
}

}  // namespace

namespace chat {

qint64 forwardUploadLimit(const QString &type) { return conversation::forwardUploadLimit(type); }

QString defaultMimeType(const QString &type) { return conversation::forwardDefaultMimeType(type); }

// Takes the first name that is not blank: the stored file name, then the last part of the local
// path, then a generic name. With a blank stored name and the path "/tmp/a.png" the result is
// "a.png".
QString attachmentName(const QVariantMap &record)
{
    const QString name = trimmed(record.value(MessageKey::fileName));
    if (!name.isEmpty())
        return name;
    const QString local = QFileInfo(trimmed(record.value(MessageKey::localMediaPath))).fileName();
    if (!local.isEmpty())
        return local;
    return QStringLiteral("attachment") + MediaCacheService::extensionFor(record);
}

QString forwardPreviewText(const QVariantMap &record)
{
    return conversation::forwardPreviewText(record, privateMessageType(record), attachmentName(record));
}

}  // namespace chat

QString PrivateChatPolicy::me() const { return m_state.me(); }

QString PrivateChatPolicy::messageType(const QVariantMap &message) const { return privateMessageType(message); }

bool PrivateChatPolicy::canEdit(const QVariantMap &record) const
{
    // An empty user is refused explicitly, because a record without a sender would otherwise equal
    // it and count as an own message. Voice messages, blank texts, forwarded copies and encrypted
    // messages are refused as well.
    const QString user = m_state.me();
    return !isVoiceMessage(record) && !user.isEmpty() && trimmed(record.value(MessageKey::from)) == user
           && !trimmed(record.value(MessageKey::text)).isEmpty() && trimmed(record.value(MessageKey::forwardedFrom)).isEmpty()
           && !isTrue(record.value(MessageKey::e2ee))
           // Edits travel in the clear: never while this chat encrypts, whatever the message.
           && !m_state.m_env.socket.isE2eeActiveWith(m_state.m_username);
}

// Returns false while offline, and shows the reason only if the chat is on screen.
bool PrivateChatPolicy::readyToEdit()
{
    if (m_state.m_env.socket.isConnected())
        return true;
    if (m_state.isShown())
        m_state.m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Для редактирования нужен интернет"), 4000));
    return false;
}

InputRequest PrivateChatPolicy::editRequest(const QString &oldText) const
{
    // The length limit is handed to the input sheet here; sendEdit() does not check it again.
    return InputRequest{.title = QStringLiteral("Изменить сообщение"),
                        .hint = QStringLiteral("Текст сообщения"),
                        .initialText = oldText,
                        .confirmLabel = QStringLiteral("Сохранить"),
                        .maxLength = kEditMaxLength,
                        .multiline = true,
                        .minLines = 1,
                        .maxLines = 5,
                        .selectInitialText = true,
                        .requireChange = true,
                        .presentation = InputRequest::Presentation::Sheet,
                        .titleIcon = QStringLiteral("edit"),
                        .confirmIcon = QStringLiteral("check"),
                        .wideConfirm = true};
}

void PrivateChatPolicy::sendEdit(const QVariantMap &message, const QString &text)
{
    // The list changes when the server confirms with "message_edited".
    m_state.m_env.socket.editMessage(chat::messageId(message), text, m_state.m_username);
}

QString PrivateChatPolicy::forwardPreviewText(const QVariantMap &message) const { return chat::forwardPreviewText(message); }

// Names are trimmed before they are compared, so " u2 " and "u2" give one candidate. The
// comparison is case-sensitive, so "U2" and "u2" both stay. The user's own name is dropped, while
// the peer of the current chat is not.
QStringList PrivateChatPolicy::forwardCandidates(const QString &user) const
{
    QStringList candidates;
    for (const QString &name : m_state.m_env.store.getChatUsers(user)) {
        const QString peer = name.trimmed();
        if (!peer.isEmpty() && peer != user && !candidates.contains(peer))
            candidates.append(peer);
    }
    // Lower-casing both sides puts "a" before "B"; a plain comparison would place the capital
    // letter first.
    std::sort(candidates.begin(), candidates.end(),
              [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    return candidates;
}

QString PrivateChatPolicy::forwardOrigin(const QVariantMap &record, const QString &user) const
{
    // An earlier origin wins over the sender, so a message written by u1 and passed on by u2 still
    // names u1 when u3 forwards it. The current user is the last resort for a record that names
    // nobody.
    QString origin = trimmed(record.value(MessageKey::forwardedFrom));
    if (origin.isEmpty())
        origin = trimmed(record.value(MessageKey::from));
    if (origin.isEmpty())
        origin = user;
    return origin;
}

SheetRequest PrivateChatPolicy::forwardSheet(const QStringList &candidates, const QString &origin,
                                             const QString &preview) const
{
    // Peers without a stored avatar get no entry in the map.
    QHash<QString, QString> avatars;
    for (const QString &peer : candidates) {
        if (const std::optional<QString> avatar = m_state.m_env.store.getAvatar(peer))
            avatars.insert(peer, *avatar);
    }
    return chat_panels::forwardSheet(candidates, avatars, origin, preview);
}

ForwardChoice PrivateChatPolicy::readForwardChoice(const QVariant &answer) const
{
    // An answer that is not a map becomes an empty one, which gives no recipients and an empty
    // comment.
    const QVariantMap choice = answer.toMap();
    return ForwardChoice{.recipients = choice.value(QStringLiteral("recipients")).toStringList(),
                         .comment = choice.value(QStringLiteral("comment")).toString().trimmed()};
}

bool PrivateChatPolicy::isAttachmentType(const QString &type) const { return isMediaType(type); }

conversation::ForwardServices PrivateChatPolicy::forwardServices() const
{
    return conversation::ForwardServices{m_state.m_env.socket, m_state.m_env.transfer(), m_state.m_env.cache()};
}

// The returned function holds its own copy of the type and a pointer to the clock, but not this
// object, so it does not depend on the policy still existing when it runs.
conversation::DescribeForwardAttachment PrivateChatPolicy::describeAttachment(const QString &type) const
{
    // The clock belongs to the application, not to the page.
    return [type, clock = &m_state.m_env.clock](const QVariantMap &source) {
        // The cleaned name is computed once and also passed to the MIME lookup, so both fields
        // describe the same name.
        const QString fileName = conversation::safeFileName(chat::attachmentName(source), clock->nowMillis());
        // A missing, zero or negative duration is replaced by the fallback: 0 becomes 1000 ms,
        // while 5300 stays 5300. The record's type is not consulted, so pictures and files carry
        // the fallback too.
        const std::optional<qint64> storedDuration = asInteger(source.value(MessageKey::voiceDurationMs));
        return conversation::ForwardAttachment{.fileName = fileName,
                                               .mimeType = conversation::forwardMimeType(source, fileName, type, conversation::ChatKind::privateChat),
                                               .durationMs = storedDuration && *storedDuration > 0 ? *storedDuration
                                                                                                   : kVoiceFallbackMs};
    };
}

// Shares the flag used for uploads, so the attachment menu stays shut while a forward is running.
void PrivateChatPolicy::setForwarding(bool busy) { m_state.setIsSendingMedia(busy); }

}  // namespace quelto
