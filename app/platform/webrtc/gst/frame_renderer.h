#pragma once

#include "platform/webrtc/webrtc_backend.h"

#include <QByteArray>

#include <memory>

namespace quelto::webrtc {

// One decoded video frame: `height` rows of `stride` bytes, four bytes (R, G, B, unused) per
// pixel. Plain bytes, so this layer needs no image type; a view wraps them in its own.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray pixels;
    bool isNull() const { return pixels.isEmpty(); }
};

class FrameRenderer;

// A track whose frames renderers can take.
class FrameFeed {
public:
    virtual ~FrameFeed() = default;
    virtual void addRenderer(FrameRenderer *renderer) = 0;
    virtual void removeRenderer(FrameRenderer *renderer) = 0;
};

// A renderer that keeps the latest frame of its source's first video track. Frames that arrive
// while one is still waiting to be taken over replace it, so a slow UI skips frames instead of
// queueing them.
class FrameRenderer : public VideoRenderer {
    Q_OBJECT
public:
    using VideoRenderer::VideoRenderer;
    ~FrameRenderer() override;
    void setSource(StreamPtr stream) override;
    const VideoFrame &latestFrame() const { return m_frame; }
    int frameCount() const { return m_frames; }

    // Called by the tracks, on the UI thread.
    void acceptFrame(const VideoFrame &frame);

Q_SIGNALS:
    void frameChanged();

private:
    void _detach();
    VideoFrame m_frame;
    int m_frames = 0;
    std::weak_ptr<MediaStreamTrack> m_track;
};

}  // namespace quelto::webrtc
