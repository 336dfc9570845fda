/*
 * Plays WebRTC and sound in memory, so a call engine can run without devices, media or a network.
 * The backend keeps the streams and connections it hands out in its public lists, where a test
 * inspects them; connections record what they are told and raise events through the installed
 * handlers. Linked backends pair connections by order of creation, and a pair reports itself
 * connected from a zero timer, so an event loop must run. Connections use their backend through a
 * raw pointer, so it must live as long as they are used.
 */
#include "support/fake_webrtc_backend.h"

#include "base/pending_reply.h"

#include <QTimer>

#include <stdexcept>

namespace quelto::test {

QString fakeSdp(const QString &name)
{
    // The section's mid of 0 agrees with the default mid and index that fireCandidate gives its
    // candidates.
    return QStringLiteral("v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=") + name +
           QStringLiteral("\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:0\r\n");
}

QCoro::Task<SessionDescription> FakePeerConnection::createOffer()
{
    // Creating an offer changes nothing here: the caller still has to pass it to
    // setLocalDescription, or the pair stays unconnected.
    co_return SessionDescription{QStringLiteral("offer"), fakeSdp(QStringLiteral("fake-offer"))};
}

QCoro::Task<SessionDescription> FakePeerConnection::createAnswer()
{
    co_return SessionDescription{QStringLiteral("answer"), fakeSdp(QStringLiteral("fake-answer"))};
}

QCoro::Task<void> FakePeerConnection::setLocalDescription(SessionDescription description)
{
    local = std::move(description);
    _maybeConnect();
    co_return;
}

QCoro::Task<void> FakePeerConnection::setRemoteDescription(SessionDescription description)
{
    remote = std::move(description);
    _maybeConnect();
    co_return;
}

// Runs after each description is set, on either end, and gets past the check only when all four
// are present. Setting a description again later passes too and reports connected once more.
void FakePeerConnection::_maybeConnect()
{
    const std::shared_ptr<FakePeerConnection> other = partner.lock();
    if (!other || !local || !remote || !other->local || !other->remote)
        return;
    // Both ends are described: each connects on the next turn of the event loop.
    std::weak_ptr<FakePeerConnection> a = other->partner;
    std::weak_ptr<FakePeerConnection> b = partner;
    // Deferred so that the call setting the last description finishes before handlers run. The
    // weak pointers and the closed check are evaluated when the timer fires, so an end destroyed
    // or closed in between is skipped.
    QTimer::singleShot(0, [a, b] {
        for (const auto &weak : {a, b})
            if (const auto end = weak.lock(); end && !end->closed)
                end->fireState(PeerConnectionState::connected);
    });
}

QCoro::Task<void> FakePeerConnection::addTrack(TrackPtr track, StreamPtr)
{
    addedTrackIds.append(track->id());
    if (!gathered) {
        // Set before the candidates go out, so a handler that adds another track does not start a
        // second gathering.
        gathered = true;
        for (const QString &candidate : m_backend->gatherOnAddTrack)
            fireCandidate(candidate);
    }
    co_return;
}

QCoro::Task<void> FakePeerConnection::addCandidate(IceCandidate candidate)
{
    addedCandidates.append(std::move(candidate));
    co_return;
}

QCoro::Task<QList<StatsReport>> FakePeerConnection::getStats()
{
    if (statsFail)
        throw std::runtime_error("stats unavailable");
    co_return stats;
}

QCoro::Task<void> FakePeerConnection::close()
{
    // Nothing completes this reply, so the caller's own time limit has to end the wait. Meanwhile
    // closed stays false, and the connection can still report connected.
    if (m_backend->closeHangs) {
        auto never = std::make_shared<PendingReply>();
        co_await never->wait(std::chrono::hours(1));
    }
    closed = true;
}

QCoro::Task<void> FakePeerConnection::dispose()
{
    disposed = true;
    co_return;
}

void FakePeerConnection::fireCandidate(const QString &candidate, const QString &mid, int index)
{
    if (handlers().onIceCandidate)
        handlers().onIceCandidate(IceCandidate{candidate, mid, index});
}

void FakePeerConnection::fireState(PeerConnectionState state)
{
    if (handlers().onConnectionState)
        handlers().onConnectionState(state);
}

void FakePeerConnection::fireTrack(TrackEvent event)
{
    for (const StreamPtr &stream : event.streams) {
        if (!stream || m_announcedStreams.contains(stream->id()))
            continue;
        // Remembered even when no onAddStream handler is installed: a handler set later does not
        // hear of this stream again.
        m_announcedStreams.append(stream->id());
        if (handlers().onAddStream)
            handlers().onAddStream(stream);
    }
    if (handlers().onTrack)
        handlers().onTrack(event);
}

QCoro::Task<StreamPtr> FakeWebRtcBackend::getUserMedia(QVariantMap constraints)
{
    // Recorded before any outcome is chosen, so failed and hanging captures are listed as well.
    captureConstraints.append(constraints);
    if (capture == Capture::failure)
        throw std::runtime_error(captureError.toStdString());
    if (capture == Capture::hang) {
        auto never = std::make_shared<PendingReply>();
        co_await never->wait(std::chrono::hours(1));
    }
    // Numbered by the streams delivered so far: the first capture gives local-0 with mic-0 and
    // cam-0, and a capture that throws uses up no number.
    auto stream = std::make_shared<FakeStream>(QStringLiteral("local-%1").arg(streams.size()));
    // Video counts as requested only when its constraint is a map; a plain true is treated as
    // audio alone.
    const bool video = constraints.value(QStringLiteral("video")).typeId() == QMetaType::QVariantMap;
    // Without a microphone an audio capture has nothing to give and fails. With video it goes on,
    // and if the camera is missing too, the stream comes back without tracks but with both
    // reasons.
    if (!missingMicrophone.isEmpty() && !video)
        throw std::runtime_error(missingMicrophone.toStdString());
    if (missingMicrophone.isEmpty())
        stream->add(std::make_shared<FakeTrack>(QStringLiteral("mic-%1").arg(streams.size()), QStringLiteral("audio")));
    else
        stream->setMissingReason(QStringLiteral("audio"), missingMicrophone);
    if (video && missingCamera.isEmpty()) {
        auto camera = std::make_shared<FakeTrack>(QStringLiteral("cam-%1").arg(streams.size()), QStringLiteral("video"));
        camera->virtualSource = virtualCamera;
        stream->add(camera);
    }
    else if (video)
        stream->setMissingReason(QStringLiteral("video"), missingCamera);
    streams.append(stream);
    co_return stream;
}

QCoro::Task<PeerConnectionPtr> FakeWebRtcBackend::createPeerConnection(QVariantMap configuration)
{
    auto connection = std::make_shared<FakePeerConnection>(*this, std::move(configuration));
    connections.append(connection);
    if (linked) {
        // Pair with the other side's connection of the same turn, once both exist.
        const qsizetype turn = connections.size() - 1;
        // The side that creates its connection second does the pairing. If a makes its connection
        // 0 first, b has none and nothing happens; when b makes its own, turn 0 is below a's size
        // of 1 and both partners are set.
        if (turn < linked->connections.size()) {
            const auto other = linked->connections.at(turn);
            connection->partner = other;
            other->partner = connection;
        }
    }
    co_return connection;
}

QCoro::Task<StreamPtr> FakeWebRtcBackend::createLocalMediaStream(QString id)
{
    auto stream = std::make_shared<FakeStream>(std::move(id));
    localStreams.append(stream);
    co_return stream;
}

void FakeWebRtcBackend::link(FakeWebRtcBackend &a, FakeWebRtcBackend &b)
{
    // Plain pointers without ownership: both backends must exist for as long as either creates
    // connections.
    a.linked = &b;
    b.linked = &a;
}

namespace {

class FakeSoundPlayer final : public SoundPlayer {
public:
    explicit FakeSoundPlayer(std::shared_ptr<FakeSoundLog> log) : m_log(std::move(log)) {}
    QCoro::Task<void> setLooping(bool looping) override
    {
        m_log->steps.append(looping ? QStringLiteral("loop") : QStringLiteral("once"));
        co_return;
    }
    QCoro::Task<void> setVolume(double volume) override
    {
        // The number is written in its shortest form, so 0.5 is logged as "volume 0.5" and 1.0 as
        // "volume 1".
        m_log->steps.append(QStringLiteral("volume %1").arg(volume));
        co_return;
    }
    QCoro::Task<void> play(QString asset) override
    {
        // Thrown before anything is logged, so a failed play leaves both the steps and the playing
        // count as they were.
        if (m_log->failPlay)
            throw std::runtime_error("no audio device");
        m_log->steps.append(QStringLiteral("play ") + asset);
        // Counts players, not calls: a second play without a stop adds a step but leaves the count
        // alone, and a stop on a silent player cannot take it below zero.
        if (!m_playing)
            ++m_log->playing;
        m_playing = true;
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        m_log->steps.append(QStringLiteral("stop"));
        if (m_playing)
            --m_log->playing;
        m_playing = false;
        co_return;
    }

private:
    std::shared_ptr<FakeSoundLog> m_log;
    bool m_playing = false;
};

}  // namespace

SoundPlayerFactory fakeSoundPlayers(std::shared_ptr<FakeSoundLog> log)
{
    // Each call makes a separate player, but all of them write to the one shared log, which they
    // keep alive.
    return [log] { return std::unique_ptr<SoundPlayer>(new FakeSoundPlayer(log)); };
}

}  // namespace quelto::test
