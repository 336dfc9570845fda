#pragma once

#include "platform/sound/sound_player.h"
#include "platform/webrtc/webrtc_backend.h"
#include "services/calls/call_types.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quelto {

class AppVisibility;
class Clock;
class FrameEnvelope;
class IncomingCallAlertService;
class NotificationService;
class PendingReply;
class SocketService;
class SystemCallService;

// Every interval and limit of the one-to-one engine; tests shrink them.
struct CallTimings {
    std::chrono::milliseconds ring{75'000};
    std::chrono::milliseconds connect{45'000};
    // From the link reading disconnected (a few seconds after it last brought anything) to the
    // call's end: together about the 30 s a standard peer keeps a silent link before it gives up
    // on it, so an outage it rides out does not end the call here.
    std::chrono::milliseconds disconnectGrace{26'000};
    std::chrono::milliseconds tick{1'000};
    std::chrono::milliseconds quality{3'000};
    std::chrono::milliseconds capture{20'000};
    std::chrono::milliseconds cleanupStep{2'000};
    std::chrono::milliseconds releaseMedia{4'000};
};

// The one engine of one-to-one voice and video calls: at most one call at a time, moved through
// CallPhase, its signalling exchanged through the connection service, its media through the
// WebRTC backend. Every change of what it publishes emits changed().
class CallService : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        SocketService &socket;
        webrtc::WebRtcBackend &webrtc;
        AppVisibility &visibility;
        NotificationService &notifications;
        IncomingCallAlertService &ringtone;
        SystemCallService &system;
        // Wall time ("expiresAt" of offers).
        const Clock &clock;
        CallTimings timings{};
        // The ringback player; unset: the standard players.
        SoundPlayerFactory players{};
        // The stored Base64 avatar of a user; unset: the local store.
        std::function<std::optional<QString>(const QString &)> storedAvatar{};
        // Monotonic microseconds of the call clock; unset: the steady clock.
        CallClock::MonotonicSource monotonic{};
    };

    static inline const QString kRingback = QStringLiteral("sounds/velmora_kavrisa_call.wav");
    static constexpr double kRingbackVolume = 0.24;
    static constexpr int kMaxQueuedCandidates = 256;
    static constexpr int kFinishedIdsKept = 32;

    explicit CallService(Dependencies dependencies, QObject *parent = nullptr);
    ~CallService() override;

    static CallService &instance();

    void initialize();

    QCoro::Task<void> startCall(QString peer, bool video);
    QCoro::Task<void> acceptIncoming();
    QCoro::Task<void> declineIncoming();
    QCoro::Task<void> hangUp();
    void toggleMicrophone();
    void toggleCamera();
    QCoro::Task<void> switchCamera() { co_return; }

    bool shouldShowCallScreen() const { return m_phase != CallPhase::idle && m_phase != CallPhase::ended; }

    // Published state.
    webrtc::VideoRenderer &localRenderer() const { return *m_localRenderer; }
    webrtc::VideoRenderer &remoteRenderer() const { return *m_remoteRenderer; }
    const CallClock &clock() const { return m_clock; }
    const std::optional<QByteArray> &peerAvatar() const { return m_peerAvatar; }
    CallPhase phase() const { return m_phase; }
    const std::optional<QString> &callId() const { return m_callId; }
    const std::optional<QString> &peer() const { return m_peer; }
    bool isVideo() const { return m_isVideo; }
    bool isProtected() const { return m_isProtected; }
    bool isIncoming() const { return m_isIncoming; }
    bool microphoneEnabled() const { return m_microphoneEnabled; }
    // Why this call has no microphone (the capture's own words); empty while it has one.
    const QString &microphoneUnavailable() const { return m_microphoneUnavailable; }
    bool cameraEnabled() const { return m_cameraEnabled; }
    // What really reaches the peer: the switch is on, there is a track of that kind, and the
    // exchanged descriptions let it go (before they are known, the switch and the track decide).
    bool microphoneSent() const { return _sent(QStringLiteral("audio"), m_microphoneEnabled); }
    bool cameraSent() const { return _sent(QStringLiteral("video"), m_cameraEnabled); }
    const std::optional<CallResult> &lastResult() const { return m_lastResult; }
    const std::optional<CallOutcome> &outcome() const { return m_outcome; }
    const QString &statusText() const { return m_statusText; }
    CallConnectionQuality quality() const { return m_quality; }

    // Hooks that start-up points at the group call engine.
    std::function<bool()> isOtherCallActive = [] { return false; };
    std::function<QCoro::Task<void>()> endOtherCall{};

    // For tests: the duration last armed for the ring or connect time-out, whether it runs, and
    // the ids kept as finished.
    std::chrono::milliseconds armedTimeout() const { return m_armedTimeout; }
    bool timeoutRunning() const { return m_timeoutTimer.isActive(); }
    const QStringList &finishedCallIds() const { return m_finishedCallIds; }
    int pendingRemoteCandidates() const { return int(m_pendingRemoteCandidates.size()); }
    int pendingLocalCandidates() const { return int(m_pendingLocalCandidates.size()); }
    const webrtc::PeerConnectionPtr &peerConnection() const { return m_peerConnection; }
    const webrtc::StreamPtr &localStream() const { return m_localStream; }
    const webrtc::StreamPtr &ownRemoteStream() const { return m_remoteStream; }

    // The readable final text of a failure while starting or answering.
    static QString readableError(const QString &error, bool video);
    // A version-4 UUID from the secure random generator.
    static QString newCallId();

Q_SIGNALS:
    void changed();

private:
    void _handleFrame(const FrameEnvelope &frame);
    bool _isCurrent(const QString &id) const;
    bool _isCurrentFrame(const QVariantMap &data) const;
    bool _signedIn() const;
    void _handleOffer(const QVariantMap &data);
    QCoro::Task<void> _handleAnswer(QVariantMap data);
    void _handleRemoteEnd(const QVariantMap &data, const QString &text);
    void _onForegroundChanged(bool foreground);
    void _armTimeout(const QString &id, std::chrono::milliseconds duration, const QString &text);
    void _onTimeout(const QString &id, const QString &text);
    QCoro::Task<void> _alertIncoming(QString id);
    void _setPhase(CallPhase phase) { m_phase = phase; }
    void _notify() { Q_EMIT changed(); }

    QCoro::Task<webrtc::PeerConnectionPtr> _prepareConnection(QString id, bool video);
    QCoro::Task<webrtc::StreamPtr> _capture(QVariantMap constraints);
    void _installHandlers(const QString &id, const webrtc::PeerConnectionPtr &connection);
    void _onLocalCandidate(const QString &id, const webrtc::IceCandidate &candidate);
    void _flushLocalCandidates(const QString &id);
    QCoro::Task<void> _flushPendingCandidates(QString id, webrtc::PeerConnectionPtr connection);
    QCoro::Task<void> _handleIceCandidate(QVariantMap data);
    QCoro::Task<void> _addCandidate(webrtc::PeerConnectionPtr connection, QVariantMap candidate);
    QCoro::Task<void> _attachRemoteTrack(QString id, webrtc::TrackEvent event);
    void _onConnectionState(const QString &id, webrtc::PeerConnectionState state);
    void _loadAvatar(const QString &peer);
    QCoro::Task<void> _startRingback(QString id);
    QCoro::Task<void> _stopRingback();
    QCoro::Task<void> _releaseMedia();

    void _startQualityMonitoring(const QString &id);
    QCoro::Task<void> _sampleQuality(QString id);

    QCoro::Task<void> _finishWithMessage(QString text, CallOutcome result = CallOutcome::failed);
    void _recordFinished(CallOutcome outcome, const QString &text);
    QCoro::Task<void> _cleanup();
    QCoro::Task<void> _cleanupStep(QCoro::Task<void> step, std::chrono::milliseconds limit);
    void _resetState(const QString &text);

    Dependencies m_deps;
    std::unique_ptr<webrtc::VideoRenderer> m_localRenderer;
    std::unique_ptr<webrtc::VideoRenderer> m_remoteRenderer;
    bool _sent(const QString &kind, bool enabled) const;
    // The reactions to the link's states: re-establishing (the 15 s grace) and connected.
    void _reconnecting(const QString &id);
    void _connected(const QString &id);
    // The server's presence of the peer during a connected call: gone counts as a lost link
    // at once; back, with the link connected, as connected again.
    void _peerPresence(const QString &id, bool online);
    std::optional<webrtc::PeerConnectionState> m_connectionState;
    bool m_peerOffline = false;
    webrtc::PeerConnectionPtr m_peerConnection;
    webrtc::StreamPtr m_localStream;
    webrtc::StreamPtr m_remoteStream;
    std::optional<QVariantMap> m_pendingOffer;
    QList<QVariantMap> m_pendingRemoteCandidates;
    QList<QVariantMap> m_pendingLocalCandidates;
    std::shared_ptr<PendingReply> m_renderersReady;
    QTimer m_timeoutTimer;
    QTimer m_disconnectTimer;
    QTimer m_tickTimer;
    QTimer m_qualityTimer;
    std::chrono::milliseconds m_armedTimeout{0};
    std::unique_ptr<SoundPlayer> m_ringbackPlayer;
    std::optional<QString> m_ringbackCallId;
    QHash<QString, std::pair<qint64, qint64>> m_inboundSamples;  // report id -> (lost, received)
    CallClock m_clock;
    std::optional<QByteArray> m_peerAvatar;
    QStringList m_finishedCallIds;
    bool m_initialized = false;
    bool m_remoteDescriptionSet = false;
    bool m_localCandidatesLive = false;
    bool m_applyingAnswer = false;
    bool m_cleaningUp = false;
    CallPhase m_phase = CallPhase::idle;
    std::optional<QString> m_callId;
    std::optional<QString> m_peer;
    bool m_isVideo = false;
    bool m_isProtected = false;
    bool m_isIncoming = false;
    bool m_microphoneEnabled = true;
    QString m_microphoneUnavailable;
    bool m_cameraEnabled = true;
    bool m_accepted = false;
    std::optional<CallResult> m_lastResult;
    std::optional<CallOutcome> m_outcome;
    QString m_statusText;
    CallConnectionQuality m_quality = CallConnectionQuality::unknown;
};

}  // namespace quelto
