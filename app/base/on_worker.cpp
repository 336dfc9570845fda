#include "base/on_worker.h"

#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

namespace quelto {

void OnWorker::await_suspend(std::coroutine_handle<> handle)
{
    // The awaiting thread's own object carries the resumption back to it, through its event loop.
    QObject *home = QThread::currentThread();
    pool->start([work = std::move(work), handle, home] {
        work();
        QMetaObject::invokeMethod(home, [handle] { handle.resume(); }, Qt::QueuedConnection);
    });
}

}  // namespace quelto
