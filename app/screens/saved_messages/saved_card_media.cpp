/*
 * Lays out, paints and hit-tests the media part of a saved card. One function, _boxes(), computes
 * the rectangles for a record and a width, and measuring, painting and clicking all start from it,
 * so they agree as long as they are given the same width. Pictures come from a cache keyed by the
 * record's id and path, while playback state and video frames come from the attachment state that
 * a callback finds for the record. That callback may be unset or return null, and the card then
 * still gets its row with a file icon and no label.
 */
#include "screens/saved_messages/saved_card_media.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "base/values.h"
#include "platform/media/video_player.h"
#include "screens/conversation/chat_icons.h"
#include "screens/conversation/inline_video_row.h"
#include "screens/saved_messages/saved_attachment_state.h"
#include "services/language/app_language.h"
#include "theme/chat_style.h"
#include "theme/saved_style.h"
#include "widgets/video_renderer_view.h"

namespace quelto {

namespace {

constexpr double kDefaultAspect = 16.0 / 9.0;

QString itemId(const QVariantMap &record) { return asText(record.value(QStringLiteral("id"))); }
QString itemPath(const QVariantMap &record) { return asText(record.value(QStringLiteral("localMediaPath"))); }
bool isImage(const QVariantMap &record) { return asText(record.value(QStringLiteral("messageType"))) == QLatin1String("image"); }

// The label in at most two lines, broken at words, the second cut with an ellipsis.
QStringList labelLines(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // The width has to be set before the start and length are read, because that is what breaks
    // the line. The second entry takes all the remaining text rather than its own line, so that
    // the eliding below has an overflow to cut and shows the ellipsis.
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < 2; line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), lines.isEmpty() ? line.textLength() : -1));
    }
    layout.endLayout();
    if (lines.size() == 2)
        lines[1] = QFontMetrics(font).elidedText(lines[1], Qt::ElideRight, width);
    return lines;
}

}  // namespace

// Stacks the parts from the top in coordinates relative to the body: the picture for image
// records, the frame once a video is open, then the row. y carries the next free position; the + 1
// is there because QRect::bottom() is the last row inside. Opening a video therefore makes the
// card taller, and its size has to be asked for again.
SavedCardMedia::Boxes SavedCardMedia::_boxes(const QVariantMap &record, int width)
{
    Boxes boxes;
    int y = 0;
    if (isImage(record)) {
        const QSize natural = m_pictures.naturalSize(itemId(record), itemPath(record));
        // Without a usable natural size the box shrinks to the height of the notice, and
        // pictureShown stays false for painting and clicks.
        boxes.pictureShown = natural.isValid() && !natural.isEmpty();
        boxes.picture = QRect(0, 0, width, boxes.pictureShown ? kPictureHeight : kUnavailableHeight);
        y = boxes.picture.bottom() + 1 + kGap;
    }
    SavedAttachmentState *attachment = m_attachments ? m_attachments(record) : nullptr;
    if (const VideoPlayer *video = attachment ? attachment->videoController() : nullptr) {
        const double aspect = video->aspectRatio() > 0 ? video->aspectRatio() : kDefaultAspect;
        // The width is worked out again from the capped height to keep the ratio. A video of ratio
        // 0.5 on a 300-pixel card asks for 600 in height; if the cap cuts that to h, the frame is
        // h / 2 wide. A 16:9 video on 320 pixels asks for 180.
        const int height = std::min(kMaxFrameHeight, int(std::lround(width / aspect)));
        boxes.frame = QRect(0, y, std::min(width, int(std::lround(height * aspect))), height);
        y = boxes.frame.bottom() + 1 + kGap;
    }
    boxes.row = QRect(0, y, width, kRowHeight);
    boxes.play = QRect(0, y + (kRowHeight - kPlayButton) / 2, kPlayButton, kPlayButton);
    boxes.download = QRect(width - kDownloadButton, y + (kRowHeight - kDownloadButton) / 2, kDownloadButton, kDownloadButton);
    return boxes;
}

std::optional<QSize> SavedCardMedia::bodySize(const QVariantMap &record, int maxWidth, int)
{
    const Boxes boxes = _boxes(record, maxWidth);
    // The row is the lowest part, so its bottom edge gives the height of the whole body.
    return QSize(maxWidth, boxes.row.bottom() + 1);
}

