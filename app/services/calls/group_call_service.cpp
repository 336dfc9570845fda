// Session control of the group call engine: its operations with their preconditions, the timers
// of an attempt, notices, and the clean-ups, every step of which is bounded.
#include "services/calls/group_call_service.h"

#include "base/bounded_await.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "base/errors.h"
#include "base/pending_reply.h"
#include "services/calls/call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/turn_credential_service.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_service.h"
#include "services/notify/app_visibility.h"

#include <QDateTime>
#include <QPointer>

#include <openssl/rand.h>

namespace quelto {
namespace {

const QString kGroupId = QStringLiteral("groupId");
const QString kCallId = QStringLiteral("callId");
const QString kSessionId = QStringLiteral("sessionId");
const QString kRequestId = QStringLiteral("requestId");
const QString kVideoEnabled = QStringLiteral("videoEnabled");
const QString kTarget = QStringLiteral("target");

const QString kFinishFirst = QStringLiteral("Сначала завершите текущий звонок");

// An absent value becomes a null variant, not an empty text; begin() uses it when a call is
// started without an existing id.
QVariant orNull(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant::fromValue(nullptr);
}

}  // namespace

// Fills in the dependencies the caller left empty, so a given function is kept as it is. The
// defaults hold plain pointers to the socket, the visibility service and the backend, which
// therefore have to outlive the engine.
GroupCallService::GroupCallService(Dependencies dependencies, QObject *parent)
    : GroupCallRoute(parent), m_deps(std::move(dependencies))
{
    SocketService *socket = m_deps.socket;
    AppVisibility *visibility = m_deps.visibility;
    webrtc::WebRtcBackend *backend = &m_deps.webrtc;
    // Without a socket the default reports false, as for a message that was not sent.
    if (!m_deps.send)
        m_deps.send = [socket](const QString &type, const QVariantMap &data) { return socket && socket->sendGroupCall(type, data); };
    if (!m_deps.currentUser)
        m_deps.currentUser = [socket] { return socket ? socket->currentUserName() : QString(); };
    if (!m_deps.isOnline)
        m_deps.isOnline = [socket] { return socket && socket->isConnected() && socket->isAuthenticated(); };
    if (!m_deps.isPrivateCallActive)
        m_deps.isPrivateCallActive = [] { return false; };
    // Without a visibility service the app counts as visible.
    if (!m_deps.isAppVisible)
        m_deps.isAppVisible = [visibility] { return !visibility || visibility->isForeground(); };
    // Copies currentUser, so that default has to be filled in before this one.
    if (!m_deps.getUserMedia)
        m_deps.getUserMedia = [backend, user = m_deps.currentUser](bool video) {
            // A virtual camera writes the signed-in name on its picture.
            if (user)
                backend->setUserName(user());
            return backend->getUserMedia(mediaConstraints(video));
        };
    if (!m_deps.createPeerConnection) {
        m_deps.createPeerConnection = [backend] {
            QVariantList servers;
            for (const QVariantMap &server : TurnCredentialService::iceServers())
                servers.append(server);
            return backend->createPeerConnection(
                {{QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")}, {QStringLiteral("iceServers"), servers}});
        };
    }
    // These three fire once per arming: the deadline of an attempt, the wait for a join answer,
    // and the hiding of the controls.
    for (QTimer *timer : {&m_phaseTimer, &m_joinRequestTimer, &m_controlsTimer})
        timer->setSingleShot(true);
    m_steady.start();
}

// The handler is registered in initialize(), so an engine that was not initialized has none to
// remove.
GroupCallService::~GroupCallService()
{
    if (m_deps.socket && m_initialized)
        m_deps.socket->removeMessageHandler(this, &GroupCallService::_onMessage);
}

// Built on first use and not deleted here, so the destructor does not run for this instance at
// exit. A private call blocks group calls in each phase except idle, including the ended phase
// that still shows its result.
GroupCallService &GroupCallService::instance()
{
    static auto *service = new GroupCallService(Dependencies{
        .webrtc = webrtc::WebRtcBackend::standard(),
        .ringtone = IncomingCallAlertService::instance(),
        .isPrivateCallActive = [] { return CallService::instance().phase() != CallPhase::idle; },
        .socket = &SocketService::instance(),
        .visibility = &AppVisibility::instance(),
    });
    return *service;
}

// The ideal values are wishes the camera may miss, while the maximum of 24 frames is a limit.
// Without video the key is still present, as false.
QVariantMap GroupCallService::mediaConstraints(bool video)
{
    const QVariantMap audio{{QStringLiteral("echoCancellation"), true},
                            {QStringLiteral("noiseSuppression"), true},
                            {QStringLiteral("autoGainControl"), true}};
    if (!video)
        return {{QStringLiteral("audio"), audio}, {QStringLiteral("video"), false}};
    const QVariantMap camera{{QStringLiteral("facingMode"), QStringLiteral("user")},
                             {QStringLiteral("width"), QVariantMap{{QStringLiteral("ideal"), 640}}},
                             {QStringLiteral("height"), QVariantMap{{QStringLiteral("ideal"), 480}}},
                             {QStringLiteral("frameRate"), QVariantMap{{QStringLiteral("ideal"), 20}, {QStringLiteral("max"), 24}}}};
    return {{QStringLiteral("audio"), audio}, {QStringLiteral("video"), camera}};
}

// Calling it again does nothing, which keeps the message handler and the visibility connection
// from being added twice. The sync request goes out at this point only if the connection is
// already up.
void GroupCallService::initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    if (m_deps.socket)
        m_deps.socket->addMessageHandler(this, &GroupCallService::_onMessage);
    if (m_deps.visibility)
        connect(m_deps.visibility, &AppVisibility::foregroundChanged, this, &GroupCallService::_handleVisibilityChange);
    if (m_deps.isOnline())
        _send(QStringLiteral("group_call_sync"), {});
}

// --- Getters ------------------------------------------------------------------------------------

std::optional<GroupCallMember> GroupCallService::_ownMember() const
{
    // None without a call, and also when the member list lacks the own name; the user is then
    // neither moderator nor viewer.
    return m_currentCall ? m_currentCall->member(user()) : std::nullopt;
}

bool GroupCallService::isHost() const { return m_currentCall && m_currentCall->startedBy() == user(); }
bool GroupCallService::isOwner() const { return m_currentCall && m_currentCall->owner() == user(); }

bool GroupCallService::isModerator() const
{
    const auto own = _ownMember();
    return own && own->isModerator();
}

bool GroupCallService::isViewer() const
{
    const auto own = _ownMember();
    return own && own->isViewer();
}

// The order of the checks sets the ranks. Oneself and the host are out of reach for everybody, the
// host may act on all others, and a moderator on those who are not moderators. So one moderator
// cannot remove another, but the host can.
bool GroupCallService::canModerate(const GroupCallMember &member) const
{
    if (member.user == user() || member.isHost())
        return false;
    if (isHost())
        return true;
    if (isModerator())
        return !member.isModerator();
    return false;
}

// --- Helpers ------------------------------------------------------------------------------------

std::optional<GroupCallState> GroupCallService::_knownCall(const QString &groupId) const
{
    const auto it = m_calls.constFind(groupId);
    return it == m_calls.cend() ? std::nullopt : std::optional<GroupCallState>(*it);
}

// Builds the group, call and session ids that go with a message of a joined call, then lays the
// extra fields over them; an extra field with the same key wins. Callers need it before
// _forgetCall() clears those ids.
QVariantMap GroupCallService::_lease(QVariantMap extra) const
{
    QVariantMap lease = groupCallLease(m_groupId, m_currentCall ? std::optional<QString>(m_currentCall->id()) : std::nullopt, m_sessionId);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        lease.insert(it.key(), it.value());
    return lease;
}

// The counter grows even when the text is the same as before, which lets a listener tell a
// repeated notice from one it has already shown.
void GroupCallService::_notifyError(const QString &text)
{
    m_notice = text;
    ++m_noticeCount;
    _notify();
}

// Joins the wall clock to a random number, so two requests within one millisecond still differ in
// all likelihood. The clock has millisecond steps: 1700000000123 becomes "1700000000123000-" and
// the random part. If no random bytes are available it throws instead of returning a guessable id.
QString GroupCallService::_newRequestId() const
{
    quint32 random = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&random), sizeof random) != 1)
        throw QueltoError(ErrorKind::crypto, "secure random generator unavailable");
    const qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    return QString::number(micros) + QLatin1Char('-') + QString::number(random);
}

