/*
 * Runs small coroutines against AsyncLock and KeyedAsyncLocks and judges them by the order of
 * entries in a shared string list. A QCoro task starts running when it is called, so what precedes
 * its first suspension is logged before the call returns; the rest needs the event loop, which the
 * tests turn until the list has the expected length. Tasks hold the list by reference, so it has
 * to outlive them.
 */
#include "base/async_lock.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

using namespace quelto;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> holdFor(AsyncLock &lock, QStringList &log, QString name, std::chrono::milliseconds hold)
{
    // The guard lives in the coroutine frame until the body ends, so the "-" entry is written
    // while the lock is still held.
    auto guard = co_await lock.lock();
    log << name + "+";
    if (hold.count() > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        // Started before the await, because awaiting an inactive timer does not suspend. A hold of
        // 0 skips the timer and logs both entries in one go.
        timer.start(hold);
        co_await timer;
    }
    log << name + "-";
}

}  // namespace

TEST(AsyncLock, HoldersRunOneAtATimeInArrivalOrder)
{
    AsyncLock lock;
    QStringList log;
    auto a = holdFor(lock, log, "a", 20ms);
    auto b = holdFor(lock, log, "b", 0ms);
    auto c = holdFor(lock, log, "c", 5ms);
    // "a" holds the lock and is not counted; "b" and "c" are queued.
    EXPECT_EQ(lock.waiting(), 2);
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 6; }));
    EXPECT_EQ(log, QStringList({"a+", "a-", "b+", "b-", "c+", "c-"}));
    EXPECT_FALSE(lock.isLocked());
}

TEST(AsyncLock, AFreeLockIsTakenWithoutSuspending)
{
    AsyncLock lock;
    QStringList log;
    auto a = holdFor(lock, log, "a", 0ms);
    EXPECT_EQ(log, QStringList({"a+", "a-"}));
    EXPECT_FALSE(lock.isLocked());
}

TEST(AsyncLock, TheNextHolderRunsAfterTheReleasingStepHasFinished)
{
    AsyncLock lock;
    QStringList log;
    // The captures live in the lambda object and not in the coroutine frame, so the lambda must
    // stay a named local while its task is suspended.
    auto first = [&]() -> QCoro::Task<void> {
        {
            AsyncLock::Guard guard = co_await lock.lock();
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(1ms);
            co_await timer;
            guard.unlock();
            EXPECT_FALSE(guard.ownsLock());
        }
        // Written after unlock() in the same step. If unlock() resumed the waiter directly, "b+"
        // would come before this entry.
        log << "first released";
    };
    auto a = first();
    auto b = holdFor(lock, log, "b", 0ms);
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, QStringList({"first released", "b+", "b-"}));
    EXPECT_FALSE(lock.isLocked());
}

TEST(AsyncLock, ALongQueueIsServedInOrder)
{
    AsyncLock lock;
    QStringList log;
    std::vector<QCoro::Task<void>> holders;
    QStringList expected;
    for (int i = 0; i < 500; ++i) {
        holders.push_back(holdFor(lock, log, QString::number(i), 0ms));
        // Built in the same order as the calls: "0+", "0-", "1+" and so on, 1000 entries for 500
        // holders.
        expected << QString::number(i) + "+" << QString::number(i) + "-";
    }
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == expected.size(); }));
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(lock.isLocked());
}

TEST(AsyncLock, AHolderOutlivingItsLockDropsItsGuardHarmlessly)
{
    // The owner of the lock goes away while a holder waits on something else; the holder resumes
    // afterwards and its guard is released into nothing. A waiter queued behind it never runs.
    auto lock = std::make_unique<AsyncLock>();
    QStringList log;
    auto a = holdFor(*lock, log, "a", 5ms);
    auto b = holdFor(*lock, log, "b", 0ms);
    ASSERT_EQ(lock->waiting(), 1);
    lock.reset();
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 2; }));
    // Both entries of "a" are there by now; the extra spin gives a wrongly woken "b" time to log
    // and break the comparison.
    test::spinFor(20);
    EXPECT_EQ(log, QStringList({"a+", "a-"}));
}

TEST(KeyedAsyncLocks, OneLockPerKeyAndKeysDoNotWaitForEachOther)
{
    KeyedAsyncLocks locks;
    EXPECT_EQ(&locks.lockFor("anna"), &locks.lockFor("anna"));
    EXPECT_NE(&locks.lockFor("anna"), &locks.lockFor("boris"));
    // Four calls named two different keys, so asking for a known key again adds no lock.
    EXPECT_EQ(locks.size(), 2);

    QStringList log;
    auto a = holdFor(locks.lockFor("anna"), log, "anna1", 30ms);
    auto b = holdFor(locks.lockFor("anna"), log, "anna2", 0ms);
    auto c = holdFor(locks.lockFor("boris"), log, "boris", 0ms);
    // The other key runs at once, while the first holder of "anna" still has its lock.
    EXPECT_EQ(log, QStringList({"anna1+", "boris+", "boris-"}));
    ASSERT_TRUE(test::waitUntil([&] { return log.size() == 6; }));
    EXPECT_EQ(log, QStringList({"anna1+", "boris+", "boris-", "anna1-", "anna2+", "anna2-"}));
}
