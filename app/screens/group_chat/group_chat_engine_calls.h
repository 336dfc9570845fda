#pragma once

#include "screens/group_chat/group_chat_environment.h"

#include <QHash>

#include <functional>
#include <optional>

namespace quelto {

class GroupCallService;

// The group page's view of the real group call engine: its reported calls and phase, begin and
// watch, its renderers with the members' avatars, and the call page of the window's call host.
class EngineGroupChatCalls final : public GroupChatCalls {
    Q_OBJECT
public:
    using StoredAvatar = std::function<std::optional<QString>(const QString &user)>;
    explicit EngineGroupChatCalls(GroupCallService &engine, StoredAvatar storedAvatar = {}, QObject *parent = nullptr);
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
    GroupChatCallVideo _video(const QString &user, webrtc::VideoRenderer *renderer) const;

    GroupCallService &m_engine;
    StoredAvatar m_storedAvatar;
    mutable QHash<QString, std::pair<QString, std::optional<QImage>>> m_avatars;
};

}  // namespace quelto
