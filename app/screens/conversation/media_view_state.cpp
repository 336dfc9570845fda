/*
 * Decides what picture or video a message's row can show, and opens the full-screen views.
 * picture() and inlineVideo() answer at once from what is at hand and start the slower work in the
 * background; its outcome arrives through resized() and repaintRequested(), after which the row
 * asks again. Fetch results and video states are kept per message, so asking repeatedly starts
 * neither a second download nor a second player. Code that resumes after an await first checks
 * that the controller still exists and that its hooks still want the result.
 */
#include "screens/conversation/media_view_state.h"
#include "base/detach.h"

#include <QPointer>
#include <QTimer>

#include "base/debug_log.h"
#include "base/errors.h"
#include "screens/conversation/image_viewer_dialog.h"
#include "services/connection/message_record.h"
#include "services/media/media_cache_service.h"
#include "ui/screen_host.h"

namespace quelto {

MediaViewController::MediaViewController(ScreenHost &host, MediaViewPolicy policy, InlineVideoState::Services services,
                                         MediaViewHooks hooks, QObject *parent)
    : QObject(parent), m_host(host), m_policy(std::move(policy)), m_services(std::move(services)),
      m_hooks(std::move(hooks))
{
}

MediaViewController::~MediaViewController() = default;

// --- sources and pictures ------------------------------------------------------------------

MediaSources MediaViewController::sources(const QVariantMap &record) const
{
    MediaSources sources;
    sources.localPath = MediaCacheService::existingLocalPath(record);
    // Read only when there is no file, as this blocks the caller. Unreadable data becomes an empty
    // array, which callers take as no bytes.
    if (!sources.localPath)
        sources.bytes = MediaCacheService::readBytesSync(record).value_or(QByteArray());
    sources.remoteUrl = m_services.cache().remoteUrl(record);
    return sources;
}

bool MediaViewController::hasPictureSource(const QVariantMap &record) const
{
    // Tells only that some source exists, not that it can be read: _openPictureDialog() may still
    // end up with no bytes after this says yes.
    return MediaCacheService::existingLocalPath(record) || MediaCacheService::hasEmbeddedData(record)
           || m_services.cache().remoteUrl(record).has_value();
}

MediaPicture MediaViewController::picture(const QVariantMap &record)
{
    MediaPicture picture;
    const MediaSources found = sources(record);
    if (found.localPath) {
        picture.status = MediaPicture::Status::ready;
        picture.path = *found.localPath;
        return picture;
    }
    if (!found.bytes.isEmpty()) {
        picture.status = MediaPicture::Status::ready;
        picture.bytes = found.bytes;
        return picture;
    }
    // With no source at all the picture keeps its default status.
    if (!found.remoteUrl)
        return picture;
    // Fetched into the cache with the media headers (and decrypted when encrypted): a picture is
    // never shown straight from its address.
    const QString key = m_policy.messageId(record);
    // A failure is remembered so that each repaint does not start another download. The file and
    // the bytes are tried earlier, so a record that gains either is shown in spite of it.
    if (m_failedPictures.contains(key)) {
        picture.status = MediaPicture::Status::failed;
        return picture;
    }
    const auto fetched = m_fetchedPictures.constFind(key);
    // A key that is absent was not asked for yet, one with an empty value is being fetched, and
    // one with a record has arrived.
    if (fetched == m_fetchedPictures.constEnd()) {
        // The placeholder goes in before the fetch starts: a coroutine runs at once up to its
        // first suspension, and one that finished straight away would otherwise have its result
        // overwritten.
        m_fetchedPictures.insert(key, std::nullopt);
        detach(_fetchPicture(key, record));
        picture.status = MediaPicture::Status::loading;
        return picture;
    }
    if (!fetched->has_value()) {
        picture.status = MediaPicture::Status::loading;
        return picture;
    }
    // The file is looked up anew each time, so one that has since left the cache shows as failed
    // rather than as a dead path.
    if (const std::optional<QString> local = MediaCacheService::existingLocalPath(**fetched)) {
        picture.status = MediaPicture::Status::ready;
        picture.path = *local;
        return picture;
    }
    picture.status = MediaPicture::Status::failed;
    return picture;
}

QCoro::Task<void> MediaViewController::_fetchPicture(QString key, QVariantMap record)
{
    QPointer<MediaViewController> self(this);
    const QString logName = m_policy.video.logName;  // this object may be gone when a failure is logged
    std::optional<QVariantMap> cached;
    try {
        // Nobody asked for it yet: within the cap for such downloads.
        cached = co_await m_services.cache().cacheRemoteMedia(record, MediaFetch::unasked);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("📷 ") + logName + QStringLiteral(" picture fetch failed: ") + errorText(error));
    }
    // The hooks are reached through the controller, so its own existence is tested first.
    if (!self || m_hooks.isDisposed())
        co_return;
    // A download that returned a record without a usable file counts as failed, just like one that
    // threw and left this empty.
    if (cached && MediaCacheService::existingLocalPath(*cached))
        m_fetchedPictures.insert(key, cached);
    else {
        // The placeholder goes as the failure is noted, so the key does not stay marked as being
        // fetched.
        m_fetchedPictures.remove(key);
        m_failedPictures.insert(key);
    }
    // The row's size follows the picture: lay it out again.
    Q_EMIT resized(key);
    Q_EMIT repaintRequested();
}

