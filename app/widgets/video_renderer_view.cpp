#include "widgets/video_renderer_view.h"

#include "theme/velmora_palette.h"

#include <QPainter>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <cstring>

namespace quelto {

QRectF coverSourceRect(const QSize &frame, const QSizeF &target)
{
    if (frame.isEmpty() || target.isEmpty())
        return {};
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
    return QImage(bytes, frame.width, frame.height, frame.stride, QImage::Format_RGBX8888).rgbSwapped();
#endif
}

RendererVideoSink::RendererVideoSink(webrtc::VideoRenderer *renderer, QVideoSink *sink, QObject *parent)
    : QObject(parent), m_sink(sink)
{
    setRenderer(renderer);
}

void RendererVideoSink::setRenderer(webrtc::VideoRenderer *renderer)
{
    disconnect(m_connection);
    m_renderer = renderer;
    if (renderer)
        m_connection = connect(renderer, &webrtc::VideoRenderer::frameChanged, this, &RendererVideoSink::_publish);
    _publish();
}

void RendererVideoSink::_publish()
{
    if (!m_sink)
        return;
    const webrtc::VideoFrame frame = m_renderer ? m_renderer->latestFrame() : webrtc::VideoFrame();
    if (frame.isNull()) {
        m_sink->setVideoFrame(QVideoFrame());
        return;
    }
    QVideoFrame out(QVideoFrameFormat(QSize(frame.width, frame.height), frame.order == VideoFrame::Order::bgrx
                                                                             ? QVideoFrameFormat::Format_BGRX8888
                                                                             : QVideoFrameFormat::Format_RGBX8888));
    if (!out.map(QVideoFrame::WriteOnly))
        return;
    const int rowBytes = std::min(frame.width * 4, std::min(frame.stride, out.bytesPerLine(0)));
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(out.bits(0) + qsizetype(y) * out.bytesPerLine(0), frame.pixels.constData() + qsizetype(y) * frame.stride,
                    size_t(rowBytes));
    out.unmap();
    m_sink->setVideoFrame(out);
}

VideoRendererView::VideoRendererView(QWidget *parent) : VideoRendererView(nullptr, parent) {}

VideoRendererView::VideoRendererView(webrtc::VideoRenderer *renderer, QWidget *parent)
    : QWidget(parent), m_background(QColor::fromRgba(VelmoraPalette::kCallBackground))
{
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
    if (m_sinkFeed)
        m_sinkFeed->setRenderer(renderer);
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
        m_sink = new QVideoSink(this);
        m_sinkFeed = new RendererVideoSink(m_renderer, m_sink, this);
    }
    return m_sink;
}

void VideoRendererView::_onFrame()
{
    const bool has = hasFrame();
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
    painter.fillRect(target, m_background);
    if (!m_renderer)
        return;
    // A copy of the frame holds its bytes while the image that shares them is drawn.
    const webrtc::VideoFrame frame = m_renderer->latestFrame();
    const QImage image = imageOfFrame(frame);
    if (image.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (m_mirrored) {
        painter.translate(target.width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(target, image, coverSourceRect(image.size(), target.size()));
}

}  // namespace quelto
