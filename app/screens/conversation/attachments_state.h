#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>

#include "screens/conversation/attachment_rules.h"
#include "ui/requests.h"

namespace quelto {

class Clock;
class MediaCacheService;
class ScreenHost;
class VelmoraDownloadService;

// What one picked file is sent as.
struct AttachmentPick {
    QString fileName;
    qint64 maxBytes = 0;
    QString messageType;
    QString mimeType;
    QString text;  // the message's caption
};

// The texts of the attachment flow that each chat words in its own way.
enum class AttachmentText {
    pictureCaption,
    videoCaption,  // also of a file sent as a video
    pickFailed,    // detail: the picker's failure
    pathMissing,   // an empty text: the picker's files are sent without looking at their path
    damaged,       // the attachment to save has no bytes
    saved,         // detail: the written path
    saveFailed,    // detail: the failure
};

// How one kind of conversation configures its attachments.
struct AttachmentPolicy {
    // One row of the attachment sheet and the picker it opens.
    struct Row {
        FilePickRequest::Kind picker = FilePickRequest::Kind::AnyFile;
        SheetAction action;
        QString pickerTitle{};
    };

    conversation::ChatKind kind = conversation::ChatKind::privateChat;
    // The sheet's rows in their order, read each time it opens.
    std::function<QList<Row>()> rows;
    // After the sheet closes, before its picker opens (and only while the page is shown).
    std::chrono::milliseconds afterSheet{80};
    // The largest file of each picker; a file sent as a video takes the video limit.
    qint64 imageLimit = 0;
    qint64 videoLimit = 0;
    qint64 fileLimit = 0;
    // The name a picked picture or video is sent under (a picked file keeps its own name).
    std::function<QString(const PickedFile &picked, const QString &trimmedPath)> mediaName;
    // A text of the flow; `picker` names the picker of the picker's texts, `detail` fills in.
    std::function<QString(AttachmentText text, FilePickRequest::Kind picker, const QString &detail)> text;
    // Shows one of the flow's notices, in the chat's colours and only while the chat shows notices.
    std::function<void(AttachmentText text, const QString &shown)> notify;
    // Whether the sheet may open now (nothing else sending or recording, the page on screen).
    std::function<bool()> canOpenSheet;
    std::function<bool()> isShown;
    // Whether the page still takes what a step it waited for brings (a pick, the bytes to save).
    std::function<bool()> takesOutcomes;
    // Uploads the picked file and sends its message.
    std::function<QCoro::Task<void>(AttachmentPick pick, QString path)> send;
    // Where a saved attachment is read from and written to.
    std::function<MediaCacheService &()> cache;
    std::function<VelmoraDownloadService &()> downloads;
    const Clock *clock = nullptr;
    // Names the chat in the debug lines of a failed save ("Private", "Group").
    QString logName;
};

// The attachments of a conversation: the attachment sheet, its three pickers with their limits
// and captions, and saving an attachment into the downloads folder. The chat owns one, configured
// with its policy; the upload and send stay the chat's.
class AttachmentController : public QObject {
    Q_OBJECT
public:
    AttachmentController(ScreenHost &host, AttachmentPolicy policy);

    const AttachmentPolicy &policy() const { return m_policy; }

    // The sheet; a chosen row opens its picker a moment after the sheet closed.
    QCoro::Task<void> showAttachmentMenu();
    QCoro::Task<void> pickImage();
    QCoro::Task<void> pickVideo();
    QCoro::Task<void> pickFile();
    QCoro::Task<void> pick(FilePickRequest::Kind picker);
    // What a picked file is sent as, by the picker that chose it.
    AttachmentPick pickFor(FilePickRequest::Kind picker, const PickedFile &picked, const QString &trimmedPath) const;
    // Writes the attachment's bytes into the downloads folder under its safe name.
    QCoro::Task<void> saveAttachment(QVariantMap record);

private:
    QString _pickerTitle(FilePickRequest::Kind picker) const;

    ScreenHost &m_host;
    AttachmentPolicy m_policy;
};

}  // namespace quelto