void MediaViewController::prefetchPictures(const QList<QVariantMap> &messages)
{
    for (const QVariantMap &message : messages) {
        // Most messages are no pictures: their id is not needed.
        if (!m_policy.isPicture(message) || !MediaCacheService::hasRemoteMedia(message)
            || MediaCacheService::existingLocalPath(message))
            continue;
        const QString id = m_policy.messageId(message);
        // Nothing here takes an id out again when its fetch ends, so later calls skip it even
        // after a failure.
        if (m_fetchingPictures.contains(id))
            continue;
        m_fetchingPictures.insert(id);
        // The lambda captures nothing and takes everything as parameters: these are copied into
        // the coroutine's frame, whereas captures would vanish with the lambda at the end of this
        // loop pass. The cache is passed by reference and so has to outlive the fetch.
        auto fetch = [](QPointer<MediaViewController> self, MediaCacheService &cache, QString id,
                        QVariantMap record) -> QCoro::Task<void> {
            const QString logName = self->m_policy.video.logName;
            try {
                const QVariantMap cached = co_await cache.cacheRemoteMedia(record, MediaFetch::unasked);
                // The result is dropped when the view is no longer shown; the downloaded file is
                // not touched here.
                if (!self || !self->m_hooks.isShown() || !MediaCacheService::existingLocalPath(cached))
                    co_return;
                self->m_hooks.pictureCached(id, cached);
            } catch (const std::exception &error) {
                QUELTO_LOG(QStringLiteral("📷 ") + logName + QStringLiteral(" picture fetch failed: ") + errorText(error));
            }
        };
        detach(fetch(this, m_services.cache(), id, message));
    }
}

// --- inline videos -------------------------------------------------------------------------

InlineVideoState *MediaViewController::inlineVideo(const QVariantMap &record)
{
    const QString id = m_policy.messageId(record);
    const QString key = m_policy.videoKeyPrefix + id;
    if (InlineVideoState *found = m_inlineVideos.value(key))
        return found;
    // Without an id, all such messages would share one key and so one player; the policy can
    // refuse them. Callers have to handle the null.
    if (m_hooks.isDisposed() || (m_policy.videosNeedId && id.isEmpty()))
        return nullptr;
    const MediaSources found = sources(record);
    InlineVideoState::Source source;
    source.localPath = found.localPath;
    source.embeddedBytes = found.bytes;
    source.remoteUrl = found.remoteUrl;
    source.title = m_policy.videoTitle(record);
    source.sizeLabel = m_policy.videoSizeLabel ? m_policy.videoSizeLabel(record) : QString();
    source.record = record;
    auto *video = new InlineVideoState(std::move(source), m_policy.video, m_services, this);
    connect(video, &InlineVideoState::changed, this, &MediaViewController::repaintRequested);
    // Passes on the plain message id, not the prefixed key, as the picture fetch does with its own
    // resized().
    connect(video, &InlineVideoState::resized, this, [this, id] { Q_EMIT resized(id); });
    m_inlineVideos.insert(key, video);
    // Prepared once the row is on screen, after this layout pass.
    QPointer<InlineVideoState> guard(video);
    QTimer::singleShot(0, video, [guard] {
        if (guard)
            detach(guard->prepare());
    });
    return video;
}

void MediaViewController::pruneInlineVideos()
{
    if (m_inlineVideos.isEmpty())
        return;
    // The keys are built exactly as in inlineVideo(); a difference would drop videos whose
    // messages are still listed.
    QSet<QString> listed;
    for (const QVariantMap &record : m_hooks.messages())
        listed.insert(m_policy.videoKeyPrefix + m_policy.messageId(record));
    for (auto it = m_inlineVideos.begin(); it != m_inlineVideos.end();) {
        if (listed.contains(it.key())) {
            ++it;
        } else {
            // Later: the row may be painting it or a step may be reporting from it right now.
            it.value()->deleteLater();
            // Erasing gives the next entry, so the iterator is advanced by hand only when an entry
            // is kept.
            it = m_inlineVideos.erase(it);
        }
    }
}

