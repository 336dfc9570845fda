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
//
// A guard may outlive its lock: a coroutine that holds the lock of an owner destroyed meanwhile
// resumes later and drops its guard, which then does nothing. Waiters still queued when the lock
// goes are never resumed.
class AsyncLock {
    struct State;

public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::weak_ptr<State> state) : m_state(std::move(state)), m_owns(true) {}
        Guard(Guard &&other) noexcept : m_state(std::move(other.m_state)), m_owns(other.m_owns) { other.m_owns = false; }
        Guard &operator=(Guard &&other) noexcept;
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { unlock(); }

        void unlock();
        bool ownsLock() const { return m_owns; }

    private:
        std::weak_ptr<State> m_state;
        bool m_owns = false;
    };

    class Awaiter {
    public:
        // A waiter resumes only through its lock's own hand-over, so the lock is alive here.
        explicit Awaiter(AsyncLock &lock) : m_lock(lock) {}
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        Guard await_resume() noexcept { return Guard(m_lock.m_state); }

    private:
        AsyncLock &m_lock;
    };

    AsyncLock();
    ~AsyncLock();
    AsyncLock(const AsyncLock &) = delete;
    AsyncLock &operator=(const AsyncLock &) = delete;

    Awaiter lock() { return Awaiter(*this); }
    bool isLocked() const;
    int waiting() const;

private:
    std::shared_ptr<State> m_state;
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
