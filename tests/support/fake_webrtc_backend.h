#pragma once

#include <QColor>

#include "platform/sound/sound_player.h"
#include "platform/webrtc/webrtc_backend.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace quelto::test {

// A well-formed session description with one audio section, told apart by its session name
// ("s=" + name).
QString fakeSdp(const QString &name);

using namespace quelto::webrtc;

class FakeTrack final : public MediaStreamTrack {
public:
    FakeTrack(QString id, QString kind) : m_id(std::move(id)), m_kind(std::move(kind)) {}
    QString id() const override { return m_id; }
    QString kind() const override { return m_kind; }
    bool enabled() const override { return m_enabled; }
    void setEnabled(bool enabled) override { m_enabled = enabled; }
    QCoro::Task<void> stop() override
    {
        stopped = true;
        co_return;
    }
    bool isVirtualSource() const override { return virtualSource; }
    QString failure() const override { return failureText; }
    bool stopped = false;
    bool virtualSource = false;
    QString failureText;  // set by a test: the capture was given up

private:
    QString m_id;
    QString m_kind;
    bool m_enabled = true;
};

class FakeStream final : public MediaStream {
public:
    explicit FakeStream(QString id) : m_id(std::move(id)) {}
    QString id() const override { return m_id; }
    QList<TrackPtr> tracks() const override { return m_tracks; }
    QCoro::Task<void> addTrack(TrackPtr track) override
    {
        m_tracks.append(std::move(track));
        co_return;
    }
    QCoro::Task<void> dispose() override
    {
        disposed = true;
        co_return;
    }
    void add(TrackPtr track) { m_tracks.append(std::move(track)); }
    bool disposed = false;

private:
    QString m_id;
    QList<TrackPtr> m_tracks;
};

class FakeWebRtcBackend;

// Records what the engine does; the test fires its events. Linked pairs connect by themselves
// once both ends have set both descriptions.
class FakePeerConnection final : public PeerConnection {
public:
    explicit FakePeerConnection(FakeWebRtcBackend &backend, QVariantMap configuration)
        : configuration(std::move(configuration)), m_backend(&backend)
    {
    }
    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<void> addTrack(TrackPtr track, StreamPtr stream) override;
    QCoro::Task<void> addCandidate(IceCandidate candidate) override;
    QCoro::Task<QList<StatsReport>> getStats() override;
    QCoro::Task<void> close() override;
    QCoro::Task<void> dispose() override;

    // Test-fired events (dropped while no handlers are installed).
    void fireCandidate(const QString &candidate, const QString &mid = QStringLiteral("0"), int index = 0);
    void fireState(PeerConnectionState state);
    // As a real connection does: a stream of the event not seen before is announced first.
    void fireTrack(TrackEvent event);

    QVariantMap configuration;
    std::optional<SessionDescription> local;
    std::optional<SessionDescription> remote;
    QList<IceCandidate> addedCandidates;
    QStringList addedTrackIds;
    QList<StatsReport> stats;
    bool statsFail = false;
    bool gathered = false;
    bool closed = false;
    bool disposed = false;
    std::weak_ptr<FakePeerConnection> partner;

private:
    void _maybeConnect();
    FakeWebRtcBackend *m_backend;
    QStringList m_announcedStreams;
};

class FakeWebRtcBackend final : public WebRtcBackend {
public:
    enum class Capture { stream, failure, hang };

    QCoro::Task<StreamPtr> getUserMedia(QVariantMap constraints) override;
    QCoro::Task<PeerConnectionPtr> createPeerConnection(QVariantMap configuration) override;
    QCoro::Task<StreamPtr> createLocalMediaStream(QString id) override;

    // Connections made later pair with the other backend's connection of the same turn.
    static void link(FakeWebRtcBackend &a, FakeWebRtcBackend &b);

    Capture capture = Capture::stream;
    QString captureError = QStringLiteral("Permission denied");
    // Set: the machine has no microphone; a video capture gives the camera alone, with this reason.
    QString missingMicrophone;
    // The camera is the virtual one (a made-up picture).
    bool virtualCamera = false;
    // Set: a video capture gives no camera and says this why.
    QString missingCamera;
    bool closeHangs = false;
    // Local candidates each new connection reports while its first track is added.
    QStringList gatherOnAddTrack;
    QList<QVariantMap> captureConstraints;
    QList<std::shared_ptr<FakePeerConnection>> connections;
    QList<std::shared_ptr<FakeStream>> streams;
    QList<std::shared_ptr<FakeStream>> localStreams;
    FakeWebRtcBackend *linked = nullptr;

    std::shared_ptr<FakePeerConnection> last() const { return connections.isEmpty() ? nullptr : connections.last(); }
};

// A sound player that records its steps.
struct FakeSoundLog {
    QStringList steps;
    int playing = 0;  // players currently playing
    bool failPlay = false;
};

SoundPlayerFactory fakeSoundPlayers(std::shared_ptr<FakeSoundLog> log);

// A frame of one colour (RGBA bytes), as a camera or a peer would deliver it: black reads as
// blank, as a camera switched off.
inline VideoFrame solidFrame(QColor colour, int width = 64, int height = 36)
{
    VideoFrame frame{width, height, width * 4, QByteArray()};
    for (int i = 0; i < width * height; ++i)
        frame.pixels.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue())).append('\xff');
    frame.blank = looksBlank(reinterpret_cast<const unsigned char *>(frame.pixels.constData()), width, height, frame.stride);
    return frame;
}

}  // namespace quelto::test
