// Attachments: the attachment menu and its pickers, and saving an attachment into the downloads
// folder.

#include "screens/group_chat/group_chat_screen_state.h"

#include <QPointer>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "screens/group_chat/group_chat_media_rules.h"
#include "services/connection/message_record.h"
#include "services/media/media_cache_service.h"
#include "services/media/velmora_download_service.h"
#include "ui/screen_host.h"

namespace quelto {

// Shows the sheet, then starts the chosen picker after a delay. Nothing opens while a send is
// running.
QCoro::Task<void> GroupChatScreenState::_showAttachmentMenu()
{
    if (m_sending || !isShown())
        co_return;
    // The page can be deleted while the sheet is open, so the code after co_await checks this
    // pointer before touching any member.
    QPointer<GroupChatScreenState> self(this);
    // The first text of each action is the id that chooseAction() returns and the comparison below
    // relies on. An id other than "image" or "video" leads to the file picker, so a new action
    // needs its own branch there.
    ActionSheetRequest sheet{.title = QString(),
                             .actions = {{QStringLiteral("image"), QStringLiteral("photo_library"), QStringLiteral("Фото")},
                                         {QStringLiteral("video"), QStringLiteral("video_library"), QStringLiteral("Видео")},
                                         {QStringLiteral("file"), QStringLiteral("attach_file"), QStringLiteral("Файл")}}};
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.chooseAction(std::move(sheet));
    if (!self || !choice)
        co_return;
    const QString picked = *choice;
    // _afterDelay() drops the step if the page closes during the wait, so no picker opens over
    // another page.
    _afterDelay(m_timings.afterSheet, [this, picked] {
        QCoro::Task<void> step = picked == QLatin1String("image")   ? _pickGroupImage()
                                 : picked == QLatin1String("video") ? _pickGroupVideo()
                                                                    : _pickGroupFile();
        // QCoro tasks start at once and keep running after their Task object is gone, so the
        // picker outlives this lambda. Nothing awaits it, which is why pickAndSend reports dialog
        // failures itself.
        [[maybe_unused]] QCoro::Task<void> running = std::move(step);
    });
}

namespace {

// One picker run: the host's dialog, then the send; failures of the dialog under `failure`.
QCoro::Task<void> pickAndSend(QPointer<GroupChatScreenState> self, ScreenHost &host, FilePickRequest request,
                              QString failure)
{
    // Read before the request is moved into pickFile(), as it is needed again after the dialog.
    const FilePickRequest::Kind kind = request.kind;
    std::optional<PickedFile> picked;
    // Only the dialog is inside the try, so an error from the later send is not reported as a
    // failed pick.
    try {
        picked = co_await host.pickFile(std::move(request));
    } catch (const std::exception &error) {
        if (self && self->isShown())
            host.showSnackBar(SnackBarRequest::error(failure + errorText(error)));
        co_return;
    }
    // No picked file means the dialog gave no result, which ends the run without a notice.
    if (!self || !self->isShown() || !picked)
        co_return;
    if (kind == FilePickRequest::Kind::AnyFile && picked->path.trimmed().isEmpty()) {
        host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось получить путь к файлу")));
        co_return;
    }
    const QString path = picked->path.trimmed();
    // Pictures and videos are described from their path, other files from the name the dialog
    // reported. The pick also carries the size limit that goes with its kind.
    const group::MediaPick pick = kind == FilePickRequest::Kind::Image   ? group::imagePick(path)
                                  : kind == FilePickRequest::Kind::Video ? group::videoPick(path)
                                                                         : group::filePick(picked->name);
    // Nothing suspends between the check of self above and this call, so the pointer is still
    // valid here.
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

// The message is taken by value: the coroutine keeps its own copy, whatever happens to the listed
// record during the read.
QCoro::Task<void> GroupChatScreenState::_saveMediaAttachment(QVariantMap message)
{
    QPointer<GroupChatScreenState> self(this);
    // The services are fetched before the first co_await, because m_host and m_env go away with
    // the page if it is deleted meanwhile.
    ScreenHost &host = m_host;
    MediaCacheService &cache = m_env.cache();
    VelmoraDownloadService &downloads = m_env.downloads();
    const QString name = group::safeFileName(group::attachmentName(message), m_env.clock.nowMillis());
    try {
        const std::optional<QByteArray> bytes = co_await cache.readBytes(message);
        // A page closed during the read ends the save before anything is written.
        if (!self || !self->isShown())
            co_return;
        // A missing result and an empty one are both reported as a damaged attachment, so no empty
        // file is saved.
        if (!bytes || bytes->isEmpty()) {
            host.showSnackBar(SnackBarRequest::error(QStringLiteral("Вложение повреждено")));
            co_return;
        }
        const QString path = co_await downloads.saveBytes(*bytes, name);
        // Closing the page at this stage drops only the notice; the bytes have been saved by now.
        if (self && self->isShown())
            host.showSnackBar(SnackBarRequest::accent(QStringLiteral("Сохранено в Quelto: ") + path));
    } catch (const std::exception &error) {
        // Logged before the page check, so a failure leaves a trace even when there is no page
        // left to show it.
        QUELTO_LOG(QStringLiteral("📎 Group attachment save failed: ") + errorText(error));
        if (self && self->isShown())
            host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось сохранить файл: ") + errorText(error)));
    }
}

}  // namespace quelto
