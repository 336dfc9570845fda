/*
 * Backs the Signal tests with an in-memory protected store and with payloads shaped like the
 * server's. Read, write and remove each await one shared step first, which delays, counts, may
 * fail and logs the operation, and touch the stored values only after it.
 */
#include "services/crypto/signal_test_support.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace quelto::test {

QCoro::Task<void> ScriptedSecretStore::settle(const QString &operation, const QString &key)
{
    ++started;
    // Suspending even for zero milliseconds lets the event loop turn between start and end, so
    // other work can interleave here.
    if (!immediate)
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // Counted before the failure check: a failed operation has ended too, and Device::drain()
    // waits until both counters are equal. The log gets successful operations alone.
    ++finished;
    if (failWhen && failWhen(operation, key))
        throw QueltoError(ErrorKind::secretStore, "protected store unavailable");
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
    // A scripted failure throws out of the await above, so the old value stays.
    values.insert(key, value);
}

QCoro::Task<void> ScriptedSecretStore::remove(QString key)
{
    co_await settle(QStringLiteral("remove"), key);
    values.remove(key);
}

QVariantMap itemWithId(const QVariantList &items, qint64 id)
{
    for (const QVariant &item : items) {
        if (item.toMap().value(QStringLiteral("id")).toLongLong() == id)
            return item.toMap();
    }
    return {};
}

QVariantMap serverBundle(const QVariantMap &published, qint64 preKeyId, qint64 kyberPreKeyId)
{
    QVariantMap bundle;
    for (const char *key : {"registrationId", "deviceId", "identityKey", "signedPreKey"})
        bundle.insert(QString::fromLatin1(key), published.value(QString::fromLatin1(key)));
    // The published lists shrink to one item each; an id that was not published gives an empty
    // map.
    bundle.insert(QStringLiteral("preKey"), itemWithId(published.value(QStringLiteral("preKeys")).toList(), preKeyId));
    bundle.insert(QStringLiteral("kyberPreKey"),
                  itemWithId(published.value(QStringLiteral("kyberPreKeys")).toList(), kyberPreKeyId));
    return bundle;
}

QVariantMap textMessage(const QString &from, const QString &to, const QString &text)
{
    return {{QStringLiteral("id"), QStringLiteral("1734000000000000")},
            {QStringLiteral("from"), from},
            {QStringLiteral("to"), to},
            {QStringLiteral("text"), text},
            {QStringLiteral("time"), QStringLiteral("2026-12-15T10:00:00.123")}};
}

}  // namespace quelto::test