void SavedCardMedia::paintBody(QPainter &p, const QRect &body, const QVariantMap &record, bool)
{
    SavedAttachmentState *attachment = m_attachments ? m_attachments(record) : nullptr;
    const Boxes boxes = _boxes(record, body.width());
    p.save();
    // The boxes start at 0, 0, so the painter is moved to the body once instead of shifting each
    // rectangle; restore() at the end undoes it.
    p.translate(body.topLeft());
    p.setRenderHint(QPainter::Antialiasing);
    const QColor text(VelmoraPalette::kOnSurface);
    const QColor muted(VelmoraPalette::kSecondaryText);
    if (!boxes.picture.isEmpty()) {
        const PictureCache::Shown shown = boxes.pictureShown
            ? m_pictures.picture(itemId(record), itemPath(record), {}, boxes.picture.size(), PictureCache::Mode::fit)
            : PictureCache::Shown{};
        const QImage &image = shown.image;
        if (!image.isNull()) {
            // Fitted whole, against the left edge and centred vertically: a 400 by 200 image in a
            // 300 by 300 box becomes 300 by 150 and starts 75 down.
            const QSize size = image.size().scaled(boxes.picture.size(), Qt::KeepAspectRatio);
            p.drawImage(QRect(QPoint(boxes.picture.left(), boxes.picture.top() + (boxes.picture.height() - size.height()) / 2), size),
                        image);
        } else if (shown.status != PictureCache::Shown::Status::decoding) {
            // Shown only when there is no image and none is being decoded; during decoding the box
            // stays blank, so the notice does not flash up before the picture. The header's
            // verdict separates a picture refused for its size from one that cannot be shown.
            const bool refused =
                m_pictures.header(itemId(record), itemPath(record)).verdict == PictureVerdict::tooLarge;
            p.setFont(ChatStyle::emojiFont(QFont(), 14));
            p.setPen(muted);
            p.drawText(boxes.picture, Qt::AlignLeft | Qt::AlignVCenter,
                       refused ? AppLanguageService::instance().text(QStringLiteral("photoTooLarge"))
                               : QStringLiteral("Фото недоступно"));
        }
    }

    if (!boxes.frame.isEmpty() && attachment && attachment->videoController()) {
        // The ground is painted first, so it fills the box until a frame arrives and any strip the
        // fitted frame leaves free.
        p.fillRect(boxes.frame, QColor(SavedStyle::kVideoGround));
        const QImage frame = imageOfFrame(attachment->videoController()->currentFrame());
        if (!frame.isNull())
            p.drawImage(inline_video::fittedRect(frame.size(), QRectF(boxes.frame)), frame);
    }
    const bool playable = attachment && attachment->playable();
    // A busy attachment shows a ring in place of its button, matching partAt(), which takes no
    // play click in that state.
    if (playable && attachment->busy()) {
        const QRectF ring(boxes.play.center().x() - kSpinner / 2.0, boxes.play.center().y() - kSpinner / 2.0, kSpinner, kSpinner);
        p.setPen(QPen(QColor(VelmoraPalette::kAccent), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and runs three
        // quarters of the way round, counter-clockwise.
        p.drawArc(ring, 90 * 16, 270 * 16);
    } else if (playable) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(VelmoraPalette::kAccent));
        p.drawEllipse(QRectF(boxes.play));
        paintChatIcon(p, attachment->showsPause() ? ChatIcon::pause : ChatIcon::play,
                      QRectF(boxes.play).adjusted(9, 9, -9, -9), QColor(VelmoraPalette::kOnAccent));
    } else {
        paintChatIcon(p, ChatIcon::file, QRectF(boxes.play).adjusted(4, 4, -4, -4), QColor(VelmoraPalette::kAccent));
    }
    const int labelLeft = boxes.play.right() + 1 + kGap;
    // The label gets what is left between the two buttons; on a very narrow card that would turn
    // negative, hence the floor of 0.
    const int labelWidth = std::max(0, boxes.download.left() - kGap - labelLeft);
    const QFont font = ChatStyle::emojiFont(QFont(), 14);
    const QString label = attachment ? attachment->label() : QString();
    const QStringList lines = labelLines(label, font, labelWidth);
    const int lineHeight = QFontMetrics(font).height();
    // Centres one or two lines alike: with 20-pixel lines in a 48-pixel row, one line would start
    // 14 down and two would start 4 down.
    int y = boxes.row.top() + (boxes.row.height() - int(lines.size()) * lineHeight) / 2;
    p.setFont(font);
    p.setPen(text);
    for (const QString &line : lines) {
        p.drawText(QRect(labelLeft, y, labelWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    paintChatIcon(p, ChatIcon::download, QRectF(boxes.download).adjusted(5, 5, -5, -5), QColor(VelmoraPalette::kAccent));
    p.restore();
}

// The point is relative to the body's top left corner, like the boxes, and the body must have the
// width that was painted.
MediaPart SavedCardMedia::partAt(const QVariantMap &record, const QSize &body, const QPoint &point)
{
    const Boxes boxes = _boxes(record, body.width());
    SavedAttachmentState *attachment = m_attachments ? m_attachments(record) : nullptr;
    // Asking for pictureShown keeps the notice that stands in for a missing picture from opening
    // the viewer.
    if (boxes.pictureShown && boxes.picture.contains(point))
        return MediaPart::picture;
    if (boxes.download.contains(point))
        return MediaPart::fileCard;
    // playable() holds for voice notes and videos only, so whatever is not a voice note here is a
    // video.
    if (attachment && attachment->playable() && !attachment->busy() && boxes.play.contains(point))
        return attachment->type() == QLatin1String("voice") ? MediaPart::voicePlay : MediaPart::videoPlay;
    return MediaPart::none;
}

}  // namespace quelto
