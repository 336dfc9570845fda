/*
 * Checks that detach() logs the failure of a task nobody awaits and that such a task runs on after
 * its caller is gone. Gate's signal decides when a suspended task goes on, and DebugLogCapture
 * shows what was logged.
 */
#include "base/detach.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QObject>

#include <memory>

using namespace quelto;

namespace {

// Emits `released` when the test lets a waiting task go on.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void released();
};

QCoro::Task<int> failNow()
{
    // The unreachable co_return below makes this function a coroutine, so the exception is kept in
    // the task and does not leave the call itself.
    throw QueltoError(QStringLiteral("the disk is full"));
    co_return 0;
}

QCoro::Task<void> failAfter(Gate &gate)
{
    co_await qCoro(&gate, &Gate::released);
    throw QueltoError(QStringLiteral("the peer went away"));
}

// Takes the flag by value, so the coroutine frame shares its ownership; the gate is a reference
// and has to outlive the wait.
QCoro::Task<void> finishAfter(Gate &gate, std::shared_ptr<bool> finished)
{
    co_await qCoro(&gate, &Gate::released);
    *finished = true;
}

// A caller that only starts the work and is destroyed right after.
class Starter {
public:
    void start(Gate &gate, std::shared_ptr<bool> finished) { detach(finishAfter(gate, std::move(finished))); }
};

}  // namespace

TEST(Detach, AFailureIsLoggedWithThePlaceThatDetachedIt)
{
    DebugLogCapture log;
    detach(failNow());
    // No event loop turn is needed: a task that has already failed is logged before detach()
    // returns.
    EXPECT_TRUE(log.contains(QStringLiteral("Detached task failed")));
    EXPECT_TRUE(log.contains(QStringLiteral("detach_test.cpp")));
    EXPECT_TRUE(log.contains(QStringLiteral("the disk is full")));

    Gate gate;
    detach(failAfter(gate));
    EXPECT_FALSE(log.contains(QStringLiteral("the peer went away")));
    Q_EMIT gate.released();
    EXPECT_TRUE(test::waitUntil([&] { return log.contains(QStringLiteral("the peer went away")); }));
    // One entry for each of the two failures, the immediate and the delayed one.
    EXPECT_EQ(log.count(QStringLiteral("Detached task failed")), 2);
}

TEST(Detach, ATaskOutlivesTheCallerThatStartedIt)
{
    DebugLogCapture log;
    Gate gate;
    auto finished = std::make_shared<bool>(false);
    {
        auto starter = std::make_unique<Starter>();
        starter->start(gate, finished);
    }
    EXPECT_FALSE(*finished);
    Q_EMIT gate.released();
    EXPECT_TRUE(test::waitUntil([&] { return *finished; }));
    EXPECT_FALSE(log.contains(QStringLiteral("Detached task failed")));
}

#include "detach_test.moc"
