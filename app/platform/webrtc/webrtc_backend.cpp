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
    Q_EMIT sourceChanged();
}

// WebRtcBackend::standard() is defined by the GStreamer backend's library.

std::unique_ptr<VideoRenderer> WebRtcBackend::createRenderer()
{
    return std::make_unique<VideoRenderer>();
}

}  // namespace quelto::webrtc
