#include "base/async_mutex.h"

#include <QMetaObject>

namespace quelto {

AsyncMutex::Guard &AsyncMutex::Guard::operator=(Guard &&other) noexcept
{
    if (this != &other) {
        release();
        m_mutex = other.m_mutex;
        other.m_mutex = nullptr;
    }
    return *this;
}

void AsyncMutex::Guard::release()
{
    if (m_mutex) {
        AsyncMutex *mutex = m_mutex;
        m_mutex = nullptr;
        mutex->unlock();
    }
}

bool AsyncMutex::LockAwaiter::await_ready() noexcept
{
    if (m_mutex->m_locked)
        return false;
    m_mutex->m_locked = true;
    return true;
}

void AsyncMutex::LockAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_mutex->m_waiters.push_back(handle);
}

AsyncMutex::AsyncMutex() : m_context(std::make_unique<QObject>()) {}

AsyncMutex::~AsyncMutex() = default;

void AsyncMutex::unlock()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock passes straight to the next waiter (it stays locked), which resumes from the
    // event loop so that the releasing coroutine finishes its own step first.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(m_context.get(), [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace quelto
