#include "platform/pipeline_teardowns.h"

#include "base/debug_log.h"

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace quelto;
using namespace std::chrono_literals;

namespace {

// A teardown on a thread of its own that ends when `release` is set.
std::thread teardownUntil(TeardownTracker &tracker, std::shared_future<void> release, std::atomic<bool> &finished)
{
    tracker.begin();
    return std::thread([&tracker, release, &finished] {
        release.wait();
        finished = true;
        tracker.end();
    });
}

}  // namespace

TEST(PipelineTeardowns, APendingTeardownIsWaitedFor)
{
    TeardownTracker tracker;
    EXPECT_TRUE(tracker.waitIdle(0ms));
    std::atomic<bool> finished{false};
    tracker.begin();
    // A teardown whose element takes a moment to let go.
    std::thread worker([&tracker, &finished] {
        std::this_thread::sleep_for(100ms);
        finished = true;
        tracker.end();
    });
    EXPECT_EQ(tracker.pending(), 1);
    EXPECT_TRUE(tracker.waitIdle(20s));
    EXPECT_TRUE(finished);
    EXPECT_EQ(tracker.pending(), 0);
    worker.join();
}

TEST(PipelineTeardowns, AHungTeardownHoldsUpQuittingOnlyForTheBound)
{
    TeardownTracker &tracker = TeardownTracker::pipelines();
    ASSERT_EQ(tracker.pending(), 0);
    DebugLogCapture log;
    std::promise<void> release;
    std::atomic<bool> finished{false};
    std::thread worker = teardownUntil(tracker, release.get_future().share(), finished);
    // Quitting gives up while the teardown still hangs: it is held up for its bound, not for the
    // teardown.
    EXPECT_FALSE(waitForPipelineTeardowns());
    EXPECT_FALSE(finished);
    EXPECT_TRUE(log.contains(QStringLiteral("Waiting for 1 pipeline teardown(s)")));
    EXPECT_TRUE(log.contains(QStringLiteral("Quitting with 1 pipeline teardown(s) still running")));
    release.set_value();
    worker.join();
    EXPECT_TRUE(waitForPipelineTeardowns());
}