// Gives a shared timer a new purpose. Without the disconnect the callbacks of earlier armings
// would stay attached and run together with the new one on the next timeout.
void GroupCallService::_arm(QTimer &timer, std::chrono::milliseconds after, std::function<void()> fire)
{
    timer.stop();
    disconnect(&timer, &QTimer::timeout, this, nullptr);
    connect(&timer, &QTimer::timeout, this, std::move(fire));
    timer.start(after);
}

// Video goes back to true, the value that stands when no request is pending.
void GroupCallService::_clearPendingJoin()
{
    m_joinRequestTimer.stop();
    m_pendingJoinGroupId.reset();
    m_pendingJoinCallId.reset();
    m_pendingJoinName.reset();
    m_pendingJoinVideo = true;
}

void GroupCallService::_armControlsTimer()
{
    m_controlsTimer.stop();
    if (m_phase != GroupCallPhase::active)
        return;
    // The phase is checked again on firing, since the call may have left the active phase in the
    // meantime.
    _arm(m_controlsTimer, m_deps.timings.controls, [this] {
        if (m_phase != GroupCallPhase::active)
            return;
        m_controlsVisible = false;
        _notify();
    });
}

// Tells the server whether the user is away. Before a session exists there is nothing to attach
// this to, so the change is dropped.
void GroupCallService::_handleVisibilityChange()
{
    if (m_phase != GroupCallPhase::active || !m_currentCall || !m_sessionId)
        return;
    _send(QStringLiteral("group_call_presence"), _lease({{QStringLiteral("away"), !m_deps.isAppVisible()}}));
}

