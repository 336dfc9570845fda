/*
 * Keeps secrets in memory and can be told to fail. Reading, writing and removing each go through
 * maybeFail() before they touch the values.
 */
#include "platform/secret_store.h"

namespace quelto {

void InMemorySecretStore::maybeFail()
{
    // With failNext at 2, two operations throw and the third succeeds.
    if (failNext > 0) {
        --failNext;
        throw QueltoError(ErrorKind::secretStore, "protected store unavailable");
    }
}

QCoro::Task<std::optional<QString>> InMemorySecretStore::read(QString key)
{
    maybeFail();
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> InMemorySecretStore::write(QString key, QString value)
{
    maybeFail();
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> InMemorySecretStore::remove(QString key)
{
    maybeFail();
    values.remove(key);
    co_return;
}

}  // namespace quelto
