#include "base/async_lock.h"

namespace quelto {

AsyncLock::Guard &AsyncLock::Guard::operator=(Guard &&other) noexcept
{
    if (this != &other) {
        unlock();
        m_lock = other.m_lock;
        other.m_lock = nullptr;
    }
    return *this;
}

void AsyncLock::Guard::unlock()
{
    if (AsyncLock *lock = m_lock) {
        m_lock = nullptr;
        lock->release();
    }
}

bool AsyncLock::Awaiter::await_ready() noexcept
{
    if (m_lock.m_locked)
        return false;
    m_lock.m_locked = true;
    return true;
}

void AsyncLock::release()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock stays taken: ownership moves to the first waiter.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    next.resume();
}

AsyncLock &KeyedAsyncLocks::lockFor(const QString &key)
{
    auto it = m_locks.find(key);
    if (it == m_locks.end())
        it = m_locks.insert(key, std::make_shared<AsyncLock>());
    return **it;
}

}  // namespace quelto
