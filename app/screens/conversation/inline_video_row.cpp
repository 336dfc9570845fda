/*
 * Measures, paints and hit-tests a video shown inside a message, and passes seek and play commands
 * to its player. Phase decides the form: a spinner box while loading, a tile when idle, a tile or
 * a row after a failure, and a card with picture, seek line and control bar when ready. The
 * rectangle helpers work in coordinates that start at the body's top left corner; painting
 * translates them to the body's place, while partAt and seek expect a point already relative to
 * the body. Sharing the helpers keeps what is drawn and what is clicked in step. No state is kept
 * here between calls.
 */
#include "screens/conversation/inline_video_row.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "platform/media/video_player.h"
#include "screens/conversation/chat_icons.h"
#include "theme/bubble_style.h"
#include "theme/chat_style.h"
#include "theme/icon_font.h"
#include "theme/shade_style.h"
#include "theme/velmora_palette.h"
#include "theme/video_style.h"
#include "widgets/video_renderer_view.h"

namespace quelto::inline_video {

namespace {


QFont sizedFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = ChatStyle::emojiFont(QFont(), pixels);
    font.setWeight(weight);
    return font;
}

// The card: the picture on top, the control bar below it.
QRect surfaceRect(const QSize &body, const InlineVideoLook &look) { return QRect(0, 0, body.width(), body.height() - look.bar); }
// The strip overlays the bottom of the picture and is 16 px high, while the painted track is 4 px,
// which makes it easier to hit. For a surface 180 high, bottom() is 179, so the strip starts at
// 161 and covers rows 161 to 176.
QRect seekRect(const QSize &body, const InlineVideoLook &look)
{
    const QRect surface = surfaceRect(body, look);
    return QRect(8, surface.bottom() - 6 - 12, surface.width() - 16, 16);
}
QRect playButton(const QSize &body, const InlineVideoLook &look)
{
    return QRect(6, body.height() - look.bar + 6, BubbleStyle::kVideoButton, BubbleStyle::kVideoButton);
}
QRect downloadButton(const QSize &body, const InlineVideoLook &look)
{
    return QRect(body.width() - 38, body.height() - look.bar + 6, BubbleStyle::kVideoButton, BubbleStyle::kVideoButton);
}
// Sits 36 px to the left of the download button, so moving that one moves this one as well.
QRect fullScreenButton(const QSize &body, const InlineVideoLook &look) { return downloadButton(body, look).translated(-36, 0); }
// The failure row's download button, on its right, centred.
QRect failureDownload(const QSize &body)
{
    return QRect(body.width() - 38, (body.height() - BubbleStyle::kVideoButton) / 2, BubbleStyle::kVideoButton,
        BubbleStyle::kVideoButton);
}

// Serves the idle phase and also the failed phase of looks without a failure row; the phase picks
// the refresh or the play icon.
void paintTile(QPainter &p, const QRect &body, const InlineVideoLook &look, const InlineVideoShown &shown)
{
    const QRectF box(body);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(VelmoraPalette::kLightWash));
    p.drawRoundedRect(box, look.corner, look.corner);
    const bool failed = shown.phase == InlineVideoShown::Phase::failed;
    const QRectF icon(box.center().x() - 24, box.top() + 30, 48, 48);
    paintChatIcon(p, failed ? ChatIcon::refresh : ChatIcon::play, icon, QColor(VelmoraPalette::kOnSurface));
    p.setFont(sizedFont(BubbleStyle::kMediaPixels));
    p.setPen(QColor(VelmoraPalette::kOnSurface));
    p.drawText(QRectF(box.left() + 8, icon.bottom() + 8, box.width() - 16, 20), Qt::AlignCenter, shown.tileText);
}

