/*
 * Hands the conversation list's reads to StorageService, wrapped so that an exception derived from
 * std::exception is logged and becomes an empty value. Nothing is cached here, so each call asks
 * the service again.
 */
#include "screens/chat_list/chat_list_store.h"

#include <exception>

#include "base/debug_log.h"
#include "services/storage/storage_service.h"

namespace quelto::chat_list_store {
namespace {

// T is deduced from the fallback alone and is also the return type, so callers spell it out: a
// plain 0 would narrow the unread count to int. Exceptions not derived from std::exception pass
// through.
template <class Read, class T>
T readOr(const Read &read, T fallback)
{
    try {
        return read();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка чтения хранилища: ") + QString::fromUtf8(error.what()));
        return fallback;
    }
}

}  // namespace

std::optional<QVariantMap> lastMessage(const QString &me, const QString &peer,
                                       const std::function<bool(const QVariantMap &)> &accept)
{
    return readOr([&] { return StorageService::lastMessageWhere(me, peer, accept); }, std::optional<QVariantMap>());
}

QStringList chatUsers(const QString &me)
{
    return readOr([&] { return StorageService::getChatUsers(me); }, QStringList());
}

QStringList pinnedChats(const QString &me)
{
    return readOr([&] { return StorageService::getPinnedChats(me); }, QStringList());
}

qint64 unreadCount(const QString &me, const QString &peer)
{
    return readOr([&] { return StorageService::getUnreadCount(me, peer); }, qint64(0));
}

std::optional<QString> avatar(const QString &user)
{
    return readOr([&] { return StorageService::getAvatar(user); }, std::optional<QString>());
}

}  // namespace quelto::chat_list_store