// The join request timer is left running, because a request can be pending independently of the
// watched call; _leave() ends it through _clearPendingJoin().
void GroupCallService::_stopCallTimers()
{
    m_phaseTimer.stop();
    m_heartbeatTimer.stop();
    m_tickTimer.stop();
    _stopSpeakingMonitor();
    m_controlsTimer.stop();
}

// --- begin, watch, requestJoin ----------------------------------------------------------------

QCoro::Task<webrtc::StreamPtr> GroupCallService::_captureWithin(bool video)
{
    // The capture runs on in the background past its bound; a stream it delivers after that is
    // released at once instead of leaking the device.
    struct Slot {
        webrtc::StreamPtr stream;
        bool abandoned = false;
    };
    // Shared by the waiting side and the capture, so it remains valid whichever of them finishes
    // last.
    auto slot = std::make_shared<Slot>();
    const auto releaseStep = m_deps.timings.cleanupStep;
    // The lambda captures nothing and takes everything as parameters: those are kept in the
    // coroutine's own frame, while captures would be gone with the lambda object once the capture
    // outlives this call.
    auto capture = [](std::function<QCoro::Task<webrtc::StreamPtr>(bool)> getUserMedia, bool video, std::shared_ptr<Slot> slot,
                      std::chrono::milliseconds releaseStep) -> QCoro::Task<void> {
        auto captured = getUserMedia(video);
        webrtc::StreamPtr stream = co_await std::move(captured);
        if (slot->abandoned) {
            auto release = _releaseStream(stream, releaseStep);
            co_await std::move(release);
            co_return;
        }
        slot->stream = std::move(stream);
    };
    auto bounded = awaitWithin(capture(m_deps.getUserMedia, video, slot, releaseStep), m_deps.timings.capture);
    const BoundedOutcome outcome = co_await std::move(bounded);
    // A capture that ends in time but yields no stream fails as well. The mark is set before
    // throwing, so a stream that arrives later finds it and is released.
    if (!outcome.finished || !slot->stream) {
        slot->abandoned = true;
        throw QueltoError(outcome.error.isEmpty() ? QStringLiteral("no stream") : outcome.error);
    }
    co_return slot->stream;
}

