// The server's group call frames, handled strictly one after another, and the resumption of a
// call that a dropped connection interrupted.
#include "services/calls/group_call_service.h"

#include "base/bounded_await.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "base/values.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/connection/frame_envelope.h"
#include "services/field_names.h"

#include <QPointer>

namespace quelto {
namespace {

// Keys that more than one handler in this file reads. A key that a single handler needs is written
// out in place.
const QString kGroupId = QStringLiteral("groupId");
const QString kCallId = QStringLiteral("callId");
const QString kSessionId = QStringLiteral("sessionId");
const QString kRequestId = QStringLiteral("requestId");
const QString kCall = QStringLiteral("call");

// Shown when a resumption finds that the group has no call any more or a different one; the text
// after it is for a call that ends while the user is in it or is being invited.
const QString kCallGone = QStringLiteral("Групповой звонок уже завершён");
const QString kCallEnded = QStringLiteral("Групповой звонок завершён");

// Checked before toMap(), which would quietly turn a value of an unsuitable type into an empty
// map.
bool isMap(const QVariant &value) { return value.typeId() == QMetaType::QVariantMap; }

// "reason" in text form, or the fallback when the frame has none.
std::optional<QString> reasonOf(const QVariantMap &data)
{
    // A missing key gives an invalid variant and an explicit null gives a null one; both count as
    // no reason, so each caller can choose its own fallback text.
    const QVariant reason = data.value(kReason);
    if (!reason.isValid() || reason.isNull())
        return std::nullopt;
    return asText(reason);
}

}  // namespace

// Nobody waits for the detached task, so frames may arrive faster than they are handled. Their
// order is kept by the lock that handlePacket takes first.
void GroupCallService::_onMessage(const FrameEnvelope &frame)
{
    detach(handlePacket(frame));
}

// Handles one frame under the packet lock, which is held across every wait inside _handle. A step
// that waits without a limit would therefore hold up all later frames. The frame is taken by value
// because the task outlives the reference given to _onMessage.
QCoro::Task<void> GroupCallService::handlePacket(FrameEnvelope frame)
{
    // Becomes null when the service is destroyed during a wait. After each co_await it has to be
    // tested before any member is touched.
    QPointer<GroupCallService> self(this);
    AsyncLock::Guard turn = co_await m_packetLock.lock();
    if (!self)
        co_return;
    // Empty means success. The text is carried out of the catch block so that the check for a
    // destroyed service comes before the logging and the leave.
    QString failure;
    try {
        auto handled = _handle(std::move(frame));
        co_await std::move(handled);
    } catch (const std::exception &error) {
        failure = QString::fromStdString(error.what());
        // An exception with no text would otherwise pass for success in the test below.
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    if (!failure.isEmpty()) {
        QUELTO_LOG(QStringLiteral("GROUP_CALL_PACKET_ERROR: ") + failure);
        // Detached and not awaited, so the packet lock is freed without waiting for the leave to
        // finish. With no call in progress the failure is only logged.
        if (m_phase != GroupCallPhase::idle)
            detach(leave(false, QStringLiteral("Не удалось установить групповой звонок. Попробуйте войти снова.")));
    }
}

// Chooses the handler by the frame's type; a type not listed here is ignored. Across a lost
// connection the frames form a chain: "disconnected" saves the intent and suspends the call,
// "login_success" asks for a sync, and the answer "group_call_sync" resumes the call from the
// saved intent.
QCoro::Task<void> GroupCallService::_handle(FrameEnvelope frame)
{
    const QString type = frame.type();
    const QVariantMap data = frame.data();
    QPointer<GroupCallService> self(this);
    if (type == QLatin1String("login_success")) {
        // The table of calls belongs to the previous connection, so the server does not count as
        // ready until a sync or a state arrives. The reconnect intent itself is kept; only its
        // started flag is reset, so that the coming sync answer may resume the call.
        m_serverReady = false;
        m_calls.clear();
        _clearPendingJoin();
        m_reconnectStarted = false;
        _send(QStringLiteral("group_call_sync"), {});
    } else if (type == QLatin1String("disconnected")) {
        m_serverReady = false;
        // A ringing invitation is suspended like a call: after the next sign-in it rings again
        // for what is left of its time, when the call still runs.
        if (m_phase != GroupCallPhase::idle && m_currentCall) {
            // Must come before the suspension, which sets the phase to joining: the intent records
            // whether the call was still an invitation by reading the phase.
            _saveReconnectIntent();
            auto suspended = _suspendForReconnect();
            co_await std::move(suspended);
            if (!self)
                co_return;
        }
        // Runs without a call as well: a join request may be pending while the phase is idle, and
        // its answer can no longer be expected on this connection.
        m_calls.clear();
        _clearPendingJoin();
        _notify();
    } else if (type == QLatin1String("group_call_sync")) {
        _handleSync(data);
        // _resume reads all three values without checking them, so they are tested here. The
        // started flag keeps a second sync answer from resuming the same call twice.
        if (m_reconnectGroupId && m_reconnectCallId && m_reconnectName && !m_reconnectStarted) {
            auto resumed = _resume();
            co_await std::move(resumed);
        } else {
            _notify();
        }
    } else if (type == QLatin1String("group_call_join_request_status")) {
        // Only informs the user. The remembered request stays in place until the join response
        // arrives.
        if (isTrue(data.value(QStringLiteral("pending"))))
            _notifyError(QStringLiteral("Запрос отправлен ведущему"));
    } else if (type == QLatin1String("group_call_join_response")) {
        // An answer to a request that is no longer remembered, for instance one cleared by a
        // disconnect, must not put the user into a call.
        if (!m_pendingJoinGroupId || !m_pendingJoinCallId || !m_pendingJoinName)
            co_return;
        // Copied out because _clearPendingJoin resets these members before begin() needs their
        // values.
        const QString groupId = *m_pendingJoinGroupId;
        const QString callId = *m_pendingJoinCallId;
        const QString name = *m_pendingJoinName;
        const bool video = m_pendingJoinVideo;
        _clearPendingJoin();
        _notify();
        if (isTrue(data.value(QStringLiteral("accepted")))) {
            // A viewer who is let onto the stage gives up the viewer's session first. Until the
            // new session is listed, states of this group lack it and would look like a session
            // dropped by the server; the pending flag makes _handleState hold them back.
            if (isViewer() && m_currentCall) {
                m_stageMovePending = true;
                m_stageMoveGroupId = groupId;
                auto handOver = _leaveViewerForStage();
                co_await std::move(handOver);
                if (!self)
                    co_return;
            }
            auto started = begin(groupId, name, video, callId);
            co_await std::move(started);
        } else {
            const QString reason = reasonOf(data).value_or(QStringLiteral("Вход не разрешён"));
            // During a resumption the service is sitting in the joining phase, so a refusal has to
            // bring it back to idle. An ordinary refused request needs just the message.
            if (hasReconnectIntent())
                _cancelReconnect(reason);
            else
                _notifyError(reason);
        }
    } else if (type == QLatin1String("group_call_state")) {
        auto handled = _handleState(data);
        co_await std::move(handled);
    } else if (type == QLatin1String("group_call_invite")) {
        auto handled = _handleInvite(data);
        co_await std::move(handled);
    } else if (type == QLatin1String("group_call_joined") || type == QLatin1String("group_call_watching")) {
        auto handled = _handleJoined(data);
        co_await std::move(handled);
    } else if (type == QLatin1String("group_call_left")) {
        const QString session = asText(data.value(kSessionId));
        // remove() both tests for the session and uses the entry up, so one entry silences one
        // such frame.
        if (m_ignoredLeftSessions.remove(session))
            co_return;
        // The call ends here only when both the call and this device's own session match. The
        // departure of another session of the same user leaves it running.
        if (m_currentCall && asText(data.value(kCallId)) == m_currentCall->id() && m_sessionId && session == *m_sessionId) {
            auto left = leave(false, reasonOf(data));
            co_await std::move(left);
        }
    } else if (type == QLatin1String("group_call_error")) {
        // The move to the stage may have failed, so states of the group must no longer be held
        // back waiting for the new session.
        m_stageMovePending = false;
        m_stageMoveGroupId.reset();
        const QString reason = reasonOf(data).value_or(QStringLiteral("Ошибка группового звонка"));
        // An error belongs to us if it answers the outstanding request, or if it names the current
        // call while that is active. Either match ends the call; this is tested before the case of
        // the dropped session, so a failed new request is never mistaken for a late answer.
        const bool forRequest = m_requestId && asText(data.value(kRequestId)) == *m_requestId;
        const bool forCall = m_currentCall && asText(data.value(kCallId)) == m_currentCall->id() && m_phase == GroupCallPhase::active;
        // The server's answers to what the dropped session sent before it learnt of the drop come
        // before the answer to the sync the engine then asked for; they say only what is known.
        const bool forDroppedSession = hasReconnectIntent() && !m_reconnectStarted && m_phase == GroupCallPhase::joining
                                       && asText(data.value(kCallId)) == *m_reconnectCallId;
        if (forRequest || forCall) {
            auto left = leave(false, reason);
            co_await std::move(left);
        } else if (forDroppedSession) {
            QUELTO_LOG(QStringLiteral("GROUP_CALL_DROPPED_SESSION_ERROR: ") + reason);
        } else {
            // An error that matches neither the request nor the call is shown, but the current
            // call goes on.
            _notifyError(reason);
        }
    } else if (type == QLatin1String("group_call_signal")) {
        auto handled = _handleSignal(data);
        co_await std::move(handled);
    } else if (type == QLatin1String("group_call_moderation")) {
        _handleModeration(data);
    }
}

// Replaces the whole table, so calls that ended during the absence disappear. A missing or
// malformed list leaves it empty with the server still marked ready, and an entry that cannot be
// parsed is skipped. The table has one call per group; a later entry for the same group wins.
void GroupCallService::_handleSync(const QVariantMap &data)
{
    m_serverReady = true;
    m_calls.clear();
    const QVariant calls = data.value(QStringLiteral("calls"));
    if (calls.typeId() != QMetaType::QVariantList)
        return;
    for (const QVariant &entry : calls.toList())
        if (const auto call = GroupCallState::parse(entry))
            m_calls.insert(call->groupId(), *call);
}

// Updates the table first, whatever the phase, and then decides what the state means for the
// user's own call. The order of the tests matters: a pending stage move, an ended or replaced
// call, a dropped session, and last an ordinary change of members.
QCoro::Task<void> GroupCallService::_handleState(QVariantMap data)
{
    m_serverReady = true;
    const QString group = asText(data.value(kGroupId));
    const std::optional<GroupCallState> state = GroupCallState::parse(data.value(kCall));
    if (state)
        m_calls.insert(group, *state);
    else
        m_calls.remove(group);
    // Holds back states until one lists the user under the current session. While the session id
    // is still unset nothing can match, so the state only refreshes the table.
    if (m_stageMovePending && m_stageMoveGroupId == group) {
        if (!m_sessionId || !state || !state->member(user()) || state->member(user())->sessionId != *m_sessionId) {
            _notify();
            co_return;
        }
        m_stageMovePending = false;
        m_stageMoveGroupId.reset();
    }
    QPointer<GroupCallService> self(this);
    // A different call id counts as an end too: if the user is in call A and the state carries
    // call B, A is left while B stays in the table as the group's call.
    if (m_groupId == group && m_currentCall && m_phase != GroupCallPhase::idle && (!state || state->id() != m_currentCall->id())) {
        auto left = leave(false, kCallEnded);
        co_await std::move(left);
        if (self)
            _notify();
        co_return;
    }
    if (m_groupId == group && state && m_phase == GroupCallPhase::active && m_sessionId && !m_stageMovePending
        && !state->member(user())) {
        // The call goes on without the user: the server stopped hearing from this session (a long
        // cut that the connection itself survived) and dropped it without a word. That is a
        // dropped connection as far as the call goes: the intent is kept, the media released, and
        // the server's answer to a fresh sync resumes the call by the user's place in it. (A state
        // that lists the user under another session is an older one, or another device's seat,
        // and is left alone.)
        QUELTO_LOG(QStringLiteral("GROUP_CALL_SESSION_DROPPED"));
        // Saved while m_currentCall and the phase still describe the running call; the suspension
        // then changes the phase.
        _saveReconnectIntent();
        auto suspended = _suspendForReconnect();
        co_await std::move(suspended);
        if (!self)
            co_return;
        // Saving the intent has reset the started flag, so the answer to this sync goes straight
        // on to _resume.
        _send(QStringLiteral("group_call_sync"), {});
        co_return;
    }
    if (m_groupId == group && state && m_phase == GroupCallPhase::active) {
        auto applied = _applyState(*state);
        co_await std::move(applied);
        if (!self)
            co_return;
    } else if (m_groupId == group && m_phase == GroupCallPhase::invited) {
        // Keeps the ringing invitation's picture of the call up to date without restarting the
        // ring. A call that vanished or was replaced has been dealt with above.
        m_currentCall = state;
    }
    _notify();
}

// The call enters the table even when it does not ring, so the group still shows it. It stays
// silent when the app is hidden, another call or a private call is going on, its id is among the
// ended ones, or the user started it.
QCoro::Task<void> GroupCallService::_handleInvite(QVariantMap data)
{
    const std::optional<GroupCallState> call = GroupCallState::parse(data.value(kCall));
    if (!call)
        co_return;
    m_calls.insert(call->groupId(), *call);
    if (!m_deps.isAppVisible() || m_phase != GroupCallPhase::idle || m_deps.isPrivateCallActive()
        || m_endedCallIds.contains(call->id()) || call->startedBy() == user())
        co_return;
    auto rung = _ring(*call, m_deps.timings.invitation);
    co_await std::move(rung);
}

// Used for a new invitation with the full time and, after a reconnection, for the rest of an
// earlier one. It is called with the packet lock held, hence the limit on the wait for the
// ringtone.
QCoro::Task<void> GroupCallService::_ring(GroupCallState call, std::chrono::milliseconds within)
{
    m_serverReady = true;
    m_currentCall = call;
    m_groupId = call.groupId();
    m_callName = call.name();
    m_phase = GroupCallPhase::invited;
    // Kept as a point in time and not a duration, so that a reconnection can work out what is
    // left. With the clock at 100000 ms and 30000 ms to ring, the end is 130000; a resumption at
    // 120000 rings for another 10000 ms.
    m_ringUntil = m_steady.elapsed() + within.count();
    // The new generation makes waits and timer handlers of an earlier call recognise themselves as
    // out of date.
    const int g = ++m_generation;
    _notify();
    QPointer<GroupCallService> self(this);
    {
        // A stuck audio device must not stall the frames behind this one.
        auto ring = _bounded(m_deps.ringtone.start(call.id()), m_deps.timings.cleanupStep, QStringLiteral("ringtone start"));
        co_await std::move(ring);
    }
    // The user may have answered or declined while the ringtone was starting. Arming the timer
    // then would disturb the phase that followed.
    if (!self || m_generation != g)
        co_return;
    const QString id = call.id();
    // The phase and the id are tested again when the timer fires, so a late timeout cannot end an
    // accepted call or a different invitation. No reason is passed for an unanswered one.
    _arm(m_phaseTimer, within, [this, id] {
        if (m_phase == GroupCallPhase::invited && m_currentCall && m_currentCall->id() == id)
            detach(leave(false, std::nullopt));
    });
}

// Confirms a seat, on the stage or as a viewer. If it answers the outstanding request the call
// becomes active; if it grants some other session, that seat is given back. The call must list the
// user under the very session named in the frame, otherwise nothing is done.
QCoro::Task<void> GroupCallService::_handleJoined(QVariantMap data)
{
    const std::optional<GroupCallState> call = GroupCallState::parse(data.value(kCall));
    const QString session = asText(data.value(kSessionId));
    if (!call || session.isEmpty())
        co_return;
    const auto own = call->member(user());
    if (!own || own->sessionId != session)
        co_return;
    if (m_phase == GroupCallPhase::joining && m_requestId && asText(data.value(kRequestId)) == *m_requestId) {
        // The time limit of the earlier phase must not fire into a call that is now running.
        m_phaseTimer.stop();
        m_sessionId = session;
        m_currentCall = call;
        m_phase = GroupCallPhase::active;
        // From here on the call is running. An intent left behind would make the next sync answer
        // resume it a second time.
        _clearReconnectIntent();
        m_controlsVisible = true;
        _armControlsTimer();
        const int g = m_generation;
        // The timers are reused from call to call. Without dropping the old handler each join
        // would add another, and one timeout would send several heartbeats. The captured
        // generation silences a handler left from an earlier call.
        disconnect(&m_heartbeatTimer, &QTimer::timeout, this, nullptr);
        connect(&m_heartbeatTimer, &QTimer::timeout, this, [this, g] {
            if (m_generation == g)
                _send(QStringLiteral("group_call_heartbeat"), _lease());
        });
        m_heartbeatTimer.start(m_deps.timings.heartbeat);
        disconnect(&m_tickTimer, &QTimer::timeout, this, nullptr);
        connect(&m_tickTimer, &QTimer::timeout, this, [this, g] {
            if (m_generation == g)
                _notify();
        });
        m_tickTimer.start(m_deps.timings.tick);
        _startSpeakingMonitor(g);
        QPointer<GroupCallService> self(this);
        // Must follow the assignment of m_sessionId: _applyState ignores a state in which the
        // user's session differs from it.
        auto applied = _applyState(*call);
        co_await std::move(applied);
        if (self)
            _notify();
    } else if (session != m_sessionId) {
        // The seat answers a request that was given up meanwhile, so nobody here would use it. An
        // unset m_sessionId differs from any session and leads here too; a repeated confirmation
        // of the current session does not.
        _send(QStringLiteral("group_call_leave"), {{kGroupId, call->groupId()}, {kCallId, call->id()}, {kSessionId, session}});
    }
}

// Passes on signals meant for this call and this session. While the sender's connection does not
// exist yet or is still being built, they wait in m_pendingSignals and _drainPendingSignals takes
// them in order of arrival.
QCoro::Task<void> GroupCallService::_handleSignal(QVariantMap data)
{
    if (m_phase != GroupCallPhase::active || !m_currentCall || asText(data.value(kCallId)) != m_currentCall->id() || !m_sessionId
        || asText(data.value(QStringLiteral("toSession"))) != *m_sessionId)
        co_return;
    const QString from = asText(data.value(QStringLiteral("from")));
    const GroupPeerPtr peer = m_peers.value(from);
    if (!peer || !peer->ready) {
        if (from.isEmpty() || !isMap(data.value(QStringLiteral("signal"))))
            co_return;
        QList<QVariantMap> &waiting = m_pendingSignals[from];
        // The queue is limited for each sender; signals beyond the limit are dropped.
        if (waiting.size() < kMaxPendingSignals)
            waiting.append(data);
        co_return;
    }
    auto handled = _handlePeerSignal(peer, data);
    co_await std::move(handled);
}

// Disables the local tracks without removing them, so the connections need no new negotiation. The
// flags change even when there is no local stream. An action other than these two changes nothing
// but still shows the notice.
void GroupCallService::_handleModeration(const QVariantMap &data)
{
    if (m_phase != GroupCallPhase::active || !m_currentCall || asText(data.value(kCallId)) != m_currentCall->id())
        return;
    const QString action = asText(data.value(QStringLiteral("action")));
    if (action == QLatin1String("mute")) {
        m_microphoneEnabled = false;
        if (m_localStream)
            for (const webrtc::TrackPtr &track : m_localStream->audioTracks())
                track->setEnabled(false);
    } else if (action == QLatin1String("video_off")) {
        m_videoEnabled = false;
        if (m_localStream)
            for (const webrtc::TrackPtr &track : m_localStream->videoTracks())
                track->setEnabled(false);
    }
    _notifyError(QStringLiteral("Ведущий изменил ваши настройки звонка"));
}

// --- Reconnection -------------------------------------------------------------------------------

void GroupCallService::_saveReconnectIntent()
{
    // Needs m_currentCall to be set, which both callers test. The user's place is recorded now
    // because _resume chooses its way back by it; if the user is not found among the members, the
    // viewer and moderator flags stay false.
    const auto own = _ownMember();
    m_reconnectGroupId = m_currentCall->groupId();
    m_reconnectCallId = m_currentCall->id();
    m_reconnectName = m_callName;
    m_reconnectVideo = m_videoEnabled;
    m_reconnectAsViewer = own && own->isViewer();
    m_reconnectAsOwner = m_currentCall->owner() == user();
    m_reconnectAsModerator = own && own->isModerator();
    m_reconnectInvited = m_phase == GroupCallPhase::invited;
    m_reconnectRingUntil = m_ringUntil;
    m_reconnectStarted = false;
}

// Puts every field back to its resting value; for the video choice that is true.
void GroupCallService::_clearReconnectIntent()
{
    m_reconnectGroupId.reset();
    m_reconnectCallId.reset();
    m_reconnectName.reset();
    m_reconnectVideo = true;
    m_reconnectAsViewer = false;
    m_reconnectAsOwner = false;
    m_reconnectAsModerator = false;
    m_reconnectInvited = false;
    m_reconnectRingUntil = 0;
    m_reconnectStarted = false;
}

QCoro::Task<void> GroupCallService::_suspendForReconnect()
{
    // Raised before the first wait, so that timers and connection callbacks of the suspended call
    // no longer match and do nothing while its media is released.
    ++m_generation;
    _clearPendingJoin();
    _stopCallTimers();
    // Lets the first link of the resumed call decide about the clock: for the same call id it runs
    // on, for another it starts again.
    m_stopwatchRunning = false;
    QPointer<GroupCallService> self(this);
    {
        auto released = _releaseCallMedia(true, false);
        co_await std::move(released);
    }
    if (!self)
        co_return;
    m_ignoredLeftSessions.clear();
    // The call stays in the joining phase until _resume leads it back in or _cancelReconnect gives
    // it up. _handle also relies on this phase to recognise errors meant for the dropped session.
    m_phase = GroupCallPhase::joining;
    _notify();
}

// Brings the user back by the place held before: an invitation rings again, a viewer watches, the
// owner enters directly, and others ask to be let in. The caller has checked that the saved group,
// call and name are set.
QCoro::Task<void> GroupCallService::_resume()
{
    const QString group = *m_reconnectGroupId;
    const QString callId = *m_reconnectCallId;
    const QString name = *m_reconnectName;
    const std::optional<GroupCallState> known = _knownCall(group);
    // The group may have started a new call meanwhile; the user is not moved into it unasked.
    if (!known || known->id() != callId) {
        _cancelReconnect(kCallGone);
        co_return;
    }
    // Set before the first wait, so that a further sync answer does not start a second resumption.
    m_reconnectStarted = true;
    const GroupCallState call = *known;
    if (m_reconnectInvited) {
        // An invitation that was ringing rings again for the rest of its time; one whose time ran
        // out meanwhile ends as an unanswered one does, without a word.
        const qint64 remaining = m_reconnectRingUntil - m_steady.elapsed();
        // Comes after the remaining time is worked out, because clearing the intent sets the saved
        // end of the ring to zero.
        _clearReconnectIntent();
        if (remaining <= 0 || m_deps.isPrivateCallActive()) {
            auto ended = leave(false, std::nullopt);
            co_await std::move(ended);
        } else {
            auto rung = _ring(call, std::chrono::milliseconds(remaining));
            co_await std::move(rung);
        }
        co_return;
    }
    if (m_reconnectAsViewer) {
        auto watched = watch(group, name, callId);
        co_await std::move(watched);
    } else if (m_reconnectAsOwner || (m_reconnectAsModerator && call.awaitingHost())) {
        // A moderator enters directly only while the call waits for its host; otherwise the
        // moderator asks like any other member.
        auto started = begin(group, name, m_reconnectVideo, callId);
        co_await std::move(started);
    } else {
        // Nothing to wait for here: the decision comes as a join response, and a refusal there
        // cancels the resumption because the intent is still set.
        requestJoin(group, name, callId, m_reconnectVideo);
    }
}

// Needs no wait, since _suspendForReconnect has already released the media. The phase is idle
// before the message goes out, so whoever reacts to the message finds no call in progress.
void GroupCallService::_cancelReconnect(const QString &text)
{
    _clearReconnectIntent();
    _forgetCall();
    m_phase = GroupCallPhase::idle;
    _notify();
    _notifyError(text);
}

}  // namespace quelto
