/*
 * Shows a renderer's latest frame cropped to fill a widget. Each `frameChanged` signal leads to
 * `_onFrame`, which reports whether a picture is there and asks for a repaint; `paintEvent` then
 * fetches the newest frame, wraps its bytes as an image and draws it. Alongside this,
 * ViewSizeReport watches the widget's events and passes its device-pixel size to the same
 * renderer. `setRenderer` must keep the signal connection, the size report and the optional sink
 * feed on one renderer.
 */
#include "widgets/video_renderer_view.h"

#include "platform/media/media_module.h"
#include "theme/velmora_palette.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace quelto {

QRectF coverSourceRect(const QSize &frame, const QSizeF &target)
{
    if (frame.isEmpty() || target.isEmpty())
        return {};
    // The larger ratio makes the frame fill both directions. A 640 by 480 frame on a 320 by 180
    // target has ratios 0.5 and 0.375, so 0.5 wins and the source is 640 by 360, starting at y =
    // 60. The `min` calls below keep rounding from reaching past the frame.
    const double scale = std::max(target.width() / frame.width(), target.height() / frame.height());
    const double width = std::min<double>(frame.width(), target.width() / scale);
    const double height = std::min<double>(frame.height(), target.height() / scale);
    return {(frame.width() - width) / 2.0, (frame.height() - height) / 2.0, width, height};
}

QImage imageOfFrame(const VideoFrame &frame)
{
    if (frame.isNull())
        return {};
    const auto *bytes = reinterpret_cast<const uchar *>(frame.pixels.constData());
    if (frame.order == VideoFrame::Order::rgbx)
        return QImage(bytes, frame.width, frame.height, frame.stride, QImage::Format_RGBX8888);
    // B, G, R, unused is the raster painter's own format here: drawn as it is.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return QImage(bytes, frame.width, frame.height, frame.stride, QImage::Format_RGB32);
#else
    // Read as RGBX, the red and blue channels come out exchanged; swapping them makes a copy, so
    // this image doesn't share the frame's bytes.
    return QImage(bytes, frame.width, frame.height, frame.stride, QImage::Format_RGBX8888).rgbSwapped();
#endif
}

void drawCoveringFrame(QPainter &painter, const QRectF &target, const QImage &frame, bool mirrored)
{
    if (frame.isNull() || target.isEmpty())
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize device = (target.size() * ratio).toSize();
    // One side must match and the other may stick out: a 320 by 180 target at ratio 2 needs 640 by
    // 360, so a 640 by 480 frame is exact and loses 60 rows at the top and bottom.
    const bool exact = frame.width() >= device.width() && frame.height() >= device.height()
                       && (frame.width() == device.width() || frame.height() == device.height());
    painter.save();
    if (mirrored) {
        // Together these map x to 2 * centre - x, so a target from 10 to 110 is flipped in place.
        painter.translate(2 * target.center().x(), 0);
        painter.scale(-1, 1);
    }
    // The integer division keeps the source on whole pixels, even when the excess is odd.
    if (exact) {
        // Pixel for pixel: the painter copies the rows.
        const QRectF source((frame.width() - device.width()) / 2, (frame.height() - device.height()) / 2, device.width(),
                            device.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, frame, source);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, frame, coverSourceRect(frame.size(), target.size()));
    }
    painter.restore();
}

ViewSizeReport::ViewSizeReport(QWidget *view, std::function<QSizeF()> target)
    : QObject(view), m_view(view), m_target(std::move(target))
{
    view->installEventFilter(this);
}

// As a child of the view, this can run while the view is being destroyed, so it passes on the
// pointer and calls nothing on the view.
ViewSizeReport::~ViewSizeReport()
{
    if (m_renderer)
        m_renderer->setViewSize(m_view, {});
}

void ViewSizeReport::setRenderer(webrtc::VideoRenderer *renderer)
{
    if (renderer == m_renderer)
        return;
    // The old renderer is told first, or it would go on holding a size for a view that no longer
    // shows it.
    if (m_renderer)
        m_renderer->setViewSize(m_view, {});
    m_renderer = renderer;
    refresh();
}

void ViewSizeReport::refresh()
{
    if (!m_renderer)
        return;
    if (!m_view->isVisible()) {
        m_renderer->setViewSize(m_view, {});
        return;
    }
    const QSizeF target = m_target ? m_target() : QSizeF(m_view->size());
    m_renderer->setViewSize(m_view, (target * m_view->devicePixelRatioF()).toSize());
}

bool ViewSizeReport::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        // A move to another screen can change the pixel ratio while the widget's own size stays
        // the same.
        case QEvent::ScreenChangeInternal:
            refresh();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

VideoRendererView::VideoRendererView(QWidget *parent) : VideoRendererView(nullptr, parent) {}

VideoRendererView::VideoRendererView(webrtc::VideoRenderer *renderer, QWidget *parent)
    : QWidget(parent), m_size(new ViewSizeReport(this)), m_background(QColor::fromRgba(VelmoraPalette::kCallBackground))
{
    // Qt doesn't clear the ground under an opaque widget, so `paintEvent` has to cover the whole
    // rectangle on each path.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setRenderer(renderer);
}

VideoRendererView::~VideoRendererView() = default;

void VideoRendererView::setRenderer(webrtc::VideoRenderer *renderer)
{
    if (renderer == m_renderer)
        return;
    disconnect(m_frames);
    m_renderer = renderer;
    if (renderer)
        m_frames = connect(renderer, &webrtc::VideoRenderer::frameChanged, this, &VideoRendererView::_onFrame);
    m_size->setRenderer(renderer);
    // The feed exists only once a sink was asked for; from then on it has to follow each change of
    // renderer.
    if (m_sinkFeed)
        m_setFeedRenderer(m_sinkFeed, renderer);
    _onFrame();
}

void VideoRendererView::setMirrored(bool mirrored)
{
    if (m_mirrored == mirrored)
        return;
    m_mirrored = mirrored;
    update();
}

void VideoRendererView::setBackgroundColor(const QColor &color)
{
    m_background = color;
    update();
}

bool VideoRendererView::hasFrame() const
{
    return m_renderer && !m_renderer->latestFrame().isNull();
}

QVideoSink *VideoRendererView::videoSink()
{
    if (!m_sink) {
        // Qt Multimedia is the media module's: a view that is never asked for a sink loads neither.
        const MediaModule *module = mediaModule();
        // Nothing is stored on failure, so the next call tries again.
        if (!module)
            return nullptr;
        m_sink = module->createVideoSink(this);
        m_sinkFeed = module->createVideoSinkFeed(m_renderer, m_sink, this);
        m_setFeedRenderer = module->setFeedRenderer;
    }
    return m_sink;
}

void VideoRendererView::_onFrame()
{
    const bool has = hasFrame();
    // The signal is sent only when a picture appears or goes away, but a repaint is asked for on
    // each call.
    if (has != m_hadFrame) {
        m_hadFrame = has;
        Q_EMIT hasFrameChanged(has);
    }
    update();
}

void VideoRendererView::paintEvent(QPaintEvent *)
{
    ++m_paints;
    QPainter painter(this);
    const QRectF target = rect();
    // A copy of the frame holds its bytes while the image that shares them is drawn.
    const webrtc::VideoFrame frame = m_renderer ? m_renderer->latestFrame() : webrtc::VideoFrame();
    const QImage image = imageOfFrame(frame);
    // A picture covers the whole view; only without one is the ground painted.
    if (image.isNull()) {
        painter.fillRect(target, m_background);
        return;
    }
    drawCoveringFrame(painter, target, image, m_mirrored);
}

}  // namespace quelto