// Enters a call as a speaker: with an existing call id it joins, without one it starts. It stops
// the ringtone, captures media, sends the request and leaves the phase at joining until the server
// answers. After each wait it checks that the engine still exists and that no newer attempt or
// leave has changed m_generation.
QCoro::Task<void> GroupCallService::begin(QString groupId, QString name, bool video, std::optional<QString> existingCallId)
{
    const bool reconnecting = hasReconnectIntent();
    if (!m_deps.isOnline()) {
        _notifyError(QStringLiteral("Нет связи с сервером"));
        co_return;
    }
    if (!m_serverReady) {
        _notifyError(QStringLiteral("Для групповых звонков нужно перезапустить обновлённый сервер."));
        co_return;
    }
    // A new attempt may start from idle or from an invitation. Other phases are refused unless a
    // viewer is moving to the stage or a lost call is being rejoined, as the engine is then
    // between two sessions of its own.
    if (m_deps.isPrivateCallActive()
        || (m_phase != GroupCallPhase::idle && m_phase != GroupCallPhase::invited && !m_stageMovePending && !reconnecting)) {
        _notifyError(kFinishFirst);
        co_return;
    }
    // Becomes null when the engine is destroyed during a wait; members must not be touched after
    // that.
    QPointer<GroupCallService> self(this);
    m_phaseTimer.stop();
    // Each attempt takes a new number, and timers and coroutines that hold an older one see the
    // mismatch and give up. If this attempt is number 5 and a leave makes it 6, the capture that
    // returns afterwards stops itself.
    const int g = ++m_generation;
    m_phase = GroupCallPhase::joining;
    m_groupId = groupId;
    m_callName = name;
    m_sessionId.reset();
    // The last known state of the group's call, or none; the members are not carried over from the
    // previous call.
    m_currentCall = _knownCall(groupId);
    m_requestId = _newRequestId();
    m_microphoneEnabled = true;
    m_videoEnabled = video;
    m_layout = GroupCallLayout::stage;
    m_spotlightUser.reset();
    m_stopwatchRunning = false;
    _notify();

    // Armed before the first wait, so stopping the ringtone and both capture tries share one
    // deadline.
    _arm(m_phaseTimer, m_deps.timings.mediaDeadline, [this, g] {
        if (m_generation == g && m_phase == GroupCallPhase::joining)
            detach(leave(false, QStringLiteral("Не удалось подключить камеру или микрофон.")));
    });
    {
        // The capture waits for the ringtone to stop, but no longer than the step limit, so a
        // stuck player cannot hold up the call.
        auto stop = _bounded(m_deps.ringtone.stop(), m_deps.timings.cleanupStep, QStringLiteral("ringtone stop"));
        co_await std::move(stop);
    }
    if (!self || m_generation != g)
        co_return;

    // A catch block cannot contain co_await, so the failure is remembered here and the leave runs
    // after the try.
    bool failed = false;
    try {
        webrtc::StreamPtr stream;
        QString cameraError;
        try {
            auto capture = _captureWithin(video);
            stream = co_await std::move(capture);
        } catch (const std::exception &error) {
            // An audio-only attempt has nothing left to fall back to; the outer handler ends it.
            if (!video)
                throw;
            // The text doubles as the sign that the camera failed, so an empty one is replaced or
            // the fallback below would be skipped.
            cameraError = QString::fromStdString(error.what());
            if (cameraError.isEmpty())
                cameraError = QStringLiteral("capture failed");
        }
        if (!self)
            co_return;
        if (!cameraError.isEmpty()) {
            // A missing or busy camera degrades to audio only, once.
            QUELTO_LOG(QStringLiteral("Group call camera capture failed: ") + cameraError);
            // If this fails too, the exception reaches the outer handler and the attempt ends.
            auto audioOnly = _captureWithin(false);
            stream = co_await std::move(audioOnly);
            if (!self)
                co_return;
            // Said on the stream, so its connections still take the others' pictures.
            if (stream)
                stream->setMissingReason(QStringLiteral("video"), cameraError);
            m_videoEnabled = false;
            _notifyError(QStringLiteral("Камера недоступна — вход выполнен только со звуком"));
        } else if (video && stream && stream->videoTracks().isEmpty()) {
            // No camera on this machine: the microphone alone, as with a camera that failed.
            QUELTO_LOG(QStringLiteral("Group call camera is unavailable: ") + stream->missingReason(QStringLiteral("video")));
            m_videoEnabled = false;
            _notifyError(QStringLiteral("Камера недоступна — вход выполнен только со звуком"));
        }
        if (!self)
            co_return;
        // The attempt is out of date, but the stream is still held here alone. No clean-up of the
        // engine knows of it, so it has to be released before returning or the devices would stay
        // open.
        if (m_generation != g) {
            auto release = _releaseStream(stream, m_deps.timings.cleanupStep);
            co_await std::move(release);
            co_return;
        }
        // From here on the stream belongs to the engine, and _takeMedia() hands it to the
        // clean-up.
        m_localStream = stream;
        if (!stream->videoTracks().isEmpty()) {
            // The preview is optional: a renderer that fails is logged and the call goes on
            // without it.
            try {
                std::unique_ptr<webrtc::VideoRenderer> renderer = m_deps.webrtc.createRenderer();
                auto init = renderer->initialize();
                co_await std::move(init);
                if (!self)
                    co_return;
                renderer->setSource(stream);
                // If the attempt was replaced during initialization, the renderer is dropped at
                // the end of this block and the newer attempt's preview stays.
                if (m_generation == g)
                    m_localRenderer = std::move(renderer);
            } catch (const std::exception &) {
                QUELTO_LOG(QStringLiteral("Group call local video preview is unavailable"));
            }
        }
        if (!self || m_generation != g)
            co_return;
        // Sent after the capture, and with m_videoEnabled in place of the video argument, so the
        // server hears of a camera that turned out to be missing.
        _send(existingCallId ? QStringLiteral("group_call_join") : QStringLiteral("group_call_start"),
              {{kGroupId, groupId}, {kCallId, orNull(existingCallId)}, {kRequestId, *m_requestId}, {kVideoEnabled, m_videoEnabled}});
        _notify();
        // Reuses the phase timer, which replaces the media deadline with the one for the server's
        // answer.
        _arm(m_phaseTimer, m_deps.timings.serverAnswer, [this, g] {
            if (m_generation == g && m_phase == GroupCallPhase::joining)
                detach(leave(false, QStringLiteral("Сервер не ответил. Проверьте, что он обновлён.")));
        });
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("Group call media failed: ") + QString::fromStdString(error.what()));
        failed = true;
    }
    // A newer attempt or a leave has already taken over if the number differs; leaving here would
    // then tear down the wrong call.
    if (failed && self && m_generation == g) {
        auto left = leave(false, QStringLiteral("Не удалось подключить микрофон. Проверьте разрешение и закройте другие звонки."));
        co_await std::move(left);
    }
}

