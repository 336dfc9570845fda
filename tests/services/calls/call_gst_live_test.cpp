// Two live clients video-call each other through the stand-in server, each engine on the real
// GStreamer backend with test sources on loopback: ring, accept, connect, picture both ways, a
// good link, hang-up; once with the server announcing a TURN server at sign-in.
#include "base/debug_log.h"
#include "core/server.h"
#include "features/accounts.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "services/calls/call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/system_call_service.h"
#include "services/calls/turn_credential_service.h"
#include "support/devserver_fixture.h"
#include "support/fake_webrtc_backend.h"
#include "support/gst_calling_client.h"
#include "support/live_client.h"
#include "support/turn_server.h"
#include "support/wait_until.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;


// Runs a whole video call between two clients in one process over the real GStreamer backend, so
// signalling, connection set-up and media are exercised together. Both clients sign in to the same
// in-process server; Alice calls, Bob accepts, and the phases, frame counters and quality of the
// two sides are polled until each milestone is reached. The sequence repeats per table row, the
// second with a TURN server. The server's settings have to be in place before the sign-ins, and
// both sides have to be idle before the remaining pipelines are counted.
TEST(LiveGstCall, VideoCallConnectsShowsBothPicturesAndHangsUp)
{
    // A machine without one of these GStreamer elements skips the test instead of failing it; the
    // reason shown is the text left in missing.
    QString missing;
    if (!webrtc::gstElementsAvailable({"webrtcbin", "videotestsrc", "audiotestsrc", "vp8enc", "opusenc", "nicesrc"}, &missing))
        GTEST_SKIP() << missing.toStdString();
    struct Case {
        const char *name;
        bool announceTurn;
    } cases[] = {{"direct", false}, {"with a TURN server announced at sign-in", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TurnServer> turn;
        if (c.announceTurn) {
            // Leaves out this row alone: by then the direct row has run, and a skip here would
            // mark its result as skipped too.
            if (!TurnServer::installed()) {
                std::cout << "turnserver (coturn) is not installed: the TURN case is left out\n";
                continue;
            }
            turn.emplace();
            QString error;
            ASSERT_TRUE(turn->start(&error)) << error.toStdString();
        }
        // Declared ahead of the server and the clients, so it is destroyed after them and is
        // already in place when the TURN details arrive at sign-in.
        DebugLogCapture lines;
        InProcessDevServer dev;
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        if (turn)
            dev.server().state<devserver::Accounts>().turn = QJsonObject::fromVariantMap(turn->iceServer());
        GstCallingClient alice, bob;
        ASSERT_TRUE(alice.live.signUpAndIn(dev.url(), "alice"));
        ASSERT_TRUE(bob.live.signUpAndIn(dev.url(), "bob"));
        // The TURN details are held statically, outside either client. The direct row therefore
        // also proves that nothing was left over from earlier sign-ins.
        EXPECT_EQ(TurnCredentialService::turn().has_value(), c.announceTurn);

        runTask(alice.calls->startCall("bob", true), kLiveWaitMs);
        ASSERT_TRUE(waitUntil([&] { return bob.calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
        // The caller's own picture shows while it rings.
        EXPECT_TRUE(waitUntil([&] { return alice.calls->localRenderer().frameCount() > 0; }, kLiveWaitMs));
        runTask(bob.calls->acceptIncoming(), 30000);
        ASSERT_TRUE(waitUntil([&] { return alice.calls->phase() == CallPhase::active && bob.calls->phase() == CallPhase::active; },
                              45000));
        for (GstCallingClient *side : {&alice, &bob}) {
            // More than two frames on a view shows a picture that keeps moving, not a single frame
            // that arrived and froze.
            EXPECT_TRUE(waitUntil([&] {
                return side->calls->remoteRenderer().frameCount() > 2 && side->calls->localRenderer().frameCount() > 2;
            }, 30000)) << side->calls->remoteRenderer().frameCount() << " remote frames";
            EXPECT_TRUE(waitUntil([&] { return side->calls->quality() == CallConnectionQuality::good; }, 20000))
                << toString(side->calls->quality()).toStdString();
        }

        runTask(alice.calls->hangUp(), kLiveWaitMs);
        ASSERT_TRUE(waitUntil([&] { return alice.calls->phase() == CallPhase::idle && bob.calls->phase() == CallPhase::idle; },
                              kLiveWaitMs));
        EXPECT_EQ(alice.calls->lastResult()->outcome, CallOutcome::completed);
        EXPECT_EQ(bob.calls->lastResult()->outcome, CallOutcome::completed);
        // The count covers the pipelines of both clients. It is polled because the teardown may
        // end a little after the phase turns idle.
        EXPECT_TRUE(waitUntil([] { return webrtc::gstLivePipelineCount() == 0; }, kLiveWaitMs)) << webrtc::gstLivePipelineCount();
        if (turn) {
            for (const QString &line : lines.lines()) {
                EXPECT_FALSE(line.contains(TurnServer::kCredential)) << line.toStdString();
            }
        }
        // Clears the static TURN details, which would otherwise outlive this row's server and
        // clients and reach whatever runs next in the process.
        TurnCredentialService::configure(std::nullopt);
    }
}
