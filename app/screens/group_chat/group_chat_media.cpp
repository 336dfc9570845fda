// Media of the group page: fetching pictures, opening a picture and the inline videos.

#include "screens/group_chat/group_chat_screen_state.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "screens/conversation/attachment_rules.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "screens/group_chat/group_inline_video.h"
#include "services/connection/message_record.h"
#include "screens/conversation/image_viewer_dialog.h"
#include "services/media/media_cache_service.h"
#include "services/media/velmora_download_service.h"
#include "ui/screen_host.h"

namespace quelto {

void GroupChatScreenState::_prefetchPictures()
{
    _prefetchPictures(m_messages);
}

void GroupChatScreenState::_prefetchPictures(const QList<QVariantMap> &messages)
{
    for (const QVariantMap &message : messages) {
        const QString id = group::messageIdOf(message);
        if (group::groupMessageType(message) != QLatin1String("image") || !MediaCacheService::hasRemoteMedia(message)
            || MediaCacheService::existingLocalPath(message) || m_fetchingPictures.contains(id))
            continue;
        m_fetchingPictures.insert(id);
        auto fetch = [](QPointer<GroupChatScreenState> self, MediaCacheService &cache, QVariantMap record) -> QCoro::Task<void> {
            const QString id = group::messageIdOf(record);
            try {
                const QVariantMap cached = co_await cache.cacheRemoteMedia(record);
                if (!self || !self->isShown() || !MediaCacheService::existingLocalPath(cached))
                    co_return;
                const int index = self->indexOfMessage(id);
                // Only while the listed record is still the one fetched (no edit replaced it).
                if (index >= 0 && MediaCacheService::mediaId(self->m_messages.at(index)) == MediaCacheService::mediaId(cached)) {
                    QVariantMap updated = self->m_messages.at(index);
                    updated.insert(MessageKey::localMediaPath, cached.value(MessageKey::localMediaPath));
                    self->m_messages[index] = updated;
                    Q_EMIT self->messageUpdated(index);
                }
            } catch (const std::exception &error) {
                QUELTO_LOG(QStringLiteral("📷 Group picture fetch failed: ") + errorText(error));
            }
        };
        [[maybe_unused]] QCoro::Task<void> fetching = fetch(this, m_env.cache(), message);
    }
}

bool GroupChatScreenState::hasImageSource(const QVariantMap &message) const
{
    return MediaCacheService::existingLocalPath(message) || MediaCacheService::hasEmbeddedData(message)
           || m_env.cache().remoteUrl(message).has_value();
}

QCoro::Task<void> GroupChatScreenState::_openGroupImage(QVariantMap message)
{
    if (!hasImageSource(message)) {
        m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Фото повреждено")));
        co_return;
    }
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    std::optional<QByteArray> bytes = MediaCacheService::readBytesSync(message);
    if (!bytes) {
        try {
            bytes = co_await m_env.cache().readBytes(message);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("📷 Group picture load failed: ") + errorText(error));
        }
        if (!self || !self->isShown())
            co_return;
    }
    if (!bytes || bytes->isEmpty()) {
        host.showSnackBar(SnackBarRequest::error(QStringLiteral("Фото повреждено")));
        co_return;
    }
    DialogRequest viewer = imageViewerDialog(*bytes, [self, message] {
        if (self && self->isShown())
            [[maybe_unused]] QCoro::Task<void> saving = self->attachments().saveAttachment(message);
    });
    co_await host.showDialog(std::move(viewer));
}

GroupInlineVideo *GroupChatScreenState::inlineVideo(const QVariantMap &message)
{
    const QString id = group::messageIdOf(message);
    const QString key = QStringLiteral("group_video_") + id;
    if (GroupInlineVideo *found = m_inlineVideos.value(key))
        return found;
    if (m_disposed || id.isEmpty())
        return nullptr;
    const std::optional<QString> local = MediaCacheService::existingLocalPath(message);
    const QByteArray embedded = local ? QByteArray() : MediaCacheService::readBytesSync(message).value_or(QByteArray());
    GroupInlineVideo::Services services{m_env.cache(), m_env.knownFolders(), m_env.clock,
                                        [env = m_env] { return env.makeVideoPlayer(); }};
    const QString name = conversation::attachmentName(message, conversation::ChatKind::group);
    const QString size = conversation::humanSize(message.value(MessageKey::fileSize));
    auto *video = new GroupInlineVideo(local, embedded, name, size, message, services, this);
    connect(video, &GroupInlineVideo::changed, this, &GroupChatScreenState::mediaRepaintRequested);
    connect(video, &GroupInlineVideo::settled, this, [this, id] { Q_EMIT mediaResized(id); });
    m_inlineVideos.insert(key, video);
    // Prepared once the row is on screen, after this layout pass.
    QPointer<GroupInlineVideo> guard(video);
    QTimer::singleShot(0, video, [guard] {
        if (guard)
            guard->start();
    });
    return video;
}

void GroupChatScreenState::_pruneInlineVideos()
{
    if (m_inlineVideos.isEmpty())
        return;
    QSet<QString> listed;
    for (const QVariantMap &message : std::as_const(m_messages))
        listed.insert(QStringLiteral("group_video_") + group::messageIdOf(message));
    for (auto it = m_inlineVideos.begin(); it != m_inlineVideos.end();) {
        if (listed.contains(it.key())) {
            ++it;
        } else {
            // Later: the row may be painting it or a step may be reporting from it right now.
            it.value()->deleteLater();
            it = m_inlineVideos.erase(it);
        }
    }
}

}  // namespace quelto