// Opens a call as a viewer. No media is captured, so nothing is awaited and the request goes out
// at once. Unlike begin(), it refuses while an invitation is showing.
QCoro::Task<void> GroupCallService::watch(QString groupId, QString name, QString callId)
{
    if (!m_deps.isOnline() || (m_phase != GroupCallPhase::idle && !hasReconnectIntent()) || m_deps.isPrivateCallActive()) {
        _notifyError(kFinishFirst);
        co_return;
    }
    m_phaseTimer.stop();
    const int g = ++m_generation;
    m_phase = GroupCallPhase::joining;
    m_groupId = groupId;
    m_callName = name;
    m_currentCall = _knownCall(groupId);
    m_sessionId.reset();
    m_microphoneEnabled = false;
    m_videoEnabled = false;
    m_requestId = _newRequestId();
    m_stopwatchRunning = false;
    _notify();
    _send(QStringLiteral("group_call_watch"), {{kGroupId, groupId}, {kCallId, callId}, {kRequestId, *m_requestId}});
    // The number keeps a late timeout from closing a newer attempt that is also in the joining
    // phase.
    _arm(m_phaseTimer, m_deps.timings.serverAnswer, [this, g] {
        if (m_generation == g && m_phase == GroupCallPhase::joining)
            detach(leave(false, QStringLiteral("Не удалось открыть трансляцию")));
    });
    co_return;
}

// Asks to be let into a running call. Phase and generation stay as they are, so a viewer goes on
// watching while the request is open. A second request replaces the first and starts the wait
// anew.
void GroupCallService::requestJoin(const QString &groupId, const QString &name, const QString &callId, bool video)
{
    if (!m_deps.isOnline() || !(m_phase == GroupCallPhase::idle || isViewer() || hasReconnectIntent()) || m_deps.isPrivateCallActive()) {
        _notifyError(kFinishFirst);
        return;
    }
    m_joinRequestTimer.stop();
    m_pendingJoinGroupId = groupId;
    m_pendingJoinCallId = callId;
    m_pendingJoinName = name;
    m_pendingJoinVideo = video;
    _send(QStringLiteral("group_call_join_request"), {{kGroupId, groupId}, {kCallId, callId}, {kVideoEnabled, video}});
    _arm(m_joinRequestTimer, m_deps.timings.joinRequest, [this, groupId, callId] {
        // The timeout applies to the request it was armed for; if that one was cleared or
        // replaced, nothing is reported.
        if (m_pendingJoinGroupId != groupId || m_pendingJoinCallId != callId)
            return;
        _clearPendingJoin();
        const QString text = QStringLiteral("Время ожидания ответа истекло. Можно отправить запрос снова.");
        // A request made while rejoining a lost call also ends that rejoining, with the same text;
        // otherwise a notice is enough.
        if (hasReconnectIntent())
            _cancelReconnect(text);
        else
            _notifyError(text);
        _notify();
    });
}

QCoro::Task<void> GroupCallService::accept(bool video)
{
    if (m_phase != GroupCallPhase::invited || !m_currentCall)
        co_return;
    // A copy, because begin() replaces m_currentCall while its arguments are still needed.
    const GroupCallState call = *m_currentCall;
    auto started = begin(call.groupId(), call.name(), video, call.id());
    co_await std::move(started);
}

// --- Stage moves --------------------------------------------------------------------------------

QCoro::Task<void> GroupCallService::_stageMove(bool video)
{
    // The callers have checked that there is a call. The copy is needed since the hand-over below
    // forgets it, and its group, name and id are then passed to begin().
    const GroupCallState call = *m_currentCall;
    // Has two effects: _leaveViewerForStage() ends in joining instead of idle, and begin() accepts
    // that phase although it would normally refuse it.
    m_stageMovePending = true;
    m_stageMoveGroupId = call.groupId();
    QPointer<GroupCallService> self(this);
    {
        auto handOver = _leaveViewerForStage();
        co_await std::move(handOver);
    }
    if (!self)
        co_return;
    auto started = begin(call.groupId(), call.name(), video, call.id());
    co_await std::move(started);
    // A refused begin (its notice already raised) must not leave the engine in `joining` with
    // no attempt behind it: the move ends as a leave would.
    if (self && m_phase == GroupCallPhase::joining && !m_requestId && m_stageMovePending) {
        // The missing request id is the sign of a refusal: the hand-over cleared it, and begin()
        // sets a new one after its checks have passed.
        auto left = leave(false, std::nullopt);
        co_await std::move(left);
    }
}

// Does nothing for somebody who is not a viewer, so accepting again after the move has no effect.
QCoro::Task<void> GroupCallService::acceptStageInvite(bool video)
{
    if (!m_currentCall || !isViewer())
        co_return;
    auto move = _stageMove(video);
    co_await std::move(move);
}

// Lets a viewer who owns the call or moderates it go back on stage while the host is absent or
// within the grace period. The camera is requested in any case; begin() falls back to audio if it
// fails.
QCoro::Task<void> GroupCallService::returnToStage()
{
    if (!m_currentCall || m_phase != GroupCallPhase::active || !isViewer()
        || !(m_currentCall->awaitingHost() || m_currentCall->hostGraceUntil()) || !(isOwner() || isModerator()))
        co_return;
    auto move = _stageMove(true);
    co_await std::move(move);
}

