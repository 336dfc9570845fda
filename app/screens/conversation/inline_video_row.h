#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include "screens/conversation/bubble_media.h"

class QPainter;

namespace quelto {

class VideoPlayer;

// The video of a message as its bubble plays it, painted into the list row (the list has no
// widgets per row): a box with a spinner while the video is prepared; then a card with the
// picture at its aspect ratio, a play mark over it while it does not play, a progress bar along
// its bottom edge to seek on, and a bar below with play/pause, the title and the buttons; a tile
// or a row when it is not prepared or failed. Every conversation that plays video inline paints
// it here; each gives its own measures and texts.
struct InlineVideoLook {
    QSize loadingBox{250, 140};
    QSize tile{250, 140};  // not prepared yet, or failed (a row of this size with `failureRow`)
    int minWidth = 230;
    int maxWidth = 340;
    int bar = 44;
    int playMark = 54;
    qreal corner = 14;
    bool fullScreenButton = true;
    // A failure shows a row: a crossed-out camera, the text on at most two lines and the
    // download button. Otherwise a tappable tile with a refresh arrow above the text.
    bool failureRow = false;
};

struct InlineVideoShown {
    enum class Phase { idle, loading, failed, ready } phase = Phase::idle;
    const VideoPlayer *player = nullptr;  // when ready
    double aspectRatio = 16.0 / 9.0;      // width ÷ height when ready
    QString title;
    QString sizeLabel;  // after the title when not empty
    QString tileText;   // the idle tile's or the failure's text
    double playMarkOpacity = 1.0;
};

namespace inline_video {

// A ready card is as wide as `maxWidth` allows; when `maxHeight` is above 0 and the video at that
// width would make the card taller, the card is as tall as `maxHeight` and as narrow as the
// video's shape then asks (not below the look's smallest width: the picture is fitted inside).
QSize bodySize(const InlineVideoLook &look, const InlineVideoShown &shown, int maxWidth, int maxHeight = 0);
void paint(QPainter &painter, const QRect &body, const InlineVideoLook &look, const InlineVideoShown &shown);
// `point` relative to the body's top-left corner.
MediaPart partAt(const InlineVideoLook &look, const InlineVideoShown &shown, const QSize &body, const QPoint &point);
// Seeks to where `point` (relative to the body) meets the progress bar; nothing while the length is unknown.
void seek(VideoPlayer &player, const QSize &body, const InlineVideoLook &look, const QPoint &point);
// Starts over at the end; pauses while playing, else plays.
void toggle(VideoPlayer &player);

// Where a frame of `frame` pixels is drawn inside `area`: as large as fits, centred, at the
// frame's own shape, so a picture is never stretched whatever box it is given.
QRectF fittedRect(const QSize &frame, const QRectF &area);

// The progress ring of a media body that is being fetched.
void paintSpinner(QPainter &painter, const QRect &box);

}  // namespace inline_video
}  // namespace quelto
