#include "base/async_lock.h"

#include <QMetaObject>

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

AsyncLock::AsyncLock() : m_context(std::make_unique<QObject>()) {}

AsyncLock::~AsyncLock() = default;

void AsyncLock::release()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock stays taken: ownership moves to the first waiter, which runs from the event loop.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(m_context.get(), [next] { next.resume(); }, Qt::QueuedConnection);
}

AsyncLock &KeyedAsyncLocks::lockFor(const QString &key)
{
    auto it = m_locks.find(key);
    if (it == m_locks.end())
        it = m_locks.insert(key, std::make_shared<AsyncLock>());
    return **it;
}

}  // namespace quelto
