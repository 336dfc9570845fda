/*
 * Counts running teardowns under one mutex and lets the quitting application wait, for a limited
 * time, until the count is zero. Every begin() needs one matching end(), or the wait runs to its
 * limit.
 */
#include "platform/pipeline_teardowns.h"

#include "base/debug_log.h"

namespace quelto {

void TeardownTracker::begin()
{
    std::lock_guard lock(m_mutex);
    ++m_pending;
}

void TeardownTracker::end()
{
    {
        std::lock_guard lock(m_mutex);
        // A surplus end() leaves the count at 0; below zero, waitIdle() would miss its condition.
        if (m_pending > 0)
            --m_pending;
        if (m_pending > 0)
            return;
    }
    m_idle.notify_all();
}

int TeardownTracker::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

bool TeardownTracker::waitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // The condition is tested again on each wake-up, so a spurious one does not end the wait.
    return m_idle.wait_for(lock, limit, [this] { return m_pending == 0; });
}

TeardownTracker &TeardownTracker::pipelines()
{
    // Never destroyed: a teardown thread may still end its count while the process exits.
    static auto *tracker = new TeardownTracker;
    return *tracker;
}

bool waitForPipelineTeardowns(std::chrono::milliseconds limit)
{
    TeardownTracker &tracker = TeardownTracker::pipelines();
    const int pending = tracker.pending();
    if (pending == 0)
        return true;
    QUELTO_LOG(QStringLiteral("🎬 Waiting for %1 pipeline teardown(s) before quitting").arg(pending));
    const bool finished = tracker.waitIdle(limit);
    if (!finished)
        QUELTO_LOG(QStringLiteral("🎬 Quitting with %1 pipeline teardown(s) still running").arg(tracker.pending()));
    return finished;
}

}  // namespace quelto
