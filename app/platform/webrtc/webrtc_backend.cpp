#include "platform/webrtc/webrtc_backend.h"

#include <stdexcept>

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

std::unique_ptr<VideoRenderer> WebRtcBackend::createRenderer()
{
    return std::make_unique<VideoRenderer>();
}

namespace {

// A stream of the application's own: holds the tracks it is given.
class PlainMediaStream final : public MediaStream {
public:
    explicit PlainMediaStream(QString id) : m_id(std::move(id)) {}
    QString id() const override { return m_id; }
    QList<TrackPtr> tracks() const override { return m_tracks; }
    QCoro::Task<void> addTrack(TrackPtr track) override
    {
        if (track && !hasTrack(track->id()))
            m_tracks.append(std::move(track));
        co_return;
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

// The build's standard backend: no media pipeline is built in yet, so capture and peer
// connections fail with a plain text, which the call engine shows as the call's final status.
class UnavailableBackend final : public WebRtcBackend {
public:
    QCoro::Task<StreamPtr> getUserMedia(QVariantMap) override
    {
        throw std::runtime_error("Звонки пока недоступны в этой сборке");
        co_return {};
    }
    QCoro::Task<PeerConnectionPtr> createPeerConnection(QVariantMap) override
    {
        throw std::runtime_error("Звонки пока недоступны в этой сборке");
        co_return {};
    }
    QCoro::Task<StreamPtr> createLocalMediaStream(QString id) override
    {
        co_return std::make_shared<PlainMediaStream>(std::move(id));
    }
};

}  // namespace

WebRtcBackend &WebRtcBackend::standard()
{
    static UnavailableBackend backend;
    return backend;
}

}  // namespace quelto::webrtc