void paintFailureRow(QPainter &p, const QRect &body, const InlineVideoShown &shown)
{
    const QColor muted(VelmoraPalette::kSecondaryText);
    const QRect icon(body.left() + 8, body.center().y() - 14, 28, 28);
    p.drawPixmap(icon, materialIcon(QStringLiteral("videocam_off"), 28, muted).pixmap(28, 28));
    const QRect download = failureDownload(body.size()).translated(body.topLeft());
    p.setFont(sizedFont(BubbleStyle::kMediaPixels));
    p.setPen(QColor(VelmoraPalette::kOnSurface));
    // Runs from 10 px past the icon to 8 px before the button. In a body 300 wide at x 0, the
    // icon's right() is 35 and the button starts at 262, so the text takes 209 px from 45. The
    // lower bound of 0 keeps a very narrow body from giving a negative width.
    const QRect text(icon.right() + 10, body.top(), std::max(0, download.left() - 8 - icon.right() - 10), body.height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, shown.tileText);
    paintChatIcon(p, ChatIcon::download, QRectF(download).adjusted(5, 5, -5, -5), QColor(VelmoraPalette::kAccent));
}

// Needs a player: the pointer is dereferenced at once, and paint calls this only after checking
// it.
void paintCard(QPainter &p, const QRect &body, const InlineVideoLook &look, const InlineVideoShown &shown)
{
    const VideoPlayer &player = *shown.player;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(body), look.corner, look.corner);
    p.save();
    // Cuts the square fills of the picture and the bar to the card's rounded corners; the restore
    // at the end lifts the clip.
    p.setClipPath(clip);
    p.fillRect(body, QColor(VideoStyle::kGround));
    const QRect surface = surfaceRect(body.size(), look).translated(body.topLeft());
    const VideoFrame raw = player.currentFrame();
    const QImage frame = imageOfFrame(raw);
    // Until the player has a frame, the ground colour filled above stays visible. It also shows
    // beside a frame whose proportions differ from the surface.
    if (!frame.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(fittedRect(frame.size(), surface), frame);
    }
    if (shown.playMarkOpacity > 0.0) {
        const QRectF mark(surface.center().x() - look.playMark / 2.0, surface.center().y() - look.playMark / 2.0, look.playMark,
                          look.playMark);
        // A nested save, so that the mark's opacity does not carry over to the seek line and the
        // bar.
        p.save();
        p.setOpacity(std::min(1.0, shown.playMarkOpacity));
        p.setPen(Qt::NoPen);
        p.setBrush(ShadeStyle::colour(VideoStyle::kPlayDisc));
        p.drawEllipse(mark);
        // The margin scales with the disc: a mark of 54 px gets 8 px on each side, leaving 38 px
        // for the icon.
        const qreal inset = look.playMark * 8.0 / 54.0;
        paintChatIcon(p, ChatIcon::play, mark.adjusted(inset, inset, -inset, -inset), QColor(VideoStyle::kControl));
        p.restore();
    }
    const QRect seek = seekRect(body.size(), look).translated(body.topLeft());
    const QRectF track(seek.left(), seek.center().y() - 2, seek.width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(ShadeStyle::colour(VideoStyle::kSeekTrack));
    p.drawRoundedRect(track, BubbleStyle::kSeekTrackRadius, BubbleStyle::kSeekTrackRadius);
    // A duration of 0 or less counts as no progress and avoids dividing by it; the clamp holds a
    // position past the end at a full line. At 15 s of 60 s the result is 0.25, which fills 71 px
    // of a 284 px track.
    const double progress = player.duration() > 0 ? std::clamp(double(player.position()) / player.duration(), 0.0, 1.0) : 0.0;
    p.setBrush(QColor(VelmoraPalette::kAccent));
    p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * progress, track.height()), BubbleStyle::kSeekTrackRadius,
                      BubbleStyle::kSeekTrackRadius);

    // QRect::bottom() is the last row inside the surface, so the bar begins one row further down.
    const QRect bar(body.left(), surface.bottom() + 1, body.width(), look.bar);
    p.fillRect(bar, QColor(VelmoraPalette::kRail));
    const QSize size = body.size();
    paintChatIcon(p, player.isPlaying() ? ChatIcon::pause : ChatIcon::play,
                  QRectF(playButton(size, look).translated(body.topLeft())).adjusted(6, 6, -6, -6), QColor(VideoStyle::kControl));
    if (look.fullScreenButton)
        paintChatIcon(p, ChatIcon::fullScreen, QRectF(fullScreenButton(size, look).translated(body.topLeft())).adjusted(7, 7, -7, -7),
                      QColor(VideoStyle::kControl));
    paintChatIcon(p, ChatIcon::download, QRectF(downloadButton(size, look).translated(body.topLeft())).adjusted(7, 7, -7, -7),
                  QColor(VideoStyle::kControl));
    const int titleLeft = playButton(size, look).right() + 8;
    // The title ends before the leftmost button on the right, which depends on whether the look
    // has a full-screen button. Both edges are relative to the body, hence the body.left() added
    // below.
    const int titleRight = (look.fullScreenButton ? fullScreenButton(size, look) : downloadButton(size, look)).left() - 6;
    QRect title(body.left() + titleLeft, bar.top(), std::max(0, titleRight - titleLeft), bar.height());
    const QFont small = sizedFont(BubbleStyle::kSmallPixels);
    if (!shown.sizeLabel.isEmpty()) {
        // The size keeps its room; the title gives way.
        const int sizeWidth = std::min(title.width() / 2, QFontMetrics(small).horizontalAdvance(shown.sizeLabel) + 2);
        p.setFont(small);
        p.setPen(ShadeStyle::colour(VideoStyle::kSizeLabel));
        p.drawText(QRect(title.right() - sizeWidth + 1, title.top(), sizeWidth, title.height()), Qt::AlignRight | Qt::AlignVCenter,
                   shown.sizeLabel);
        title.setRight(title.right() - sizeWidth - 6);
    }
    const QFont bold = sizedFont(BubbleStyle::kMediaPixels, QFont::Bold);
    p.setFont(bold);
    p.setPen(QColor(VideoStyle::kControl));
    // Elided with the metrics of the very font it is drawn in, after the size label has taken its
    // share.
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(bold).elidedText(shown.title, Qt::ElideRight, title.width()));
    p.restore();
}

}  // namespace

