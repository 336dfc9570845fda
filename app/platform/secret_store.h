#pragma once

#include "base/errors.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

namespace quelto {

// The operating system's protected per-user store of text values by text key. Every operation is
// asynchronous; a failure is a QueltoError (secretStore) thrown out of the awaited task.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value, or nullopt when nothing is stored under `key`. A store that cannot tell (locked,
    // refused, not running) throws instead: a caller that makes a value when there is none (keys,
    // an identity) must never take "could not read" for "not there".
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Deleting a key that holds nothing succeeds.
    virtual QCoro::Task<void> remove(QString key) = 0;

    // The process-wide store (the system keychain).
    static SecretStore &instance();
};

// Keeps values in memory only; for tests and for callers that must not touch the system store.
// `failNext` makes the following operations throw, to exercise failure paths.
class InMemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QHash<QString, QString> values;
    int failNext = 0;

private:
    void maybeFail();
};

}  // namespace quelto