// Ends the viewer session so that the same user can join as a speaker. The local stream and the
// ringtone are left alone, while the peers, the remote pictures and the ids of the old session go.
QCoro::Task<void> GroupCallService::_leaveViewerForStage()
{
    // Built first, while the group, call and session ids are still set.
    const QVariantMap lease = _lease({{QStringLiteral("forStage"), true}});
    ++m_generation;
    _stopCallTimers();
    if (m_currentCall && m_sessionId) {
        // The id is noted before the message goes out, so it is already in place when an answer
        // about this session arrives.
        m_ignoredLeftSessions.insert(*m_sessionId);
        _send(QStringLiteral("group_call_unwatch"), lease);
    }
    QPointer<GroupCallService> self(this);
    {
        auto released = _releaseCallMedia(false, true);
        co_await std::move(released);
    }
    if (!self)
        co_return;
    // Staying in joining keeps the page from seeing an idle engine between the two sessions.
    m_phase = m_stageMovePending ? GroupCallPhase::joining : GroupCallPhase::idle;
    _notify();
}

// --- Operations of a joined call --------------------------------------------------------------

void GroupCallService::declineStageInvite()
{
    // Sends the refusal and changes nothing locally; the user goes on watching.
    if (m_currentCall && isViewer())
        _send(QStringLiteral("group_call_stage_invite_response"), _lease({{QStringLiteral("accepted"), false}}));
}

// Open to a moderator while the host is missing or in the grace period. The role is not changed
// here, the request alone is sent.
void GroupCallService::takeHostRole()
{
    if (m_phase == GroupCallPhase::active && m_currentCall && (m_currentCall->awaitingHost() || m_currentCall->hostGraceUntil())
        && isModerator())
        _send(QStringLiteral("group_call_take_host"), _lease());
}

void GroupCallService::respondToJoinRequest(const QString &user, bool accepted)
{
    if (m_currentCall && m_phase == GroupCallPhase::active)
        _send(QStringLiteral("group_call_join_response"), _lease({{kTarget, user}, {QStringLiteral("accepted"), accepted}}));
}

// The rights are checked against the member's current role, so a name that has left the list or
// has gained a higher rank is ignored.
void GroupCallService::moderate(const QString &user, const QString &action)
{
    const auto member = m_currentCall ? m_currentCall->member(user) : std::nullopt;
    if (member && canModerate(*member) && m_phase == GroupCallPhase::active)
        _send(QStringLiteral("group_call_moderate"), _lease({{kTarget, user}, {QStringLiteral("action"), action}}));
}

void GroupCallService::feature(const QString &user)
{
    const auto member = m_currentCall ? m_currentCall->member(user) : std::nullopt;
    // Viewers are not on stage and cannot be featured.
    if (m_phase != GroupCallPhase::active || !canManageBroadcast() || !member || member->isViewer())
        return;
    // Shown locally at once, without waiting for the server.
    m_spotlightUser = user;
    m_layout = GroupCallLayout::spotlight;
    _send(QStringLiteral("group_call_feature"), _lease({{kTarget, user}}));
    _notify();
}

void GroupCallService::pinMessage(const QVariantMap &message)
{
    if (m_phase == GroupCallPhase::active && m_currentCall && canManageBroadcast())
        // An empty record takes the pin down: it goes as null, which the server stores as no pin.
        _send(QStringLiteral("group_call_pin"),
              _lease({{QStringLiteral("message"), message.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(message)}}));
}

// A blank name or a missing call is ignored silently, whereas lacking the right to invite is told
// to the user.
void GroupCallService::inviteViewer(const QString &user)
{
    const QString target = user.trimmed();
    if (!m_currentCall || m_phase != GroupCallPhase::active || target.isEmpty())
        return;
    if (!canManageBroadcast()) {
        _notifyError(QStringLiteral("Приглашать на сцену может ведущий или модератор"));
        return;
    }
    _send(QStringLiteral("group_call_stage_invite"), _lease({{kTarget, target}}));
}

// Needs no joined call, so a group's state can be asked for before entering.
void GroupCallService::requestState(const QString &groupId)
{
    if (m_deps.isOnline())
        _send(QStringLiteral("group_call_get"), {{kGroupId, groupId}});
}

void GroupCallService::setMicrophoneEnabled(bool on)
{
    // Setting the present value again returns here, which saves a needless message to the server.
    if (!m_localStream || m_phase != GroupCallPhase::active || on == m_microphoneEnabled)
        return;
    m_microphoneEnabled = on;
    for (const webrtc::TrackPtr &track : m_localStream->audioTracks())
        track->setEnabled(on);
    // The message carries the opposite sense: switching on sends muted as false.
    _send(QStringLiteral("group_call_mute"), _lease({{QStringLiteral("muted"), !on}}));
    _notify();
}

