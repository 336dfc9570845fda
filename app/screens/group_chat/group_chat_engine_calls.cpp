/*
 * Translates between the group page's call interface and the group call engine. Queries read the
 * engine afresh and answer in the page's own types, so the only data kept here is the decoded
 * avatars. Actions are passed straight on, and the engine's change signal is repeated as this
 * object's own, the cue for the page to query again. The call page is opened through the window's
 * call host instead of the engine. The engine is held by reference and must outlive this object.
 */
#include "screens/group_chat/group_chat_engine_calls.h"

#include "services/calls/group_call_service.h"
#include "ui/call_navigation_host.h"
#include "ui/avatar_image.h"

namespace quelto {

EngineGroupChatCalls::EngineGroupChatCalls(GroupCallService &engine, StoredAvatar storedAvatar, QObject *parent)
    : GroupChatCalls(parent), m_engine(engine), m_storedAvatar(std::move(storedAvatar))
{
    connect(&m_engine, &GroupCallService::changed, this, &GroupChatCalls::changed);
}

EngineGroupChatCalls::~EngineGroupChatCalls() = default;

void EngineGroupChatCalls::requestState(const QString &groupId)
{
    m_engine.requestState(groupId);
}

// Returns a copy with the call's id and each member's role, or nothing when the engine knows no
// call for the group.
std::optional<GroupChatCallInfo> EngineGroupChatCalls::call(const QString &groupId) const
{
    const auto it = m_engine.calls().constFind(groupId);
    if (it == m_engine.calls().cend())
        return std::nullopt;
    GroupChatCallInfo info{it->id(), {}};
    for (const GroupCallMember &member : it->participants())
        info.participantRoles.insert(member.user, member.role);
    return info;
}

GroupChatCallPhase EngineGroupChatCalls::phase() const
{
    switch (m_engine.phase()) {
    case GroupCallPhase::idle:
        return GroupChatCallPhase::idle;
    case GroupCallPhase::invited:
        return GroupChatCallPhase::invited;
    case GroupCallPhase::joining:
        return GroupChatCallPhase::joining;
    case GroupCallPhase::active:
        return GroupChatCallPhase::active;
    case GroupCallPhase::leaving:
        return GroupChatCallPhase::leaving;
    }
    // An engine phase without a case above reads as idle, so a new one must be added to the
    // switch.
    return GroupChatCallPhase::idle;
}

QString EngineGroupChatCalls::groupId() const
{
    // An empty string stands for no group.
    return m_engine.groupId().value_or(QString());
}

bool EngineGroupChatCalls::isJoinPending(const QString &groupId) const
{
    return m_engine.isJoinPending(groupId);
}

QCoro::Task<void> EngineGroupChatCalls::begin(QString groupId, QString name, bool video)
{
    co_await m_engine.begin(std::move(groupId), std::move(name), video);
}

QCoro::Task<void> EngineGroupChatCalls::watch(QString groupId, QString name, QString callId)
{
    co_await m_engine.watch(std::move(groupId), std::move(name), std::move(callId));
}

GroupChatCallVideo EngineGroupChatCalls::_video(const QString &user, webrtc::VideoRenderer *renderer) const
{
    std::optional<QImage> avatar;
    // The avatar source is optional; without one the videos carry no picture.
    if (m_storedAvatar) {
        const QString stored = m_storedAvatar(user).value_or(QString());
        // Decoded once per picture: the page asks on every change of the call.
        auto cached = m_avatars.constFind(user);
        // The stored text is compared too, so a changed picture is decoded again while an
        // unchanged one comes from the cache.
        if (cached == m_avatars.cend() || cached->first != stored) {
            const QImage decoded = stored.isEmpty() ? QImage() : decodeAvatarText(stored);
            // An empty or unreadable picture is cached as no avatar, so a failed decoding is not
            // repeated either. The insert replaces the user's older entry.
            cached = m_avatars.insert(user, {stored, decoded.isNull() ? std::nullopt : std::optional<QImage>(decoded)});
        }
        avatar = cached->second;
    }
    // A missing renderer counts as having no stream. The pointer is not owned by the result, which
    // must not outlive the engine's renderer.
    return GroupChatCallVideo{user, renderer && renderer->source() != nullptr, renderer, avatar};
}

QList<GroupChatCallVideo> EngineGroupChatCalls::remoteRenderers() const
{
    QList<GroupChatCallVideo> videos;
    for (auto it = m_engine.remoteRenderers().cbegin(); it != m_engine.remoteRenderers().cend(); ++it)
        videos.append(_video(it.key(), it.value().get()));
    return videos;
}

std::optional<GroupChatCallVideo> EngineGroupChatCalls::localRenderer() const
{
    if (!m_engine.localRenderer())
        return std::nullopt;
    return _video(m_engine.user(), m_engine.localRenderer());
}

QCoro::Task<void> EngineGroupChatCalls::showCallPage()
{
    // Without a current call host nothing is opened and the task simply ends.
    if (CallNavigationHost *host = CallNavigationHost::current())
        co_await host->showGroupCallPage();
}

}  // namespace quelto
