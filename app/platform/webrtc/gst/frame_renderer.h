#pragma once

#include "platform/webrtc/webrtc_backend.h"

#include <QImage>

#include <memory>

namespace quelto::webrtc {

// A renderer that keeps the latest frame of its source's first video track. Frames that arrive
// while one is still waiting to be taken over replace it, so a slow UI skips frames instead of
// queueing them.
class FrameRenderer : public VideoRenderer {
    Q_OBJECT
public:
    using VideoRenderer::VideoRenderer;
    ~FrameRenderer() override;
    void setSource(StreamPtr stream) override;
    QImage latestFrame() const { return m_frame; }
    int frameCount() const { return m_frames; }

    // Called by the tracks, on the UI thread.
    void acceptFrame(const QImage &frame);

Q_SIGNALS:
    void frameChanged();

private:
    void _detach();
    QImage m_frame;
    int m_frames = 0;
    std::weak_ptr<MediaStreamTrack> m_track;
};

}  // namespace quelto::webrtc
