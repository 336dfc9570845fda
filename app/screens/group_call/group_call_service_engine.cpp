/*
 * Stands between the group call page and the group call service. Reads go straight to the service
 * and nothing is cached here, so a getter called after changed() answers from the service's state
 * at that moment. Requests go the other way with their arguments, and the service's signal is the
 * path back. Only a few methods reshape what passes through: the elapsed time, the remote
 * renderers, the pin, leaving and the join request.
 */
#include "screens/group_call/group_call_service_engine.h"

#include "services/calls/group_call_service.h"

namespace quelto {

GroupCallServiceEngine::GroupCallServiceEngine(GroupCallService &calls, QObject *parent) : GroupCallEngine(parent), m_calls(calls)
{
    // Signal to signal: the page can listen to the engine alone, with no slot in between. Qt drops
    // the connection when either object is destroyed.
    connect(&m_calls, &GroupCallService::changed, this, &GroupCallEngine::changed);
}

GroupCallServiceEngine &GroupCallServiceEngine::standard()
{
    // Built on the first call, which also fetches the service instance, and kept until the process
    // exits. It has no parent, so no QObject tree may delete it.
    static GroupCallServiceEngine engine(GroupCallService::instance());
    return engine;
}

GroupCallPhase GroupCallServiceEngine::phase() const { return m_calls.phase(); }
std::optional<GroupCallState> GroupCallServiceEngine::currentCall() const { return m_calls.currentCall(); }
QString GroupCallServiceEngine::user() const { return m_calls.user(); }
std::optional<QString> GroupCallServiceEngine::groupId() const { return m_calls.groupId(); }
QString GroupCallServiceEngine::callName() const { return m_calls.callName(); }
GroupCallLayout GroupCallServiceEngine::layout() const { return m_calls.layout(); }
std::optional<QString> GroupCallServiceEngine::spotlightUser() const { return m_calls.spotlightUser(); }
std::optional<QString> GroupCallServiceEngine::activeSpeaker() const { return m_calls.activeSpeaker(); }
bool GroupCallServiceEngine::controlsVisible() const { return m_calls.controlsVisible(); }

std::chrono::seconds GroupCallServiceEngine::elapsed() const
{
    // The cast drops the fraction instead of rounding: 61,999 ms gives 61 s, and anything under
    // 1,000 ms gives 0 s.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::milliseconds(m_calls.elapsedMs()));
}

bool GroupCallServiceEngine::microphoneEnabled() const { return m_calls.microphoneEnabled(); }
bool GroupCallServiceEngine::videoEnabled() const { return m_calls.videoEnabled(); }
bool GroupCallServiceEngine::isJoinPending(const QString &groupId) const { return m_calls.isJoinPending(groupId); }
webrtc::VideoRenderer *GroupCallServiceEngine::localRenderer() const { return m_calls.localRenderer(); }

QHash<QString, webrtc::VideoRenderer *> GroupCallServiceEngine::remoteRenderers() const
{
    // A new hash is filled on each call because the service holds smart pointers while the
    // engine's interface hands out raw ones. Ownership stays with the service, so a caller must
    // not delete a renderer or count on it outliving the service's hold on it.
    QHash<QString, webrtc::VideoRenderer *> renderers;
    const auto &held = m_calls.remoteRenderers();
    for (auto it = held.cbegin(); it != held.cend(); ++it)
        renderers.insert(it.key(), it.value().get());
    return renderers;
}

bool GroupCallServiceEngine::isHost() const { return m_calls.isHost(); }
bool GroupCallServiceEngine::isOwner() const { return m_calls.isOwner(); }
bool GroupCallServiceEngine::isModerator() const { return m_calls.isModerator(); }
bool GroupCallServiceEngine::isViewer() const { return m_calls.isViewer(); }
bool GroupCallServiceEngine::canModerate(const GroupCallMember &member) const { return m_calls.canModerate(member); }
bool GroupCallServiceEngine::canManageBroadcast() const { return m_calls.canManageBroadcast(); }

// The service takes a second, optional argument that the engine's interface has no place for, so
// it is always passed as unset. The service's own task is returned, so awaiting it waits for the
// service's work.
QCoro::Task<void> GroupCallServiceEngine::leave(bool endForAll) { return m_calls.leave(endForAll, std::nullopt); }
QCoro::Task<void> GroupCallServiceEngine::accept(bool video) { return m_calls.accept(video); }
void GroupCallServiceEngine::revealControls() { m_calls.revealControls(); }
void GroupCallServiceEngine::feature(const QString &user) { m_calls.feature(user); }
void GroupCallServiceEngine::takeHostRole() { m_calls.takeHostRole(); }
QCoro::Task<void> GroupCallServiceEngine::returnToStage() { return m_calls.returnToStage(); }
void GroupCallServiceEngine::toggleMicrophone() { m_calls.toggleMicrophone(); }
void GroupCallServiceEngine::toggleVideo() { m_calls.toggleVideo(); }
void GroupCallServiceEngine::setMicrophoneEnabled(bool enabled) { m_calls.setMicrophoneEnabled(enabled); }
void GroupCallServiceEngine::setLayout(GroupCallLayout layout) { m_calls.setLayout(layout); }
void GroupCallServiceEngine::moderate(const QString &user, const QString &action) { m_calls.moderate(user, action); }

// The server keeps what it is given as the pin; an empty record takes the pin away.
void GroupCallServiceEngine::pinMessage(const std::optional<QVariantMap> &message)
{
    // An unset optional and a present but empty map arrive at the service as the same empty map.
    m_calls.pinMessage(message.value_or(QVariantMap()));
}

QCoro::Task<void> GroupCallServiceEngine::requestJoin(QString groupId, QString name, QString callId, bool video)
{
    m_calls.requestJoin(groupId, name, callId, video);
    // The service call above gives no task to wait for, and this statement is what makes the
    // method a coroutine that can return one. The task therefore ends as soon as the request is
    // handed over, and its end says nothing about whether the join was accepted.
    co_return;
}

void GroupCallServiceEngine::respondToJoinRequest(const QString &user, bool accepted) { m_calls.respondToJoinRequest(user, accepted); }
QCoro::Task<void> GroupCallServiceEngine::acceptStageInvite(bool video) { return m_calls.acceptStageInvite(video); }
void GroupCallServiceEngine::declineStageInvite() { m_calls.declineStageInvite(); }
void GroupCallServiceEngine::inviteViewer(const QString &user) { m_calls.inviteViewer(user); }

}  // namespace quelto
