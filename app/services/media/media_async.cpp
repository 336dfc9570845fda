#include "services/media/media_async.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

namespace quelto {

SharedOutcome::SharedOutcome() : m_state(std::make_shared<SharedOutcomeState>()) {}

void SharedOutcome::finish(std::exception_ptr error)
{
    m_state->done = true;
    m_state->error = error;
    std::vector<std::coroutine_handle<>> waiters;
    waiters.swap(m_state->waiters);
    // Resumed from the event loop, not from inside the finishing coroutine.
    for (const std::coroutine_handle<> handle : waiters)
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

bool SharedOutcome::Awaiter::await_ready() const noexcept
{
    return state->done;
}

void SharedOutcome::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    state->waiters.push_back(handle);
}

void SharedOutcome::Awaiter::await_resume() const
{
    if (state->error)
        std::rethrow_exception(state->error);
}

void BackgroundWork::await_suspend(std::coroutine_handle<> handle)
{
    // The watcher may report "finished" more than once when the work ends while it is being
    // attached; a single-shot connection resumes the coroutine only the first time.
    auto *watcher = new QFutureWatcher<void>();
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, watcher,
        [watcher, handle] {
            watcher->deleteLater();
            handle.resume();
        },
        Qt::SingleShotConnection);
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

}  // namespace quelto
