#include "screens/group_chat/group_chat_environment.h"

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"

namespace quelto {

namespace {

class NoGroupCalls final : public GroupChatCalls {
public:
    bool available() const override { return false; }
    void requestState(const QString &) override {}
    std::optional<GroupChatCallInfo> call(const QString &) const override { return std::nullopt; }
    GroupChatCallPhase phase() const override { return GroupChatCallPhase::idle; }
    QString groupId() const override { return {}; }
    bool isJoinPending(const QString &) const override { return false; }
    QCoro::Task<void> begin(QString, QString, bool) override { co_return; }
    QCoro::Task<void> watch(QString, QString, QString) override { co_return; }
    QList<GroupChatCallVideo> remoteRenderers() const override { return {}; }
    std::optional<GroupChatCallVideo> localRenderer() const override { return std::nullopt; }
    QCoro::Task<void> showCallPage() override { co_return; }
};

}  // namespace

int GroupChatCallInfo::stageCount() const
{
    int count = 0;
    for (const QString &role : participantRoles)
        count += role != QLatin1String("viewer") ? 1 : 0;
    return count;
}

bool GroupChatCalls::isInCallOf(const QString &groupId) const
{
    return phase() != GroupChatCallPhase::idle && !groupId.isEmpty() && this->groupId() == groupId;
}

GroupChatCalls &GroupChatCalls::standard()
{
    static NoGroupCalls calls;
    return calls;
}

GroupChatEnvironment GroupChatEnvironment::standard()
{
    return GroupChatEnvironment{
        .socket = SocketService::instance(),
        .preferences = PreferencesStore::instance(),
        .language = AppLanguageService::instance(),
        .clock = SystemClock::instance(),
        .calls = GroupChatCalls::standard(),
    };
}

}  // namespace quelto