// Gives the size that paint and partAt are then meant to be called with. The phases before ready
// have a fixed height and give way only in width.
QSize bodySize(const InlineVideoLook &look, const InlineVideoShown &shown, int maxWidth, int maxHeight)
{
    switch (shown.phase) {
    case InlineVideoShown::Phase::loading:
        return QSize(std::min(look.loadingBox.width(), maxWidth), look.loadingBox.height());
    case InlineVideoShown::Phase::idle:
    case InlineVideoShown::Phase::failed:
        return QSize(std::min(look.tile.width(), maxWidth), look.tile.height());
    case InlineVideoShown::Phase::ready:
        break;
    }
    // Lets a column narrower than the look's minimum win over that minimum. std::clamp below needs
    // its lower bound not to exceed the upper one, so look.minWidth must stay within
    // look.maxWidth.
    const int narrowest = std::min(look.minWidth, maxWidth);
    int width = std::clamp(maxWidth, narrowest, look.maxWidth);
    // Stands in until a usable ratio is known: 320 px of width then gives a picture 180 high.
    const double aspect = shown.aspectRatio > 0 ? shown.aspectRatio : 16.0 / 9.0;
    int videoHeight = int(std::lround(width / aspect));
    const int tallestVideo = std::max(1, maxHeight - look.bar);
    // A maxHeight of 0 or less means no height limit. With widths from 200 to 320, a bar of 40 and
    // maxHeight 400, a ratio of 0.5 first gives 320 by 640; the height drops to 360 and the width
    // to 180, which is raised to 200, so the body is 200 by 400 and the frame is fitted inside.
    if (maxHeight > 0 && videoHeight > tallestVideo) {
        videoHeight = tallestVideo;
        width = std::clamp(int(std::lround(videoHeight * aspect)), narrowest, width);
    }
    return QSize(width, videoHeight + look.bar);
}

QRectF fittedRect(const QSize &frame, const QRectF &area)
{
    if (frame.isEmpty() || area.isEmpty())
        return {};
    // The smaller scale keeps the whole frame visible: 1920 by 1080 in an area of 320 by 240
    // becomes 320 by 180, with 30 px free above and below.
    const double scale = std::min(area.width() / frame.width(), area.height() / frame.height());
    const QSizeF size(frame.width() * scale, frame.height() * scale);
    return {area.center().x() - size.width() / 2.0, area.center().y() - size.height() / 2.0, size.width(), size.height()};
}

