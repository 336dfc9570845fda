#include "platform/webrtc/gst/link_liveness.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelto::webrtc {
namespace {

using namespace std::chrono_literals;
using Change = LinkLiveness::Change;

// One reading a second of what a far end sent: transport packets, RTCP reports and one stream's
// RTP packets, each as its running count.
struct Reading {
    quint64 transport;
    quint64 reports;
    quint64 rtp;
    Change expected = Change::none;
};

TEST(LinkLiveness, AFarEndIsAliveWhileAnythingArrivesAndHeardAgainWhenItReturns)
{
    struct Case {
        const char *name;
        std::vector<Reading> readings;  // one a second from the connection on
    };
    // The limit is 4 s: four readings without any change make the link quiet.
    const Case cases[] = {
        {"media and reports flow", {{10, 1, 9}, {20, 2, 18}, {30, 3, 27}, {40, 4, 36}, {50, 5, 45}, {60, 6, 54}}},
        // A browser holding its tracks sends no RTP but several reports a second.
        {"held: no media, reports go on",
         {{10, 1, 9}, {16, 7, 9}, {22, 13, 9}, {28, 19, 9}, {34, 25, 9}, {40, 31, 9}, {46, 37, 9}, {52, 43, 9}}},
        // Only the transport counter moves (DTLS or reports the rtpbin does not announce).
        {"transport alone", {{10, 0, 0}, {11, 0, 0}, {12, 0, 0}, {13, 0, 0}, {14, 0, 0}, {15, 0, 0}, {16, 0, 0}}},
        // An outage: nothing for 4 s is quiet, then the media resumes after 20 s and the link
        // is heard again at the first packet.
        {"outage and resumption",
         {{10, 1, 9},
          {10, 1, 9},
          {10, 1, 9},
          {10, 1, 9},
          {10, 1, 9, Change::quiet},
          {10, 1, 9},
          {10, 1, 9},
          {12, 1, 11, Change::heardAgain},
          {40, 2, 38}}},
        // The far end restarts its stream: its counter starts again from zero, below the old
        // one, and a sum over streams falls; a change either way is a packet.
        {"counters that start again",
         {{0, 0, 500}, {0, 0, 3}, {0, 0, 3}, {0, 0, 3}, {0, 0, 3}, {0, 0, 3, Change::quiet}, {0, 0, 1, Change::heardAgain}}},
        {"nothing ever arrives", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0, Change::quiet}, {0, 0, 0}, {0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LinkLiveness liveness(4000ms);
        const LinkLiveness::Clock::time_point start{};
        liveness.restart(start);
        for (size_t i = 0; i < c.readings.size(); ++i) {
            const Reading &r = c.readings[i];
            const Change change = liveness.observe(start + std::chrono::seconds(i + 1),
                                                   {{"transport", r.transport}, {"reports", r.reports}, {"rtp", r.rtp}});
            EXPECT_EQ(int(change), int(r.expected)) << "reading " << i;
        }
    }
}

TEST(LinkLiveness, AReconnectedLinkStartsItsSilenceAgain)
{
    LinkLiveness liveness(4000ms);
    const LinkLiveness::Clock::time_point start{};
    liveness.restart(start);
    EXPECT_EQ(liveness.observe(start + 4s, {{"transport", 0}}), Change::quiet);
    EXPECT_TRUE(liveness.quiet());
    // ICE reconnects (a restart by the far end): the silence counts from then.
    liveness.restart(start + 10s);
    EXPECT_FALSE(liveness.quiet());
    EXPECT_EQ(liveness.observe(start + 13s, {{"transport", 0}}), Change::none);
    EXPECT_EQ(liveness.observe(start + 14s, {{"transport", 0}}), Change::quiet);
}

}  // namespace
}  // namespace quelto::webrtc
