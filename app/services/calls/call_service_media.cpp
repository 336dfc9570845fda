// The media side of the one-to-one engine: renderers, capture, the peer connection and its four
// handlers, ICE candidates both ways, remote media, the microphone and camera switches, the
// peer's avatar and the ringback of an outgoing call.
#include "services/calls/call_service.h"

#include "base/bounded_await.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "base/errors.h"
#include "base/pending_reply.h"
#include "base/values.h"
#include "services/calls/system_call_service.h"
#include "services/calls/turn_credential_service.h"
#include "services/connection/socket_service.h"
#include "services/field_names.h"
#include "services/storage/storage_service.h"

#include <QPointer>

#include <stdexcept>

namespace quelto {
namespace {

// These keys, with kCandidate, form the candidate map used in both directions: _onLocalCandidate
// writes it for the peer and _addCandidate reads the peer's.
const QString kSdpMid = QStringLiteral("sdpMid");
const QString kSdpMLineIndex = QStringLiteral("sdpMLineIndex");

// The "ideal" values are preferences, not demands: a camera that cannot deliver 1280x720 at 30
// frames is still accepted with what it has. Without video the constraint is a plain false, so the
// camera is not asked for.
QVariantMap captureConstraints(bool video)
{
    const QVariantMap audio{{QStringLiteral("echoCancellation"), true},
                            {QStringLiteral("noiseSuppression"), true},
                            {QStringLiteral("autoGainControl"), true}};
    QVariant videoConstraint = false;
    if (video)
        videoConstraint = QVariantMap{{QStringLiteral("facingMode"), QStringLiteral("user")},
                                      {QStringLiteral("width"), QVariantMap{{QStringLiteral("ideal"), 1280}}},
                                      {QStringLiteral("height"), QVariantMap{{QStringLiteral("ideal"), 720}}},
                                      {QStringLiteral("frameRate"), QVariantMap{{QStringLiteral("ideal"), 30}}}};
    // Without camera and microphone a call goes on receiving only: the capture gives an empty
    // stream that says why.
    return {{QStringLiteral("audio"), audio}, {QStringLiteral("video"), videoConstraint},
            {QStringLiteral("receiveOnlyWithoutDevices"), true}};
}

// The server list is read anew for each connection, so a call uses what TurnCredentialService
// holds when its connection is created.
QVariantMap iceConfiguration()
{
    QVariantList servers;
    for (const QVariantMap &server : TurnCredentialService::iceServers())
        servers.append(server);
    return {{QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")}, {QStringLiteral("iceServers"), servers}};
}

// Stops the tracks before disposing of the stream that holds them. Each track has its own try
// block, so one that fails to stop does not leave the others capturing. A null stream is accepted.
QCoro::Task<void> disposeStream(webrtc::StreamPtr stream)
{
    if (!stream)
        co_return;
    for (const webrtc::TrackPtr &track : stream->tracks()) {
        try {
            co_await track->stop();
        } catch (const std::exception &) {
            // Each release step ignores its own failure.
        }
    }
    try {
        co_await stream->dispose();
    } catch (const std::exception &) {
    }
}

// Runs a captured-stream wait in the background and hands the result over, so a capture that
// never answers can be abandoned at its bound.
struct CaptureSlot {
    webrtc::StreamPtr stream;
    // Set by _capture once its bound has passed; from then on nobody reads the slot, so
    // captureInto must release a late stream itself.
    bool abandoned = false;
};

// Holds the slot by shared pointer and does not touch the service, so it can finish after _capture
// has already thrown.
QCoro::Task<void> captureInto(webrtc::WebRtcBackend &backend, QVariantMap constraints, std::shared_ptr<CaptureSlot> slot)
{
    auto streamStep = backend.getUserMedia(std::move(constraints));
    webrtc::StreamPtr stream = co_await std::move(streamStep);
    if (slot->abandoned) {
        {
            auto awaited = disposeStream(stream);
            co_await std::move(awaited);
        }
        co_return;
    }
    slot->stream = std::move(stream);
}

}  // namespace

QCoro::Task<webrtc::StreamPtr> CallService::_capture(QVariantMap constraints)
{
    auto slot = std::make_shared<CaptureSlot>();
    // A virtual camera writes the signed-in name on its picture.
    m_deps.webrtc.setUserName(m_deps.socket.currentUserName());
    const BoundedOutcome outcome = co_await awaitWithin(captureInto(m_deps.webrtc, std::move(constraints), slot),
                                                        m_deps.timings.capture);
    // With the default bound of 20 s, a camera that answers after 25 s finds the slot abandoned:
    // the caller got its error at 20 s, and the late stream is stopped and disposed of instead of
    // keeping the device on.
    if (outcome.timedOut) {
        slot->abandoned = true;
        throw QueltoError(ErrorKind::general, "Камера или микрофон не ответили за 20 секунд");
    }
    if (!outcome.finished)
        throw QueltoError(outcome.error);
    co_return slot->stream;
}

// Builds the media of one call in order: renderers, capture, peer connection, handlers, tracks.
// Every await can outlive the call or the service, so both are tested again afterwards, and an
// empty pointer means the call is over and the caller must stop quietly. Failures of the capture
// or of creating the connection leave as exceptions instead.
QCoro::Task<webrtc::PeerConnectionPtr> CallService::_prepareConnection(QString id, bool video)
{
    QPointer<CallService> self(this);
    // The renderers are initialized once for the life of the service. The first call creates the
    // shared reply and completes it when both are ready; a call that comes meanwhile waits on that
    // reply rather than initializing them a second time.
    if (!m_renderersReady) {
        m_renderersReady = std::make_shared<PendingReply>();
        const std::shared_ptr<PendingReply> ready = m_renderersReady;
        co_await m_localRenderer->initialize();
        if (!self)
            co_return {};
        co_await m_remoteRenderer->initialize();
        ready->complete();
    } else {
        const std::shared_ptr<PendingReply> ready = m_renderersReady;
        // The wait has a limit of its own, so its return does not prove readiness and isDone() is
        // asked again.
        while (!ready->isDone())
            co_await ready->wait(std::chrono::hours(1));
    }
    if (!self || !_isCurrent(id))
        co_return {};

    auto streamStep = _capture(captureConstraints(video));
    webrtc::StreamPtr stream = co_await std::move(streamStep);
    if (!self)
        co_return {};
    // The stream is not in m_localStream yet, so _releaseMedia cannot know of it; it has to be
    // released here or the devices would stay in use.
    if (!_isCurrent(id)) {
        {
            auto awaited = disposeStream(stream);
            co_await std::move(awaited);
        }
        co_return {};
    }
    // From here the stream belongs to the call and _releaseMedia disposes of it.
    m_localStream = stream;
    m_localRenderer->setSource(stream);
    if (stream && stream->audioTracks().isEmpty()) {
        // The call goes on without our sound from here (receiving only, without any device); the
        // page says why.
        m_microphoneUnavailable = stream->missingReason(QStringLiteral("audio"));
        // An empty text stands for a call that has its microphone, so a capture that gives no
        // reason still needs some words here.
        if (m_microphoneUnavailable.isEmpty())
            m_microphoneUnavailable = QStringLiteral("Ваш микрофон недоступен");
        m_microphoneEnabled = false;
        QUELTO_LOG(QStringLiteral("Call microphone is unavailable: ") + m_microphoneUnavailable);
    }
    if (video && stream && stream->videoTracks().isEmpty()) {
        // No camera: the call goes on as one with the camera off, and the peer sees the avatar.
        m_cameraEnabled = false;
        QUELTO_LOG(QStringLiteral("Call camera is unavailable: ") + stream->missingReason(QStringLiteral("video")));
    }

    auto connectionStep = m_deps.webrtc.createPeerConnection(iceConfiguration());
    webrtc::PeerConnectionPtr connection = co_await std::move(connectionStep);
    if (!self)
        co_return {};
    // As with the stream above: a connection not yet stored in m_peerConnection has to be closed
    // on the spot.
    if (!_isCurrent(id)) {
        try {
            co_await connection->close();
            co_await connection->dispose();
        } catch (const std::exception &) {
        }
        co_return {};
    }
    // Stored and given its handlers before the first addTrack is awaited: a clean-up that runs in
    // between then finds the connection and closes it, and events raised while tracks are added
    // are not lost.
    m_peerConnection = connection;
    _installHandlers(id, connection);
    for (const webrtc::TrackPtr &track : stream ? stream->tracks() : QList<webrtc::TrackPtr>()) {
        // Nothing is released on this return, because the stream and the connection are members by
        // now and _releaseMedia takes care of them.
        if (!self || !_isCurrent(id))
            co_return {};
        {
            auto awaited = connection->addTrack(track, stream);
            co_await std::move(awaited);
        }
    }
    // Nothing to send: our offer still asks for the peer's sound (and pictures). An answer takes
    // the offer's sections by itself.
    if (self && _isCurrent(id) && !m_isIncoming && (!stream || stream->tracks().isEmpty())) {
        connection->addReceiveOnly(QStringLiteral("audio"));
        if (video)
            connection->addReceiveOnly(QStringLiteral("video"));
    }
    if (!self || !_isCurrent(id))
        co_return {};
    _notify();
    co_return connection;
}

// The switch and the track are tested first, so a switched-off microphone reads as not sent at
// once. With both in place, a negotiated false gives false, while no answer yet gives true.
bool CallService::_sent(const QString &kind, bool enabled) const
{
    if (!enabled || !m_localStream || m_localStream->tracksOfKind(kind).isEmpty())
        return false;
    const std::optional<bool> negotiated = m_peerConnection ? m_peerConnection->sends(kind) : std::nullopt;
    return negotiated.value_or(true);
}

// The handlers hold the call id and a guarded pointer. An event that arrives late for an earlier
// call fails the _isCurrent test instead of changing the present one. The connection itself is not
// captured, since handlers stored in it would then keep it alive.
void CallService::_installHandlers(const QString &id, const webrtc::PeerConnectionPtr &connection)
{
    QPointer<CallService> self(this);
    webrtc::PeerConnectionHandlers handlers;
    handlers.onIceCandidate = [self, id](const webrtc::IceCandidate &candidate) {
        if (self)
            self->_onLocalCandidate(id, candidate);
    };
    // This stream is shown but not kept in m_remoteStream, where _attachRemoteTrack puts the
    // stream it creates itself, so _releaseMedia does not dispose of it.
    handlers.onAddStream = [self, id](const webrtc::StreamPtr &stream) {
        if (!self || !self->_isCurrent(id))
            return;
        self->m_remoteRenderer->showPeerStream(stream);
        self->_notify();
    };
    handlers.onTrack = [self, id](const webrtc::TrackEvent &event) {
        if (self) {
            detach(self->_attachRemoteTrack(id, event));
        }
    };
    handlers.onConnectionState = [self, id](webrtc::PeerConnectionState state) {
        if (!self)
            return;
        // Remembered even when _onConnectionState holds back a connected link because the peer is
        // offline; _peerPresence reads it when the peer returns.
        if (self->_isCurrent(id))
            self->m_connectionState = state;
        self->_onConnectionState(id, state);
    };
    connection->setHandlers(std::move(handlers));
}

// Candidates gathered before _flushLocalCandidates has run are queued, later ones go straight to
// the peer. An empty candidate is WebRTC's end-of-gathering mark and is not sent.
void CallService::_onLocalCandidate(const QString &id, const webrtc::IceCandidate &candidate)
{
    if (!_isCurrent(id) || candidate.candidate.isEmpty())
        return;
    QVariantMap map{{kCandidate, candidate.candidate},
                    {kSdpMid, candidate.sdpMid ? QVariant(*candidate.sdpMid) : QVariant()},
                    {kSdpMLineIndex, candidate.sdpMLineIndex ? QVariant(*candidate.sdpMLineIndex) : QVariant()}};
    if (m_localCandidatesLive) {
        detach(m_deps.socket.sendCallIceCandidate(id, map, m_peer.value_or(QString())));
        return;
    }
    // Beyond 256 waiting entries new candidates are dropped and the earlier ones kept.
    if (m_pendingLocalCandidates.size() < kMaxQueuedCandidates)
        m_pendingLocalCandidates.append(std::move(map));
}

void CallService::_flushLocalCandidates(const QString &id)
{
    if (!_isCurrent(id))
        return;
    // Set before the queue is sent, so a candidate gathered from now on goes out directly instead
    // of landing in a list nobody flushes again.
    m_localCandidatesLive = true;
    // Taking the list out leaves the member empty, so a second flush sends nothing twice.
    const QList<QVariantMap> queued = std::exchange(m_pendingLocalCandidates, {});
    for (const QVariantMap &candidate : queued) {
        detach(m_deps.socket.sendCallIceCandidate(id, candidate, m_peer.value_or(QString())));
    }
}

QCoro::Task<void> CallService::_flushPendingCandidates(QString id, webrtc::PeerConnectionPtr connection)
{
    QPointer<CallService> self(this);
    // The loop awaits between entries, so it works on a list of its own: a frame handled meanwhile
    // can append to the member without disturbing the iteration.
    const QList<QVariantMap> queued = std::exchange(m_pendingRemoteCandidates, {});
    for (const QVariantMap &candidate : queued) {
        if (!self || !_isCurrent(id))
            co_return;
        {
            auto awaited = _addCandidate(connection, candidate);
            co_await std::move(awaited);
        }
    }
}

QCoro::Task<void> CallService::_handleIceCandidate(QVariantMap data)
{
    if (!_isCurrentFrame(data))
        co_return;
    const QVariantMap candidate = asMap(data.value(kCandidate));
    // The outer kCandidate holds a map and the inner one its text. The type is tested too, so only
    // a real string passes.
    if (asText(candidate.value(kCandidate)).isEmpty()
        || candidate.value(kCandidate).typeId() != QMetaType::QString)
        co_return;
    // A peer connection cannot take candidates before its remote description is set. Those that
    // come early wait for _flushPendingCandidates, up to the same limit of 256.
    if (!m_peerConnection || !m_remoteDescriptionSet) {
        if (m_pendingRemoteCandidates.size() < kMaxQueuedCandidates)
            m_pendingRemoteCandidates.append(candidate);
        co_return;
    }
    {
        auto awaited = _addCandidate(m_peerConnection, candidate);
        co_await std::move(awaited);
    }
}

// A candidate that cannot be applied is logged and dropped without ending the call, since another
// one may still carry the link.
QCoro::Task<void> CallService::_addCandidate(webrtc::PeerConnectionPtr connection, QVariantMap candidate)
{
    webrtc::IceCandidate ice;
    ice.candidate = asText(candidate.value(kCandidate));
    // A missing or null value leaves the optional unset, which WebRTC treats differently from an
    // empty sdpMid. An index that does not read as an integer is left unset in the same way.
    if (candidate.value(kSdpMid).isValid() && !candidate.value(kSdpMid).isNull())
        ice.sdpMid = asText(candidate.value(kSdpMid));
    if (const std::optional<qint64> index = asInteger(QVariant(asText(candidate.value(kSdpMLineIndex)))))
        ice.sdpMLineIndex = int(*index);
    try {
        {
            auto awaited = connection->addCandidate(std::move(ice));
            co_await std::move(awaited);
        }
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("Call ICE candidate could not be applied: ") + QString::fromUtf8(error.what()));
    }
}

// Shows a track of the peer. A track that comes with streams uses the first of them; one that
// comes alone joins m_remoteStream, created for the first such track. If sound and pictures both
// arrive alone, both may start creating a stream: the first to finish stores its own, the second
// disposes of its own and joins the stored one.
QCoro::Task<void> CallService::_attachRemoteTrack(QString id, webrtc::TrackEvent event)
{
    QPointer<CallService> self(this);
    if (!_isCurrent(id) || !event.track)
        co_return;
    webrtc::StreamPtr stream = !event.streams.isEmpty() ? event.streams.first() : m_remoteStream;
    if (!stream) {
        try {
            auto streamStep = m_deps.webrtc.createLocalMediaStream(QStringLiteral("velmora_remote_") + id);
            stream = co_await std::move(streamStep);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("Remote media stream could not be created: ") + QString::fromUtf8(error.what()));
            co_return;
        }
        if (!self)
            co_return;
        if (!_isCurrent(id)) {
            {
                auto awaited = _cleanupStep(disposeStream(stream), m_deps.timings.cleanupStep);
                co_await std::move(awaited);
            }
            co_return;
        }
        if (m_remoteStream) {
            // Another track created the call's stream meanwhile: join that one.
            {
                auto awaited = _cleanupStep(disposeStream(stream), m_deps.timings.cleanupStep);
                co_await std::move(awaited);
            }
            stream = m_remoteStream;
        } else {
            m_remoteStream = stream;
        }
    }
    // A track that came with a stream is already part of it, so only a lone one is added, and not
    // twice if its id is there.
    if (event.streams.isEmpty() && !stream->hasTrack(event.track->id())) {
        try {
            {
                auto awaited = stream->addTrack(event.track);
                co_await std::move(awaited);
            }
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("Remote media track could not be attached: ") + QString::fromUtf8(error.what()));
            co_return;
        }
    }
    if (!self || !_isCurrent(id))
        co_return;
    event.track->setEnabled(true);
    m_remoteRenderer->showPeerStream(stream);
    _notify();
}

