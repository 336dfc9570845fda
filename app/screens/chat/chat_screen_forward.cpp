// Changing the text of an own message, and forwarding any message to other private chats.

#include "screens/chat/chat_screen_state.h"

#include <QFileInfo>
#include <QMimeDatabase>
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
#include "services/media/media_transfer_service.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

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

QString mediaMimeType(const QVariantMap &record, const QString &fileName, const QString &type)
{
    const QString own = trimmed(record.value(MessageKey::mimeType));
    if (!own.isEmpty())
        return own;
    const QString voice = trimmed(record.value(MessageKey::voiceMimeType));
    if (!voice.isEmpty())
        return voice;
    const QMimeType guessed = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (guessed.isValid() && !guessed.isDefault())
        return guessed.name();
    return defaultMimeType(type);
}

QString forwardPreviewText(const QVariantMap &record)
{
    return conversation::forwardPreviewText(record, privateMessageType(record), attachmentName(record));
}

}  // namespace chat

bool ChatScreenState::canEditMessage(const QVariantMap &record) const
{
    const QString user = me();
    return !isVoiceMessage(record) && !user.isEmpty() && trimmed(record.value(MessageKey::from)) == user
           && !trimmed(record.value(MessageKey::text)).isEmpty() && trimmed(record.value(MessageKey::forwardedFrom)).isEmpty()
           && !isTrue(record.value(MessageKey::e2ee))
           // Edits travel in the clear: never while this chat encrypts, whatever the message.
           && !m_env.socket.isE2eeActiveWith(m_username);
}

QCoro::Task<void> ChatScreenState::_editMessage(QVariantMap record)
{
    if (!canEditMessage(record))
        co_return;
    if (!m_env.socket.isConnected()) {
        if (isShown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Для редактирования нужен интернет"), 4000));
        co_return;
    }
    if (!isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    const QString oldText = trimmed(record.value(MessageKey::text));
    const QString id = chat::messageId(record);
    InputRequest request{.title = QStringLiteral("Изменить сообщение"),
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
    ScreenHost &host = m_host;
    const std::optional<QString> result = co_await host.askText(std::move(request));
    if (!self || !result)
        co_return;
    const QString newText = result->trimmed();
    if (newText.isEmpty() || newText == oldText)
        co_return;
    // The list changes when the server confirms with "message_edited".
    m_env.socket.editMessage(id, newText, m_username);
}

QCoro::Task<void> ChatScreenState::_forwardMessage(QVariantMap record)
{
    const QString user = me();
    const QString type = privateMessageType(record);
    const QString preview = chat::forwardPreviewText(record);
    if (user.isEmpty() || (type == QLatin1String("text") && preview.isEmpty()) || !isShown())
        co_return;

    QStringList candidates;
    for (const QString &name : m_env.store.getChatUsers(user)) {
        const QString peer = name.trimmed();
        if (!peer.isEmpty() && peer != user && !candidates.contains(peer))
            candidates.append(peer);
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
    if (candidates.isEmpty()) {
        m_host.showSnackBar(SnackBarRequest::dark(QStringLiteral("Нет других чатов для пересылки"), 4000));
        co_return;
    }
    QString origin = trimmed(record.value(MessageKey::forwardedFrom));
    if (origin.isEmpty())
        origin = trimmed(record.value(MessageKey::from));
    if (origin.isEmpty())
        origin = user;

    QHash<QString, QString> avatars;
    for (const QString &peer : candidates) {
        if (const std::optional<QString> avatar = m_env.store.getAvatar(peer))
            avatars.insert(peer, *avatar);
    }
    QPointer<ChatScreenState> self(this);
    SheetRequest sheet = chat_panels::forwardSheet(candidates, avatars, origin, preview);
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showSheet(std::move(sheet));
    if (!self)
        co_return;
    const QVariantMap choice = answer.toMap();
    const QStringList recipients = choice.value(QStringLiteral("recipients")).toStringList();
    if (recipients.isEmpty())
        co_return;
    co_await _sendForwardedMessage(choice.value(QStringLiteral("comment")).toString().trimmed(), origin, record, recipients);
}

QCoro::Task<void> ChatScreenState::_sendForwardedMessage(QString comment, QString origin, QVariantMap record,
                                                        QStringList recipients)
{
    QPointer<ChatScreenState> self(this);
    SocketService &socket = m_env.socket;
    const QString type = privateMessageType(record);
    const QString body = trimmed(record.value(MessageKey::text));
    const MessageSendOptions options{.forwardedFrom = origin, .forwardComment = comment};
    auto notify = [&](const SnackBarRequest &notice) {
        if (self && self->isShown())
            self->m_host.showSnackBar(notice);
    };
    // Only recipients whose message went out or waits in the outbox count for the notice.
    int delivered = 0;
    const conversation::ForwardServices services{socket, m_env.transfer(), m_env.cache()};
    auto describe = [type, clock = &m_env.clock](const QVariantMap &source) {
        const QString fileName = conversation::safeFileName(chat::attachmentName(source), clock->nowMillis());
        const std::optional<qint64> storedDuration = asInteger(source.value(MessageKey::voiceDurationMs));
        return conversation::ForwardAttachment{.fileName = fileName,
                                               .mimeType = chat::mediaMimeType(source, fileName, type),
                                               .durationMs = storedDuration && *storedDuration > 0 ? *storedDuration
                                                                                                   : kVoiceFallbackMs};
    };
    if (type == QLatin1String("text")) {
        delivered = co_await conversation::sendForwardedCopies(services, record, type, recipients, options, describe);
    } else if (isMediaType(type)) {
        if (!services.transfer.isReady()) {
            notify(SnackBarRequest::plain(QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт.")));
            co_return;
        }
        setIsSendingMedia(true);
        try {
            delivered = co_await conversation::sendForwardedCopies(services, record, type, recipients, options, describe);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("💬 Forwarding failed: ") + errorText(error));
            notify(SnackBarRequest::plain(QStringLiteral("Не удалось переслать: ") + errorText(error)));
            if (self)
                self->setIsSendingMedia(false);
            co_return;
        }
        if (self)
            self->setIsSendingMedia(false);
    }
    if (delivered == 0)
        co_return;
    notify(SnackBarRequest::dark(delivered == 1 ? QStringLiteral("Сообщение переслано")
                                                : QStringLiteral("Отправлено получателям: ") + QString::number(delivered)));
}

}  // namespace quelto