void MediaViewController::releaseInlineVideos()
{
    // Players stop and temporary copies go (unless a page holds the session), later: a row may be
    // reporting from one.
    for (InlineVideoState *video : std::as_const(m_inlineVideos))
        video->deleteLater();
    // Emptied at once although the states are deleted later, so none of them can be found and
    // handed out in between.
    m_inlineVideos.clear();
}

// --- full-screen views ---------------------------------------------------------------------

QCoro::Task<void> MediaViewController::openPicture(QVariantMap record)
{
    if (m_policy.pictureView == MediaViewPolicy::PictureView::dialog)
        co_await _openPictureDialog(std::move(record));
    else
        co_await _openPicturePage(std::move(record));
}

QCoro::Task<void> MediaViewController::_openPicturePage(QVariantMap record)
{
    QPointer<MediaViewController> self(this);
    QVariantMap shown = record;
    MediaSources found = sources(shown);
    // Only a picture with neither a file nor bytes is downloaded. The user asked for this one, so
    // it is not marked as unasked.
    if (!found.localPath && found.bytes.isEmpty() && found.remoteUrl) {
        try {
            shown = co_await m_services.cache().cacheRemoteMedia(shown);
        } catch (const std::exception &error) {
            if (self)
                m_hooks.notify(MediaNotice::pictureFetchFailed, errorText(error));
            co_return;
        }
        if (!self)
            co_return;
        found = sources(shown);
        found.remoteUrl.reset();
    }
    // Reached with or without a download. If the view was hidden meanwhile, neither the notice nor
    // the page appears.
    if (!m_hooks.isShown())
        co_return;
    if (!found.localPath && found.bytes.isEmpty()) {
        m_hooks.notify(MediaNotice::pictureDamaged, QString());
        co_return;
    }
    // The page is given only the record, so bytes that have no file are put into it as Base64
    // text.
    if (!found.localPath)
        shown.insert(MessageKey::mediaData, QString::fromLatin1(found.bytes.toBase64()));
    // May be called long after the controller has gone, so it holds a guarded pointer and its own
    // copy of the record.
    const auto onDownload = [self, shown] {
        if (self)
            self->m_hooks.saveAttachment(shown);
    };
    PageRequest page = m_pages.imageViewer ? m_pages.imageViewer(shown, onDownload) : PageRequest{};
    page.name = m_policy.picturePageName;
    co_await m_host.pushPage(std::move(page));
}

QCoro::Task<void> MediaViewController::_openPictureDialog(QVariantMap record)
{
    if (!hasPictureSource(record)) {
        m_hooks.notify(MediaNotice::pictureDamaged, QString());
        co_return;
    }
    QPointer<MediaViewController> self(this);
    ScreenHost &host = m_host;
    const QString logName = m_policy.video.logName;  // this object may be gone when a failure is logged
    std::optional<QByteArray> bytes = MediaCacheService::readBytesSync(record);
    // Bytes available at once open the dialog without a suspension; only otherwise is the cache
    // awaited.
    if (!bytes) {
        try {
            bytes = co_await m_services.cache().readBytes(record);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("📷 ") + logName + QStringLiteral(" picture load failed: ") + errorText(error));
        }
        if (!self || !m_hooks.isShown())
            co_return;
    }
    // One notice covers a read that threw, which leaves no value, and a picture that proved empty.
    if (!bytes || bytes->isEmpty()) {
        m_hooks.notify(MediaNotice::pictureDamaged, QString());
        co_return;
    }
    DialogRequest viewer = imageViewerDialog(*bytes, [self, record] {
        if (self)
            self->m_hooks.saveAttachment(record);
    });
    co_await host.showDialog(std::move(viewer));
}

QCoro::Task<void> MediaViewController::openVideoFullScreen(QString messageId)
{
    InlineVideoState *video = m_inlineVideos.value(m_policy.videoKeyPrefix + messageId);
    if (!video || !video->isPrepared())
        co_return;
    QPointer<MediaViewController> self(this);
    // Held until the page closes, so the player and its temporary copy survive even if the row's
    // state is pruned meanwhile.
    const std::shared_ptr<VideoSession> session = video->session();
    const QVariantMap record = video->record();
    const QString title = video->title();
    const auto onDownload = [self, record] {
        if (self)
            self->m_hooks.saveAttachment(record);
    };
    PageRequest page = m_pages.videoPage ? m_pages.videoPage(session, title, onDownload) : PageRequest{};
    page.name = m_policy.videoPageName;
    co_await m_host.pushPage(std::move(page));
    // The page shares the row's player, so its position or play state may have changed by now; the
    // row is repainted if it is still shown.
    if (self && m_hooks.isShown())
        Q_EMIT repaintRequested();
}

}  // namespace quelto