// A failed or closed link ends the call at once, a disconnected one gets a grace period, and a new
// or connecting one leaves phase and text as they are. Closing our own connection does not lead
// here, because _releaseMedia removes the handlers first.
void CallService::_onConnectionState(const QString &id, webrtc::PeerConnectionState state)
{
    using State = webrtc::PeerConnectionState;
    if (!_isCurrent(id))
        return;
    switch (state) {
    case State::closed:
    case State::failed:
        // The peer is told before the call is finished, because the clean-up resets m_peer.
        if (m_peer)
            m_deps.socket.sendCallEnd(id, *m_peer);
        {
            detach(_finishWithMessage(QStringLiteral("Соединение завершено")));
        }
        return;
    case State::disconnected:
        _reconnecting(id);
        return;
    case State::newState:
    case State::connecting:
        return;
    case State::connected:
        break;
    }
    // The server says the peer is gone: whatever the link still reports, the call is not
    // connected until the peer is back.
    if (m_peerOffline)
        return;
    _connected(id);
}

// Returns the phase to connecting but leaves the call clock running, so the outage counts towards
// the call's length, and _connected recognizes a recovery by it.
void CallService::_reconnecting(const QString &id)
{
    // A grace already running for a peer the server reported gone is not extended by the link
    // noticing it later.
    const bool keepGrace = m_peerOffline && m_disconnectTimer.isActive();
    m_phase = CallPhase::connecting;
    m_statusText = QStringLiteral("Восстановление соединения…");
    m_quality = CallConnectionQuality::reconnecting;
    if (keepGrace) {
        _notify();
        return;
    }
    {
        m_disconnectTimer.stop();
        // Drops the slot of the previous grace; otherwise every outage would add one more and a
        // single time-out would run them all.
        m_disconnectTimer.disconnect();
        connect(&m_disconnectTimer, &QTimer::timeout, this, [this, id] {
            if (!_isCurrent(id))
                return;
            if (m_peer)
                m_deps.socket.sendCallEnd(id, *m_peer);
            detach(_finishWithMessage(kPeerConnectionLostText));
        });
        m_disconnectTimer.start(m_deps.timings.disconnectGrace);
        _notify();
    }
}

