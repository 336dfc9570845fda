#include "screens/group_chat/group_chat_environment.h"

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"

namespace quelto {

namespace {

class NoGroupCalls final : public GroupChatCalls {
public:
    void requestState(const QString &) override {}
};

}  // namespace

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
