#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace devserver {

// Runs `work` on `pool` (at `priority`) and then `done(result)` on `context`'s thread, unless
// `context` is gone by then. The continuation is attached before the work is handed to the pool:
// the Qt of Debian 12 can run a continuation twice when its future finishes on a worker while
// then() attaches it (QtConcurrent's task().spawn().then() does exactly that), and the second run
// dereferences a spent promise. Seen as a crash under a flood of quick sign-ins.
template <class Work, class Done>
void runOnPoolThen(QThreadPool &pool, int priority, Work work, QObject *context, Done done)
{
    using Result = std::invoke_result_t<Work &>;
    auto promise = std::make_shared<QPromise<Result>>();
    promise->future().then(context, std::move(done));
    pool.start(
        [promise, work = std::move(work)]() mutable {
            promise->start();
            promise->addResult(work());
            promise->finish();
        },
        priority);
}

}  // namespace devserver