// Switches the captured tracks on and off without opening the camera again. A call entered with
// sound alone has no video track, so the user is told to rejoin.
void GroupCallService::toggleVideo()
{
    if (!m_localStream || m_phase != GroupCallPhase::active)
        return;
    const QList<webrtc::TrackPtr> tracks = m_localStream->videoTracks();
    if (tracks.isEmpty()) {
        _notifyError(QStringLiteral("Камера недоступна. Войдите в звонок повторно с камерой."));
        return;
    }
    m_videoEnabled = !m_videoEnabled;
    for (const webrtc::TrackPtr &track : tracks)
        track->setEnabled(m_videoEnabled);
    _send(QStringLiteral("group_call_video"), _lease({{kVideoEnabled, m_videoEnabled}}));
    _notify();
}

void GroupCallService::setLayout(GroupCallLayout layout)
{
    m_layout = layout;
    _notify();
}

// Each call starts the hiding period over. Outside an active call the timer is not armed, and the
// controls stay visible.
void GroupCallService::revealControls()
{
    m_controlsVisible = true;
    _armControlsTimer();
    _notify();
}

// --- Leaving ------------------------------------------------------------------------------------

QCoro::Task<void> GroupCallService::leave()
{
    auto left = leave(false, std::nullopt);
    co_await std::move(left);
}

// Runs one leave at a time. A caller that comes while one is running waits for it, up to an hour,
// and returns; its own message and endForAll are not used, because the first leave decides.
QCoro::Task<void> GroupCallService::leave(bool endForAll, std::optional<QString> message)
{
    if (const std::shared_ptr<PendingReply> running = m_leaveInProgress) {
        auto waited = running->wait(std::chrono::hours(1));
        co_await std::move(waited);
        co_return;
    }
    // Held by this coroutine as well as by the member, so waiting callers are still released if
    // the engine is destroyed during the clean-up.
    auto done = std::make_shared<PendingReply>();
    m_leaveInProgress = done;
    QPointer<GroupCallService> self(this);
    {
        auto cleanup = _leave(std::move(message), endForAll);
        co_await std::move(cleanup);
    }
    // Cleared before the waiters are released, so one that calls leave again starts a new run
    // instead of waiting on a finished one.
    if (self && m_leaveInProgress == done)
        m_leaveInProgress.reset();
    done->complete();
}

// Waits for one clean-up step up to its limit. A timeout or an error is logged and not passed on,
// so the steps after it still run.
QCoro::Task<void> GroupCallService::_bounded(QCoro::Task<void> step, std::chrono::milliseconds limit, QString what)
{
    auto bounded = awaitWithin(std::move(step), limit);
    const BoundedOutcome outcome = co_await std::move(bounded);
    if (!outcome.finished)
        QUELTO_LOG(QStringLiteral("Group call clean-up step skipped (") + what + QStringLiteral("): ") + outcome.error);
}

// Peers are released one after another, each with its own limit: three stuck peers take up to
// three times peerRelease.
QCoro::Task<void> GroupCallService::_releasePeers(QList<GroupPeerPtr> peers)
{
    QPointer<GroupCallService> self(this);
    for (const GroupPeerPtr &peer : peers) {
        auto released = _bounded(_releasePeer(peer), m_deps.timings.peerRelease, QStringLiteral("peer ") + peer->member.user);
        co_await std::move(released);
        if (!self)
            co_return;
    }
}

// Takes the renderer as a shared pointer, which keeps it alive until it has been cut off from its
// stream.
QCoro::Task<void> GroupCallService::_disposeRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer)
{
    renderer->setSource(nullptr);
    co_return;
}

QCoro::Task<void> GroupCallService::_releaseRemoteRenderers()
{
    // The map is copied and emptied before the first wait, so a renderer added in the meantime is
    // not released with the old ones.
    const auto renderers = m_remoteRenderers;
    m_remoteRenderers.clear();
    m_remoteStreams.clear();
    QPointer<GroupCallService> self(this);
    for (const auto &renderer : renderers) {
        auto disposed = _bounded(_disposeRenderer(renderer), m_deps.timings.cleanupStep, QStringLiteral("remote renderer"));
        co_await std::move(disposed);
        if (!self)
            co_return;
    }
}

// Stops the tracks first and disposes of the stream after them. Each step has its own limit and
// its outcome is not looked at, so a track that hangs delays the others without preventing them.
// With two tracks the total stays within about three steps. A null stream is accepted.
QCoro::Task<void> GroupCallService::_releaseStream(webrtc::StreamPtr stream, std::chrono::milliseconds step)
{
    if (!stream)
        co_return;
    for (const webrtc::TrackPtr &track : stream->tracks()) {
        auto stopped = awaitWithin(track->stop(), step);
        co_await std::move(stopped);
    }
    auto disposed = awaitWithin(stream->dispose(), step);
    co_await std::move(disposed);
}

