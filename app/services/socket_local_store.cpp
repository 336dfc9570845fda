#include "services/socket_local_store.h"

#include "services/storage_service.h"

namespace quelto {
namespace {

// The device store: the avatars box of the local store.
class StorageSocketLocalStore final : public SocketLocalStore {
public:
    void saveAvatar(const QString &user, const QString &base64) override { StorageService::saveAvatar(user, base64); }
    QCoro::Task<void> removeAvatar(QString user) override { co_await StorageService::removeAvatar(user); }
};

}  // namespace

SocketLocalStore &SocketLocalStore::instance()
{
    static StorageSocketLocalStore store;
    return store;
}

}  // namespace quelto
