// Media views: what a media bubble shows (its sources, encrypted pictures fetched and decrypted by
// the media cache), the full-screen picture, the notices of media, and the inline video's
// preparation. Picking, sending and saving attachments are in chat_screen_attachments.cpp.

#include "screens/chat/chat_screen_state.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "platform/known_folders.h"
#include "platform/media/video_player.h"
#include "screens/conversation/attachment_rules.h"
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

// --- notices -------------------------------------------------------------------------------

void ChatScreenState::_privateMediaSnack(const QString &text)
{
    if (isShown())
        m_host.showSnackBar(SnackBarRequest::dark(text));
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
            (void)self->attachments().saveAttachment(shown);
    };
    PageRequest page = m_mediaPages.imageViewer ? m_mediaPages.imageViewer(shown, onDownload) : PageRequest{};
    page.name = QStringLiteral("private_image");
    co_await m_host.pushPage(std::move(page));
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
    video.attachmentName = conversation::attachmentName(record, conversation::ChatKind::privateChat);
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
            (void)self->attachments().saveAttachment(record);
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
