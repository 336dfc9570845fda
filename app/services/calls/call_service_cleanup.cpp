// How a call finishes: the first recorded outcome wins, the clean-up runs once per call with
// every step bounded, and the state returns to idle even when a step hangs.
#include "services/calls/call_service.h"

#include "base/bounded_await.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/system_call_service.h"

#include <QPointer>

namespace quelto {

// Ends the current call with a final text. The outcome is recorded first, so changed() publishes
// the result while the call and peer ids are still set; then the clean-up takes the state back to
// idle. A call whose clock had connected is recorded as completed, whatever result was passed in.
QCoro::Task<void> CallService::_finishWithMessage(QString text, CallOutcome result)
{
    if (!m_callId || !_isCurrent(*m_callId))
        co_return;
    const QString id = *m_callId;
    _recordFinished(m_clock.connected() ? CallOutcome::completed : result, text);
    // _recordFinished emits changed(), and a listener may already have moved the engine on, so the
    // clean-up runs only while the same id is held.
    if (m_callId == id)
        co_await _cleanup();
}

void CallService::_recordFinished(CallOutcome outcome, const QString &text)
{
    // _resetState leaves m_outcome and m_lastResult alone, so both stay readable after the return
    // to idle; m_outcome must be empty again before another call can record its own.
    if (!m_callId || !m_peer || m_outcome)
        return;
    m_outcome = outcome;
    m_clock.stop();
    m_lastResult = CallResult{*m_callId, *m_peer, outcome, text};
    m_phase = CallPhase::ended;
    m_statusText = text;
    m_quality = CallConnectionQuality::unknown;
    _notify();
    if (outcome == CallOutcome::missed) {
        detach(SystemCallService::showMissedCall(m_deps.notifications, *m_peer, *m_callId, m_isVideo));
    }
}

QCoro::Task<void> CallService::_cleanupStep(QCoro::Task<void> step, std::chrono::milliseconds limit)
{
    auto outcomeStep = awaitWithin(std::move(step), limit);
    const BoundedOutcome outcome = co_await std::move(outcomeStep);
    if (!outcome.finished)
        QUELTO_LOG(QStringLiteral("Call cleanup step skipped: ") + outcome.error);
}

QCoro::Task<void> CallService::_cleanup()
{
    if (m_cleaningUp)
        co_return;
    // The service may be destroyed during each await below; the guard is tested before members are
    // touched again.
    QPointer<CallService> self(this);
    m_cleaningUp = true;
    if (m_callId) {
        // Removing before appending keeps an id unique and makes it the newest; a 33rd id pushes
        // out the oldest.
        m_finishedCallIds.removeAll(*m_callId);
        m_finishedCallIds.append(*m_callId);
        while (m_finishedCallIds.size() > kFinishedIdsKept)
            m_finishedCallIds.removeFirst();
    }
    const QString id = m_callId.value_or(QString());
    m_phase = CallPhase::ended;
    m_tickTimer.stop();
    m_qualityTimer.stop();
    m_timeoutTimer.stop();
    m_disconnectTimer.stop();
    _notify();
    {
        auto awaited = _cleanupStep(m_deps.ringtone.stop(), m_deps.timings.cleanupStep);
        co_await std::move(awaited);
    }
    if (!self)
        co_return;
    {
        auto awaited = _cleanupStep(_stopRingback(), m_deps.timings.cleanupStep);
        co_await std::move(awaited);
    }
    if (!self)
        co_return;
    {
        auto awaited = _cleanupStep(m_deps.system.ended(id), m_deps.timings.cleanupStep);
        co_await std::move(awaited);
    }
    if (!self)
        co_return;
    {
        auto awaited = _cleanupStep(_releaseMedia(), m_deps.timings.releaseMedia);
        co_await std::move(awaited);
    }
    if (!self)
        co_return;
    // With the default timings the four steps hold this back for about 2 + 2 + 2 + 4 = 10 s at
    // most.
    _resetState(QString());
}

void CallService::_resetState(const QString &text)
{
    m_clock.reset();
    m_pendingOffer.reset();
    m_peerAvatar.reset();
    m_pendingRemoteCandidates.clear();
    m_pendingLocalCandidates.clear();
    m_remoteDescriptionSet = false;
    m_localCandidatesLive = false;
    m_applyingAnswer = false;
    m_callId.reset();
    m_peer.reset();
    m_isVideo = false;
    m_isIncoming = false;
    m_accepted = false;
    m_microphoneEnabled = true;
    m_cameraEnabled = true;
    m_microphoneUnavailable.clear();
    m_connectionState.reset();
    m_peerOffline = false;
    m_quality = CallConnectionQuality::unknown;
    m_inboundSamples.clear();
    m_statusText = text;
    m_phase = CallPhase::idle;
    // Cleared before changed() goes out, so listeners that see idle no longer find a clean-up in
    // progress.
    m_cleaningUp = false;
    _notify();
}

}  // namespace quelto
