#include "screens/chat/chat_environment.h"

#include "base/clock.h"
#include "services/calls/call_history_service.h"
#include "services/calls/call_service.h"
#include "services/pulse/pulse_service.h"
#include "services/crypto/signal_e2ee_service.h"
#include "services/language/app_language.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "services/media/velmora_download_service.h"
#include "platform/known_folders.h"
#include "services/saved/saved_messages_service.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "services/trust/velmora_trust_service.h"
#include "services/translation/translation_client.h"

namespace quelto {

namespace {

// The device's call history, read once the local store is open.
class HistoryChatCallLog final : public ChatCallLog {
public:
    HistoryChatCallLog()
    {
        connect(&CallHistoryService::instance(), &CallHistoryService::changed, this, &ChatCallLog::changed);
    }
    QList<QVariantMap> items(const QString &me) const override
    {
        if (!StorageService::isInitialized())
            return {};
        return CallHistoryService::instance().items(me);
    }
};


}  // namespace

ChatSafetyNumbers &ChatSafetyNumbers::instance()
{
    static ServiceSafetyNumbers numbers(SignalE2eeService::instance(), E2eeSettingsService::instance());
    return numbers;
}

QCoro::Task<E2eeSafetyNumber> ServiceSafetyNumbers::safetyNumber(QString peer)
{
    co_return co_await m_signal.safetyNumber(std::move(peer));
}

QCoro::Task<std::optional<QString>> ServiceSafetyNumbers::verifiedFingerprint(QString me, QString peer)
{
    co_return co_await m_settings.verifiedFingerprint(std::move(me), std::move(peer));
}

QCoro::Task<bool> ServiceSafetyNumbers::isFingerprintVerified(QString me, QString peer, QString display)
{
    co_return co_await m_settings.isFingerprintVerified(std::move(me), std::move(peer), std::move(display));
}

QCoro::Task<void> ServiceSafetyNumbers::setFingerprintVerified(QString me, QString peer, QString display)
{
    co_await m_settings.setFingerprintVerified(std::move(me), std::move(peer), std::move(display));
}

SavedMessagesService &ChatEnvironment::savedMessages() const
{
    return saved ? *saved : SavedMessagesService::instance();
}

MediaTransferService &ChatEnvironment::transfer() const
{
    return mediaTransfer ? *mediaTransfer : MediaTransferService::instance();
}

MediaCacheService &ChatEnvironment::cache() const
{
    return mediaCache ? *mediaCache : MediaCacheService::instance();
}

ChatSafetyNumbers &ChatEnvironment::safety() const
{
    return safetyNumbers ? *safetyNumbers : ChatSafetyNumbers::instance();
}

VelmoraDownloadService &ChatEnvironment::downloadService() const
{
    return downloads ? *downloads : VelmoraDownloadService::instance();
}

KnownFolders &ChatEnvironment::knownFolders() const
{
    return folders ? *folders : SystemKnownFolders::instance();
}

std::unique_ptr<VoiceRecorder> ChatEnvironment::makeVoiceRecorder(VoiceRecorderSettings settings) const
{
    static const VoiceRecorderFactory standard = standardVoiceRecorderFactory();
    return voiceRecorders ? voiceRecorders(settings) : standard(settings);
}

std::unique_ptr<AudioPlayer> ChatEnvironment::makeAudioPlayer() const
{
    static const AudioPlayerFactory standard = standardAudioPlayerFactory();
    return audioPlayers ? audioPlayers() : standard();
}

std::unique_ptr<VideoPlayer> ChatEnvironment::makeVideoPlayer() const
{
    static const VideoPlayerFactory standard = standardVideoPlayerFactory();
    return videoPlayers ? videoPlayers() : standard();
}

ChatStore &ChatStore::instance()
{
    static StorageChatStore store;
    return store;
}

QList<QVariantMap> StorageChatStore::getMessages(const QString &me, const QString &peer)
{
    return StorageService::getMessages(me, peer);
}

void StorageChatStore::saveMessages(const QString &me, const QString &peer, const QList<QVariantMap> &messages)
{
    StorageService::saveMessages(me, peer, messages);
}

void StorageChatStore::appendMessages(const QString &me, const QString &peer, const QList<QVariantMap> &records)
{
    StorageService::appendMessages(me, peer, records);
}

QList<QVariantMap> StorageChatStore::getPinnedMessages(const QString &me, const QString &peer)
{
    return StorageService::getPinnedMessages(me, peer);
}

void StorageChatStore::addPinnedMessage(const QString &me, const QString &peer, const QVariantMap &entry)
{
    StorageService::addPinnedMessage(me, peer, entry);
}

void StorageChatStore::removePinnedMessage(const QString &me, const QString &peer, const QString &messageId)
{
    StorageService::removePinnedMessage(me, peer, messageId);
}

QStringList StorageChatStore::getChatUsers(const QString &me)
{
    return StorageService::getChatUsers(me);
}

void StorageChatStore::clearUnreadCount(const QString &me, const QString &peer)
{
    StorageService::clearUnreadCount(me, peer);
}

std::optional<QString> StorageChatStore::getAvatar(const QString &user)
{
    return StorageService::getAvatar(user);
}

QCoro::Task<std::optional<QString>> StorageChatStore::getLightBackground()
{
    co_return StorageService::getLightBackground();
}

qint64 StorageChatStore::getTextColor()
{
    return StorageService::getTextColor();
}

QCoro::Task<double> StorageChatStore::getBackgroundOpacity()
{
    co_return StorageService::getBackgroundOpacity();
}

TranslationClient &ChatEnvironment::translator() const
{
    return translation ? *translation : TranslationClient::instance();
}

ChatCallLog &ChatCallLog::instance()
{
    static HistoryChatCallLog log;
    return log;
}

ChatEnvironment ChatEnvironment::standard()
{
    return ChatEnvironment{
        .socket = SocketService::instance(),
        .store = ChatStore::instance(),
        .trust = VelmoraTrustService::instance(),
        .language = AppLanguageService::instance(),
        .callLog = ChatCallLog::instance(),
        .clock = SystemClock::instance(),
        .calls = &CallService::instance(),
        .pulses = &PulseService::instance(),
        .saved = &SavedMessagesService::instance(),
        .mediaTransfer = &MediaTransferService::instance(),
        .mediaCache = &MediaCacheService::instance(),
        .safetyNumbers = &ChatSafetyNumbers::instance(),
        .downloads = &VelmoraDownloadService::instance(),
        .folders = &SystemKnownFolders::instance(),
    };
}

}  // namespace quelto
