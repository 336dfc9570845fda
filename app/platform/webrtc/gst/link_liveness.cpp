/*
 * Tells from successive counter readings when a link falls quiet or is heard again. restart() sets
 * the starting time, then each observe() compares a reading with the one before and reports a
 * change of state once.
 */
#include "platform/webrtc/gst/link_liveness.h"

namespace quelto::webrtc {

void LinkLiveness::restart(Clock::time_point now)
{
    m_heard = now;
    m_quiet = false;
}

LinkLiveness::Change LinkLiveness::observe(Clock::time_point now, const Counters &counters)
{
    bool heard = false;
    for (auto it = counters.cbegin(); it != counters.cend(); ++it) {
        const auto previous = m_last.constFind(it.key());
        // A counter seen for the first time means something arrived since the link began.
        if (previous == m_last.cend() ? it.value() > 0 : previous.value() != it.value())
            heard = true;
    }
    // Replaced whole, so a counter missing from this reading counts as new if it returns.
    m_last = counters;
    if (heard) {
        m_heard = now;
        if (m_quiet) {
            m_quiet = false;
            return Change::heardAgain;
        }
        return Change::none;
    }
    // With a limit of 4000 ms, silence of exactly 4000 ms is already quiet.
    if (!m_quiet && now - m_heard >= m_limit) {
        m_quiet = true;
        return Change::quiet;
    }
    return Change::none;
}

}  // namespace quelto::webrtc
