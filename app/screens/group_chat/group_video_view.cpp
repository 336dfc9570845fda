/*
 * Draws a group video and its control bar by hand in one widget and maps mouse releases onto the
 * same rectangles. Painting and hit testing both derive their geometry from the current widget
 * size and the player's aspect ratio, so nothing is cached and a resize needs no extra step. The
 * video object drives the repaints through its change signal, while clicks go back to it, to its
 * player, or out as a download request.
 */
#include "screens/group_chat/group_video_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "screens/group_chat/group_inline_video.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "widgets/video_renderer_view.h"

namespace quelto {

namespace {
// The strip at the bottom kept for the buttons and the label; the picture gets the height above
// it.
constexpr int kBar = 44;
}

GroupVideoView::GroupVideoView(GroupInlineVideo *video, QWidget *parent) : QWidget(parent), m_video(video)
{
    setObjectName(QStringLiteral("group-video"));
    setMinimumSize(320, 230);
    // Reparenting hands the video to Qt's object tree, so it is deleted together with this view.
    video->setParent(this);
    connect(video, &GroupInlineVideo::changed, this, qOverload<>(&QWidget::update));
}

QRect GroupVideoView::pictureRect() const
{
    const VideoPlayer *player = m_video->controller();
    // No player yet, or one that reports no ratio, counts as 16:9, which also keeps the division
    // below away from zero.
    const double aspect = player && player->aspectRatio() > 0 ? player->aspectRatio() : 16.0 / 9.0;
    const QRect area(0, 0, width(), height() - kBar);
    // The largest box of that ratio which fits: at 480 by 330 the area is 286 high, 286 * 16 / 9
    // gives 508, so the width stays 480 and the height comes out at about 270.
    const int w = std::min(area.width(), int(area.height() * aspect));
    const int h = int(w / aspect);
    return QRect(area.center().x() - w / 2, area.center().y() - h / 2, w, h);
}

QRect GroupVideoView::progressRect() const
{
    const QRect picture = pictureRect();
    // QRect::bottom() is the last row inside the rectangle, so the bar covers exactly the lowest
    // six rows of the picture.
    return QRect(picture.left(), picture.bottom() - 5, picture.width(), 6);
}

QRect GroupVideoView::playRect() const { return QRect(6, height() - kBar + 6, 32, 32); }
QRect GroupVideoView::downloadRect() const { return QRect(width() - 38, height() - kBar + 6, 32, 32); }

void GroupVideoView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor gold = QColor::fromRgba(VelmoraPalette::kAccent);
    const QColor light = QColor::fromRgba(VelmoraPalette::kOnSurface);
    const QRect picture = pictureRect();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(picture), 12, 12);
    p.fillPath(clip, Qt::black);
    const VideoPlayer *player = m_video->controller();
    if (m_video->loading()) {
        p.setPen(QPen(gold, 3));
        // Qt counts arc angles in sixteenths of a degree, so this is a three-quarter ring.
        p.drawArc(QRect(picture.center().x() - 16, picture.center().y() - 16, 32, 32), 0, 270 * 16);
    } else if (!player) {
        p.setPen(light);
        p.drawPixmap(QRect(picture.center().x() - 60, picture.center().y() - 12, 24, 24),
                     materialIcon(QStringLiteral("videocam_off"), 24, light).pixmap(24, 24));
        p.drawText(QRect(picture.center().x() - 30, picture.center().y() - 20, picture.width() / 2 + 30, 40),
                   Qt::AlignVCenter | Qt::TextWordWrap, QStringLiteral("Видео не удалось открыть"));
    } else {
        const VideoFrame raw = player->currentFrame();
        const QImage frame = imageOfFrame(raw);
        if (!frame.isNull()) {
            // The rounded clip is meant for the frame alone; restoring drops it before the play
            // mark and the progress bar are drawn.
            p.save();
            p.setClipPath(clip);
            p.drawImage(QRectF(picture), frame, coverSourceRect(frame.size(), QSizeF(picture.size())));
            p.restore();
        }
        if (!player->isPlaying()) {
            const QRect mark(picture.center().x() - 28, picture.center().y() - 28, 56, 56);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 150));
            p.drawEllipse(mark);
            p.drawPixmap(mark.adjusted(12, 12, -12, -12), materialIcon(QStringLiteral("play_arrow"), 32, Qt::white).pixmap(32, 32));
        }
        const QRect bar = progressRect();
        p.fillRect(bar, QColor(255, 255, 255, 60));
        // An unknown duration leaves only the pale track and avoids dividing by zero. A quarter of
        // the way through, a 480-pixel bar is filled for 120 pixels.
        if (player->duration() > 0)
            p.fillRect(QRect(bar.left(), bar.top(), int(bar.width() * double(player->position()) / player->duration()), bar.height()),
                       gold);
    }
    const bool playing = player && player->isPlaying();
    p.drawPixmap(playRect().adjusted(4, 4, -4, -4),
                 materialIcon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"), 24, gold).pixmap(24, 24));
    // Set again because the branches above may leave a gold pen or none, and text needs a pen to
    // show.
    p.setPen(light);
    const QString label = m_video->sizeLabel().isEmpty() ? m_video->fileName()
                                                         : m_video->fileName() + QStringLiteral(" · ") + m_video->sizeLabel();
    const QRect text(44, height() - kBar, width() - 88, kBar);
    // Eliding in the middle keeps the start of the name and the size at the end readable.
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(label, Qt::ElideMiddle, text.width()));
    p.drawPixmap(downloadRect().adjusted(4, 4, -4, -4), materialIcon(QStringLiteral("download"), 24, gold).pixmap(24, 24));
}

void GroupVideoView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    VideoPlayer *player = m_video->controller();
    // Tested before the player is looked at, so that saving still works for a video that could not
    // be opened. While the video loads, the click is swallowed.
    if (downloadRect().contains(at)) {
        if (!m_video->loading())
            Q_EMIT downloadRequested();
        return;
    }
    if (!player)
        return;
    // The bar lies inside the picture, so seeking has to be tested before the play toggle. The
    // target is six pixels taller on both sides than what is drawn. A click 120 pixels into a
    // 480-pixel bar gives a share of 0.25; with no known duration, a click on the picture there
    // toggles playback instead.
    if (progressRect().adjusted(0, -6, 0, 6).contains(at) && player->duration() > 0) {
        const double share = std::clamp(double(at.x() - progressRect().left()) / progressRect().width(), 0.0, 1.0);
        player->seek(qint64(share * player->duration()));
    } else if (playRect().contains(at) || pictureRect().contains(at)) {
        m_video->togglePlayback();
    }
    update();
}

}  // namespace quelto
