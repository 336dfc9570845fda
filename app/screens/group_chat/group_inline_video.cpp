#include "screens/group_chat/group_inline_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <cmath>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "platform/known_folders.h"
#include "screens/conversation/animated_values.h"
#include "screens/conversation/inline_video_row.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "services/media/media_cache_service.h"

namespace quelto {

namespace {

// Deletion of a copy; a failure is of no consequence.
void removeQuietly(const QString &path) { QFile::remove(path); }

}  // namespace

GroupInlineVideo::GroupInlineVideo(std::optional<QString> localPath, QByteArray embeddedBytes, QString fileName,
                                   QString sizeLabel, QVariantMap message, Services services, QObject *parent)
    : QObject(parent), m_localPath(std::move(localPath)), m_embeddedBytes(std::move(embeddedBytes)),
      m_fileName(std::move(fileName)), m_sizeLabel(std::move(sizeLabel)), m_message(std::move(message)),
      m_services(std::move(services)), m_mark(new AnimatedValues(kPlayMarkFade, QEasingCurve::Linear, this))
{
    m_mark->setTarget(1.0);
    connect(m_mark, &AnimatedValues::changed, this, &GroupInlineVideo::changed);
}

GroupInlineVideo::~GroupInlineVideo()
{
    if (m_controller)
        disconnect(m_controller.get(), nullptr, this, nullptr);
    m_controller.reset();
    if (m_tempFile)
        removeQuietly(*m_tempFile);
}

void GroupInlineVideo::start()
{
    if (m_started)
        return;
    m_started = true;
    [[maybe_unused]] QCoro::Task<void> preparing = _prepare();
}

QString GroupInlineVideo::temporaryExtension(const QString &fileName)
{
    QString name = fileName;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        if (u <= 0x1f || u == '<' || u == '>' || u == ':' || u == '"' || u == '/' || u == '\\' || u == '|' || u == '?'
            || u == '*')
            c = QLatin1Char('_');
    }
    name = name.trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral(".mp4");
    return QLatin1Char('.') + name.mid(dot + 1).toLower();
}

QCoro::Task<void> GroupInlineVideo::_prepare()
{
    QPointer<GroupInlineVideo> self(this);
    // What this run wrote and opened; handed over only while the bubble still exists.
    std::optional<QString> written;
    std::unique_ptr<VideoPlayer> player;
    try {
        QString path;
        if (m_localPath && !m_localPath->trimmed().isEmpty() && QFileInfo::exists(*m_localPath)) {
            path = *m_localPath;
        } else if (MediaCacheService::hasRemoteMedia(m_message)) {
            // A media id always goes through the cache, also when its address is known.
            QCoro::Task<QVariantMap> fetching = m_services.cache.cacheRemoteMedia(m_message);
            const QVariantMap cached = co_await std::move(fetching);
            if (!self)
                co_return;
            const std::optional<QString> local = MediaCacheService::existingLocalPath(cached);
            if (!local)
                throw QueltoError(QStringLiteral("Видео не удалось скачать в кэш"));
            path = *local;
        } else if (!m_embeddedBytes.isEmpty()) {
            const QString folder = m_services.folders.temporary();
            QDir().mkpath(folder);
            path = QDir(folder).filePath(QStringLiteral("velmora_group_video_%1").arg(m_services.clock.nowMicros())
                                         + temporaryExtension(m_fileName));
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(m_embeddedBytes) != m_embeddedBytes.size() || !file.commit())
                throw QueltoError(ErrorKind::file, file.errorString());
            written = path;
        } else {
            throw QueltoError(QStringLiteral("Видео недоступно"));
        }
        player = m_services.players();
        VideoPlayer *opening = player.get();
        const QUrl source = QUrl::fromLocalFile(path);
        QCoro::Task<void> opened = opening->open(source);
        co_await std::move(opened);
        if (!self) {
            // The bubble went while the player was being prepared: nothing may stay behind.
            player.reset();
            if (written)
                removeQuietly(*written);
            co_return;
        }
        m_controller = std::move(player);
        m_laidOutAspect = m_controller->aspectRatio();
        connect(m_controller.get(), &VideoPlayer::changed, this, [this] {
            m_mark->setTarget(m_controller->isPlaying() ? 0.0 : 1.0);
            Q_EMIT changed();
            // The first frame may tell another shape than the file did: the bubble takes it on.
            if (const double aspect = m_controller->aspectRatio(); std::abs(aspect - m_laidOutAspect) > 1e-3) {
                m_laidOutAspect = aspect;
                Q_EMIT settled();
            }
        });
        connect(m_controller.get(), &VideoPlayer::frameChanged, this, &GroupInlineVideo::changed);
        m_tempFile = written;
        m_loading = false;
        m_error.reset();
        m_mark->setTarget(m_controller->isPlaying() ? 0.0 : 1.0);
        Q_EMIT changed();
        Q_EMIT settled();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("🎥 Group video prepare failed: ") + errorText(error));
        player.reset();
        if (!self) {
            if (written)
                removeQuietly(*written);
            co_return;
        }
        // A copy that no player holds is not kept.
        if (written)
            removeQuietly(*written);
        m_loading = false;
        m_error = errorText(error);
        Q_EMIT changed();
        Q_EMIT settled();
    }
}

void GroupInlineVideo::togglePlayback()
{
    if (m_controller)
        inline_video::toggle(*m_controller);
}

}  // namespace quelto