void CallService::_peerPresence(const QString &id, bool online)
{
    // Presence counts only once the call has been connected; until then it does not start a grace.
    // A report that repeats the known state is ignored, so it neither restarts the grace nor
    // repeats _connected.
    if (!_isCurrent(id) || !m_clock.connected() || m_peerOffline == !online)
        return;
    m_peerOffline = !online;
    QUELTO_LOG(QStringLiteral("Call peer is %1 by the server's word").arg(online ? QStringLiteral("back online") : QStringLiteral("offline")));
    // If the peer is back but the link is not connected, nothing changes yet: the grace runs on,
    // and the link's own connected state, no longer held back by m_peerOffline, ends it.
    if (!online)
        _reconnecting(id);
    else if (m_connectionState == webrtc::PeerConnectionState::connected)
        _connected(id);
}

// Runs for the first connection and again after every recovery. Stopping both timers matters each
// time, as either one left running could end a call that is up.
void CallService::_connected(const QString &id)
{
    detach(_stopRingback());
    m_timeoutTimer.stop();
    m_disconnectTimer.stop();
    m_phase = CallPhase::active;
    m_statusText = QStringLiteral("Соединено");
    m_quality = CallConnectionQuality::good;
    // Once per call: connect() starts the clock, so a recovery finds it connected and does not
    // announce the call, restart the tick or start the quality monitoring a second time.
    if (!m_clock.connected()) {
        m_clock.connect();
        m_tickTimer.disconnect();
        // A tick changes no state; it only repeats changed() so that readers of the running clock
        // refresh.
        connect(&m_tickTimer, &QTimer::timeout, this, [this, id] {
            if (_isCurrent(id))
                _notify();
        });
        m_tickTimer.start(m_deps.timings.tick);
        if (m_peer)
            m_deps.socket.sendCallConnected(id, *m_peer);
        detach(m_deps.system.connected(id));
        _startQualityMonitoring(id);
    }
    _notify();
}

