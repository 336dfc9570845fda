#include "services/socket_local_store.h"

namespace quelto {

SocketLocalStore &SocketLocalStore::instance()
{
    // Until the device store is wired in, avatars are kept for the life of the process.
    static InMemorySocketLocalStore store;
    return store;
}

}  // namespace quelto
