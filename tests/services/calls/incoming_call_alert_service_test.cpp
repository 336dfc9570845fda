// The ringtone chain: one ring per call, a switch re-arms the limit, a stop always wins, and the
// ring ends by itself.
#include "services/calls/incoming_call_alert_service.h"

#include "base/detach.h"
#include "base/pending_reply.h"
#include "support/fake_webrtc_backend.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// A player whose looping step waits until the test lets it go (a slow sound start).
class GatedPlayer final : public SoundPlayer {
public:
    GatedPlayer(std::shared_ptr<FakeSoundLog> log, std::shared_ptr<PendingReply> gate) : m_log(std::move(log)), m_gate(std::move(gate)) {}
    QCoro::Task<void> setLooping(bool) override
    {
        const auto gate = m_gate;
        // The loop lets the step pass only when the gate is really done. A gate that is already
        // complete is not waited on at all.
        while (!gate->isDone())
            co_await gate->wait(1h);
        m_log->steps.append("loop");
    }
    QCoro::Task<void> setVolume(double) override { co_return; }
    QCoro::Task<void> play(QString) override
    {
        ++m_log->playing;
        m_log->steps.append("play");
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        // Set to zero and not counted down, so a stop without a preceding play cannot make the
        // count negative.
        m_log->playing = 0;
        m_log->steps.append("stop");
        co_return;
    }

private:
    std::shared_ptr<FakeSoundLog> m_log;
    std::shared_ptr<PendingReply> m_gate;
};

}  // namespace

TEST(IncomingCallAlert, OneRingPerCallAndASwitchMovesIt)
{
    auto log = std::make_shared<FakeSoundLog>();
    IncomingCallAlertService alert(fakeSoundPlayers(log), 75s);
    runTask(alert.start("c1"));
    runTask(alert.start("c1"));
    // An empty call id is no call. Together with the repeated c1 this makes three starts but one
    // ring, as the count below shows.
    runTask(alert.start(""));
    EXPECT_EQ(log->steps.count("play sounds/velmora_kavrisa_call.wav"), 1);
    EXPECT_EQ(log->steps.first(), "loop");
    EXPECT_TRUE(log->steps.contains("volume 0.75"));
    runTask(alert.start("c2"));
    EXPECT_EQ(alert.ringingCallId(), "c2");
    // The switch to c2 plays the sound afresh, which makes two plays in the whole log.
    EXPECT_EQ(log->steps.count("play sounds/velmora_kavrisa_call.wav"), 2);
    runTask(alert.stop());
    EXPECT_EQ(log->playing, 0);
    EXPECT_FALSE(alert.ringingCallId().has_value());
    // Nothing rings: stop finishes at once and touches no player.
    const qsizetype steps = log->steps.size();
    runTask(alert.stop());
    EXPECT_EQ(log->steps.size(), steps);
}

TEST(IncomingCallAlert, AStopDuringASlowStartWins)
{
    auto log = std::make_shared<FakeSoundLog>();
    auto gate = std::make_shared<PendingReply>();
    // The players made by this factory share one log and one gate, so the test can hold back a
    // start and then read what the player did.
    IncomingCallAlertService alert([log, gate] { return std::unique_ptr<SoundPlayer>(new GatedPlayer(log, gate)); }, 75s);
    detach(alert.start("c1"));
    bool stopped = false;
    // The continuation runs only when the stop has finished, which lets the test see that it is
    // still waiting.
    auto stopping = alert.stop().then([&] { stopped = true; });
    spinFor(30);
    EXPECT_FALSE(stopped);  // waits behind the start
    gate->complete();
    ASSERT_TRUE(waitUntil([&] { return stopped; }));
    EXPECT_EQ(log->playing, 0);
    // The start was released from its looping step but never got to play, so it must notice the
    // pending stop between its steps.
    EXPECT_FALSE(log->steps.contains("play"));
}

TEST(IncomingCallAlert, ARingNobodyStopsEndsAtItsLimitAndFailuresAreSilent)
{
    auto log = std::make_shared<FakeSoundLog>();
    IncomingCallAlertService alert(fakeSoundPlayers(log), 120ms);
    runTask(alert.start("c1"));
    EXPECT_EQ(log->playing, 1);
    // Nobody calls stop here; the limit of 120 ms alone has to silence the player and clear the
    // ringing call.
    ASSERT_TRUE(waitUntil([&] { return log->playing == 0; }));
    EXPECT_FALSE(alert.ringingCallId().has_value());

    log->failPlay = true;
    runTask(alert.start("c2"));  // logged, not thrown
    EXPECT_EQ(log->playing, 0);
    // A stop after a failed start must still finish, so a failure may not block the steps queued
    // behind it.
    runTask(alert.stop());
}
