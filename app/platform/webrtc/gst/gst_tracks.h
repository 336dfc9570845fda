#pragma once

// The backend's tracks and streams: a captured track runs its capture, a received one shows the
// frames its connection decodes.
#include "platform/webrtc/gst/capture_pipeline.h"
#include "platform/webrtc/frame_renderer.h"
#include "platform/webrtc/webrtc_backend.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <gst/gst.h>

#include <memory>

namespace quelto::webrtc {

// A captured or received track. A captured one runs its capture from the moment it is made, so
// its preview shows before any connection exists; every connection sending it feeds from it.
class GstTrack final : public MediaStreamTrack, public FrameFeed {
public:
    explicit GstTrack(QString kind)
        : m_id(QUuid::createUuid().toString(QUuid::WithoutBraces)), m_kind(std::move(kind))
    {
        m_slot->deliver = [this](const VideoFrame &frame) {
            for (const QPointer<FrameRenderer> &renderer : std::as_const(m_renderers))
                if (renderer)
                    renderer->acceptFrame(frame);
        };
    }
    // A received track, fed by the frames of `slot`.
    GstTrack(QString id, QString kind, std::shared_ptr<FrameSlot> slot) : GstTrack(std::move(kind))
    {
        m_id = std::move(id);
        m_remote = true;
        slot->deliver = std::move(m_slot->deliver);
        m_slot = std::move(slot);
    }
    ~GstTrack() override
    {
        m_slot->deliver = nullptr;
        if (m_capture)
            m_capture->stop();
    }

    QString id() const override { return m_id; }
    QString kind() const override { return m_kind; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override
    {
        m_enabled = enabled;
        applySwitch();
    }
    QCoro::Task<void> stop() override
    {
        if (m_capture)
            m_capture->stop();
        co_return;
    }

    QString failure() const override { return m_capture ? m_capture->failure() : QString(); }

    bool isRemote() const { return m_remote; }
    bool isVirtualSource() const override { return m_virtual; }
    void setVirtualSource(bool made) { m_virtual = made; }
    const std::shared_ptr<FrameSlot> &slot() const { return m_slot; }
    const std::shared_ptr<CapturePipeline> &capture() const { return m_capture; }
    void setCapture(std::shared_ptr<CapturePipeline> capture)
    {
        m_capture = std::move(capture);
        applySwitch();
    }

    void addRenderer(FrameRenderer *renderer) override
    {
        m_renderers.append(renderer);
        renderersResized();
    }
    void removeRenderer(FrameRenderer *renderer) override
    {
        m_renderers.removeAll(renderer);
        renderersResized();
    }
    // The pictures come scaled to cover the largest view of any renderer showing them.
    void renderersResized() override
    {
        QSize wanted;
        for (const QPointer<FrameRenderer> &renderer : std::as_const(m_renderers))
            if (renderer)
                wanted = wanted.expandedTo(renderer->wantedSize());
        m_slot->setWanted(wanted);
    }

private:
    void applySwitch()
    {
        if (m_capture)
            m_capture->setEnabled(m_enabled);
    }

    QString m_id;
    QString m_kind;
    bool m_remote = false;
    bool m_virtual = false;
    bool m_enabled = true;
    std::shared_ptr<CapturePipeline> m_capture;
    std::shared_ptr<FrameSlot> m_slot = std::make_shared<FrameSlot>();
    QList<QPointer<FrameRenderer>> m_renderers;
};

class GstStream final : public MediaStream {
public:
    explicit GstStream(QString id) : m_id(std::move(id)) {}
    QString id() const override { return m_id; }
    QList<TrackPtr> tracks() const override { return m_tracks; }
    QCoro::Task<void> addTrack(TrackPtr track) override
    {
        append(std::move(track));
        co_return;
    }
    void append(TrackPtr track)
    {
        if (track && !hasTrack(track->id()))
            m_tracks.append(std::move(track));
    }
    QCoro::Task<void> dispose() override
    {
        m_tracks.clear();
        co_return;
    }

private:
    QString m_id;
    QList<TrackPtr> m_tracks;
};

}  // namespace quelto::webrtc
