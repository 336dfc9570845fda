#include "screens/group_chat/group_chat_environment.h"

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "screens/group_chat/group_chat_engine_calls.h"
#include "services/calls/group_call_service.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"

namespace quelto {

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
    static auto *calls = new EngineGroupChatCalls(GroupCallService::instance());
    return *calls;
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
