#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>
#include <stdexcept>

namespace quelto {

// A read, write or delete of the protected store that failed (locked keyring, no service, …).
class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system's protected per-user store of text values by text key. Every operation is
// asynchronous; a failure is a SecretStoreError thrown out of the awaited task.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The value, or nullopt when nothing is stored under `key`.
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
