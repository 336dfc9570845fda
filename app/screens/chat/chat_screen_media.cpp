// Attachments: the attachment sheet, the three pickers and their limits, the upload and the media
// message, and saving to Downloads. What a media bubble shows is the media view controller's.

#include "screens/chat/chat_screen_state.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "services/media/velmora_download_service.h"
#include "ui/screen_host.h"

#include <QPointer>

#include <cmath>

namespace quelto {

// --- rules ---------------------------------------------------------------------------------

QString ChatScreenState::_privateSafeFileName(const QString &name) const
{
    return VelmoraDownloadService::_safeFileName(name, m_env.clock.nowMillis());
}

// Compares only the end of the lower-cased name, so "Clip.MOV" gives video/quicktime. The file's
// content is not read, and a name with no listed ending gets the caller's fallback.
QString ChatScreenState::_privateMimeFromName(const QString &name, const QString &fallback)
{
    static const QList<std::pair<QString, QString>> endings = {
        {QStringLiteral(".jpg"), QStringLiteral("image/jpeg")},  {QStringLiteral(".jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".png"), QStringLiteral("image/png")},   {QStringLiteral(".webp"), QStringLiteral("image/webp")},
        {QStringLiteral(".gif"), QStringLiteral("image/gif")},   {QStringLiteral(".mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral(".mov"), QStringLiteral("video/quicktime")}, {QStringLiteral(".webm"), QStringLiteral("video/webm")},
        {QStringLiteral(".pdf"), QStringLiteral("application/pdf")}, {QStringLiteral(".txt"), QStringLiteral("text/plain")},
    };
    const QString lower = name.toLower();
    for (const auto &[ending, mime] : endings) {
        if (lower.endsWith(ending))
            return mime;
    }
    return fallback;
}

QString ChatScreenState::_privateAttachmentName(const QVariantMap &record)
{
    const QString name = trimmed(record.value(MessageKey::fileName));
    if (!name.isEmpty())
        return name;
    const QString type = privateMessageType(record);
    if (type == QLatin1String("image"))
        return QStringLiteral("photo.jpg");
    if (type == QLatin1String("video"))
        return QStringLiteral("video.mp4");
    return QStringLiteral("file.bin");
}

// Accepts a size as an integer, a floating-point number or text, and returns an empty string for
// anything else and for sizes below 1. So 512 is shown in bytes, 1536 as 1.5 in the next unit, and
// 1048576 as 1.0 in the largest.
QString ChatScreenState::_privateHumanSize(const QVariant &fileSize)
{
    qint64 n = 0;
    switch (fileSize.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        n = fileSize.toLongLong();
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = fileSize.toDouble();
        // NaN and infinity have no integer value, so they count as zero and give no label.
        n = std::isfinite(number) ? qint64(std::trunc(number)) : 0;
        break;
    }
    case QMetaType::QString:
        n = asInteger(fileSize).value_or(0);
        break;
    default:
        break;
    }
    if (n < 1)
        return {};
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" Б");
    // One decimal is shown below 100 and none from there on: 153600 bytes are 150 units of 1024
    // and appear as "150", while 2560 bytes appear as "2.5".
    const auto scaled = [](double value, const QString &unit) {
        return (value < 100 ? QString::number(value, 'f', 1) : QString::number(value, 'f', 0)) + unit;
    };
    if (n < 1024 * 1024)
        return scaled(double(n) / 1024.0, QStringLiteral(" КБ"));
    return scaled(double(n) / 1048576.0, QStringLiteral(" МБ"));
}

void ChatScreenState::_privateMediaSnack(const QString &text)
{
    // Many callers arrive here after a wait, when the chat may no longer be on screen; the message
    // is then dropped.
    if (isShown())
        m_host.showSnackBar(SnackBarRequest::dark(text));
}

// --- sending -------------------------------------------------------------------------------

QCoro::Task<void> ChatScreenState::_showPrivateAttachmentMenu()
{
    // An upload or a recording in progress keeps the sheet from opening, so a second attachment
    // cannot be started from it meanwhile.
    if (m_isSendingMedia || m_isRecording || !isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    ActionSheetRequest sheet;
    sheet.actions = {
        SheetAction{QStringLiteral("photo"), QStringLiteral("photo"), _chatText(QStringLiteral("photo"))},
        SheetAction{QStringLiteral("video"), QStringLiteral("videocam"), _chatText(QStringLiteral("video"))},
        SheetAction{QStringLiteral("file"), QStringLiteral("attach_file"), _chatText(QStringLiteral("file"))},
    };
    const std::optional<QString> choice = co_await m_host.chooseAction(std::move(sheet));
    if (!self || !choice)
        co_return;
    const QString chosen = *choice;
    // The choice is captured by value, because the function runs after this coroutine has ended.
    // The pickers start on their own and their tasks are not awaited.
    _runLater(m_timings.attachmentAction, true, [this, chosen] {
        if (chosen == QLatin1String("photo"))
            (void)_pickPrivateImage();
        else if (chosen == QLatin1String("video"))
            (void)_pickPrivateVideo();
        else if (chosen == QLatin1String("file"))
            (void)_pickPrivateFile();
    });
}

QCoro::Task<void> ChatScreenState::_pickPrivateImage()
{
    co_await _pick(FilePickRequest::Kind::Image);
}

QCoro::Task<void> ChatScreenState::_pickPrivateVideo()
{
    co_await _pick(FilePickRequest::Kind::Video);
}

QCoro::Task<void> ChatScreenState::_pickPrivateFile()
{
    co_await _pick(FilePickRequest::Kind::AnyFile);
}

QCoro::Task<void> ChatScreenState::_pick(FilePickRequest::Kind kind)
{
    QPointer<ChatScreenState> self(this);
    // The key is the first half of the text names: "photo" leads to "photoPickError" and
    // "photoPathError".
    const QString kindKey = kind == FilePickRequest::Kind::Image ? QStringLiteral("photo")
        : kind == FilePickRequest::Kind::Video                   ? QStringLiteral("video")
                                                                 : QStringLiteral("file");
    std::optional<PickedFile> picked;
    // A picker that throws is reported to the user, while one that returns no file ends silently
    // below.
    try {
        FilePickRequest request;
        request.kind = kind;
        picked = co_await m_host.pickFile(std::move(request));
    } catch (const std::exception &error) {
        // The state may have been destroyed while the picker was open, so self is checked on the
        // error path as well as after it.
        if (self)
            _privateMediaSnack(_chatText(kindKey + QStringLiteral("PickError"), {{QStringLiteral("error"), errorText(error)}}));
        co_return;
    }
    if (!self || !picked)
        co_return;
    const QString path = picked->path.trimmed();
    if (path.isEmpty()) {
        _privateMediaSnack(_chatText(kindKey + QStringLiteral("PathError")));
        co_return;
    }
    const QString videoCaption = QStringLiteral("🎥 ") + _chatText(QStringLiteral("video"));
    switch (kind) {
    case FilePickRequest::Kind::Image:
        co_await _sendPrivateMediaFile(picked->name, kImageMaxBytes, QStringLiteral("image"),
                                       _privateMimeFromName(picked->name, QStringLiteral("image/jpeg")), path,
                                       QStringLiteral("📷 ") + _chatText(QStringLiteral("photo")));
        break;
    case FilePickRequest::Kind::Video:
        co_await _sendPrivateMediaFile(picked->name, kVideoMaxBytes, QStringLiteral("video"),
                                       _privateMimeFromName(picked->name, QStringLiteral("video/mp4")), path, videoCaption);
        break;
    // The name decides how the file travels. "clip.mp4" is sent as a video with the video limit
    // and caption, while "scan.png" keeps its image MIME type but goes out as a plain file.
    case FilePickRequest::Kind::AnyFile: {
        QString name = picked->name.trimmed();
        // The name must not be blank here, because it is also shown in the caption.
        if (name.isEmpty())
            name = QStringLiteral("file.bin");
        const QString mime = _privateMimeFromName(name, QStringLiteral("application/octet-stream"));
        if (mime.startsWith(QLatin1String("video/")))
            co_await _sendPrivateMediaFile(name, kVideoMaxBytes, QStringLiteral("video"), mime, path, videoCaption);
        else
            co_await _sendPrivateMediaFile(name, kFileMaxBytes, QStringLiteral("file"), mime, path, QStringLiteral("📎 ") + name);
        break;
    }
    }
}

// The texts are taken by value: the coroutine is suspended during the upload, and references to
// the caller's strings could dangle by then.
QCoro::Task<void> ChatScreenState::_sendPrivateMediaFile(QString name, qint64 maxBytes, QString messageType,
                                                         QString mimeType, QString path, QString caption)
{
    // Both readiness checks come before the busy flag is set, so their early returns have nothing
    // to reset.
    if (!m_env.socket.isConnected()) {
        _privateMediaSnack(_chatText(QStringLiteral("noServerConnection")));
        co_return;
    }
    MediaTransferService &transfer = m_env.transfer();
    if (!transfer.isReady()) {
        _privateMediaSnack(_chatText(QStringLiteral("mediaServerNotReady")));
        co_return;
    }
    QPointer<ChatScreenState> self(this);
    setIsSendingMedia(true);
    // Read once before the upload, so the file is uploaded according to the chat's encryption
    // state at the start.
    const bool encrypt = m_env.socket.isE2eeActiveWith(m_username);
    try {
        // The reply is turned into its sendable form before the wait, so the message answers what
        // was selected when sending began.
        const std::optional<QVariantMap> replyTo = m_replyingTo ? replyRefForSending(*m_replyingTo) : std::nullopt;
        const VelmoraMediaUpload upload =
            co_await transfer.uploadFile(_privateSafeFileName(name), maxBytes, messageType, mimeType, path, encrypt);
        // Without the state neither m_env nor the busy flag can be touched, so the coroutine stops
        // and no message is sent.
        if (!self)
            co_return;
        OutgoingMedia media;
        // Id, name, size and MIME type come from the upload result rather than from the picked
        // file, so the message describes what was actually uploaded.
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
        // The reply is cleared only after the message has been handed to the socket. If the upload
        // throws, this is skipped and the reply stays selected for another attempt.
        if (m_replyingTo)
            m_replyingTo.reset();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        _privateMediaSnack(_chatText(QStringLiteral("fileSendError"), {{QStringLiteral("error"), errorText(error)}}));
    }
    // Reached after success and after a reported error alike, so the flag never stays set. When
    // the chat is not shown it is cleared directly, without notifying the widgets.
    if (isShown())
        setIsSendingMedia(false);
    else
        m_isSendingMedia = false;
}

// --- showing -------------------------------------------------------------------------------

QCoro::Task<void> ChatScreenState::_savePrivateAttachment(QVariantMap record)
{
    QPointer<ChatScreenState> self(this);
    std::optional<QByteArray> bytes;
    try {
        // A read error is only logged and leaves bytes unset. An exception, a missing result and
        // an empty file therefore all end in the same message below.
        bytes = co_await m_env.cache().readBytes(record);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("📎 Private attachment read failed: ") + errorText(error));
    }
    if (!self)
        co_return;
    if (!bytes || bytes->isEmpty()) {
        _privateMediaSnack(_chatText(QStringLiteral("attachmentDamaged")));
        co_return;
    }
    // The name is cleaned before it reaches the download service, since a stored file name comes
    // from the message record.
    const QString name = _privateSafeFileName(_privateAttachmentName(record));
    // Saving has its own try block, so a failed write is shown with its error text and is not
    // mistaken for a damaged attachment. The state is checked on both paths because it may vanish
    // during the write.
    try {
        const QString saved = co_await m_env.downloadService().saveBytes(*bytes, name);
        if (self)
            _privateMediaSnack(_chatText(QStringLiteral("savedToVelmora"), {{QStringLiteral("path"), saved}}));
    } catch (const std::exception &error) {
        if (self)
            _privateMediaSnack(_chatText(QStringLiteral("fileSaveError"), {{QStringLiteral("error"), errorText(error)}}));
    }
}

}  // namespace quelto
