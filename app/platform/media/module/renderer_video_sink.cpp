/*
 * Copies a renderer's newest frame into a Qt video frame and passes that to the sink, once when a
 * renderer is set and again on each of its change signals. Renderer and sink are both held weakly,
 * so either may be destroyed first.
 */
#include "platform/media/module/renderer_video_sink.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <cstring>

namespace quelto {

RendererVideoSink::RendererVideoSink(webrtc::VideoRenderer *renderer, QVideoSink *sink, QObject *parent)
    : QObject(parent), m_sink(sink)
{
    setRenderer(renderer);
}

void RendererVideoSink::setRenderer(webrtc::VideoRenderer *renderer)
{
    // Dropped first, so that the previous renderer can no longer trigger a publish.
    disconnect(m_connection);
    m_renderer = renderer;
    if (renderer)
        m_connection = connect(renderer, &webrtc::VideoRenderer::frameChanged, this, &RendererVideoSink::_publish);
    // Shows the new renderer's current frame without waiting for its next signal; with a null
    // renderer this blanks the sink.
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
    // Rows may be padded differently on each side, so the copy takes the smallest size: width 100
    // with strides 512 and 448 copies 400 bytes.
    const int rowBytes = std::min(frame.width * 4, std::min(frame.stride, out.bytesPerLine(0)));
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(out.bits(0) + qsizetype(y) * out.bytesPerLine(0), frame.pixels.constData() + qsizetype(y) * frame.stride,
                    size_t(rowBytes));
    out.unmap();
    m_sink->setVideoFrame(out);
}

}  // namespace quelto
