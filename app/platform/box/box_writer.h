#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quelto::box {

// One thread that does a box's file work, one job after the other in the order they were posted,
// so that a long append or compaction never holds the thread the box is used on.
class BoxWriter {
public:
    BoxWriter();
    // Finishes the jobs already posted, then ends the thread.
    ~BoxWriter();
    BoxWriter(const BoxWriter &) = delete;
    BoxWriter &operator=(const BoxWriter &) = delete;

    void post(std::function<void()> job);
    std::thread::id threadId() const { return m_thread.get_id(); }

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;  // last: started once the members it uses exist
};

// A job of the box's writer whose outcome the box takes up on its own thread: `work` runs on the
// writer, `complete` on the box's thread afterwards, exactly once, either from a posted call or
// from a wait that needs the outcome at once.
struct BoxJob {
    std::function<void()> work;
    std::function<void()> complete;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;  // `work` has returned

    // Waits until `work` has returned, at most `timeout` when one is given; whether it has.
    bool waitDone(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
};

}  // namespace quelto::box
