#include "screens/chat/chat_environment.h"

#include "base/clock.h"
#include "services/calls/call_history_service.h"
#include "services/calls/call_service.h"
#include "services/language/app_language.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "services/trust/velmora_trust_service.h"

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

QList<QVariantMap> StorageChatStore::getPinnedMessages(const QString &me, const QString &peer)
{
    return StorageService::getPinnedMessages(me, peer);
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
        .securityPanel = nullptr,
        .calls = &CallService::instance(),
    };
}

}  // namespace quelto
