/*
 * Runs a step detached and waits for its outcome through a shared reply, so giving up at the limit
 * ends only the wait and never the step.
 */
#include "base/bounded_await.h"

#include "base/detach.h"
#include "base/pending_reply.h"

#include <exception>
#include <memory>

namespace quelto {
namespace {

// Runs the step to its end on its own, whoever still waits, and reports into `done`.
QCoro::Task<void> runDetached(QCoro::Task<void> step, std::shared_ptr<PendingReply> done)
{
    try {
        co_await std::move(step);
        done->complete();
    } catch (const std::exception &error) {
        done->fail(QString::fromUtf8(error.what()));
    } catch (...) {
        done->fail(QStringLiteral("unknown error"));
    }
}

}  // namespace

QCoro::Task<BoundedOutcome> awaitWithin(QCoro::Task<void> step, std::chrono::milliseconds limit)
{
    // Shared ownership because either side may finish last: after a timeout the detached step
    // still holds the reply and reports into it.
    auto done = std::make_shared<PendingReply>();
    detach(runDetached(std::move(step), done));
    const bool inTime = co_await done->wait(limit);
    BoundedOutcome outcome;
    // False means no outcome arrived within the limit.
    if (!inTime) {
        outcome.timedOut = true;
        outcome.error = QStringLiteral("timed out after %1 ms").arg(limit.count());
    } else if (done->failed()) {
        outcome.error = done->error();
    } else {
        outcome.finished = true;
    }
    co_return outcome;
}

}  // namespace quelto
