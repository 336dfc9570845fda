#pragma once

#include <QHash>
#include <QString>

#include <coroutine>
#include <deque>
#include <memory>

namespace quelto {

// A mutual-exclusion lock for coroutines on one thread, served in arrival order.
//
//     AsyncLock::Guard guard = co_await lock.lock();
//     ...                      // held until `guard` goes out of scope (or guard.unlock())
//
// Not re-entrant: a holder that asks again waits for itself forever. On release the lock passes
// straight to the longest waiter, which resumes inside the releasing call.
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

    AsyncLock() = default;
    AsyncLock(const AsyncLock &) = delete;
    AsyncLock &operator=(const AsyncLock &) = delete;

    Awaiter lock() { return Awaiter(*this); }
    bool isLocked() const { return m_locked; }
    int waiting() const { return int(m_waiters.size()); }

private:
    void release();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

// One AsyncLock per text key, created on first use and kept for the lifetime of the owner.
class KeyedAsyncLocks {
public:
    AsyncLock &lockFor(const QString &key);
    int size() const { return int(m_locks.size()); }

private:
    QHash<QString, std::shared_ptr<AsyncLock>> m_locks;
};

}  // namespace quelto
