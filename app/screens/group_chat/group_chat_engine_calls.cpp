#include "screens/group_chat/group_chat_engine_calls.h"

#include "services/calls/group_call_service.h"
#include "ui/call_navigation_host.h"
#include "widgets/video_renderer_view.h"

#include <QVideoSink>

namespace quelto {

struct EngineGroupChatCalls::Feed {
    QPointer<webrtc::VideoRenderer> renderer;
    std::unique_ptr<QVideoSink> sink = std::make_unique<QVideoSink>();
    std::unique_ptr<RendererVideoSink> feed;
};

EngineGroupChatCalls::EngineGroupChatCalls(GroupCallService &engine, QObject *parent) : GroupChatCalls(parent), m_engine(engine)
{
    connect(&m_engine, &GroupCallService::changed, this, [this] {
        _syncFeeds();
        Q_EMIT changed();
    });
    _syncFeeds();
}

EngineGroupChatCalls::~EngineGroupChatCalls() = default;

void EngineGroupChatCalls::_syncFeeds()
{
    QHash<QString, webrtc::VideoRenderer *> wanted;
    for (auto it = m_engine.remoteRenderers().cbegin(); it != m_engine.remoteRenderers().cend(); ++it)
        wanted.insert(it.key(), it.value().get());
    if (m_engine.localRenderer())
        wanted.insert(QString(), m_engine.localRenderer());
    for (auto it = m_feeds.begin(); it != m_feeds.end();) {
        if (wanted.value(it.key()) == (*it)->renderer.data() && (*it)->renderer) {
            ++it;
            continue;
        }
        it = m_feeds.erase(it);
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (m_feeds.contains(it.key()))
            continue;
        auto feed = std::make_shared<Feed>();
        feed->renderer = it.value();
        feed->feed = std::make_unique<RendererVideoSink>(it.value(), feed->sink.get());
        m_feeds.insert(it.key(), feed);
    }
}

void EngineGroupChatCalls::requestState(const QString &groupId)
{
    m_engine.requestState(groupId);
}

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
    return GroupChatCallPhase::idle;
}

QString EngineGroupChatCalls::groupId() const
{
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

GroupChatCallVideo EngineGroupChatCalls::_video(const QString &user, const Feed &feed) const
{
    return GroupChatCallVideo{user, feed.renderer && feed.renderer->source() != nullptr, feed.sink.get()};
}

QList<GroupChatCallVideo> EngineGroupChatCalls::remoteRenderers() const
{
    QList<GroupChatCallVideo> videos;
    for (auto it = m_engine.remoteRenderers().cbegin(); it != m_engine.remoteRenderers().cend(); ++it)
        if (const auto feed = m_feeds.value(it.key()))
            videos.append(_video(it.key(), *feed));
    return videos;
}

std::optional<GroupChatCallVideo> EngineGroupChatCalls::localRenderer() const
{
    const auto feed = m_feeds.value(QString());
    if (!feed || !m_engine.localRenderer())
        return std::nullopt;
    return _video(m_engine.user(), *feed);
}

QCoro::Task<void> EngineGroupChatCalls::showCallPage()
{
    if (CallNavigationHost *host = CallNavigationHost::current())
        co_await host->showGroupCallPage();
}

}  // namespace quelto
