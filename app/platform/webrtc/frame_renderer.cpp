/*
 * Ties a renderer to the first video track of its stream that is a FrameFeed. The track is held
 * weakly, so it may go away before the renderer does.
 */
#include "platform/webrtc/frame_renderer.h"

namespace quelto::webrtc {

FrameRenderer::FrameRenderer(QObject *parent) : VideoRenderer(parent)
{
    connect(this, &VideoRenderer::wantedSizeChanged, this, [this] {
        if (auto track = m_track.lock())
            if (auto *feed = dynamic_cast<FrameFeed *>(track.get()))
                feed->renderersResized();
    });
}

FrameRenderer::~FrameRenderer()
{
    // The feed was given a bare pointer to this renderer, so it must be taken back before the
    // object goes.
    _detach();
}

void FrameRenderer::_detach()
{
    if (auto track = m_track.lock())
        if (auto *feed = dynamic_cast<FrameFeed *>(track.get()))
            feed->removeRenderer(this);
    m_track.reset();
}

void FrameRenderer::setSource(StreamPtr stream)
{
    _detach();
    if (stream) {
        for (const TrackPtr &track : stream->videoTracks()) {
            if (auto *feed = dynamic_cast<FrameFeed *>(track.get())) {
                feed->addRenderer(this);
                m_track = track;
                break;
            }
        }
    }
    VideoRenderer::setSource(std::move(stream));
}

}  // namespace quelto::webrtc
