/*
 * Supplies a group page with its services, using the ones injected into the environment and
 * falling back to the process-wide ones. The fallback is chosen on each accessor call, not when
 * the environment is built, so an unset field costs nothing until it is used. Recorders and
 * players are built anew per call and belong to the caller, while the other services are handed
 * out as references. The call helpers at the top count the people on stage and tell whether the
 * user's own call is in a given group.
 */
#include "screens/group_chat/group_chat_environment.h"

#include "base/clock.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"
#include "screens/group_chat/group_chat_engine_calls.h"
#include "services/calls/group_call_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "services/media/velmora_download_service.h"
#include "services/saved/saved_messages_service.h"
#include "services/storage/storage_service.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"

namespace quelto {

// Every role except the exact text "viewer" counts, an unknown or empty one too: host, speaker and
// viewer give 2.
int GroupChatCallInfo::stageCount() const
{
    int count = 0;
    for (const QString &role : participantRoles)
        count += role != QLatin1String("viewer") ? 1 : 0;
    return count;
}

// Any phase but idle counts, so an invited or leaving user is in the call too. An empty id is
// refused first, as groupId() is also empty when there is no call.
bool GroupChatCalls::isInCallOf(const QString &groupId) const
{
    return phase() != GroupChatCallPhase::idle && !groupId.isEmpty() && this->groupId() == groupId;
}

GroupChatCalls &GroupChatCalls::standard()
{
    // Built on the first call and never deleted, so the returned reference stays valid until the
    // process ends. The avatar lookup asks on each call whether storage is initialized and gives
    // no picture before that.
    static auto *calls = new EngineGroupChatCalls(GroupCallService::instance(), [](const QString &user) -> std::optional<QString> {
        return StorageService::isInitialized() ? StorageService::getAvatar(user) : std::nullopt;
    });
    return *calls;
}

MediaTransferService &GroupChatEnvironment::transfer() const
{
    return mediaTransfer ? *mediaTransfer : MediaTransferService::instance();
}
MediaCacheService &GroupChatEnvironment::cache() const { return mediaCache ? *mediaCache : MediaCacheService::instance(); }
VelmoraDownloadService &GroupChatEnvironment::downloadService() const
{
    return downloads ? *downloads : VelmoraDownloadService::instance();
}
SavedMessagesService &GroupChatEnvironment::savedMessages() const
{
    return saved ? *saved : SavedMessagesService::instance();
}
KnownFolders &GroupChatEnvironment::knownFolders() const
{
    return folders ? *folders : static_cast<KnownFolders &>(SystemKnownFolders::instance());
}
QStringList GroupChatEnvironment::storedChatUsers(const QString &me) const
{
    return chatUsers ? chatUsers(me) : StorageService::getChatUsers(me);
}
std::unique_ptr<VoiceRecorder> GroupChatEnvironment::makeVoiceRecorder(VoiceRecorderSettings settings) const
{
    return (voiceRecorders ? voiceRecorders : standardVoiceRecorderFactory())(settings);
}
std::unique_ptr<AudioPlayer> GroupChatEnvironment::makeAudioPlayer() const
{
    return (audioPlayers ? audioPlayers : standardAudioPlayerFactory())();
}
std::unique_ptr<VideoPlayer> GroupChatEnvironment::makeVideoPlayer() const
{
    return (videoPlayers ? videoPlayers : standardVideoPlayerFactory())();
}

GroupChatEnvironment GroupChatEnvironment::standard()
{
    // The optional fields are left out and keep their null or empty defaults, which the accessors
    // above turn into the process-wide services.
    return GroupChatEnvironment{
        .socket = SocketService::instance(),
        .preferences = PreferencesStore::instance(),
        .language = AppLanguageService::instance(),
        .clock = SystemClock::instance(),
        .calls = GroupChatCalls::standard(),
    };
}

}  // namespace quelto
