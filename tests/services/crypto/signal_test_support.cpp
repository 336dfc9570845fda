#include "services/crypto/signal_test_support.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace quelto::test {

QCoro::Task<void> ScriptedSecretStore::settle(const QString &operation, const QString &key)
{
    ++started;
    if (!immediate)
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    ++finished;
    if (failWhen && failWhen(operation, key))
        throw SecretStoreError("protected store unavailable");
    log.append(operation + u' ' + key);
}

QCoro::Task<std::optional<QString>> ScriptedSecretStore::read(QString key)
{
    co_await settle(QStringLiteral("read"), key);
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> ScriptedSecretStore::write(QString key, QString value)
{
    co_await settle(QStringLiteral("write"), key);
    values.insert(key, value);
}

QCoro::Task<void> ScriptedSecretStore::remove(QString key)
{
    co_await settle(QStringLiteral("remove"), key);
    values.remove(key);
}

}  // namespace quelto::test
