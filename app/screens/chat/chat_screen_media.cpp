// Attachments: the attachment sheet, the three pickers and their limits, the upload and the media
// message; what a media bubble shows (its sources, encrypted pictures fetched and decrypted by the
// media cache), the full-screen picture, saving to Downloads, and the inline video's preparation.

#include "screens/chat/chat_screen_state.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "platform/known_folders.h"
#include "platform/media/video_player.h"
#include "screens/conversation/inline_video_row.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "services/media/velmora_download_service.h"
#include "ui/screen_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <cmath>

namespace quelto {

namespace {

const QString kVideoPrefix = QStringLiteral("private_video_");

}  // namespace

// --- rules ---------------------------------------------------------------------------------

QString ChatScreenState::_privateSafeFileName(const QString &name) const
{
    return VelmoraDownloadService::_safeFileName(name, m_env.clock.nowMillis());
}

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
    const auto scaled = [](double value, const QString &unit) {
        return (value < 100 ? QString::number(value, 'f', 1) : QString::number(value, 'f', 0)) + unit;
    };
    if (n < 1024 * 1024)
        return scaled(double(n) / 1024.0, QStringLiteral(" КБ"));
    return scaled(double(n) / 1048576.0, QStringLiteral(" МБ"));
}

void ChatScreenState::_privateMediaSnack(const QString &text)
{
    if (isShown())
        m_host.showSnackBar(SnackBarRequest::dark(text));
}

// --- sending -------------------------------------------------------------------------------

