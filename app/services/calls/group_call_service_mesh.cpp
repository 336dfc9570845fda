// The full mesh of a group call: one connection per remote stage member (a viewer's only to the
// stage), built from each applied call state, signalled through the server, repaired a bounded
// number of times, and its remote videos handed to renderers.
//
// Every step after a wait checks that the call (generation) and the connection's record (its
// identity in `m_peers`) are still the ones it started with.
#include "services/calls/group_call_service.h"

#include "base/bounded_await.h"
#include "base/debug_log.h"
#include "base/detach.h"
#include "base/values.h"
#include "services/field_names.h"

#include <QPointer>

#include <algorithm>

namespace quelto {
namespace {

const QString kKind = QStringLiteral("kind");
const QString kSdp = QStringLiteral("sdp");
const QString kSdpMid = QStringLiteral("sdpMid");
const QString kSdpMLineIndex = QStringLiteral("sdpMLineIndex");

// Status texts shown for a link. kOnline is also tested by the code: the connection deadline in
// _applyState does nothing once a link has this status.
const QString kConnecting = QStringLiteral("Подключение…");
const QString kOnline = QStringLiteral("В сети");
const QString kDropped = QStringLiteral("Связь прервалась");
const QString kReconnecting = QStringLiteral("Переподключение…");
// The signal by which the answering side of a link asks its offerer for a fresh connection.
const QString kRestart = QStringLiteral("restart");

bool isMap(const QVariant &value) { return value.typeId() == QMetaType::QVariantMap; }

}  // namespace

// Compares the record itself and not just the user, because a restarted link has the same user but
// a new record. A null peer gives false, so the result of a weak pointer's lock() can be passed in
// unchecked.
bool GroupCallService::_holds(const GroupPeerPtr &peer, int generation) const
{
    return peer && m_generation == generation && m_peers.value(peer->member.user) == peer;
}

// Decides which end of a link makes the offer. A viewer never offers and a stage member always
// offers to a viewer; between two stage members the session ids decide. Both ends must reach
// opposite answers, because _handlePeerSignal drops a description that does not fit its side's
// role.
bool GroupCallService::_offersTo(const GroupCallMember &member) const
{
    const auto own = _ownMember();
    if (own && own->isViewer())
        return false;
    return member.isViewer() || (m_sessionId && GroupCallState::makesOffer(*m_sessionId, member.sessionId));
}

// Brings m_peers in line with the state: links of departed members are released, then missing ones
// are built one after another. Restarts call it from detached tasks outside the packet lock, so
// another run may change the table during any wait here. Members already linked are skipped, so it
// can be repeated with the same state.
QCoro::Task<void> GroupCallService::_applyState(GroupCallState state)
{
    const int g = m_generation;
    const auto own = state.member(user());
    // A state without the user's current session was made before this session joined or after it
    // was dropped. Acting on it would tear down links that are still wanted.
    if (!own || !m_sessionId || own->sessionId != *m_sessionId) {
        QUELTO_LOG(QStringLiteral("GROUP_CALL_STALE_STATE_IGNORED"));
        co_return;
    }
    QPointer<GroupCallService> self(this);
    m_currentCall = state;
    m_calls.insert(state.groupId(), state);
    // With nobody featured the user's own choice of layout and spotlight stays as it is.
    if (!state.featuredUser().isEmpty()) {
        m_spotlightUser = state.featuredUser();
        m_layout = GroupCallLayout::spotlight;
    }

    // Members who left or came back with a new session lose their connection. A release that
    // hangs is logged and skipped like every clean-up step; it does not end the call.
    const QList<GroupPeerPtr> existing = m_peers.values();
    // Walks over a copy, because records are removed from m_peers inside the loop.
    for (const GroupPeerPtr &peer : existing) {
        const auto member = state.member(peer->member.user);
        if (member && member->sessionId == peer->member.sessionId)
            continue;
        // An earlier wait in this loop may have let a restart put a new record in this place; only
        // the old one may be removed.
        if (m_peers.value(peer->member.user) == peer)
            m_peers.remove(peer->member.user);
        // A new session is a new link, not a repair of the old one.
        m_restartCounts.remove(peer->member.user);
        auto released = _bounded(_releasePeer(peer), m_deps.timings.peerRelease, QStringLiteral("departed peer ") + peer->member.user);
        co_await std::move(released);
        if (!self)
            co_return;
        _notify();
    }

    for (const GroupCallMember &member : state.participants()) {
        // The call may have ended or been suspended while the previous member's link was being
        // built. No further links may be opened for it.
        if (!self || m_generation != g)
            co_return;
        // Viewers send nothing, so two viewers have no use for a link between them.
        if (member.user == user() || m_peers.contains(member.user) || (own->isViewer() && member.isViewer()))
            continue;
        webrtc::PeerConnectionPtr connection;
        {
            auto created = m_deps.createPeerConnection();
            connection = co_await std::move(created);
        }
        if (!self)
            co_return;
        // The call changed while the connection was being created. The connection is in no table
        // yet, so nobody else would close it.
        if (m_generation != g) {
            auto closed = awaitWithin(connection->close(), m_deps.timings.cleanupStep);
            co_await std::move(closed);
            auto disposed = awaitWithin(connection->dispose(), m_deps.timings.cleanupStep);
            co_await std::move(disposed);
            co_return;
        }
        auto peer = std::make_shared<GroupPeer>();
        peer->member = member;
        peer->connection = connection;
        peer->status = kConnecting;
        peer->timer = std::make_unique<QTimer>();
        peer->timer->setSingleShot(true);
        // Entered before the handlers are installed and the negotiation starts: they all test
        // _holds, which fails for a record not in the table. Until it is marked ready,
        // _handleSignal keeps queueing this member's signals.
        m_peers.insert(member.user, peer);
        _installPeerHandlers(peer, g);
        {
            // The record owns the timer and the timer's connection owns the handler. A shared
            // pointer captured here would keep the record alive for ever.
            std::weak_ptr<GroupPeer> weak = peer;
            connect(peer->timer.get(), &QTimer::timeout, this, [this, weak, g] {
                const GroupPeerPtr held = weak.lock();
                // A link that has not come up by the deadline is treated as broken and started
                // over. If it is online or the record has been replaced, the timeout means
                // nothing.
                if (!_holds(held, g) || held->status == kOnline)
                    return;
                held->status = kReconnecting;
                _schedulePeerReconnect(held, true);
            });
            peer->timer->start(m_deps.timings.peerConnect);
        }
        // The tracks have to be on the connection before the offer or answer is made, so that the
        // description covers them. Without a local stream the link is built for receiving alone.
        if (const webrtc::StreamPtr stream = m_localStream) {
            QList<webrtc::TrackPtr> tracks = stream->audioTracks();
            tracks += stream->videoTracks();
            for (const webrtc::TrackPtr &track : tracks) {
                if (!_holds(peer, g))
                    co_return;
                auto added = connection->addTrack(track, stream);
                co_await std::move(added);
                if (!self)
                    co_return;
            }
        }
        {
            // An offer may have arrived before this record existed; here it is answered. Handling
            // the queue can also replace the record with a fresh one, which is why the loop then
            // goes on to the next member instead of ending.
            auto drained = _drainPendingSignals(member.user, peer, g);
            co_await std::move(drained);
        }
        if (!self)
            co_return;
        if (!_holds(peer, g))
            continue;
        // Only one end offers. The other waits here without an offer and answers when the far
        // end's description comes.
        if (_offersTo(member)) {
            webrtc::SessionDescription offer;
            {
                auto created = connection->createOffer();
                offer = co_await std::move(created);
            }
            if (!self || !_holds(peer, g))
                co_return;
            {
                auto set = connection->setLocalDescription(offer);
                co_await std::move(set);
            }
            if (!self)
                co_return;
            if (!_holds(peer, g))
                continue;
            // Sent after the local description is set. Candidates found in between are held in the
            // record and follow the description.
            _sendDescription(peer, offer);
        }
        {
            // Takes the signals that were queued during the waits above, such as an early answer
            // to the offer just sent.
            auto drained = _drainPendingSignals(member.user, peer, g);
            co_await std::move(drained);
        }
        if (!self)
            co_return;
        // Set last, once the queue is empty. Marked earlier, a new signal would go straight to the
        // connection and overtake those still waiting.
        if (_holds(peer, g))
            peer->ready = true;
    }
}

// Takes the queue a batch at a time. Signals that arrive while a batch is being handled collect in
// a new one, so the loop goes on until it finds nothing or the record is no longer current.
QCoro::Task<void> GroupCallService::_drainPendingSignals(QString user, GroupPeerPtr peer, int generation)
{
    QPointer<GroupCallService> self(this);
    while (_holds(peer, generation)) {
        const QList<QVariantMap> waiting = m_pendingSignals.take(user);
        if (waiting.isEmpty())
            break;
        for (const QVariantMap &data : waiting) {
            if (!_holds(peer, generation))
                co_return;
            auto handled = _handlePeerSignal(peer, data);
            co_await std::move(handled);
            if (!self)
                co_return;
        }
    }
}

// Carries one signal through the negotiation. Candidates are applied or held, a restart request
// makes the offerer start over, and a description is set, followed by the held candidates and, for
// an offer, by our answer.
QCoro::Task<void> GroupCallService::_handlePeerSignal(GroupPeerPtr peer, QVariantMap data)
{
    const int g = m_generation;
    // The same user may have come back with a new session. A signal from another session describes
    // a connection that this record does not have.
    if (asText(data.value(QStringLiteral("fromSession"))) != peer->member.sessionId || !isMap(data.value(QStringLiteral("signal"))))
        co_return;
    const QVariantMap signal = data.value(QStringLiteral("signal")).toMap();
    const QString kind = asText(signal.value(kKind));
    QPointer<GroupCallService> self(this);
    if (kind == QLatin1String("ice")) {
        if (!isMap(signal.value(kCandidate)))
            co_return;
        const QVariantMap candidate = signal.value(kCandidate).toMap();
        // A candidate cannot be applied before the remote description is known. Until then it
        // waits in the record, up to a limit beyond which further ones are dropped.
        if (peer->remoteDescriptionSet) {
            auto added = _addIce(peer, candidate);
            co_await std::move(added);
        } else if (peer->pendingRemoteCandidates.size() < kMaxPendingCandidates) {
            peer->pendingRemoteCandidates.append(candidate);
        }
        co_return;
    }
    const bool offerer = _offersTo(peer->member);
    if (kind == kRestart) {
        // The far end started its side of the link over and waits for our new offer. While our
        // own offer is still unanswered, that offer is already on its way to the fresh side.
        if (offerer && peer->remoteDescriptionSet)
            _schedulePeerReconnect(peer, true);
        co_return;
    }
    if (kind != QLatin1String("offer") && kind != QLatin1String("answer"))
        co_return;
    const bool isOffer = kind == QLatin1String("offer");
    // The offerer accepts answers and the other end accepts offers. If we are the offerer and an
    // offer arrives, both values are true and the signal is dropped; an answer at the answering
    // end gives false twice and is dropped as well.
    if (isOffer == offerer)
        co_return;
    // A repeated answer for a connection that already has one is ignored.
    if (peer->remoteDescriptionSet) {
        // A second offer from the offerer of this link means it built a fresh connection (its
        // side was restarted): ours can never carry that one's media, so a fresh record takes it.
        if (isOffer) {
            auto replaced = _replacePeer(peer, data);
            co_await std::move(replaced);
        }
        co_return;
    }
    {
        auto set = peer->connection->setRemoteDescription({kind, asText(signal.value(kSdp))});
        co_await std::move(set);
    }
    if (!self || !_holds(peer, g))
        co_return;
    // Set before the held candidates are applied. One that arrives during these waits then goes
    // directly to the connection; held back, it would join a list that is not emptied again.
    peer->remoteDescriptionSet = true;
    const QList<QVariantMap> waiting = std::exchange(peer->pendingRemoteCandidates, {});
    for (const QVariantMap &candidate : waiting) {
        if (!_holds(peer, g))
            co_return;
        auto added = _addIce(peer, candidate);
        co_await std::move(added);
        if (!self)
            co_return;
    }
    // For the offerer the negotiation ends with the answer. Only the receiver of an offer goes on
    // to reply.
    if (!isOffer || !_holds(peer, g))
        co_return;
    webrtc::SessionDescription answer;
    {
        auto created = peer->connection->createAnswer();
        answer = co_await std::move(created);
    }
    if (!self || !_holds(peer, g))
        co_return;
    {
        auto set = peer->connection->setLocalDescription(answer);
        co_await std::move(set);
    }
    // Tested once more because the link may have been restarted during the wait; an answer from a
    // discarded connection would not fit the fresh one.
    if (self && _holds(peer, g))
        _sendDescription(peer, answer);
}

// A candidate that fails is logged and passed over, because the link may still come up through
// another one. An exception let out here would reach the frame handler, which ends the whole call.
QCoro::Task<void> GroupCallService::_addIce(GroupPeerPtr peer, QVariantMap candidate)
{
    webrtc::IceCandidate ice;
    ice.candidate = asText(candidate.value(kCandidate));
    ice.sdpMid = asText(candidate.value(kSdpMid));
    // The index stays unset when the sender gave none or sent something that is not a number.
    if (const auto index = asInteger(candidate.value(kSdpMLineIndex)))
        ice.sdpMLineIndex = int(*index);
    try {
        auto added = peer->connection->addCandidate(ice);
        co_await std::move(added);
    } catch (const std::exception &) {
        QUELTO_LOG(QStringLiteral("Group call ICE candidate was not applied"));
    }
}

// Sends the description first and the candidates held for it afterwards. The flag is set before
// the list is emptied, and from then on the candidate handler sends new ones at once.
void GroupCallService::_sendDescription(const GroupPeerPtr &peer, const webrtc::SessionDescription &description)
{
    _signal(peer, {{kKind, description.type}, {kSdp, description.sdp}});
    peer->localDescriptionSent = true;
    const QList<QVariantMap> waiting = std::exchange(peer->pendingLocalCandidates, {});
    for (const QVariantMap &candidate : waiting)
        _signal(peer, {{kKind, QStringLiteral("ice")}, {kCandidate, candidate}});
}

// Names the session as well as the user, so that _handleSignal at the far end can drop a signal
// meant for a session that is no longer there.
void GroupCallService::_signal(const GroupPeerPtr &peer, const QVariantMap &signal)
{
    _send(QStringLiteral("group_call_signal"),
          _lease({{QStringLiteral("to"), peer->member.user}, {QStringLiteral("toSession"), peer->member.sessionId}, {QStringLiteral("signal"), signal}}));
}

// The record holds the connection and the connection holds these handlers, so they keep only weak
// references; a shared one would form a cycle. Each callback then checks the record and the
// generation, because events of a replaced link may still come in.
void GroupCallService::_installPeerHandlers(const GroupPeerPtr &peer, int generation)
{
    QPointer<GroupCallService> self(this);
    std::weak_ptr<GroupPeer> weak = peer;
    webrtc::PeerConnectionHandlers handlers;
    handlers.onIceCandidate = [self, weak, generation](const webrtc::IceCandidate &candidate) {
        const GroupPeerPtr held = weak.lock();
        // An empty candidate just marks the end of gathering and is not passed on.
        if (!self || !self->_holds(held, generation) || candidate.candidate.isEmpty())
            return;
        // Missing values are sent as explicit nulls, so the far end receives all three keys.
        const QVariantMap map{{kCandidate, candidate.candidate},
                              {kSdpMid, candidate.sdpMid ? QVariant(*candidate.sdpMid) : QVariant::fromValue(nullptr)},
                              {kSdpMLineIndex, candidate.sdpMLineIndex ? QVariant(*candidate.sdpMLineIndex) : QVariant::fromValue(nullptr)}};
        if (held->localDescriptionSent)
            self->_signal(held, {{kKind, QStringLiteral("ice")}, {kCandidate, map}});
        else if (held->pendingLocalCandidates.size() < kMaxPendingCandidates)
            held->pendingLocalCandidates.append(map);
    };
    // The same video may be reported here and through onTrack. Both ways end in
    // _attachRemoteVideo, which uses the user's existing renderer again.
    handlers.onAddStream = [self, weak, generation](const webrtc::StreamPtr &stream) {
        const GroupPeerPtr held = weak.lock();
        if (self && self->_holds(held, generation) && stream)
            detach(self->_attachRemoteVideo(held->member.user, stream));
    };
    handlers.onTrack = [self, weak, generation](const webrtc::TrackEvent &event) {
        const GroupPeerPtr held = weak.lock();
        if (self && self->_holds(held, generation) && event.track)
            detach(self->_onRemoteTrack(held, generation, event));
    };
    handlers.onConnectionState = [self, weak, generation](webrtc::PeerConnectionState state) {
        if (!self)
            return;
        const GroupPeerPtr held = weak.lock();
        if (self->_holds(held, generation))
            self->_onPeerState(held, state);
        self->_notify();
    };
    peer->connection->setHandlers(std::move(handlers));
}

// Turns the connection's state into a status for display and decides about repairs. A dropped link
// waits before it is started over, since it may recover by itself; a failed one is started over
// without delay while quick tries remain.
void GroupCallService::_onPeerState(const GroupPeerPtr &peer, webrtc::PeerConnectionState state)
{
    // Indexed by the numeric value of the state, so the names must stay in the order of
    // webrtc::PeerConnectionState.
    static const char *const kStateNames[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
    QUELTO_LOG(QStringLiteral("Group call link to %1: %2%3")
                   .arg(peer->member.user, QLatin1String(kStateNames[int(state)]),
                        state == webrtc::PeerConnectionState::disconnected
                            ? QStringLiteral(" (nothing came from it for the silence limit, or its transport dropped)")
                            : QString()));
    switch (state) {
    case webrtc::PeerConnectionState::connected:
        // Cancels the connection deadline or a planned restart, whichever the timer was carrying.
        peer->timer->stop();
        // A later drop begins again with the short delays.
        m_restartCounts.insert(peer->member.user, 0);
        peer->status = kOnline;
        if (!m_stopwatchRunning) {
            // The call's time counts from the first connection to it: coming back to the same
            // call (after the host's return, a reconnection, a rejoin) goes on with it.
            const QString callId = m_currentCall ? m_currentCall->id() : QString();
            // The clock starts anew for another call, when there is no call id, or when it has
            // never run. Otherwise it simply keeps going, so the time spent reconnecting counts as
            // part of the call.
            if (callId.isEmpty() || callId != m_stopwatchCallId || !m_stopwatch.isValid()) {
                m_stopwatch.start();
                ++m_stopwatchStarts;
            }
            m_stopwatchCallId = callId;
            m_stopwatchRunning = true;
        }
        break;
    case webrtc::PeerConnectionState::disconnected:
        peer->status = kDropped;
        _schedulePeerReconnect(peer);
        break;
    case webrtc::PeerConnectionState::failed:
        peer->status = kReconnecting;
        _schedulePeerReconnect(peer, true);
        break;
    default:
        break;
    }
}

// Plans one restart of the link. Each record has a single timer, so a new plan replaces the
// earlier one or the connection deadline, and reports of trouble that come close together lead to
// one restart.
void GroupCallService::_schedulePeerReconnect(const GroupPeerPtr &peer, bool immediate)
{
    const QString user = peer->member.user;
    if (m_peers.value(user) != peer)
        return;
    // While the member is in the call the link is started over for as long as it takes, ever
    // less often: the first kMaxRestarts tries after the restart delay, then twice, four, eight
    // times that.
    const int tries = m_restartCounts.value(user);
    // With tries at kMaxRestarts - 1 the exponent is 0 and the factor 1; at kMaxRestarts it is 2,
    // one later 4, and from kMaxRestarts + 2 on it stays at 8. The clamp keeps low counts from
    // giving a negative shift.
    const int factor = 1 << std::clamp(tries - kMaxRestarts + 1, 0, 3);
    // A request for an immediate restart is honoured only for the first kMaxRestarts tries. After
    // that it waits like the others, so a link that keeps failing does not restart in a tight
    // loop.
    const std::chrono::milliseconds delay = immediate && tries < kMaxRestarts ? std::chrono::milliseconds(0)
                                                                               : m_deps.timings.peerRestart * factor;
    QUELTO_LOG(QStringLiteral("Group call link to %1: restart %2 in %3 ms").arg(user).arg(tries + 1).arg(delay.count()));
    peer->timer->stop();
    // Takes off the handler set earlier, be it the connection deadline or a former plan; otherwise
    // both would run on the same timeout.
    disconnect(peer->timer.get(), &QTimer::timeout, this, nullptr);
    std::weak_ptr<GroupPeer> weak = peer;
    connect(peer->timer.get(), &QTimer::timeout, this, [this, weak, user] {
        const GroupPeerPtr held = weak.lock();
        if (held && m_peers.value(user) == held)
            detach(_restartPeer(held));
    });
    peer->timer->start(delay);
}

// Takes the broken record out, releases it and lets _applyState build the missing link again,
// since it creates one for every listed member without a record. It runs detached from the timer,
// so errors are logged here and go no further.
QCoro::Task<void> GroupCallService::_restartPeer(GroupPeerPtr peer)
{
    const QString user = peer->member.user;
    if (m_peers.value(user) != peer)
        co_return;
    // Counted by user and not in the record, because the record is replaced with every restart.
    // The count returns to zero when a link connects.
    m_restartCounts[user] += 1;
    QUELTO_LOG(QStringLiteral("Group call link to %1: restarting (try %2)").arg(user).arg(m_restartCounts.value(user)));
    // Removed before the release starts. Callbacks of the old connection then fail _holds, and
    // signals that arrive meanwhile are queued for the new record.
    m_peers.remove(user);
    QPointer<GroupCallService> self(this);
    BoundedOutcome outcome;
    {
        auto released = awaitWithin(_releasePeer(peer), m_deps.timings.peerRelease);
        outcome = co_await std::move(released);
    }
    if (!self)
        co_return;
    // No new link is built on top of a release that did not finish. The member is without a record
    // now, so the next applied state creates one.
    if (!outcome.finished) {
        QUELTO_LOG(QStringLiteral("Group call peer restart stopped: ") + outcome.error);
        co_return;
    }
    // The call may have been left or suspended while the old link was being released.
    if (!m_currentCall || m_phase != GroupCallPhase::active)
        co_return;
    try {
        auto applied = _applyState(*m_currentCall);
        co_await std::move(applied);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("Group call peer restart failed: ") + QString::fromStdString(error.what()));
        co_return;
    }
    if (!self)
        co_return;
    // The side that only answers cannot start the link over by itself: its fresh record waits
    // for an offer that the far end, still holding the old link, would never send unasked.
    const GroupPeerPtr fresh = m_peers.value(user);
    // Asks only if the fresh record is still without an offer. If the offer came while the link
    // was being rebuilt, a request would make the far end start over needlessly.
    if (fresh && fresh != peer && !fresh->remoteDescriptionSet && !_offersTo(fresh->member))
        _signal(fresh, {{kKind, kRestart}});
}

// Exchanges the record for a fresh one when the offerer has started over. The offer goes to the
// front of the queue, _applyState builds the new record, and its first drain answers the offer.
// The restart count is left alone, as this is not a try of our own.
QCoro::Task<void> GroupCallService::_replacePeer(GroupPeerPtr peer, QVariantMap offer)
{
    const QString user = peer->member.user;
    if (m_peers.value(user) != peer)
        co_return;
    // As in a restart, the record leaves the table first, so that signals arriving during the
    // release are queued for its successor.
    m_peers.remove(user);
    QPointer<GroupCallService> self(this);
    {
        auto released = _bounded(_releasePeer(peer), m_deps.timings.peerRelease, QStringLiteral("replaced peer ") + user);
        co_await std::move(released);
    }
    if (!self)
        co_return;
    // The fresh record takes the offer first, then whatever arrived for it meanwhile.
    m_pendingSignals[user].prepend(offer);
    if (!m_currentCall || m_phase != GroupCallPhase::active)
        co_return;
    auto applied = _applyState(*m_currentCall);
    co_await std::move(applied);
}

// Frees everything a link holds: timer, renderer, handlers, connection. It does not touch m_peers;
// the caller removes the record first where it is still listed. Each wait has its own limit, so a
// step that hangs does not keep the next from running.
QCoro::Task<void> GroupCallService::_releasePeer(GroupPeerPtr peer)
{
    peer->timer->stop();
    const QString user = peer->member.user;
    // Taken out of the table before any wait. An _attachRemoteVideo still initialising this
    // renderer then sees that it is no longer the current one and stops.
    const std::shared_ptr<webrtc::VideoRenderer> renderer = m_remoteRenderers.take(user);
    m_remoteStreams.remove(user);
    // A bounded caller may give up on this release and the service may be gone before it ends:
    // past the first wait only the peer and this copy of the bound are used.
    const std::chrono::milliseconds step = m_deps.timings.cleanupStep;
    if (renderer) {
        // Lets the display drop the picture before its renderer is disposed of.
        _notify();
        auto disposed = awaitWithin(_disposeRenderer(renderer), step);
        co_await std::move(disposed);
    }
    // Done before closing, so that the close is not reported as a change of state of a link that
    // nobody keeps any more.
    peer->connection->removeHandlers();
    {
        auto closed = awaitWithin(peer->connection->close(), step);
        co_await std::move(closed);
    }
    auto disposed = awaitWithin(peer->connection->dispose(), step);
    co_await std::move(disposed);
}

// Audio needs no more than to be enabled. A video track needs a stream for the renderer, so one is
// found or made: the stream that came with the track, the one kept for this user, or a new one.
QCoro::Task<void> GroupCallService::_onRemoteTrack(GroupPeerPtr peer, int generation, webrtc::TrackEvent event)
{
    const webrtc::TrackPtr track = event.track;
    if (track->kind() == QLatin1String("audio")) {
        track->setEnabled(true);
        co_return;
    }
    if (track->kind() != QLatin1String("video"))
        co_return;
    const QString user = peer->member.user;
    QPointer<GroupCallService> self(this);
    // value(0) gives a null pointer for an empty list, which leads on to the two fallbacks.
    webrtc::StreamPtr stream = event.streams.value(0);
    if (!stream)
        stream = m_remoteStreams.value(user);
    if (!stream) {
        try {
            auto created = m_deps.webrtc.createLocalMediaStream(kRemoteStreamPrefix + user);
            stream = co_await std::move(created);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("Group call remote media stream could not be created: ") + QString::fromStdString(error.what()));
            co_return;
        }
        if (!self)
            co_return;
        // The link was replaced while the stream was being created. It is in no table, so it is
        // disposed of here; a failure in doing so changes nothing for the call.
        if (!_holds(peer, generation)) {
            try {
                auto disposed = stream->dispose();
                co_await std::move(disposed);
            } catch (const std::exception &) {
            }
            co_return;
        }
        // Kept so that a further video track arriving without a stream joins the same one.
        m_remoteStreams.insert(user, stream);
    }
    // Only a track that came without a stream has to be added, and only once.
    if (event.streams.isEmpty() && !stream->hasTrack(track->id())) {
        try {
            auto added = stream->addTrack(track);
            co_await std::move(added);
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("Group call remote video track could not be attached: ") + QString::fromStdString(error.what()));
            co_return;
        }
    }
    if (!self || !_holds(peer, generation))
        co_return;
    track->setEnabled(true);
    auto attached = _attachRemoteVideo(user, stream);
    co_await std::move(attached);
}

// Shows a user's video, with one renderer for each user. The renderer enters the table before it
// is initialised, so that a second report of the same video during the wait finds it and does not
// create another.
QCoro::Task<void> GroupCallService::_attachRemoteVideo(QString user, webrtc::StreamPtr stream)
{
    std::shared_ptr<webrtc::VideoRenderer> renderer = m_remoteRenderers.value(user);
    if (!renderer) {
        renderer = std::shared_ptr<webrtc::VideoRenderer>(m_deps.webrtc.createRenderer().release());
        m_remoteRenderers.insert(user, renderer);
    }
    QPointer<GroupCallService> self(this);
    if (!renderer->isInitialized()) {
        auto initialized = renderer->initialize();
        co_await std::move(initialized);
        // _releasePeer may have taken the renderer away during the wait, and a stream must not be
        // shown on one that is being disposed of.
        if (!self || m_remoteRenderers.value(user) != renderer)
            co_return;
    }
    renderer->showPeerStream(stream);
    _notify();
}

}  // namespace quelto