QCoro::Task<void> GroupCallService::_releaseLocalMedia(webrtc::StreamPtr stream)
{
    QPointer<GroupCallService> self(this);
    {
        // Each step inside is bounded already; this outer limit also caps their sum.
        auto released = _bounded(_releaseStream(stream, m_deps.timings.cleanupStep), m_deps.timings.peerRelease, QStringLiteral("local stream"));
        co_await std::move(released);
    }
    if (!self)
        co_return;
    if (m_localRenderer) {
        // Ownership leaves the member before the notification, so listeners find no local preview
        // while the renderer is still alive for its clean-up.
        std::shared_ptr<webrtc::VideoRenderer> renderer(m_localRenderer.release());
        _notify();
        auto disposed = _bounded(_disposeRenderer(renderer), m_deps.timings.cleanupStep, QStringLiteral("local renderer"));
        co_await std::move(disposed);
    }
}

// Moves what has to be released out of the engine without any wait. An attempt that starts during
// the slow release then finds empty containers and cannot lose its own peers to the old clean-up.
GroupCallService::TakenMedia GroupCallService::_takeMedia(bool withLocalStream)
{
    TakenMedia taken{m_peers.values(), withLocalStream ? std::move(m_localStream) : nullptr, withLocalStream};
    m_peers.clear();
    m_restartCounts.clear();
    m_pendingSignals.clear();
    if (withLocalStream)
        m_localStream.reset();
    return taken;
}

// Releases in a fixed order: ringtone, peers, remote pictures, then the local stream and its
// preview. The engine may vanish at each wait, so each is followed by a check.
QCoro::Task<void> GroupCallService::_releaseTaken(TakenMedia taken, bool stopRingtone)
{
    QPointer<GroupCallService> self(this);
    if (stopRingtone) {
        auto stop = _bounded(m_deps.ringtone.stop(), m_deps.timings.cleanupStep, QStringLiteral("ringtone stop"));
        co_await std::move(stop);
        if (!self)
            co_return;
    }
    {
        auto released = _releasePeers(taken.peers);
        co_await std::move(released);
    }
    if (!self)
        co_return;
    {
        auto renderers = _releaseRemoteRenderers();
        co_await std::move(renderers);
    }
    // Tests the flag and not the stream, because a preview may have to be released even when there
    // is no local stream.
    if (!self || !taken.local)
        co_return;
    auto local = _releaseLocalMedia(taken.stream);
    co_await std::move(local);
}

// Releasing the local stream also means stopping the ringtone; keeping it leaves both alone. The
// ids are cleared after the media is gone.
QCoro::Task<void> GroupCallService::_releaseCallMedia(bool withLocalStream, bool forgetCall)
{
    QPointer<GroupCallService> self(this);
    {
        // The media is taken while the arguments are evaluated, thus before the first wait.
        auto released = _releaseTaken(_takeMedia(withLocalStream), withLocalStream);
        co_await std::move(released);
    }
    if (!self)
        co_return;
    if (forgetCall) {
        _forgetCall();
    } else {
        // The group and the call stay known; the session and the request are over in either case.
        m_sessionId.reset();
        m_requestId.reset();
    }
}

void GroupCallService::_forgetCall()
{
    m_sessionId.reset();
    m_currentCall.reset();
    m_groupId.reset();
    m_requestId.reset();
}

// The work behind leave(): makes running attempts stale, tells the server, shows the leaving
// phase, releases everything, and returns to idle. What the server must know is sent before the
// release, so slow devices do not delay it.
QCoro::Task<void> GroupCallService::_leave(std::optional<QString> message, bool endForAll)
{
    // Copied because the release forgets the current call.
    const std::optional<GroupCallState> call = m_currentCall;
    ++m_generation;
    _clearReconnectIntent();
    if (call) {
        // Removing the id first moves a repeated one to the newest place: leaving a with the list
        // a, b gives b, a. The oldest ids are at the front and are dropped when the list is too
        // long.
        m_endedCallIds.removeAll(call->id());
        m_endedCallIds.append(call->id());
        while (m_endedCallIds.size() > kMaxEndedCallIds)
            m_endedCallIds.removeFirst();
    }
    // Without a session, as when the server has not answered yet, there is nothing to leave and no
    // message goes out. It has to come before the release, which clears the ids used by the lease.
    if (m_sessionId && call)
        _send(QStringLiteral("group_call_leave"), _lease({{QStringLiteral("endForAll"), endForAll}}));
    _clearPendingJoin();
    _stopCallTimers();
    m_stopwatchRunning = false;
    m_phase = GroupCallPhase::leaving;
    _notify();

    QPointer<GroupCallService> self(this);
    {
        auto released = _releaseCallMedia(true, true);
        co_await std::move(released);
    }
    // The stage move marks, the ignored sessions and the layout are reset after the wait, so they
    // must not be touched if the engine is gone.
    if (!self)
        co_return;
    m_stageMovePending = false;
    m_stageMoveGroupId.reset();
    m_ignoredLeftSessions.clear();
    m_spotlightUser.reset();
    m_layout = GroupCallLayout::stage;
    m_phase = GroupCallPhase::idle;
    _notify();
    // Comes after the change to idle, so whoever reads the notice finds an engine ready for a new
    // call.
    if (message)
        _notifyError(*message);
}

}  // namespace quelto
