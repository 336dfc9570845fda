#pragma once

#include "base/errors.h"
#include "support/wait_until.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace quelto::test {

// The end of one task: its value, or the error it threw.
template <class T>
struct Outcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;

    bool ok() const { return done && !error; }
    // The message of the exception, or empty.
    QString errorText() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown exception");
        }
    }
    // The QueltoError the task ended with, or nullopt.
    std::optional<QueltoError> mediaError() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const QueltoError &e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }
};

// Starts a task and lets it run on the event loop; `poll` tells whether it has ended.
template <class T>
class Running {
public:
    explicit Running(QCoro::Task<T> task) : m_outcome(std::make_shared<Outcome<T>>())
    {
        drive(std::move(task), m_outcome);
    }
    bool finished() const { return m_outcome->done; }
    const Outcome<T> &outcome() const { return *m_outcome; }
    // Spins the event loop until the task has ended (or the time-out passes).
    const Outcome<T> &wait(int timeoutMs = 30000) const
    {
        waitUntil([this] { return m_outcome->done; }, timeoutMs);
        return *m_outcome;
    }

private:
    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                outcome->value = true;
            } else {
                outcome->value = co_await std::move(task);
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
    }

    std::shared_ptr<Outcome<T>> m_outcome;
};

// Runs a task to its end on the event loop and returns how it ended.
template <class T>
Outcome<T> awaitTask(QCoro::Task<T> task, int timeoutMs = 30000)
{
    Running<T> running(std::move(task));
    return running.wait(timeoutMs);
}

}  // namespace quelto::test
