/*
 * Checks AsyncMutex through coroutines that log a "+" entry on taking the mutex and a "-" entry
 * before giving it up, first with holders that have to queue and then with a free mutex.
 */
#include "base/async_mutex.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <chrono>

using namespace quelto;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> holdFor(AsyncMutex &mutex, QStringList &log, QString name, std::chrono::milliseconds hold)
{
    auto guard = co_await mutex.lock();
    log << name + "+";
    if (hold.count() > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(hold);
        // Suspends with the guard still held, which is what makes later callers queue.
        co_await timer;
    }
    log << name + "-";
}

}  // namespace

TEST(AsyncMutex, HoldersRunOneAtATimeInArrivalOrder)
{
    AsyncMutex mutex;
    QStringList log;
    auto a = holdFor(mutex, log, "a", 20ms);
    auto b = holdFor(mutex, log, "b", 0ms);
    auto c = holdFor(mutex, log, "c", 5ms);
    // "b" and "c" wait; the holder "a" is not included.
    EXPECT_EQ(mutex.waiting(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 6; }));
    EXPECT_EQ(log, QStringList({"a+", "a-", "b+", "b-", "c+", "c-"}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutex, AFreeLockIsTakenWithoutSuspending)
{
    AsyncMutex mutex;
    QStringList log;
    auto a = holdFor(mutex, log, "a", 0ms);
    // Compared without turning the event loop, so both entries must come from the call itself.
    EXPECT_EQ(log, QStringList({"a+", "a-"}));
    EXPECT_FALSE(mutex.isLocked());
}
