// Attachments of the private chat: how its attachment controller is configured (the limits, the
// texts in the interface language, neutral notices) and the upload and media message of a picked
// file, encrypted when the chat is.

#include "screens/chat/chat_screen_state.h"

#include "base/clock.h"
#include "base/errors.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/socket_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "services/media/velmora_download_service.h"
#include "ui/screen_host.h"

#include <QPointer>

namespace quelto {

namespace {

// Configures attachments for the private chat and sends one picked file. The policy holds plain
// values and callbacks that read the chat's state when they are called, so it relies on that state
// staying alive. Its send callback starts a coroutine that checks the connection and the media
// server, uploads the file, then sends a media message naming the upload. While this runs,
// m_isSendingMedia is set and the attachment sheet cannot open. Failures are caught and shown as a
// notice.
constexpr qint64 kPrivateImageLimit = 20LL * 1024 * 1024;
// The limits are in bytes: 1024 * 1024 * 1024 gives a video 1 GiB, twice the 512 MiB of a plain
// file, while an image gets 20 MiB.
constexpr qint64 kPrivateVideoLimit = 1024LL * 1024 * 1024;
constexpr qint64 kPrivateFileLimit = 512LL * 1024 * 1024;

// The picker's part of the keys of its texts ("photoPickError", "videoPathError", …).
QString pickerKey(FilePickRequest::Kind picker)
{
    // AnyFile breaks out instead of returning, so a value outside the listed kinds also ends up
    // with "file".
    switch (picker) {
    case FilePickRequest::Kind::Image:
        return QStringLiteral("photo");
    case FilePickRequest::Kind::Video:
        return QStringLiteral("video");
    case FilePickRequest::Kind::AnyFile:
        break;
    }
    return QStringLiteral("file");
}

}  // namespace

AttachmentPolicy ChatScreenState::_attachmentPolicy()
{
    AttachmentPolicy policy;
    policy.kind = conversation::ChatKind::privateChat;
    policy.imageLimit = kPrivateImageLimit;
    policy.videoLimit = kPrivateVideoLimit;
    policy.fileLimit = kPrivateFileLimit;
    policy.rows = [this] {
        using Kind = FilePickRequest::Kind;
        // The id doubles as the key of the label, so a new row needs a text under the same name.
        const auto row = [this](Kind picker, const QString &id, const QString &icon) {
            return AttachmentPolicy::Row{picker, SheetAction{id, icon, chatText(id)}};
        };
        return QList<AttachmentPolicy::Row>{row(Kind::Image, QStringLiteral("photo"), QStringLiteral("photo")),
                                            row(Kind::Video, QStringLiteral("video"), QStringLiteral("videocam")),
                                            row(Kind::AnyFile, QStringLiteral("file"), QStringLiteral("attach_file"))};
    };
    policy.afterSheet = m_timings.attachmentAction;
    policy.mediaName = [](const PickedFile &picked, const QString &) { return picked.name; };
    // Every text is read in the interface language at the moment it is shown or sent.
    policy.text = [this](AttachmentText text, FilePickRequest::Kind picker, const QString &detail) {
        // The detail depends on the text: an error for pickFailed and saveFailed, a path for
        // saved. A failed pick of any file, for example, reads "filePickError" with the detail
        // filled in as "error".
        const QList<std::pair<QString, QString>> error{{QStringLiteral("error"), detail}};
        switch (text) {
        case AttachmentText::pictureCaption:
            return QStringLiteral("📷 ") + chatText(QStringLiteral("photo"));
        case AttachmentText::videoCaption:
            return QStringLiteral("🎥 ") + chatText(QStringLiteral("video"));
        case AttachmentText::pickFailed:
            return chatText(pickerKey(picker) + QStringLiteral("PickError"), error);
        case AttachmentText::pathMissing:
            return chatText(pickerKey(picker) + QStringLiteral("PathError"));
        case AttachmentText::damaged:
            return chatText(QStringLiteral("attachmentDamaged"));
        case AttachmentText::saved:
            return chatText(QStringLiteral("savedToVelmora"), {{QStringLiteral("path"), detail}});
        case AttachmentText::saveFailed:
            return chatText(QStringLiteral("fileSaveError"), error);
        }
        return QString();
    };
    policy.notify = [this](AttachmentText, const QString &shown) { privateMediaSnack(shown); };
    // A running upload, a voice recording or a hidden page each keeps the sheet closed.
    policy.canOpenSheet = [this] { return !m_isSendingMedia && !m_voice.isRecording() && isShown(); };
    policy.isShown = [this] { return isShown(); };
    // A pick or a save carries on behind the pages the chat opens (the picture viewer saves too).
    policy.takesOutcomes = [] { return true; };
    policy.send = [this](AttachmentPick pick, QString path) {
        return sendPrivateMediaFile(pick.fileName, pick.maxBytes, pick.messageType, pick.mimeType, path, pick.text);
    };
    policy.cache = [this]() -> MediaCacheService & { return m_env.cache(); };
    policy.downloads = [this]() -> VelmoraDownloadService & { return m_env.downloadService(); };
    policy.clock = &m_env.clock;
    policy.logName = QStringLiteral("Private");
    return policy;
}

// The upload comes first because the message needs the media id it returns. Parameters are taken
// by value so that the coroutine keeps its own copies while it is suspended.
QCoro::Task<void> ChatScreenState::sendPrivateMediaFile(QString name, qint64 maxBytes, QString messageType,
                                                         QString mimeType, QString path, QString caption)
{
    if (!m_env.socket.isConnected()) {
        privateMediaSnack(chatText(QStringLiteral("noServerConnection")));
        co_return;
    }
    MediaTransferService &transfer = m_env.transfer();
    if (!transfer.isReady()) {
        privateMediaSnack(chatText(QStringLiteral("mediaServerNotReady")));
        co_return;
    }
    // The chat can be destroyed during the upload. The guarded pointer then turns null, so it is
    // tested after the await and in the handler before any member is used.
    QPointer<ChatScreenState> self(this);
    setIsSendingMedia(true);
    // Encryption is decided once, before the upload; a change while the file is travelling does
    // not affect it.
    const bool encrypt = m_env.socket.isE2eeActiveWith(m_username);
    try {
        // The quote is built before the upload, so the message answers the target chosen when
        // sending began.
        const std::optional<QVariantMap> replyTo = m_replyingTo ? replyRefForSending(*m_replyingTo) : std::nullopt;
        const QString uploadName = conversation::safeFileName(name, m_env.clock.nowMillis());
        const VelmoraMediaUpload upload =
            co_await transfer.uploadFile(uploadName, maxBytes, messageType, mimeType, path, encrypt);
        if (!self)
            co_return;
        OutgoingMedia media;
        media.mediaId = upload.mediaId;
        media.fileName = upload.fileName;
        media.fileSize = upload.size;
        media.mimeType = upload.mimeType;
        media.messageType = messageType;
        media.text = caption;
        media.e2eeMedia = upload.e2eeMedia;
        MessageSendOptions options;
        options.replyTo = replyTo;
        m_env.socket.sendMediaMessage(m_username, media, options);
        if (m_replyingTo)
            m_replyingTo.reset();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        privateMediaSnack(chatText(QStringLiteral("fileSendError"), {{QStringLiteral("error"), errorText(error)}}));
    }
    // Reached after success and after a caught error alike; a flag left set would keep the
    // attachment sheet shut. A hidden chat writes the field directly instead of going through the
    // setter.
    if (isShown())
        setIsSendingMedia(false);
    else
        m_isSendingMedia = false;
}

// The neutral notice of media (attachments and the media views).
void ChatScreenState::privateMediaSnack(const QString &text)
{
    // On a hidden page the notice is dropped, not kept for later.
    if (isShown())
        m_host.showSnackBar(SnackBarRequest::dark(text));
}

}  // namespace quelto
