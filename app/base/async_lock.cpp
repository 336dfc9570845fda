#include "base/async_lock.h"

#include <QMetaObject>

#include <utility>

namespace quelto {

struct AsyncLock::State {
    bool locked = false;
    std::deque<std::coroutine_handle<>> waiters;
    // Context of the queued hand-over: when the lock goes, a pending hand-over goes with it.
    QObject context;

    void release()
    {
        if (waiters.empty()) {
            locked = false;
            return;
        }
        // The lock stays taken: ownership moves to the first waiter, which runs from the event loop.
        const std::coroutine_handle<> next = waiters.front();
        waiters.pop_front();
        QMetaObject::invokeMethod(&context, [next] { next.resume(); }, Qt::QueuedConnection);
    }
};

AsyncLock::Guard &AsyncLock::Guard::operator=(Guard &&other) noexcept
{
    if (this != &other) {
        unlock();
        m_state = std::move(other.m_state);
        m_owns = other.m_owns;
        other.m_owns = false;
    }
    return *this;
}

void AsyncLock::Guard::unlock()
{
    if (!m_owns)
        return;
    m_owns = false;
    // A lock destroyed while held leaves nothing to release.
    if (const std::shared_ptr<State> state = std::exchange(m_state, {}).lock())
        state->release();
}

bool AsyncLock::Awaiter::await_ready() noexcept
{
    State &state = *m_lock.m_state;
    if (state.locked)
        return false;
    state.locked = true;
    return true;
}

void AsyncLock::Awaiter::await_suspend(std::coroutine_handle<> waiter)
{
    m_lock.m_state->waiters.push_back(waiter);
}

AsyncLock::AsyncLock() : m_state(std::make_shared<State>()) {}

AsyncLock::~AsyncLock() = default;

bool AsyncLock::isLocked() const
{
    return m_state->locked;
}

int AsyncLock::waiting() const
{
    return int(m_state->waiters.size());
}

AsyncLock &KeyedAsyncLocks::lockFor(const QString &key)
{
    auto it = m_locks.find(key);
    if (it == m_locks.end())
        it = m_locks.insert(key, std::make_shared<AsyncLock>());
    return **it;
}

}  // namespace quelto
