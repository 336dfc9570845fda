#pragma once

#include "platform/webrtc/webrtc_backend.h"

#include <memory>

namespace quelto::webrtc {

class FrameRenderer;

// The size `input` takes when scaled, keeping its shape, to just cover `wanted`: one side equal,
// the other as long or longer. Never more than `maxArea` pixels (the views scale the rest);
// `input` itself when nothing is wanted.
inline constexpr qint64 kMaxScaledArea = 1920 * 1080;
QSize scaledToCover(const QSize &input, const QSize &wanted, qint64 maxArea = kMaxScaledArea);

// A track whose frames renderers can take.
class FrameFeed {
public:
    virtual ~FrameFeed() = default;
    virtual void addRenderer(FrameRenderer *renderer) = 0;
    virtual void removeRenderer(FrameRenderer *renderer) = 0;
    // A renderer's wanted size changed.
    virtual void renderersResized() = 0;
};

// A renderer fed by the first video track of its source that can feed it (a FrameFeed).
class FrameRenderer : public VideoRenderer {
    Q_OBJECT
public:
    explicit FrameRenderer(QObject *parent = nullptr);
    ~FrameRenderer() override;
    void setSource(StreamPtr stream) override;

private:
    void _detach();
    std::weak_ptr<MediaStreamTrack> m_track;
};

}  // namespace quelto::webrtc
