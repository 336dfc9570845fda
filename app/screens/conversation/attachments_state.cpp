/*
 * Runs the attachment flows of a conversation as coroutines: choosing, picking and sending a file,
 * and saving a received one. The menu leads to pick(), which asks the host for a file, lets
 * pickFor() describe it and hands it to the policy's send. saveAttachment() reads through the
 * cache and writes to the downloads. The policy supplies what differs between chats, and after
 * each wait a QPointer tells whether the controller still exists before its members are used.
 */
#include "screens/conversation/attachments_state.h"
#include "base/detach.h"

#include <QPointer>
#include <QTimer>

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "services/media/media_cache_service.h"
#include "services/media/velmora_download_service.h"
#include "ui/screen_host.h"

namespace quelto {

using conversation::ChatKind;

AttachmentController::AttachmentController(ScreenHost &host, AttachmentPolicy policy)
    : m_host(host), m_policy(std::move(policy))
{
}

QCoro::Task<void> AttachmentController::showAttachmentMenu()
{
    if (!m_policy.canOpenSheet())
        co_return;
    QPointer<AttachmentController> self(this);
    // The rows are kept across the wait, so the choice is matched against the rows that were
    // offered.
    const QList<AttachmentPolicy::Row> rows = m_policy.rows();
    ActionSheetRequest sheet;
    for (const AttachmentPolicy::Row &row : rows)
        sheet.actions.append(row.action);
    ScreenHost &host = m_host;
    const std::optional<QString> choice = co_await host.chooseAction(std::move(sheet));
    if (!self || !choice)
        co_return;
    for (const AttachmentPolicy::Row &row : rows) {
        if (row.action.id != *choice)
            continue;
        const FilePickRequest::Kind picker = row.picker;
        // The pick waits for the policy's delay after the sheet, and the timer drops it if the
        // controller is destroyed meanwhile. Whether the screen is shown is asked only when it
        // fires, as that may have changed. The pick runs detached, so this task ends without
        // waiting for it.
        QTimer::singleShot(m_policy.afterSheet, this, [this, picker] {
            if (m_policy.isShown())
                detach(pick(picker));
        });
        co_return;
    }
}

QCoro::Task<void> AttachmentController::pickImage() { return pick(FilePickRequest::Kind::Image); }

QCoro::Task<void> AttachmentController::pickVideo() { return pick(FilePickRequest::Kind::Video); }

QCoro::Task<void> AttachmentController::pickFile() { return pick(FilePickRequest::Kind::AnyFile); }

QCoro::Task<void> AttachmentController::pick(FilePickRequest::Kind picker)
{
    QPointer<AttachmentController> self(this);
    ScreenHost &host = m_host;
    std::optional<PickedFile> picked;
    try {
        FilePickRequest request;
        request.kind = picker;
        request.title = _pickerTitle(picker);
        picked = co_await host.pickFile(std::move(request));
    } catch (const std::exception &error) {
        if (self)
            m_policy.notify(AttachmentText::pickFailed,
                            m_policy.text(AttachmentText::pickFailed, picker, errorText(error)));
        co_return;
    }
    // No file picked ends the flow without a notice.
    if (!self || !m_policy.takesOutcomes() || !picked)
        co_return;
    const QString path = picked->path.trimmed();
    if (path.isEmpty()) {
        // The policy decides whether a missing path is an error: with an empty text for it, the
        // pick goes on and is sent with an empty path.
        const QString missing = m_policy.text(AttachmentText::pathMissing, picker, QString());
        if (!missing.isEmpty()) {
            m_policy.notify(AttachmentText::pathMissing, missing);
            co_return;
        }
    }
    // Both are locals of this coroutine, so they stay alive until send() has finished.
    const AttachmentPick sent = pickFor(picker, *picked, path);
    co_await m_policy.send(sent, path);
}

// Picture and video pickers fix the type and limit, and the name only refines the MIME type. The
// file picker goes by the name's ending: "clip.mp4" is sent as a video under the video limit,
// while "photo.png" stays a "file" with type image/png and the caption "📎 photo.png".
AttachmentPick AttachmentController::pickFor(FilePickRequest::Kind picker, const PickedFile &picked,
                                             const QString &trimmedPath) const
{
    const auto caption = [this, picker](AttachmentText text) { return m_policy.text(text, picker, QString()); };
    switch (picker) {
    case FilePickRequest::Kind::Image: {
        const QString name = m_policy.mediaName(picked, trimmedPath);
        return {name, m_policy.imageLimit, QStringLiteral("image"),
                conversation::mimeTypeFromName(name, QStringLiteral("image/jpeg"), m_policy.kind),
                caption(AttachmentText::pictureCaption)};
    }
    case FilePickRequest::Kind::Video: {
        const QString name = m_policy.mediaName(picked, trimmedPath);
        return {name, m_policy.videoLimit, QStringLiteral("video"),
                conversation::mimeTypeFromName(name, QStringLiteral("video/mp4"), m_policy.kind),
                caption(AttachmentText::videoCaption)};
    }
    case FilePickRequest::Kind::AnyFile:
        break;
    }
    QString name = picked.name.trimmed();
    if (name.isEmpty())
        name = QStringLiteral("file.bin");
    const QString mime =
        conversation::mimeTypeFromName(name, QStringLiteral("application/octet-stream"), m_policy.kind);
    if (mime.startsWith(QLatin1String("video/")))
        return {name, m_policy.videoLimit, QStringLiteral("video"), mime, caption(AttachmentText::videoCaption)};
    return {name, m_policy.fileLimit, QStringLiteral("file"), mime, QStringLiteral("📎 ") + name};
}

// `record` is taken by value because it is needed again after the first wait, when the caller's
// own may be gone.
QCoro::Task<void> AttachmentController::saveAttachment(QVariantMap record)
{
    QPointer<AttachmentController> self(this);
    // Copied because the log lines below can run when the controller, and its policy with it, no
    // longer exists.
    const QString logName = m_policy.logName;
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await m_policy.cache().readBytes(record);
    } catch (const std::exception &error) {
        // A failed read does not end here: `bytes` stays empty and leads to the damaged notice
        // below.
        QUELTO_LOG(QStringLiteral("📎 ") + logName + QStringLiteral(" attachment read failed: ") + errorText(error));
    }
    if (!self || !m_policy.takesOutcomes())
        co_return;
    // Uses `this`, so it may be called only after `self` has been checked.
    const auto notify = [this](AttachmentText text, const QString &detail) {
        m_policy.notify(text, m_policy.text(text, FilePickRequest::Kind::AnyFile, detail));
    };
    if (!bytes || bytes->isEmpty()) {
        notify(AttachmentText::damaged, QString());
        co_return;
    }
    const QString name =
        conversation::safeFileName(conversation::attachmentName(record, m_policy.kind), m_policy.clock->nowMillis());
    try {
        const QString saved = co_await m_policy.downloads().saveBytes(*bytes, name);
        // Checked anew, as the controller can go away while the file is written; the saved file
        // remains, only the notice is dropped.
        if (self && m_policy.takesOutcomes())
            notify(AttachmentText::saved, saved);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("📎 ") + logName + QStringLiteral(" attachment save failed: ") + errorText(error));
        if (self && m_policy.takesOutcomes())
            notify(AttachmentText::saveFailed, errorText(error));
    }
}

// The first row with this picker gives the title; it is empty when no row offers that picker.
QString AttachmentController::_pickerTitle(FilePickRequest::Kind picker) const
{
    const QList<AttachmentPolicy::Row> rows = m_policy.rows();
    for (const AttachmentPolicy::Row &row : rows)
        if (row.picker == picker)
            return row.pickerTitle;
    return {};
}

}  // namespace quelto