void paintSpinner(QPainter &p, const QRect &box)
{
    p.setPen(QPen(QColor(VelmoraPalette::kAccent), 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF circle(box.center().x() - 14, box.center().y() - 14, 28, 28);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock. The arc
    // starts at the top and runs three quarters round, leaving the upper right quarter open.
    p.drawArc(circle, 90 * 16, 270 * 16);
}

// The outer save and restore give the caller its painter back unchanged, as the helpers set pen,
// brush and font freely. A ready phase without a player paints nothing.
void paint(QPainter &p, const QRect &body, const InlineVideoLook &look, const InlineVideoShown &shown)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    switch (shown.phase) {
    case InlineVideoShown::Phase::loading:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(VelmoraPalette::kLightWash));
        p.drawRoundedRect(QRectF(body), look.corner, look.corner);
        paintSpinner(p, body);
        break;
    case InlineVideoShown::Phase::failed:
        if (look.failureRow)
            paintFailureRow(p, body, shown);
        else
            paintTile(p, body, look, shown);
        break;
    case InlineVideoShown::Phase::idle:
        paintTile(p, body, look, shown);
        break;
    case InlineVideoShown::Phase::ready:
        if (shown.player)
            paintCard(p, body, look, shown);
        break;
    }
    p.restore();
}

// Follows the same phase and look choices as paint, so a part can be hit only in a form that shows
// it.
MediaPart partAt(const InlineVideoLook &look, const InlineVideoShown &shown, const QSize &body, const QPoint &point)
{
    switch (shown.phase) {
    case InlineVideoShown::Phase::loading:
        return MediaPart::none;
    case InlineVideoShown::Phase::failed:
        if (look.failureRow)
            return failureDownload(body).contains(point) ? MediaPart::videoDownload : MediaPart::none;
        return MediaPart::videoTile;
    case InlineVideoShown::Phase::idle:
        return MediaPart::videoTile;
    case InlineVideoShown::Phase::ready:
        break;
    }
    // Must be tested before the surface, which contains the seek strip; the other way round a
    // click on the strip would count as one on the picture.
    if (seekRect(body, look).contains(point))
        return MediaPart::videoSeek;
    if (surfaceRect(body, look).contains(point))
        return MediaPart::videoSurface;
    if (playButton(body, look).contains(point))
        return MediaPart::videoPlay;
    if (look.fullScreenButton && fullScreenButton(body, look).contains(point))
        return MediaPart::videoFullScreen;
    if (downloadButton(body, look).contains(point))
        return MediaPart::videoDownload;
    // Reached for the rest of the bar, such as the title and the size label.
    return MediaPart::none;
}

void seek(VideoPlayer &player, const QSize &body, const InlineVideoLook &look, const QPoint &point)
{
    const QRect bar = seekRect(body, look);
    // Without a known duration there is nothing to map the point to, and a zero width would be a
    // division by zero.
    if (bar.width() <= 0 || player.duration() <= 0)
        return;
    // Only x counts, so a drag that leaves the strip up or down still seeks, and one past either
    // end stops at the start or the end. In a body 300 wide the strip starts at 8 and is 284 wide:
    // x 150 gives 0.5, or 30000 of a duration of 60000.
    const double fraction = std::clamp(double(point.x() - bar.left()) / bar.width(), 0.0, 1.0);
    player.seek(qint64(std::llround(player.duration() * fraction)));
}

void toggle(VideoPlayer &player)
{
    // A finished video is rewound first, so that playing starts over instead of staying at the
    // end. The duration test matters because with both values at 0 the comparison alone would hold
    // and cause a needless seek.
    if (player.duration() > 0 && player.position() >= player.duration())
        player.seek(0);
    if (player.isPlaying())
        player.pause();
    else
        player.play();
}

}  // namespace quelto::inline_video
