#pragma once

#include <QHash>
#include <QString>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace quelto {

struct SharedOutcomeState {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

// One operation's end, awaited by any number of later callers: each waiter resumes once, from
// the event loop, and receives the operation's failure when it failed.
class SharedOutcome {
public:
    SharedOutcome();

    // Marks the operation ended (with `error` when it failed) and schedules every waiter.
    void finish(std::exception_ptr error = nullptr);

    struct Awaiter {
        std::shared_ptr<SharedOutcomeState> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const;
    };
    // co_await outcome.wait(): returns when the operation ended, or throws its failure.
    Awaiter wait() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<SharedOutcomeState> m_state;
};

// The operations of one service under way, by key, held apart from the service: a coroutine that
// resumes after its service has gone (a download that ends after the page that asked for it and
// its services were closed) still finds them, and learns from `serviceGone` that it must not touch
// the service any more. Each coroutine keeps its own reference from before its first suspension.
struct OperationsUnderWay {
    QHash<QString, SharedOutcome> byKey;
    bool serviceGone = false;
};

// Runs `work` on a worker thread; the awaiting coroutine resumes on its own thread exactly once
// when the work is done.
struct BackgroundWork {
    std::function<void()> work;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}
};

inline BackgroundWork runInBackground(std::function<void()> work)
{
    return BackgroundWork{std::move(work)};
}

}  // namespace quelto
