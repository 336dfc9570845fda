/*
 * Posted jobs pass through a mutex-guarded queue to one thread, and a caller can wait for a single
 * job's end.
 */
#include "platform/box/box_writer.h"

namespace quelto::box {

BoxWriter::BoxWriter() : m_thread([this] { run(); }) {}

BoxWriter::~BoxWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BoxWriter::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void BoxWriter::run()
{
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Stopping with two jobs queued still runs both, as the loop ends only once the queue
            // is empty.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run with the mutex released, so a job may itself call post().
        job();
    }
}

bool BoxJob::waitDone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex);
    // Zero is not negative: it reports done as it stands, without waiting for it.
    if (timeout.count() < 0) {
        finished.wait(lock, [this] { return done; });
        return true;
    }
    return finished.wait_for(lock, timeout, [this] { return done; });
}

}  // namespace quelto::box
