// Attachments: the attachment menu and its pickers, saving an attachment into the downloads
// folder, and opening a picture.

#include "screens/group_chat/group_chat_screen_state.h"

#include <QPointer>
#include <QSet>
#include <QTimer>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "screens/group_chat/group_inline_video.h"
#include "services/connection/message_record.h"
#include "screens/conversation/image_viewer_dialog.h"
#include "services/media/media_cache_service.h"
#include "services/media/velmora_download_service.h"
#include "ui/screen_host.h"

namespace quelto {

QCoro::Task<void> GroupChatScreenState::_showAttachmentMenu()
{
    if (m_sending || !isShown())
        co_return;
    QPointer<GroupChatScreenState> self(this);
    ActionSheetRequest sheet{.title = QString(),
                             .actions = {{QStringLiteral("image"), QStringLiteral("photo_library"), QStringLiteral("Фото")},
                                         {QStringLiteral("video"), QStringLiteral("video_library"), QStringLiteral("Видео")},
                                         {QStringLiteral("file"), QStringLiteral("attach_file"), QStringLiteral("Файл")}}};
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.chooseAction(std::move(sheet));
    if (!self || !choice)
        co_return;
    const QString picked = *choice;
    _afterDelay(m_timings.afterSheet, [this, picked] {
        QCoro::Task<void> step = picked == QLatin1String("image")   ? _pickGroupImage()
                                 : picked == QLatin1String("video") ? _pickGroupVideo()
                                                                    : _pickGroupFile();
        [[maybe_unused]] QCoro::Task<void> running = std::move(step);
    });
}

namespace {

// One picker run: the host's dialog, then the send; failures of the dialog under `failure`.
QCoro::Task<void> pickAndSend(QPointer<GroupChatScreenState> self, ScreenHost &host, FilePickRequest request,
                              QString failure)
{
    const FilePickRequest::Kind kind = request.kind;
    std::optional<PickedFile> picked;
    try {
        picked = co_await host.pickFile(std::move(request));
    } catch (const std::exception &error) {
        if (self && self->isShown())
            host.showSnackBar(SnackBarRequest::error(failure + errorText(error)));
        co_return;
    }
    if (!self || !self->isShown() || !picked)
        co_return;
    if (kind == FilePickRequest::Kind::AnyFile && picked->path.trimmed().isEmpty()) {
        host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось получить путь к файлу")));
        co_return;
    }
    const QString path = picked->path.trimmed();
    const group::MediaPick pick = kind == FilePickRequest::Kind::Image   ? group::imagePick(path)
                                  : kind == FilePickRequest::Kind::Video ? group::videoPick(path)
                                                                         : group::filePick(picked->name);
    co_await self->_sendGroupMediaFile(pick.fileName, pick.maxBytes, pick.messageType, pick.mimeType, path, pick.text);
}

}  // namespace

QCoro::Task<void> GroupChatScreenState::_pickGroupImage()
{
    return pickAndSend(this, m_host, FilePickRequest{.kind = FilePickRequest::Kind::Image, .title = QStringLiteral("Фото")},
                       QStringLiteral("Не удалось выбрать фото: "));
}

QCoro::Task<void> GroupChatScreenState::_pickGroupVideo()
{
    return pickAndSend(this, m_host, FilePickRequest{.kind = FilePickRequest::Kind::Video, .title = QStringLiteral("Видео")},
                       QStringLiteral("Не удалось выбрать видео: "));
}

QCoro::Task<void> GroupChatScreenState::_pickGroupFile()
{
    return pickAndSend(this, m_host, FilePickRequest{.kind = FilePickRequest::Kind::AnyFile, .title = QStringLiteral("Файл")},
                       QStringLiteral("Не удалось выбрать файл: "));
}

QCoro::Task<void> GroupChatScreenState::_saveMediaAttachment(QVariantMap message)
{
    QPointer<GroupChatScreenState> self(this);
    ScreenHost &host = m_host;
    MediaCacheService &cache = m_env.cache();
    VelmoraDownloadService &downloads = m_env.downloads();
    const QString name = group::safeFileName(group::attachmentName(message), m_env.clock.nowMillis());
    try {
        const std::optional<QByteArray> bytes = co_await cache.readBytes(message);
        if (!self || !self->isShown())
            co_return;
        if (!bytes || bytes->isEmpty()) {
            host.showSnackBar(SnackBarRequest::error(QStringLiteral("Вложение повреждено")));
            co_return;
        }
        const QString path = co_await downloads.saveBytes(*bytes, name);
        if (self && self->isShown())
            host.showSnackBar(SnackBarRequest::accent(QStringLiteral("Сохранено в Quelto: ") + path));
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("📎 Group attachment save failed: ") + errorText(error));
        if (self && self->isShown())
            host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось сохранить файл: ") + errorText(error)));
    }
}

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
            [[maybe_unused]] QCoro::Task<void> saving = self->_saveMediaAttachment(message);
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
    auto *video = new GroupInlineVideo(local, embedded, group::attachmentName(message),
                                       group::humanSize(message.value(MessageKey::fileSize)), message, services, this);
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
