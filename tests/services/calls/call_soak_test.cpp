// One-to-one video calls one after another between two live clients over the stand-in server, on
// the real GStreamer backend: every ended call gives back what it took, counted from /proc (open
// descriptors by kind, sockets by protocol, threads) and from GStreamer's own finalisation of
// every pipeline and webrtcbin.
#include "core/server.h"
#include "features/accounts.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "services/calls/call_service.h"
#include "support/devserver_fixture.h"
#include "support/gst_calling_client.h"
#include "support/live_client.h"
#include "support/process_resources.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace quelto;
using namespace quelto::test;

namespace {

// Rings, accepts, waits for pictures both ways, hangs up (each side in turn), and waits until
// every pipeline and webrtcbin of the call is finalised.
void oneCall(GstCallingClient &caller, GstCallingClient &callee, const QString &calleeName)
{
    runTask(caller.calls->startCall(calleeName, true), kLiveWaitMs);
    ASSERT_TRUE(waitUntil([&] { return callee.calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
    runTask(callee.calls->acceptIncoming(), kLiveWaitMs);
    ASSERT_TRUE(waitUntil([&] {
        return caller.calls->phase() == CallPhase::active && callee.calls->phase() == CallPhase::active;
    }, 45000));
    for (GstCallingClient *side : {&caller, &callee})
        ASSERT_TRUE(waitUntil([&] { return side->calls->remoteRenderer().frameCount() > 2; }, kLiveWaitMs))
            << side->calls->remoteRenderer().frameCount() << " remote frames";
    runTask(caller.calls->hangUp(), kLiveWaitMs);
    ASSERT_TRUE(waitUntil([&] {
        return caller.calls->phase() == CallPhase::idle && callee.calls->phase() == CallPhase::idle;
    }, kLiveWaitMs));
    ASSERT_TRUE(waitUntil([] { return webrtc::gstLivePipelineCount() == 0 && webrtc::gstLiveWebRtcCount() == 0; },
                          kLiveWaitMs))
        << webrtc::gstLivePipelineCount() << " pipelines and " << webrtc::gstLiveWebRtcCount()
        << " webrtcbin still alive after the call";
}

}  // namespace

TEST(CallSoak, CallsInARowLeaveTheProcessAsTheyFoundIt)
{
    QString missing;
    if (!webrtc::gstElementsAvailable({"webrtcbin", "videotestsrc", "audiotestsrc", "vp8enc", "opusenc", "nicesrc"}, &missing))
        GTEST_SKIP() << missing.toStdString();
    // Each leaked call held a webrtcbin with its ICE thread, two UDP and three TCP sockets and
    // eventfds: a margin of 3 lets GLib's idle pool threads and a socket being closed by a
    // thread that is just ending come and go, and is far below one leaked call.
    constexpr int kCalls = 20;
    constexpr int kMargin = 3;
    InProcessDevServer dev;
    dev.server().state<devserver::Accounts>().hashIterations = 1000;
    GstCallingClient alice, bob;
    ASSERT_TRUE(alice.live.signUpAndIn(dev.url(), "alice"));
    ASSERT_TRUE(bob.live.signUpAndIn(dev.url(), "bob"));
    // The first call loads the plugins and starts what GStreamer keeps for the process (its
    // clock's thread, the device monitors, the thread pools): the count starts after it.
    oneCall(alice, bob, "bob");
    spinFor(1000);
    const ProcessResources before = processResources();
    for (int call = 0; call < kCalls; ++call) {
        SCOPED_TRACE(call);
        if (call % 2 == 0)
            oneCall(alice, bob, "bob");
        else
            oneCall(bob, alice, "alice");
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Threads and sockets of the last call wind down on their own threads: wait for them.
    ProcessResources after;
    const bool held = waitUntil([&] {
        after = processResources();
        return before.heldWithin(after, kMargin);
    }, kLiveWaitMs);
    std::cout << "before " << kCalls << " calls: " << before.describe() << "\nafter: " << after.describe() << "\n";
    EXPECT_TRUE(held) << "before: " << before.describe() << "\nafter: " << after.describe();
    EXPECT_EQ(webrtc::gstLiveWebRtcCount(), 0);
    EXPECT_EQ(webrtc::gstLivePipelineCount(), 0);
}