QCoro::Task<void> ChatScreenState::_showPrivateAttachmentMenu()
{
    if (m_isSendingMedia || m_voice.isRecording() || !isShown())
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
    const QString kindKey = kind == FilePickRequest::Kind::Image ? QStringLiteral("photo")
        : kind == FilePickRequest::Kind::Video                   ? QStringLiteral("video")
                                                                 : QStringLiteral("file");
    std::optional<PickedFile> picked;
    try {
        FilePickRequest request;
        request.kind = kind;
        picked = co_await m_host.pickFile(std::move(request));
    } catch (const std::exception &error) {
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
    case FilePickRequest::Kind::AnyFile: {
        QString name = picked->name.trimmed();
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

QCoro::Task<void> ChatScreenState::_sendPrivateMediaFile(QString name, qint64 maxBytes, QString messageType,
                                                         QString mimeType, QString path, QString caption)
{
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
    const bool encrypt = m_env.socket.isE2eeActiveWith(m_username);
    try {
        const std::optional<QVariantMap> replyTo = m_replyingTo ? replyRefForSending(*m_replyingTo) : std::nullopt;
        const VelmoraMediaUpload upload =
            co_await transfer.uploadFile(_privateSafeFileName(name), maxBytes, messageType, mimeType, path, encrypt);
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
        _privateMediaSnack(_chatText(QStringLiteral("fileSendError"), {{QStringLiteral("error"), errorText(error)}}));
    }
    if (isShown())
        setIsSendingMedia(false);
    else
        m_isSendingMedia = false;
}

// --- showing -------------------------------------------------------------------------------

PrivateMediaSources ChatScreenState::privateMediaSources(const QVariantMap &record) const
{
    PrivateMediaSources sources;
    sources.localPath = MediaCacheService::existingLocalPath(record);
    if (!sources.localPath)
        sources.bytes = MediaCacheService::readBytesSync(record).value_or(QByteArray());
    sources.remoteUrl = m_env.cache().remoteUrl(record);
    return sources;
}

PrivatePicture ChatScreenState::privatePicture(const QVariantMap &record)
{
    PrivatePicture picture;
    const PrivateMediaSources sources = privateMediaSources(record);
    if (sources.localPath) {
        picture.status = PrivatePicture::Status::ready;
        picture.path = *sources.localPath;
        return picture;
    }
    if (!sources.bytes.isEmpty()) {
        picture.status = PrivatePicture::Status::ready;
        picture.bytes = sources.bytes;
        return picture;
    }
    if (!sources.remoteUrl)
        return picture;
    // Fetched into the cache with the media headers (and decrypted when encrypted): a picture is
    // never shown straight from its address.
    const QString key = _getMessageId(record);
    if (m_failedPictures.contains(key)) {
        picture.status = PrivatePicture::Status::failed;
        return picture;
    }
    const auto found = m_fetchedPictures.constFind(key);
    if (found == m_fetchedPictures.constEnd()) {
        m_fetchedPictures.insert(key, std::nullopt);
        (void)_fetchPicture(key, record);
        picture.status = PrivatePicture::Status::loading;
        return picture;
    }
    if (!found->has_value()) {
        picture.status = PrivatePicture::Status::loading;
        return picture;
    }
    if (const std::optional<QString> local = MediaCacheService::existingLocalPath(**found)) {
        picture.status = PrivatePicture::Status::ready;
        picture.path = *local;
        return picture;
    }
    picture.status = PrivatePicture::Status::failed;
    return picture;
}

QCoro::Task<void> ChatScreenState::_fetchPicture(QString key, QVariantMap record)
{
    QPointer<ChatScreenState> self(this);
    std::optional<QVariantMap> cached;
    try {
        cached = co_await m_env.cache().cacheRemoteMedia(record);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("📷 Private picture fetch failed: ") + errorText(error));
    }
    if (!self || m_disposed)
        co_return;
    if (cached && MediaCacheService::existingLocalPath(*cached))
        m_fetchedPictures.insert(key, cached);
    else {
        m_fetchedPictures.remove(key);
        m_failedPictures.insert(key);
    }
    // The row's size follows the picture: lay it out again.
    const int index = indexOfMessage(key);
    if (index >= 0)
        Q_EMIT messageUpdated(index);
    Q_EMIT mediaRepaintRequested();
}

QCoro::Task<void> ChatScreenState::_openPrivateImage(QVariantMap record)
{
    QPointer<ChatScreenState> self(this);
    QVariantMap shown = record;
    PrivateMediaSources sources = privateMediaSources(shown);
    if (!sources.localPath && sources.bytes.isEmpty() && sources.remoteUrl) {
        try {
            shown = co_await m_env.cache().cacheRemoteMedia(shown);
        } catch (const std::exception &error) {
            if (self)
                _privateMediaSnack(_chatText(QStringLiteral("fileSaveError"), {{QStringLiteral("error"), errorText(error)}}));
            co_return;
        }
        if (!self)
            co_return;
        sources = privateMediaSources(shown);
        sources.remoteUrl.reset();
    }
    if (!isShown())
        co_return;
    if (!sources.localPath && sources.bytes.isEmpty()) {
        _privateMediaSnack(_chatText(QStringLiteral("photoDamaged")));
        co_return;
    }
    if (!sources.localPath)
        shown.insert(MessageKey::mediaData, QString::fromLatin1(sources.bytes.toBase64()));
    const auto onDownload = [self, shown] {
        if (self)
            (void)self->_savePrivateAttachment(shown);
    };
    PageRequest page = m_mediaPages.imageViewer ? m_mediaPages.imageViewer(shown, onDownload) : PageRequest{};
    page.name = QStringLiteral("private_image");
    co_await m_host.pushPage(std::move(page));
}

QCoro::Task<void> ChatScreenState::_savePrivateAttachment(QVariantMap record)
{
    QPointer<ChatScreenState> self(this);
    std::optional<QByteArray> bytes;
    try {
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
    const QString name = _privateSafeFileName(_privateAttachmentName(record));
    try {
        const QString saved = co_await m_env.downloadService().saveBytes(*bytes, name);
        if (self)
            _privateMediaSnack(_chatText(QStringLiteral("savedToVelmora"), {{QStringLiteral("path"), saved}}));
    } catch (const std::exception &error) {
        if (self)
            _privateMediaSnack(_chatText(QStringLiteral("fileSaveError"), {{QStringLiteral("error"), errorText(error)}}));
    }
}

// --- video ---------------------------------------------------------------------------------

InlinePrivateVideoState *ChatScreenState::inlineVideo(const QVariantMap &record)
{
    const QString id = _getMessageId(record);
    const QString key = kVideoPrefix + id;
    if (const auto found = m_inlineVideos.constFind(key); found != m_inlineVideos.constEnd())
        return found->get();
    if (m_disposed)
        return nullptr;
    const PrivateMediaSources sources = privateMediaSources(record);
    InlinePrivateVideoState::Sources video;
    video.embeddedBytes = sources.bytes;
    video.localFilePath = sources.localPath;
    video.attachmentName = _privateAttachmentName(record);
    video.remoteUrl = sources.remoteUrl;
    video.requestHeaders = m_env.transfer().authHeaders();
    video.record = record;
    auto state = std::make_shared<InlinePrivateVideoState>(std::move(video), m_env);
    connect(state.get(), &InlinePrivateVideoState::changed, this, &ChatScreenState::mediaRepaintRequested);
    connect(state.get(), &InlinePrivateVideoState::frameChanged, this, &ChatScreenState::mediaRepaintRequested);
    connect(state.get(), &InlinePrivateVideoState::prepared, this, [this, id] {
        const int index = indexOfMessage(id);
        if (index >= 0)
            Q_EMIT messageUpdated(index);
    });
    m_inlineVideos.insert(key, state);
    // Prepared once the row is on screen, after this layout pass.
    QPointer<InlinePrivateVideoState> guard(state.get());
    QTimer::singleShot(0, state.get(), [guard] {
        if (guard)
            (void)guard->_prepare();
    });
    return state.get();
}

void ChatScreenState::_pruneInlineVideos()
{
    QSet<QString> listed;
    for (const QVariantMap &record : std::as_const(m_messages))
        listed.insert(kVideoPrefix + _getMessageId(record));
    for (auto it = m_inlineVideos.begin(); it != m_inlineVideos.end();) {
        if (listed.contains(it.key()))
            ++it;
        else
            it = m_inlineVideos.erase(it);
    }
}

QCoro::Task<void> ChatScreenState::_openVideoFullScreen(QString messageId)
{
    const auto found = m_inlineVideos.constFind(kVideoPrefix + messageId);
    if (found == m_inlineVideos.constEnd() || !(*found)->isPrepared())
        co_return;
    QPointer<ChatScreenState> self(this);
    const std::shared_ptr<PrivateVideoSession> session = (*found)->session();
    const QVariantMap record = (*found)->sources().record;
    const QString title = (*found)->sources().attachmentName;
    const auto onDownload = [self, record] {
        if (self)
            (void)self->_savePrivateAttachment(record);
    };
    PageRequest page = m_mediaPages.videoPage ? m_mediaPages.videoPage(session, title, onDownload) : PageRequest{};
    page.name = QStringLiteral("private_video");
    co_await m_host.pushPage(std::move(page));
    if (self && isShown())
        Q_EMIT mediaRepaintRequested();
}

// --- the inline video ----------------------------------------------------------------------

PrivateVideoSession::PrivateVideoSession(std::unique_ptr<VideoPlayer> player, QString tempFile)
    : m_player(std::move(player)), m_tempFile(std::move(tempFile))
{
}

PrivateVideoSession::~PrivateVideoSession()
{
    m_player.reset();
    if (!m_tempFile.isEmpty() && QFileInfo::exists(m_tempFile))
        QFile::remove(m_tempFile);
}

void PrivateVideoSession::toggle() { inline_video::toggle(*m_player); }

double PrivateVideoSession::aspectRatio() const
{
    const double ratio = m_player->aspectRatio();
    return ratio > 0 ? ratio : 16.0 / 9.0;
}

InlinePrivateVideoState::InlinePrivateVideoState(Sources sources, ChatEnvironment environment, QObject *parent)
    : QObject(parent), m_sources(std::move(sources)), m_env(environment)
{
}

InlinePrivateVideoState::~InlinePrivateVideoState() = default;

QString InlinePrivateVideoState::temporaryExtension(const QString &attachmentName)
{
    static const QRegularExpression safe(QStringLiteral("^[a-z0-9]{1,8}$"));
    const qsizetype dot = attachmentName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral(".mp4");
    const QString ending = attachmentName.mid(dot + 1).toLower();
    return safe.match(ending).hasMatch() ? QLatin1Char('.') + ending : QStringLiteral(".mp4");
}

void InlinePrivateVideoState::_toggle()
{
    if (m_session)
        m_session->toggle();
}

QCoro::Task<void> InlinePrivateVideoState::_prepare()
{
    if (m_loading || m_session)
        co_return;
    QPointer<InlinePrivateVideoState> self(this);
    m_loading = true;
    m_error.reset();
    Q_EMIT changed();
    try {
        std::shared_ptr<PrivateVideoSession> session = co_await _open(m_sources, m_env);
        if (!self)
            co_return;  // the session goes with this frame: its player is released, its copy deleted
        m_session = std::move(session);
        VideoPlayer *player = &m_session->player();
        m_laidOutAspect = m_session->aspectRatio();
        connect(player, &VideoPlayer::changed, this, [this] {
            // The first frame may tell another shape than the file did: the row takes it on.
            if (const double aspect = m_session->aspectRatio(); std::abs(aspect - m_laidOutAspect) > 1e-3) {
                m_laidOutAspect = aspect;
                Q_EMIT prepared();
            }
        });
        connect(player, &VideoPlayer::changed, this, &InlinePrivateVideoState::changed);
        connect(player, &VideoPlayer::finished, this, &InlinePrivateVideoState::changed);
        connect(player, &VideoPlayer::frameChanged, this, &InlinePrivateVideoState::frameChanged);
        m_loading = false;
        m_error.reset();
        Q_EMIT prepared();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("🎥 Private video prepare failed: ") + errorText(error));
        if (!self)
            co_return;
        m_loading = false;
        m_error = errorText(error);
    }
    Q_EMIT changed();
}

QCoro::Task<std::shared_ptr<PrivateVideoSession>> InlinePrivateVideoState::_open(Sources sources, ChatEnvironment environment)
{
    QUrl source;
    QString written;
    const QString local = sources.localFilePath.value_or(QString()).trimmed();
    if (!local.isEmpty() && QFileInfo::exists(local)) {
        source = QUrl::fromLocalFile(local);
    } else if (MediaCacheService::hasRemoteMedia(sources.record)
               || !sources.remoteUrl.value_or(QString()).trimmed().isEmpty()) {
        // The player sends no request headers, so a server video (also the plain one that could be
        // streamed from its address) is downloaded, and decrypted, into the cache first.
        const QVariantMap cached = co_await environment.cache().cacheRemoteMedia(sources.record);
        const std::optional<QString> path = MediaCacheService::existingLocalPath(cached);
        if (!path)
            throw QueltoError(QStringLiteral("Видео не удалось скачать в кэш"));
        source = QUrl::fromLocalFile(*path);
    } else {
        if (sources.embeddedBytes.isEmpty())
            throw QueltoError(QStringLiteral("Видео недоступно"));
        const QString folder = environment.knownFolders().temporary();
        QDir().mkpath(folder);
        written = QDir(folder)
                      .filePath(QStringLiteral("velmora_private_video_%1%2")
                                    .arg(environment.clock.nowMicros())
                                    .arg(temporaryExtension(sources.attachmentName)));
        QSaveFile file(written);
        if (!file.open(QIODevice::WriteOnly) || file.write(sources.embeddedBytes) != sources.embeddedBytes.size()
            || !file.commit())
            throw QueltoError(file.errorString());
        source = QUrl::fromLocalFile(written);
    }
    auto session = std::make_shared<PrivateVideoSession>(environment.makeVideoPlayer(), written);
    co_await session->player().open(source);
    co_return session;
}

}  // namespace quelto
