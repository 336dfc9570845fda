/*
 * Supplies the group call page with its real services. The socket, clock, wake lock and engine are
 * handed over as objects, while media, storage, private calls and chat pages are reached through
 * callbacks that look up their service when called, so the page itself names none of them.
 */
#include "screens/group_call/group_call_screen_state.h"

#include "base/clock.h"
#include "platform/screen_wake_lock.h"
#include "screens/chat/chat_environment.h"
#include "screens/chat/private_chat_entry.h"
#include "screens/group_chat/group_chat_entry.h"
#include "screens/group_chat/group_chat_environment.h"
#include "services/calls/call_service.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"

#include <QDir>

namespace quelto {

// The engine comes from the caller and is the one dependency not looked up here.
GroupCallScreenEnvironment GroupCallScreenEnvironment::standard(GroupCallEngine &engine)
{
    return GroupCallScreenEnvironment{
        .socket = SocketService::instance(),
        .engine = engine,
        .wakeLock = ScreenWakeLock::standard(),
        .clock = SystemClock::instance(),
        .mediaReady = [] { return MediaTransferService::instance().isReady(); },
        // Call chat media travel unencrypted, like every group message.
        .upload = [](QString fileName, qint64 maxBytes, QString messageType, QString mimeType,
                     QString path) -> QCoro::Task<VelmoraMediaUpload> {
            // The lambda is a coroutine without captures and takes its arguments by value, so they
            // stay valid in its frame until the upload ends.
            co_return co_await MediaTransferService::instance().uploadFile(fileName, maxBytes, messageType, mimeType, path,
                                                                           false);
        },
        .recorders = standardVoiceRecorderFactory(),
        .storedAvatar = [](const QString &user) -> std::optional<QString> {
            // Storage that is not initialized yet reads as no stored avatar.
            return StorageService::isInitialized() ? StorageService::getAvatar(user) : std::nullopt;
        },
        .startPrivateCall = [](QString peer, bool video) -> QCoro::Task<void> {
            co_await CallService::instance().startCall(peer, video);
        },
        .groupChatPage = [](const QVariantMap &group) {
            // Both chat builders ask for the Page placement and create a new standard environment
            // on each call.
            return createGroupChat(group, GroupChatEnvironment::standard(), GroupChatPlacement::Page);
        },
        .privateChatPage = [](const QString &peer) {
            return createPrivateChat(peer, ChatEnvironment::standard(), PrivateChatPlacement::Page);
        },
        .temporaryFolder = [] { return QDir::tempPath(); },
    };
}

}  // namespace quelto
