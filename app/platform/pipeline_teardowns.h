#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quelto {

// Teardowns of media pipelines that run on threads of their own, so that an element that does
// not let go never holds up the UI thread. Nobody joins those threads; the application instead
// waits here, for a bounded time, when it quits, so that a teardown that is about to finish is
// not cut off by the process unwinding under it, and one that hangs cannot keep the process
// from ending.
class TeardownTracker {
public:
    // Marks one teardown as running; end() marks it done. Any thread.
    void begin();
    void end();
    int pending() const;
    // Waits until no teardown runs or `limit` passes; true when none runs any more.
    bool waitIdle(std::chrono::milliseconds limit);

    // The tracker of the process's GStreamer pipelines.
    static TeardownTracker &pipelines();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_pending = 0;
};

// How long quitting waits at most for the pipelines' teardowns.
inline constexpr std::chrono::milliseconds kPipelineTeardownLimit{2000};

// The shutdown step of the application: waits (at most `limit`) for the pipelines still being
// torn down; false when some did not finish in time. Logs what it waited for.
bool waitForPipelineTeardowns(std::chrono::milliseconds limit = kPipelineTeardownLimit);

}  // namespace quelto
