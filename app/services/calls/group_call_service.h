#pragma once

#include "base/async_lock.h"
#include "platform/webrtc/webrtc_backend.h"
#include "services/calls/group_call_route.h"
#include "services/calls/group_call_state.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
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
class FrameEnvelope;
class IncomingCallAlertService;
class PendingReply;
class SocketService;

// Every interval and bound of the group call engine; tests shrink them.
struct GroupCallTimings {
    std::chrono::milliseconds mediaDeadline{20'000};
    std::chrono::milliseconds serverAnswer{15'000};
    std::chrono::milliseconds capture{12'000};
    std::chrono::milliseconds invitation{45'000};
    std::chrono::milliseconds joinRequest{45'000};
    std::chrono::milliseconds heartbeat{10'000};
    std::chrono::milliseconds tick{1'000};
    std::chrono::milliseconds controls{5'000};
    std::chrono::milliseconds speakingPoll{350};
    std::chrono::milliseconds speakingHold{700};
    std::chrono::milliseconds peerConnect{35'000};
    std::chrono::milliseconds peerRestart{4'000};
    // One renderer, track or stream operation, the ringtone stop and the ringtone start.
    std::chrono::milliseconds cleanupStep{2'000};
    // One peer's release, and the whole release of the local stream.
    std::chrono::milliseconds peerRelease{3'000};
};

// The engine's record of one connection to one remote member.
struct GroupPeer {
    GroupCallMember member;
    webrtc::PeerConnectionPtr connection;
    QList<QVariantMap> pendingLocalCandidates;
    QList<QVariantMap> pendingRemoteCandidates;
    bool localDescriptionSent = false;
    bool remoteDescriptionSet = false;
    bool ready = false;
    QString status;
    std::unique_ptr<QTimer> timer;
};
using GroupPeerPtr = std::shared_ptr<GroupPeer>;

// The engine of the user's one group call: session control, the server's frames in order, the
// peer mesh of the stage and its viewers, and speaking detection. Every change of what it
// publishes emits changed().
class GroupCallService : public GroupCallRoute {
    Q_OBJECT
public:
    struct Dependencies {
        webrtc::WebRtcBackend &webrtc;
        IncomingCallAlertService &ringtone;
        GroupCallTimings timings{};
        // The seven replaceable operations; an unset one takes its default from `socket`,
        // `visibility` and `webrtc`.
        std::function<bool(const QString &type, const QVariantMap &data)> send{};
        std::function<QString()> currentUser{};
        std::function<bool()> isOnline{};
        std::function<bool()> isPrivateCallActive{};
        std::function<bool()> isAppVisible{};
        std::function<QCoro::Task<webrtc::StreamPtr>(bool video)> getUserMedia{};
        std::function<QCoro::Task<webrtc::PeerConnectionPtr>()> createPeerConnection{};
        // Where initialize() registers; without them frames come through handlePacket only.
        SocketService *socket = nullptr;
        AppVisibility *visibility = nullptr;
    };

    static constexpr int kMaxPendingCandidates = 256;
    static constexpr int kMaxPendingSignals = 256;
    static constexpr int kMaxEndedCallIds = 100;
    // Restarts of one link that come at the plain restart delay; later ones back off (the link
    // is never given up while its member is in the call).
    static constexpr int kMaxRestarts = 2;
    static constexpr double kSpeakingLevel = 0.015;
    static inline const QString kDefaultName = QStringLiteral("Групповой звонок");
    static inline const QString kRemoteStreamPrefix = QStringLiteral("velmora_group_remote_");

    explicit GroupCallService(Dependencies dependencies, QObject *parent = nullptr);
    ~GroupCallService() override;

    static GroupCallService &instance();

    // The constraints of a capture, with the camera or without.
    static QVariantMap mediaConstraints(bool video);

    void initialize();
    QCoro::Task<void> handlePacket(FrameEnvelope frame);

    QCoro::Task<void> begin(QString groupId, QString name, bool video, std::optional<QString> existingCallId = std::nullopt);
    QCoro::Task<void> watch(QString groupId, QString name, QString callId);
    void requestJoin(const QString &groupId, const QString &name, const QString &callId, bool video);
    QCoro::Task<void> accept(bool video);
    QCoro::Task<void> acceptStageInvite(bool video);
    QCoro::Task<void> returnToStage();
    void declineStageInvite();
    void takeHostRole();
    void respondToJoinRequest(const QString &user, bool accepted);
    void moderate(const QString &user, const QString &action);
    void feature(const QString &user);
    void pinMessage(const QVariantMap &message);
    void inviteViewer(const QString &user);
    void requestState(const QString &groupId);
    void setMicrophoneEnabled(bool on);
    void toggleMicrophone() { setMicrophoneEnabled(!m_microphoneEnabled); }
    void toggleVideo();
    void setLayout(GroupCallLayout layout);
    void revealControls();
    QCoro::Task<void> leave(bool endForAll, std::optional<QString> message = std::nullopt);

    // GroupCallRoute
    bool isIdle() const override { return m_phase == GroupCallPhase::idle; }
    std::optional<QString> notice() const override { return m_notice; }
    int noticeCount() const override { return m_noticeCount; }
    QCoro::Task<void> leave() override;

    // Getters.
    QString user() const { return m_deps.currentUser(); }
    bool isHost() const;
    bool isOwner() const;
    bool isModerator() const;
    bool isViewer() const;
    bool canManageBroadcast() const { return isHost() || isModerator(); }
    bool canModerate(const GroupCallMember &member) const;
    bool isJoinPending(const QString &groupId) const { return m_pendingJoinGroupId == groupId; }
    qint64 elapsedMs() const { return m_stopwatchRunning ? m_stopwatch.elapsed() : 0; }

    // Published state.
    GroupCallPhase phase() const { return m_phase; }
    const std::optional<QString> &groupId() const { return m_groupId; }
    const std::optional<GroupCallState> &currentCall() const { return m_currentCall; }
    const QString &callName() const { return m_callName; }
    const QMap<QString, GroupCallState> &calls() const { return m_calls; }
    bool microphoneEnabled() const { return m_microphoneEnabled; }
    bool videoEnabled() const { return m_videoEnabled; }
    const std::optional<QString> &activeSpeaker() const { return m_activeSpeaker; }
    GroupCallLayout layout() const { return m_layout; }
    const std::optional<QString> &spotlightUser() const { return m_spotlightUser; }
    bool controlsVisible() const { return m_controlsVisible; }
    webrtc::VideoRenderer *localRenderer() const { return m_localRenderer.get(); }
    const QMap<QString, std::shared_ptr<webrtc::VideoRenderer>> &remoteRenderers() const { return m_remoteRenderers; }
    bool stopwatchRunning() const { return m_stopwatchRunning; }
    // How often the call's time began again from zero.
    int stopwatchStarts() const { return m_stopwatchStarts; }

    // For tests: what the engine holds.
    const std::optional<QString> &sessionId() const { return m_sessionId; }
    const std::optional<QString> &requestId() const { return m_requestId; }
    int generation() const { return m_generation; }
    bool serverReady() const { return m_serverReady; }
    const QHash<QString, GroupPeerPtr> &peers() const { return m_peers; }
    const QHash<QString, QList<QVariantMap>> &pendingSignals() const { return m_pendingSignals; }
    const QHash<QString, int> &restartCounts() const { return m_restartCounts; }
    const QHash<QString, webrtc::StreamPtr> &remoteStreams() const { return m_remoteStreams; }
    const webrtc::StreamPtr &localStream() const { return m_localStream; }
    const QStringList &endedCallIds() const { return m_endedCallIds; }
    bool hasReconnectIntent() const { return m_reconnectGroupId && m_reconnectCallId; }
    bool phaseTimerRunning() const { return m_phaseTimer.isActive(); }
    bool heartbeatRunning() const { return m_heartbeatTimer.isActive(); }
    bool speakingRunning() const { return m_speakingTimer.isActive(); }

private:
    QVariantMap _lease(QVariantMap extra = {}) const;
    void _send(const QString &type, const QVariantMap &data) { m_deps.send(type, data); }
    void _notify() { Q_EMIT changed(); }
    void _notifyError(const QString &text);
    QString _newRequestId() const;
    std::optional<GroupCallMember> _ownMember() const;
    std::optional<GroupCallState> _knownCall(const QString &groupId) const;
    void _arm(QTimer &timer, std::chrono::milliseconds after, std::function<void()> fire);
    void _clearPendingJoin();
    void _armControlsTimer();
    void _handleVisibilityChange();
    QCoro::Task<void> _stageMove(bool video);
    QCoro::Task<void> _leaveViewerForStage();
    QCoro::Task<void> _leave(std::optional<QString> message, bool endForAll);
    QCoro::Task<webrtc::StreamPtr> _captureWithin(bool video);
    QCoro::Task<void> _bounded(QCoro::Task<void> step, std::chrono::milliseconds limit, QString what);
    // The call's connections (and the local stream), taken out of the engine's tables at once
    // and then released step by step.
    struct TakenMedia {
        QList<GroupPeerPtr> peers;
        webrtc::StreamPtr stream;
        bool local = false;
    };
    TakenMedia _takeMedia(bool withLocalStream);
    QCoro::Task<void> _releaseTaken(TakenMedia taken, bool stopRingtone);
    // Takes and releases the call's connections (with the local stream and the ringtone when
    // `withLocalStream`), then forgets the session and join request, and the call itself when
    // `forgetCall` — unless the service was destroyed meanwhile, which the caller checks too.
    QCoro::Task<void> _releaseCallMedia(bool withLocalStream, bool forgetCall);
    // Forgets the call, its group, session and join request.
    void _forgetCall();
    QCoro::Task<void> _releasePeers(QList<GroupPeerPtr> peers);
    QCoro::Task<void> _releaseRemoteRenderers();
    QCoro::Task<void> _releaseLocalMedia(webrtc::StreamPtr stream);
    static QCoro::Task<void> _releaseStream(webrtc::StreamPtr stream, std::chrono::milliseconds step);
    static QCoro::Task<void> _disposeRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer);
    void _stopCallTimers();

    void _onMessage(const FrameEnvelope &frame);
    QCoro::Task<void> _handle(FrameEnvelope frame);
    void _handleSync(const QVariantMap &data);
    void _handleJoinResponse(const QVariantMap &data);
    QCoro::Task<void> _handleState(QVariantMap data);
    QCoro::Task<void> _handleInvite(QVariantMap data);
    // Rings for `call` (phase invited) and ends the invitation silently after `within`.
    QCoro::Task<void> _ring(GroupCallState call, std::chrono::milliseconds within);
    QCoro::Task<void> _handleJoined(QVariantMap data);
    QCoro::Task<void> _handleSignal(QVariantMap data);
    void _handleModeration(const QVariantMap &data);
    void _saveReconnectIntent();
    void _clearReconnectIntent();
    QCoro::Task<void> _suspendForReconnect();
    QCoro::Task<void> _resume();
    void _cancelReconnect(const QString &text);

    QCoro::Task<void> _applyState(GroupCallState state);
    QCoro::Task<void> _drainPendingSignals(QString user, GroupPeerPtr peer, int generation);
    bool _offersTo(const GroupCallMember &member) const;
    QCoro::Task<void> _handlePeerSignal(GroupPeerPtr peer, QVariantMap data);
    QCoro::Task<void> _addIce(GroupPeerPtr peer, QVariantMap candidate);
    void _sendDescription(const GroupPeerPtr &peer, const webrtc::SessionDescription &description);
    void _signal(const GroupPeerPtr &peer, const QVariantMap &signal);
    void _installPeerHandlers(const GroupPeerPtr &peer, int generation);
    bool _holds(const GroupPeerPtr &peer, int generation) const;
    void _onPeerState(const GroupPeerPtr &peer, webrtc::PeerConnectionState state);
    void _schedulePeerReconnect(const GroupPeerPtr &peer, bool immediate = false);
    QCoro::Task<void> _restartPeer(GroupPeerPtr peer);
    // Replaces a link whose offerer started over: the record goes and a fresh one takes `offer`.
    QCoro::Task<void> _replacePeer(GroupPeerPtr peer, QVariantMap offer);
    QCoro::Task<void> _releasePeer(GroupPeerPtr peer);
    QCoro::Task<void> _onRemoteTrack(GroupPeerPtr peer, int generation, webrtc::TrackEvent event);
    QCoro::Task<void> _attachRemoteVideo(QString user, webrtc::StreamPtr stream);

    void _startSpeakingMonitor(int generation);
    void _stopSpeakingMonitor();
    QCoro::Task<void> _pollSpeaking(int generation);
    // A camera that stopped for good (its capture failed again and again) counts as turned off:
    // the others are told, so they show the avatar instead of its last picture, and the member
    // reads that the camera is unavailable.
    void _checkOwnCamera();

    Dependencies m_deps;

    GroupCallPhase m_phase = GroupCallPhase::idle;
    std::optional<QString> m_groupId;
    std::optional<GroupCallState> m_currentCall;
    QString m_callName = kDefaultName;
    QMap<QString, GroupCallState> m_calls;
    bool m_microphoneEnabled = true;
    bool m_videoEnabled = true;
    std::optional<QString> m_activeSpeaker;
    GroupCallLayout m_layout = GroupCallLayout::stage;
    std::optional<QString> m_spotlightUser;
    bool m_controlsVisible = true;
    std::optional<QString> m_notice;
    int m_noticeCount = 0;
    std::unique_ptr<webrtc::VideoRenderer> m_localRenderer;
    QMap<QString, std::shared_ptr<webrtc::VideoRenderer>> m_remoteRenderers;
    QElapsedTimer m_stopwatch;
    QString m_stopwatchCallId;  // the call the stopwatch counts
    bool m_stopwatchRunning = false;
    int m_stopwatchStarts = 0;

    std::optional<QString> m_sessionId;
    std::optional<QString> m_requestId;
    int m_generation = 0;
    bool m_serverReady = false;
    bool m_initialized = false;
    webrtc::StreamPtr m_localStream;
    QHash<QString, GroupPeerPtr> m_peers;
    QHash<QString, int> m_restartCounts;
    QHash<QString, QList<QVariantMap>> m_pendingSignals;
    QHash<QString, webrtc::StreamPtr> m_remoteStreams;
    QStringList m_endedCallIds;
    QSet<QString> m_ignoredLeftSessions;
    AsyncLock m_packetLock;
    std::shared_ptr<PendingReply> m_leaveInProgress;

    std::optional<QString> m_pendingJoinGroupId;
    std::optional<QString> m_pendingJoinCallId;
    std::optional<QString> m_pendingJoinName;
    bool m_pendingJoinVideo = true;
    bool m_stageMovePending = false;
    std::optional<QString> m_stageMoveGroupId;

    std::optional<QString> m_reconnectGroupId;
    std::optional<QString> m_reconnectCallId;
    std::optional<QString> m_reconnectName;
    bool m_reconnectVideo = true;
    bool m_reconnectAsViewer = false;
    bool m_reconnectAsOwner = false;
    bool m_reconnectAsModerator = false;
    // The drop came while an invitation rang: it rings again until `m_reconnectRingUntil`.
    bool m_reconnectInvited = false;
    qint64 m_reconnectRingUntil = 0;  // steady milliseconds
    bool m_reconnectStarted = false;
    qint64 m_ringUntil = 0;  // when the ringing invitation ends unanswered, steady milliseconds

    bool m_speakingPollBusy = false;
    std::optional<qint64> m_lastSpokeAt;  // steady milliseconds
    QElapsedTimer m_steady;

    QTimer m_phaseTimer;
    QTimer m_joinRequestTimer;
    QTimer m_heartbeatTimer;
    QTimer m_tickTimer;
    QTimer m_controlsTimer;
    QTimer m_speakingTimer;
};

}  // namespace quelto
