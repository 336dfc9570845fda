#pragma once

#include <QObject>
#include <QVariantMap>

#include <functional>

#include "screens/conversation/bubble_media.h"
#include "screens/conversation/picture_cache.h"

namespace quelto {

class SavedAttachmentState;

// The attachment of a saved card, top to bottom: a picture 240 high scaled to fit (or
// "Фото недоступно"), the video's frame once its player is open, and a row with a play button
// (voice and video) or a file icon, the label and a download button. Parts reported: `picture`,
// `voicePlay` / `videoPlay` (the play button, not while busy) and `fileCard` (the download
// button).
class SavedCardMedia final : public BubbleMedia {
public:
    static constexpr int kPictureHeight = 240;
    static constexpr int kRowHeight = 44;
    static constexpr int kPlayButton = 36;
    static constexpr int kSpinner = 20;
    static constexpr int kDownloadButton = 32;
    static constexpr int kGap = 8;
    static constexpr int kUnavailableHeight = 24;
    static constexpr int kMaxFrameHeight = 360;

    // The attachment state of an item (made on first use, kept by the screen by the item's id).
    using Attachments = std::function<SavedAttachmentState *(const QVariantMap &item)>;
    explicit SavedCardMedia(Attachments attachments) : m_attachments(std::move(attachments)) {}

    std::optional<QSize> bodySize(const QVariantMap &record, int maxWidth, int maxHeight) override;
    void paintBody(QPainter &painter, const QRect &body, const QVariantMap &record, bool isMe) override;
    MediaPart partAt(const QVariantMap &record, const QSize &body, const QPoint &point) override;

    PictureCache &pictures() { return m_pictures; }

private:
    struct Boxes {
        QRect picture;  // empty: no picture part
        bool pictureShown = false;
        QRect frame;    // empty: no video frame
        QRect row;
        QRect play;
        QRect download;
    };
    Boxes _boxes(const QVariantMap &record, int width);

    Attachments m_attachments;
    PictureCache m_pictures;
};

}  // namespace quelto
