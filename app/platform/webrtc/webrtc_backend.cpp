#include "platform/webrtc/webrtc_backend.h"

namespace quelto::webrtc {

QList<TrackPtr> MediaStream::tracksOfKind(const QString &kind) const
{
    QList<TrackPtr> found;
    for (const TrackPtr &track : tracks())
        if (track && track->kind() == kind)
            found.append(track);
    return found;
}

bool MediaStream::hasTrack(const QString &trackId) const
{
    for (const TrackPtr &track : tracks())
        if (track && track->id() == trackId)
            return true;
    return false;
}

QCoro::Task<void> VideoRenderer::initialize()
{
    m_initialized = true;
    co_return;
}

void VideoRenderer::setSource(StreamPtr stream)
{
    if (m_source == stream)
        return;
    m_source = std::move(stream);
    // A new source starts without the old one's last picture.
    if (!m_frame.isNull())
        acceptFrame({});
    Q_EMIT sourceChanged();
}

void VideoRenderer::acceptFrame(const VideoFrame &frame)
{
    m_frame = frame.isNull() ? VideoFrame() : frame;
    if (!m_frame.isNull())
        ++m_frames;
    Q_EMIT frameChanged();
}

// WebRtcBackend::standard() is defined by the GStreamer backend's library.

std::unique_ptr<VideoRenderer> WebRtcBackend::createRenderer()
{
    return std::make_unique<VideoRenderer>();
}

}  // namespace quelto::webrtc
