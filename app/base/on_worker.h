#pragma once

#include <coroutine>
#include <functional>

class QThreadPool;

namespace quelto {

// co_await onWorker(pool, work): runs `work` on a thread of `pool` and resumes the awaiting
// coroutine on the thread that awaited, from its event loop, exactly once when the work is done.
// `work` must not throw (catch inside it and hand the failure over).
struct OnWorker {
    QThreadPool *pool;
    std::function<void()> work;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}
};

inline OnWorker onWorker(QThreadPool &pool, std::function<void()> work)
{
    return OnWorker{&pool, std::move(work)};
}

}  // namespace quelto
