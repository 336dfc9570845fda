#include "base/pending_reply.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace quelto {

void PendingReply::complete(QVariantMap value)
{
    if (m_done)
        return;
    m_done = true;
    m_value = std::move(value);
    _wakeWaiters();
}

void PendingReply::fail(QString error)
{
    if (m_done)
        return;
    m_done = true;
    m_error = std::move(error);
    _wakeWaiters();
}

void PendingReply::_wakeWaiters()
{
    // Queued: the waiters resume after the step that completed the reply has finished, not in the
    // middle of it.
    QMetaObject::invokeMethod(this, &PendingReply::finished, Qt::QueuedConnection);
}

QCoro::Task<bool> PendingReply::wait(std::chrono::milliseconds timeout)
{
    if (m_done)
        co_return true;
    QPointer<PendingReply> self(this);
    co_await qCoro(this, &PendingReply::finished, timeout);
    co_return self && m_done;
}

}  // namespace quelto
