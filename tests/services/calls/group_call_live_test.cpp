// Three live clients in one group call through the stand-in server, each engine on the real
// GStreamer backend with test sources: alice starts, bob joins, carol watches, carol is asked to
// the stage, bob's connection drops and he comes back, and alice ends the call for everyone.
#include "core/server.h"
#include "features/accounts.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "services/calls/group_call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "support/devserver_fixture.h"
#include "support/fake_webrtc_backend.h"
#include "support/live_client.h"

#include <gtest/gtest.h>

#include <QWebSocket>

using namespace quelto;
using namespace quelto::test;

namespace {

struct CallMember {
    explicit CallMember(const QString &name)
    {
        webrtc::GstBackendOptions options;
        options.forceTestSources = true;
        options.addLoopbackAddress = true;
        options.silentPlayback = true;
        options.userName = name;
        backend = webrtc::createGstWebRtcBackend(options);
        alert = std::make_unique<IncomingCallAlertService>(fakeSoundPlayers(sounds));
        engine = std::make_unique<GroupCallService>(GroupCallService::Dependencies{
            .webrtc = *backend, .ringtone = *alert, .socket = live.service.get(), .visibility = &live.visibility});
        engine->initialize();
    }
    ~CallMember()
    {
        if (engine && !engine->isIdle())
            runTask(engine->leave(false));
        engine.reset();
    }
    // Every connection of the engine has come through, and there are `count` of them.
    bool connectedTo(int count) const
    {
        if (engine->phase() != GroupCallPhase::active || engine->peers().size() != count)
            return false;
        for (const GroupPeerPtr &peer : engine->peers())
            if (peer->status != QStringLiteral("В сети"))
                return false;
        return true;
    }
    std::optional<GroupCallMember> memberIn(const CallMember &other) const
    {
        const auto call = other.engine->currentCall();
        return call ? call->member(live.service->currentUserName()) : std::nullopt;
    }

    LiveClient live;
    std::unique_ptr<webrtc::WebRtcBackend> backend;
    std::shared_ptr<FakeSoundLog> sounds = std::make_shared<FakeSoundLog>();
    std::unique_ptr<IncomingCallAlertService> alert;
    std::unique_ptr<GroupCallService> engine;
};

}  // namespace

TEST(LiveGroupCall, StartJoinWatchStageInviteDropAndEndForAll)
{
    QString missing;
    if (!webrtc::gstElementsAvailable({"webrtcbin", "audiotestsrc", "opusenc", "nicesrc"}, &missing))
        GTEST_SKIP() << missing.toStdString();
    InProcessDevServer dev;
    dev.server().state<devserver::Accounts>().hashIterations = 1000;
    CallMember alice("alice"), bob("bob"), carol("carol");
    for (auto [member, name] : {std::pair{&alice, "alice"}, std::pair{&bob, "bob"}, std::pair{&carol, "carol"}}) {
        ASSERT_TRUE(member->live.signUpAndIn(dev.url(), name));
        member->live.setForeground(true);
    }
    alice.live.service->send("create_group", {{"name", "Team"}, {"members", QVariantList{"bob", "carol"}}});
    ASSERT_TRUE(waitUntil([&] { return carol.live.recorder->count("group_updated") > 0 && alice.live.recorder->count("group_created") > 0; }));
    QString groupId;
    for (const QVariantMap &frame : alice.live.recorder->frames)
        if (frame.value("type").toString() == "group_created")
            groupId = frame.value("data").toMap().value("group").toMap().value("id").toString();
    ASSERT_FALSE(groupId.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return alice.engine->serverReady() && bob.engine->serverReady() && carol.engine->serverReady(); }));

    // alice starts; bob's and carol's windows ring.
    runTask(alice.engine->begin(groupId, "Team", false));
    ASSERT_TRUE(waitUntil([&] { return alice.engine->phase() == GroupCallPhase::active; }, 30000)) << alice.engine->notice()->toStdString();
    ASSERT_TRUE(waitUntil([&] { return bob.engine->phase() == GroupCallPhase::invited && carol.engine->phase() == GroupCallPhase::invited; }));
    const QString callId = alice.engine->currentCall()->id();
    EXPECT_EQ(bob.alert->ringingCallId(), callId);

    // bob joins on stage, carol declines the ring and watches: three connections in all.
    runTask(bob.engine->accept(false));
    runTask(carol.engine->leave(false));
    runTask(carol.engine->watch(groupId, "Team", callId));
    ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(2) && bob.connectedTo(2) && carol.connectedTo(2); }, 60000));
    EXPECT_TRUE(carol.engine->isViewer());
    EXPECT_FALSE(carol.engine->localStream());
    EXPECT_TRUE(alice.engine->stopwatchRunning());

    // alice asks carol to the stage; carol accepts and sends her own media now.
    alice.engine->inviteViewer("carol");
    ASSERT_TRUE(waitUntil([&] { return carol.live.recorder->count("group_call_stage_invite") > 0; }));
    runTask(carol.engine->acceptStageInvite(false));
    ASSERT_TRUE(waitUntil([&] {
        const auto member = carol.memberIn(alice);
        return member && !member->isViewer() && alice.connectedTo(2) && bob.connectedTo(2) && carol.connectedTo(2);
    }, 60000));
    EXPECT_TRUE(carol.engine->localStream());
    EXPECT_FALSE(carol.engine->isViewer());

    // The server drops bob; he asks to come back and alice lets him in.
    for (devserver::Client *client : dev.server().clients())
        if (client->user == "bob")
            client->socket->abort();
    ASSERT_TRUE(waitUntil([&] { return alice.live.recorder->count("group_call_join_request") > 0; }, 30000));
    EXPECT_TRUE(bob.engine->isJoinPending(groupId));
    alice.engine->respondToJoinRequest("bob", true);
    ASSERT_TRUE(waitUntil([&] { return alice.connectedTo(2) && bob.connectedTo(2) && carol.connectedTo(2); }, 60000));
    EXPECT_NE(bob.engine->sessionId(), std::nullopt);

    // alice ends it for all: every engine goes idle, the others with the notice.
    runTask(alice.engine->leave(true));
    EXPECT_EQ(alice.engine->phase(), GroupCallPhase::idle);
    ASSERT_TRUE(waitUntil([&] { return bob.engine->isIdle() && carol.engine->isIdle(); }, 20000));
    EXPECT_EQ(bob.engine->notice(), "Групповой звонок завершён");
    EXPECT_EQ(carol.engine->notice(), "Групповой звонок завершён");
    EXPECT_TRUE(bob.engine->peers().isEmpty());
    EXPECT_FALSE(bob.engine->localStream());
    EXPECT_TRUE(waitUntil([] { return webrtc::gstLivePipelineCount() == 0; }, 20000)) << webrtc::gstLivePipelineCount();
}
