#pragma once

#include "screens/group_chat/group_chat_environment.h"

#include <QHash>

#include <memory>

namespace quelto {

class GroupCallService;
class RendererVideoSink;

// The group page's view of the real group call engine: its reported calls and phase, begin and
// watch, one video sink per renderer, and the call page of the window's call host.
class EngineGroupChatCalls final : public GroupChatCalls {
    Q_OBJECT
public:
    explicit EngineGroupChatCalls(GroupCallService &engine, QObject *parent = nullptr);
    ~EngineGroupChatCalls() override;

    bool available() const override { return true; }
    void requestState(const QString &groupId) override;
    std::optional<GroupChatCallInfo> call(const QString &groupId) const override;
    GroupChatCallPhase phase() const override;
    QString groupId() const override;
    bool isJoinPending(const QString &groupId) const override;
    QCoro::Task<void> begin(QString groupId, QString name, bool video) override;
    QCoro::Task<void> watch(QString groupId, QString name, QString callId) override;
    QList<GroupChatCallVideo> remoteRenderers() const override;
    std::optional<GroupChatCallVideo> localRenderer() const override;
    QCoro::Task<void> showCallPage() override;

private:
    struct Feed;
    void _syncFeeds();
    GroupChatCallVideo _video(const QString &user, const Feed &feed) const;

    GroupCallService &m_engine;
    // By user; the own preview under the empty name.
    QHash<QString, std::shared_ptr<Feed>> m_feeds;
};

}  // namespace quelto