// Without an audio track nothing changes, so the switch stays off and the reason set by
// _prepareConnection stays valid. Otherwise the tracks are only enabled or disabled, not removed,
// so no new offer is needed.
void CallService::toggleMicrophone()
{
    const QList<webrtc::TrackPtr> tracks = m_localStream ? m_localStream->audioTracks() : QList<webrtc::TrackPtr>();
    if (tracks.isEmpty())
        return;
    m_microphoneEnabled = !m_microphoneEnabled;
    for (const webrtc::TrackPtr &track : tracks)
        track->setEnabled(m_microphoneEnabled);
    _notify();
}

// A voice call captures no video track, so this does nothing there; it cannot turn a voice call
// into a video call.
void CallService::toggleCamera()
{
    const QList<webrtc::TrackPtr> tracks = m_localStream ? m_localStream->videoTracks() : QList<webrtc::TrackPtr>();
    if (tracks.isEmpty())
        return;
    m_cameraEnabled = !m_cameraEnabled;
    for (const webrtc::TrackPtr &track : tracks)
        track->setEnabled(m_cameraEnabled);
    _notify();
}

void CallService::_loadAvatar(const QString &peer)
{
    // Cleared first, so that whenever no picture can be loaded the previous peer's is not shown
    // for this one.
    m_peerAvatar.reset();
    std::optional<QString> stored;
    try {
        stored = m_deps.storedAvatar ? m_deps.storedAvatar(peer)
            : StorageService::isInitialized() ? StorageService::getAvatar(peer)
                                              : std::nullopt;
    } catch (const std::exception &) {
        return;
    }
    if (!stored || stored->isEmpty())
        return;
    QString text = *stored;
    // The stored text may be a data URL: "data:image/png;base64,AAAA" becomes "AAAA", and text
    // without a comma is used whole.
    const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
    if (comma >= 0)
        text = text.mid(comma + 1);
    // One invalid character gives up the whole picture rather than publishing damaged bytes.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && !decoded.decoded.isEmpty())
        m_peerAvatar = decoded.decoded;
}

