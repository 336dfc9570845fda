#pragma once

#include <QHash>
#include <QString>

#include <chrono>

namespace quelto::webrtc {

// Whether the far end of a connected link is still heard, as a standard peer judges it: anything
// arriving from it (media, RTCP reports, DTLS, a packet of any kind at the transport) shows it
// alive, whether or not it sends media; a link that brought nothing for `limit` is quiet, and one
// that brings anything again is heard again, however long it was quiet.
//
// It is fed counters that grow while packets arrive (the transport's packets, the reports, the
// packets of each inbound stream). A counter that changes in any direction counts as heard: a
// stream's counter starts again from zero when the far end restarts it, and a sum over streams
// falls when one of them ends.
class LinkLiveness {
public:
    using Clock = std::chrono::steady_clock;
    using Counters = QHash<QString, quint64>;
    enum class Change { none, quiet, heardAgain };

    explicit LinkLiveness(std::chrono::milliseconds limit) : m_limit(limit) {}

    // The link (re)connected at `now`: it counts as just heard.
    void restart(Clock::time_point now);
    // One reading of the counters at `now`; says whether the link just fell quiet or was just
    // heard again.
    Change observe(Clock::time_point now, const Counters &counters);
    bool quiet() const { return m_quiet; }
    std::chrono::milliseconds limit() const { return m_limit; }

private:
    std::chrono::milliseconds m_limit;
    Counters m_last;
    Clock::time_point m_heard{};
    bool m_quiet = false;
};

}  // namespace quelto::webrtc
