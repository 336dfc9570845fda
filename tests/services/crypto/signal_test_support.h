#pragma once

// Helpers of the Signal tests: running coroutines to their end, and a protected store whose answers
// arrive later on the event loop (like the real one) and that can be told to fail.

#include "base/clock.h"
#include "platform/secret_store.h"
#include "services/crypto/signal_e2ee_service.h"
#include "support/wait_until.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quelto::test {

// A task started now and driven by the event loop; `result()` spins the loop until it has ended
// and returns its value or rethrows its exception.
template <class T>
class Started {
public:
    explicit Started(QCoro::Task<T> task) : m_state(std::make_shared<State>()) { drive(std::move(task), m_state); }

    bool finished() const { return m_state->done; }

    T result(int timeoutMs = 30000) const
    {
        if (!waitUntil([this] { return m_state->done; }, timeoutMs))
            throw std::runtime_error("task did not finish in time");
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return *m_state->value;
    }

    // The message of the exception the task ended with ("" when it succeeded).
    std::string errorText(int timeoutMs = 30000) const
    {
        try {
            result(timeoutMs);
        } catch (const std::exception &error) {
            return error.what();
        }
        return {};
    }

private:
    struct State {
        bool done = false;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };

    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value = true;
            } else {
                state->value = co_await std::move(task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> m_state;
};

// Runs a task to its end; returns its value or rethrows its exception.
template <class T>
T run(QCoro::Task<T> task, int timeoutMs = 30000)
{
    return Started<T>(std::move(task)).result(timeoutMs);
}

// The message a task fails with ("" when it succeeds).
template <class T>
std::string failureOf(QCoro::Task<T> task)
{
    return Started<T>(std::move(task)).errorText();
}

// A protected store in memory whose every operation completes on a later turn of the event loop.
class ScriptedSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QHash<QString, QString> values;
    // Operations in the order they completed: "read <key>", "write <key>", "remove <key>".
    QStringList log;
    // Completes operations at once instead of on a later turn.
    bool immediate = false;
    // Makes an operation ("read", "write" or "remove" on a key) throw QueltoError (secretStore).
    std::function<bool(const QString &operation, const QString &key)> failWhen;
    int started = 0;
    int finished = 0;

    int writesTo(const QString &key) const { return int(log.count(QStringLiteral("write ") + key)); }

private:
    QCoro::Task<void> settle(const QString &operation, const QString &key);
};

// One user's device: its protected store, clock and session service.
struct Device {
    explicit Device(QString user) : name(std::move(user)) { restart(); }
    ~Device() { stop(); }

    // Waits for the pre-key top-up a decryption started and nobody awaits. The protected store's
    // counters alone cannot tell: between two writes of one top-up the store's write queue passes
    // to the next write on a later turn of the event loop, and in that turn every operation
    // started has finished while the top-up is still running.
    void drain()
    {
        const auto settled = [this] {
            const std::shared_ptr<SignalSecureStore> store = service ? service->store() : nullptr;
            return secrets.started == secrets.finished && !(store && store->preKeyTopUpLock().isLocked());
        };
        if (!test::waitUntil(settled))
            ADD_FAILURE() << name.toStdString() << ": the pre-key top-up did not end";
    }
    // Ends the service and waits until its key store is gone. A store still alive (held by work
    // of the old service) would be handed to the next service of this user with everything it
    // holds in memory, which a restarted program never sees.
    void stop()
    {
        drain();
        const std::weak_ptr<SignalSecureStore> store = service ? service->store() : nullptr;
        service.reset();
        if (!test::waitUntil([&store] { return store.expired(); }))
            ADD_FAILURE() << name.toStdString() << ": the key store outlived its service";
    }
    // A new service over the same protected store, as after a restart of the program.
    void restart()
    {
        stop();
        service = std::make_unique<SignalE2eeService>(secrets, clock);
        run(service->initializeForUser(name));
    }
    // A fresh install: every stored value is gone.
    void reinstall()
    {
        stop();
        secrets.values.clear();
        restart();
    }
    QVariantMap bundle() { return run(service->createPublicBundle()); }
    QList<qint64> preKeyIds() { return run(service->store()->getAllPreKeyIds()); }
    QList<qint64> kyberIds() { return run(service->store()->getAllKyberPreKeyIds()); }
    QString key(const QString &kind, const QString &id) const { return service->store()->key(kind, id); }

    QString name;
    ScriptedSecretStore secrets;
    ManualClock clock;
    std::unique_ptr<SignalE2eeService> service;
};

// The published item of the list with this id (empty when none).
QVariantMap itemWithId(const QVariantList &items, qint64 id);
// What the server hands out for a published bundle when it picks these two pre-keys.
QVariantMap serverBundle(const QVariantMap &published, qint64 preKeyId, qint64 kyberPreKeyId);
// A private message payload as the connection service builds it.
QVariantMap textMessage(const QString &from, const QString &to, const QString &text);

}  // namespace quelto::test
