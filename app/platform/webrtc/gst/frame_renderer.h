#pragma once

#include "platform/webrtc/webrtc_backend.h"

#include <memory>

namespace quelto::webrtc {

class FrameRenderer;

// A track whose frames renderers can take.
class FrameFeed {
public:
    virtual ~FrameFeed() = default;
    virtual void addRenderer(FrameRenderer *renderer) = 0;
    virtual void removeRenderer(FrameRenderer *renderer) = 0;
};

// A renderer fed by the first video track of its source that can feed it (a FrameFeed).
class FrameRenderer : public VideoRenderer {
    Q_OBJECT
public:
    using VideoRenderer::VideoRenderer;
    ~FrameRenderer() override;
    void setSource(StreamPtr stream) override;

private:
    void _detach();
    std::weak_ptr<MediaStreamTrack> m_track;
};

}  // namespace quelto::webrtc