// m_ringbackCallId marks which call the sound belongs to. _stopRingback clears it, so this
// coroutine can tell after an await that it was stopped meanwhile. A failing player is logged, and
// the call goes on without the sound.
QCoro::Task<void> CallService::_startRingback(QString id)
{
    QPointer<CallService> self(this);
    if (!_isCurrent(id) || m_isIncoming)
        co_return;
    m_ringbackCallId = id;
    try {
        // The player is kept for later calls, so the factory is asked only while there is none.
        if (!m_ringbackPlayer)
            m_ringbackPlayer = m_deps.players ? m_deps.players() : standardSoundPlayerFactory()();
        {
            auto awaited = m_ringbackPlayer->setLooping(true);
            co_await std::move(awaited);
        }
        if (!self || m_ringbackCallId != id || !_isCurrent(id))
            co_return;
        {
            auto awaited = m_ringbackPlayer->setVolume(kRingbackVolume);
            co_await std::move(awaited);
        }
        {
            auto awaited = m_ringbackPlayer->play(kRingback);
            co_await std::move(awaited);
        }
        // A stop that came while volume or playback was still being set up may have reached the
        // player before play() did; stopping again keeps the looped sound from outliving the
        // ringing.
        if (self && (m_ringbackCallId != id || !_isCurrent(id)))
            co_await m_ringbackPlayer->stop();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("Call ringback is unavailable: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<void> CallService::_stopRingback()
{
    // Cleared before the player is stopped, so a _startRingback still suspended sees that its call
    // no longer owns the sound.
    m_ringbackCallId.reset();
    if (!m_ringbackPlayer)
        co_return;
    try {
        co_await m_ringbackPlayer->stop();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("Call ringback could not be stopped: ") + QString::fromUtf8(error.what()));
    }
}

// Moves the connection and streams out of the members before the first await. Even if _cleanup
// gives up waiting at its limit, the rest of the release works on these locals and cannot touch
// the media of a following call.
QCoro::Task<void> CallService::_releaseMedia()
{
    QPointer<CallService> self(this);
    const webrtc::PeerConnectionPtr connection = std::exchange(m_peerConnection, nullptr);
    const webrtc::StreamPtr local = std::exchange(m_localStream, nullptr);
    const webrtc::StreamPtr remote = std::exchange(m_remoteStream, nullptr);
    // Removed before close(), whose closed state would otherwise be taken for a link that ended by
    // itself.
    if (connection)
        connection->removeHandlers();
    // The renderers let go of the streams before these are disposed of. A call can end before
    // _prepareConnection has initialized them, hence the test.
    if (m_localRenderer->isInitialized())
        m_localRenderer->setSource(nullptr);
    if (m_remoteRenderer->isInitialized())
        m_remoteRenderer->setSource(nullptr);
    {
        auto awaited = disposeStream(local);
        co_await std::move(awaited);
    }
    if (connection) {
        try {
            co_await connection->close();
        } catch (const std::exception &) {
        }
        // Kept apart from close(), so the connection is disposed of even when closing it fails.
        try {
            co_await connection->dispose();
        } catch (const std::exception &) {
        }
    }
    // The steps above use only locals and finish even if the service is gone; this one needs
    // _cleanupStep and the timings, hence the test of the guard.
    if (remote && self)
        {
            auto awaited = _cleanupStep(disposeStream(remote), m_deps.timings.cleanupStep);
            co_await std::move(awaited);
        }
}

}  // namespace quelto
