#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <coroutine>
#include <deque>
#include <memory>

namespace quelto {

// A mutual-exclusion lock for coroutines on the UI thread, served in arrival order.
//
//     AsyncLock::Guard guard = co_await lock.lock();
//     ...                      // held until `guard` goes out of scope (or guard.unlock())
//
// A free lock is taken without suspending. On release the lock passes straight to the longest
// waiter (it stays taken), which resumes from the event loop, never inside the releasing call: the
// releasing coroutine finishes its own step first, and a long queue of waiters does not nest one
// resumption inside another. Not re-entrant: a holder that asks again waits for itself forever.
class AsyncLock {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncLock *lock) : m_lock(lock) {}
        Guard(Guard &&other) noexcept : m_lock(other.m_lock) { other.m_lock = nullptr; }
        Guard &operator=(Guard &&other) noexcept;
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }

        void unlock();
        bool ownsLock() const { return m_lock != nullptr; }

    private:
        AsyncLock *m_lock = nullptr;
    };

    class Awaiter {
    public:
        explicit Awaiter(AsyncLock &lock) : m_lock(lock) {}
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiter) { m_lock.m_waiters.push_back(waiter); }
        Guard await_resume() noexcept { return Guard(&m_lock); }

    private:
        AsyncLock &m_lock;
    };

    AsyncLock();
    ~AsyncLock();
    AsyncLock(const AsyncLock &) = delete;
    AsyncLock &operator=(const AsyncLock &) = delete;

    Awaiter lock() { return Awaiter(*this); }
    bool isLocked() const { return m_locked; }
    int waiting() const { return int(m_waiters.size()); }

private:
    void release();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
    // Context of the queued hand-over: when the lock goes, a pending hand-over goes with it.
    std::unique_ptr<QObject> m_context;
};

// The per-key asynchronous lock: one AsyncLock per text key, created on first use and kept for
// the lifetime of the owner, so that work on one key waits only for work on the same key.
class KeyedAsyncLocks {
public:
    AsyncLock &lockFor(const QString &key);
    int size() const { return int(m_locks.size()); }

private:
    QHash<QString, std::shared_ptr<AsyncLock>> m_locks;
};

}  // namespace quelto
