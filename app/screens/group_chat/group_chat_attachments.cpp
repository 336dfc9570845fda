// Attachments of the group page: how its attachment controller is configured (the limits, the
// texts, red failures and an accent notice for a saved file). The upload and the group media
// message are the media send the voice messages use as well (group_chat_composer.cpp).

#include "screens/group_chat/group_chat_screen_state.h"

#include "screens/group_chat/group_chat_media_rules.h"
#include "services/media/media_cache_service.h"
#include "services/media/velmora_download_service.h"
#include "ui/screen_host.h"

namespace quelto {

namespace {

// The send's outcome matters to voice messages only.
QCoro::Task<void> sendingAttachment(QCoro::Task<bool> send)
{
    // Only the value is dropped here: sendGroupMediaFile shows its own snack bar for a lost
    // connection, a media server that is not ready or a failed upload.
    co_await std::move(send);
}

}  // namespace

// Gathers everything the attachment controller asks of this page. Most callbacks capture this, so
// the policy must not be used once this state object is gone.
AttachmentPolicy GroupChatScreenState::_attachmentPolicy()
{
    using Kind = FilePickRequest::Kind;
    AttachmentPolicy policy;
    policy.kind = conversation::ChatKind::group;
    policy.rows = [] {
        const auto row = [](Kind picker, const QString &id, const QString &icon, const QString &title) {
            return AttachmentPolicy::Row{picker, SheetAction{id, icon, title}, title};
        };
        // The title is used twice, in the sheet's action and in the row itself. The picker kind
        // given here is what the text callback below uses to tell photo, video and file apart.
        return QList<AttachmentPolicy::Row>{
            row(Kind::Image, QStringLiteral("image"), QStringLiteral("photo_library"), QStringLiteral("Фото")),
            row(Kind::Video, QStringLiteral("video"), QStringLiteral("video_library"), QStringLiteral("Видео")),
            row(Kind::AnyFile, QStringLiteral("file"), QStringLiteral("attach_file"), QStringLiteral("Файл")),
        };
    };
    policy.afterSheet = m_timings.afterSheet;
    policy.imageLimit = group::kImageLimit;
    policy.videoLimit = group::kVideoLimit;
    policy.fileLimit = group::kFileLimit;
    // The picked file's own record is ignored: the name is the last segment of the path.
    policy.mediaName = [](const PickedFile &, const QString &path) { return group::lastPathSegment(path); };
    policy.text = [](AttachmentText text, Kind picker, const QString &detail) {
        switch (text) {
        case AttachmentText::pictureCaption:
            return QStringLiteral("📷 Фото");
        case AttachmentText::videoCaption:
            return QStringLiteral("🎥 Видео");
        case AttachmentText::pickFailed:
            // The wording follows the picker and the detail comes last: Kind::Video with the
            // detail "abc" gives "Не удалось выбрать видео: abc".
            return (picker == Kind::Image   ? QStringLiteral("Не удалось выбрать фото: ")
                    : picker == Kind::Video ? QStringLiteral("Не удалось выбрать видео: ")
                                            : QStringLiteral("Не удалось выбрать файл: "))
                   + detail;
        case AttachmentText::pathMissing:
            // The photo and video pickers always give a path.
            return picker == Kind::AnyFile ? QStringLiteral("Не удалось получить путь к файлу") : QString();
        case AttachmentText::damaged:
            return QStringLiteral("Вложение повреждено");
        case AttachmentText::saved:
            return QStringLiteral("Сохранено в Quelto: ") + detail;
        case AttachmentText::saveFailed:
            return QStringLiteral("Не удалось сохранить файл: ") + detail;
        }
        // Reached only by a value that has no case above; a new text needs its own case or it
        // comes out empty.
        return QString();
    };
    // Notices are dropped while the page is not shown. A saved file is the one outcome with the
    // accent look; any other text passed here is shown as an error.
    policy.notify = [this](AttachmentText text, const QString &shown) {
        if (isShown())
            m_host.showSnackBar(text == AttachmentText::saved ? SnackBarRequest::accent(shown)
                                                              : SnackBarRequest::error(shown));
    };
    // Closed during a send, because sendGroupMediaFile would refuse a second one without a word.
    policy.canOpenSheet = [this] { return !m_sending && isShown(); };
    policy.isShown = [this] { return isShown(); };
    policy.takesOutcomes = [this] { return isShown(); };
    // The pick and the path end with this lambda, before the upload does. That works because
    // sendGroupMediaFile takes its strings by value and so keeps its own copies.
    policy.send = [this](AttachmentPick pick, QString path) {
        return sendingAttachment(
            sendGroupMediaFile(pick.fileName, pick.maxBytes, pick.messageType, pick.mimeType, path, pick.text));
    };
    // The written-out reference return type matters: without it the lambda would return the
    // service by value. The service is looked up at each call, not when the policy is built.
    policy.cache = [this]() -> MediaCacheService & { return m_env.cache(); };
    policy.downloads = [this]() -> VelmoraDownloadService & { return m_env.downloadService(); };
    // A plain pointer, so the clock has to live as long as the policy is in use.
    policy.clock = &m_env.clock;
    policy.logName = QStringLiteral("Group");
    return policy;
}

}  // namespace quelto
