/*
 * Assembles the services and page factories that the conversation list runs on. standard() binds
 * the process-wide services and passes the result through withStandardPages(), which returns a
 * copy with its unset hooks filled in. A hook that is already set is kept, so a caller can replace
 * one page and leave the others standard. The closures capture service addresses, or small
 * environments built from the services, and never this object, so the services have to outlive
 * them.
 */
#include "screens/chat_list/chat_list_environment.h"

#include "base/clock.h"
#include "screens/group_chat/group_chat_entry.h"
#include "screens/group_chat/group_chat_environment.h"
#include "screens/group_chat/group_membership_screens.h"
#include "screens/saved_messages/saved_messages_entry.h"
#include "screens/settings/settings_screen.h"
#include "services/calls/call_service.h"
#include "services/notify/notification_service.h"
#include "services/pulse/pulse_service.h"
#include "services/connection/socket_service.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/trust/velmora_trust_service.h"
#include "platform/known_folders.h"

namespace quelto {

ChatEnvironment ChatListEnvironment::privateChat() const
{
    // `clock` does not reach private chats: they run on the system clock, while the group chat
    // factory takes `clock` when it is set.
    return ChatEnvironment{socket, ChatStore::instance(), trust, signIn.language, ChatCallLog::instance(),
                           SystemClock::instance(), &CallService::instance(), pulses};
}

ChatListEnvironment ChatListEnvironment::withStandardPages() const
{
    ChatListEnvironment out = *this;
    if (!out.answerE2eeInvite) {
        // The service's address is captured rather than `this`, because the closure lives on in
        // the returned copy and may outlast this environment.
        SocketService *service = &socket;
        out.answerE2eeInvite = [service](QString peer, bool accepted) {
            return service->respondToE2eeInvite(std::move(peer), accepted);
        };
    }
    if (!out.pages.privateChat) {
        const ChatEnvironment chat = privateChat();
        out.pages.privateChat = [chat](const QString &peer, bool asPage) {
            return createPrivateChat(peer, chat, asPage ? PrivateChatPlacement::Page : PrivateChatPlacement::Pane);
        };
    }
    if (!out.pages.groupChat) {
        const GroupChatEnvironment group{socket, signIn.preferences, signIn.language,
                                         clock ? *clock : SystemClock::instance(), GroupChatCalls::standard()};
        out.pages.groupChat = [group](const QVariantMap &record, bool asPage) {
            return createGroupChat(record, group, asPage ? GroupChatPlacement::Page : GroupChatPlacement::Pane);
        };
    }
    if (!out.pages.groupCreate) {
        SocketService *service = &socket;
        out.pages.groupCreate = [service] { return new GroupCreateScreen(*service); };
    }
    if (!out.pages.savedMessages) {
        out.pages.savedMessages = [](const QString &owner, bool asPage) { return createSavedMessages(owner, asPage); };
    }
    if (!out.pages.settings) {
        SocketService *service = &socket;
        AppLanguageService *language = &signIn.language;
        out.pages.settings = [service, language](const QString &userName, std::function<void()> onLogout) {
            // Built at each opening, so the encryption settings and known folders services are
            // first asked for when settings open.
            const SettingsEnvironment environment{*service, E2eeSettingsService::instance(), *language,
                                                  SystemKnownFolders::instance()};
            return new SettingsScreen(userName, std::move(onLogout), environment);
        };
    }
    // `pages.calls` is passed on as it came, so unset stays unset.
    return out;
}

ChatListEnvironment ChatListEnvironment::standard(const SignInEnvironment &signIn)
{
    ChatListEnvironment environment{signIn, SocketService::instance(), VelmoraTrustService::instance(),
                                    NotificationService::instance()};
    // The phase is read whenever the hook is called, and every phase but idle counts as a call.
    environment.callInProgress = [] { return CallService::instance().phase() != CallPhase::idle; };
    environment.pulses = &PulseService::instance();
    environment.pulseCount = [] { return PulseService::instance().pulseCount(); };
    environment.startCall = [](QString peer, bool video) { return CallService::instance().startCall(peer, video); };
    environment.callLog = &ChatCallLog::instance();
    return environment.withStandardPages();
}

}  // namespace quelto
