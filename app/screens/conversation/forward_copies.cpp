/*
 * Picks the limits, MIME types and preview labels for forwarded messages and sends the copies
 * themselves. The small helpers are pure lookups on a type or a record and keep no state. The
 * sending coroutine takes one of two paths: a text goes straight to the socket, while an
 * attachment passes through the media cache, the caller's describe callback and one upload per
 * recipient before the socket gets it. Record, type and recipients are taken by value so they
 * survive each suspension, but the services are references and must outlive the whole run.
 */
#include "screens/conversation/forward_copies.h"

#include "base/errors.h"
#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"

namespace quelto::conversation {

qint64 forwardUploadLimit(const QString &type)
{
    if (type == QLatin1String("video"))
        return 1073741824;
    if (type == QLatin1String("file"))
        return 536870912;
    // Image and voice land here, and so does a type the function does not know, so a new kind of
    // attachment starts with the smallest limit.
    return 20971520;
}

QString forwardDefaultMimeType(const QString &type)
{
    if (type == QLatin1String("image"))
        return QStringLiteral("image/jpeg");
    if (type == QLatin1String("video"))
        return QStringLiteral("video/mp4");
    if (type == QLatin1String("voice"))
        return QStringLiteral("audio/mp4");
    return QStringLiteral("application/octet-stream");
}

QString forwardMimeType(const QVariantMap &record, const QString &fileName, const QString &type, ChatKind kind)
{
    const QString own = trimmed(record.value(MessageKey::mimeType));
    if (!own.isEmpty())
        return own;
    const QString voice = trimmed(record.value(MessageKey::voiceMimeType));
    if (!voice.isEmpty())
        return voice;
    // The type's default is handed over as the fallback for a name whose ending says nothing: a
    // voice record with neither MIME field and no known ending becomes audio/mp4.
    return mimeTypeFromName(fileName, forwardDefaultMimeType(type), kind);
}

QString forwardPreviewText(const QVariantMap &record, const QString &type, const QString &attachmentName)
{
    // A caption wins over the type label, so a captioned photo previews as its caption.
    const QString body = trimmed(record.value(MessageKey::text));
    if (!body.isEmpty())
        return body;
    if (type == QLatin1String("voice"))
        return QStringLiteral("🎤 Голосовое сообщение");
    if (type == QLatin1String("image"))
        return QStringLiteral("📷 Фото");
    if (type == QLatin1String("video"))
        return QStringLiteral("🎥 Видео");
    if (type == QLatin1String("file"))
        return QStringLiteral("📎 ") + attachmentName;
    return {};
}

QCoro::Task<int> sendForwardedCopies(ForwardServices services, QVariantMap record, QString type, QStringList recipients,
                                     MessageSendOptions options, DescribeForwardAttachment describe)
{
    SocketService &socket = services.socket;
    const QString body = trimmed(record.value(MessageKey::text));
    int delivered = 0;
    if (type == QLatin1String("text")) {
        // An empty answer from sendMessage means that this recipient's copy was not taken; the
        // loop goes on to the others and just leaves it out of the count.
        for (const QString &recipient : recipients)
            if (!socket.sendMessage(recipient, body, options).isEmpty())
                ++delivered;
        co_return delivered;
    }
    // A working copy, because fetching replaces it with the record the cache returns, while the
    // path is looked up before and after.
    QVariantMap source = record;
    std::optional<QString> path = MediaCacheService::existingLocalPath(source);
    if (!path) {
        QCoro::Task<QVariantMap> fetching = MediaCacheService::hasRemoteMedia(source) ? services.cache.cacheRemoteMedia(source)
                                                                                       : services.cache.cacheEmbeddedMedia(source);
        source = co_await std::move(fetching);
        path = MediaCacheService::existingLocalPath(source);
    }
    // Checked before the first upload, so a missing file ends the run with no copy sent.
    if (!path)
        throw QueltoError(QStringLiteral("Вложение недоступно"));
    // Must come after the fetch: the callback reads the cached record, and its one answer serves
    // all recipients.
    const ForwardAttachment attachment = describe(source);
    const qint64 limit = forwardUploadLimit(type);
    for (const QString &recipient : recipients) {
        // Asked anew for each recipient, since the answer differs by peer and the upload before it
        // suspended the coroutine. The name is trimmed for this lookup, but passed on as it stands
        // to the send calls.
        const bool encrypt = socket.isE2eeEnabled() && socket.activeE2eePeers().contains(recipient.trimmed());
        const VelmoraMediaUpload upload =
            co_await services.transfer.uploadFile(attachment.fileName, limit, type, attachment.mimeType, *path, encrypt);
        bool sent = false;
        // A voice message carries its duration and no text; the other types carry the type name
        // and the trimmed text as a caption.
        if (type == QLatin1String("voice")) {
            sent = socket.sendVoiceMessage(recipient,
                                           OutgoingVoice{.durationMs = attachment.durationMs,
                                                         .mediaId = upload.mediaId,
                                                         .fileName = upload.fileName,
                                                         .fileSize = upload.size,
                                                         .mimeType = upload.mimeType,
                                                         .e2eeMedia = upload.e2eeMedia},
                                           options);
        } else {
            sent = socket.sendMediaMessage(recipient,
                                           OutgoingMedia{.mediaId = upload.mediaId,
                                                         .fileName = upload.fileName,
                                                         .fileSize = upload.size,
                                                         .mimeType = upload.mimeType,
                                                         .messageType = type,
                                                         .text = body,
                                                         .e2eeMedia = upload.e2eeMedia},
                                           options);
        }
        if (sent)
            ++delivered;
    }
    co_return delivered;
}

}  // namespace quelto::conversation
