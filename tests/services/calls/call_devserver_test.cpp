// Two live clients call each other through the stand-in server, each engine on a fake media
// backend linked to the other's: ring, accept, talk and hang up; decline; ring out; and a call
// whose signalling the server relays sealed.
#include "core/server.h"
#include "features/accounts.h"
#include "platform/box/box.h"
#include "platform/box/box_store.h"
#include "services/calls/call_history_service.h"
#include "services/calls/call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/system_call_service.h"
#include "support/devserver_fixture.h"
#include "support/fake_webrtc_backend.h"
#include "support/live_call_service.h"
#include "support/live_client.h"
#include "support/wait_until.h"

#include <QJsonDocument>

#include <optional>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

struct CallingClient {
    explicit CallingClient(CallTimings timings)
    {
        alert = std::make_unique<IncomingCallAlertService>(fakeSoundPlayers(sounds), timings.ring);
        calls = liveCallService(live, backend, system, *alert, sounds, timings);
        history = std::make_unique<CallHistoryService>(CallHistoryService::Dependencies{
            .calls = *calls, .socket = *live.service, .clock = SystemClock::instance(), .box = [this]() -> box::Box & { return *historyBox; }});
        history->initialize();
    }
    bool idle() const { return calls->phase() == CallPhase::idle; }
    QVariantMap lastEntry() const
    {
        const auto list = history->items(live.service->currentUserName());
        return list.isEmpty() ? QVariantMap() : list.first();
    }

    LiveClient live;
    FakeWebRtcBackend backend;
    SystemCallService system;
    std::shared_ptr<FakeSoundLog> sounds = std::make_shared<FakeSoundLog>();
    std::unique_ptr<IncomingCallAlertService> alert;
    std::unique_ptr<CallService> calls;
    QTemporaryDir dir;
    box::BoxStore store{dir.path()};
    box::Box *historyBox = &store.open("velmora_call_history");
    std::unique_ptr<CallHistoryService> history;
};

class LiveCalls : public testing::Test {
protected:
    // The callee's timings may differ: a short ring on the callee's side alone lets a ring run
    // out without racing the caller's own time-out on a busy machine.
    void start(CallTimings timings = {}, std::optional<CallTimings> calleeTimings = std::nullopt)
    {
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        // Keep what the server was handed for the offers.
        const devserver::FrameHandler offers = dev.server().handler("call_offer");
        dev.server().on("call_offer", [this, offers](devserver::Server &server, devserver::Client &client, const QJsonObject &data) {
            relayed.append(QJsonDocument(data).toJson(QJsonDocument::Compact));
            offers(server, client, data);
        });
        anna = std::make_unique<CallingClient>(timings);
        bob = std::make_unique<CallingClient>(calleeTimings.value_or(timings));
        FakeWebRtcBackend::link(anna->backend, bob->backend);
        ASSERT_TRUE(anna->live.signUpAndIn(dev.url(), "anna"));
        ASSERT_TRUE(bob->live.signUpAndIn(dev.url(), "bob"));
    }
    bool bothIdle() { return waitUntil([&] { return anna->idle() && bob->idle(); }, kLiveWaitMs); }

    InProcessDevServer dev;
    QList<QByteArray> relayed;
    std::unique_ptr<CallingClient> anna;
    std::unique_ptr<CallingClient> bob;
};

}  // namespace

TEST_F(LiveCalls, RingAcceptTalkAndHangUp)
{
    start();
    runTask(anna->calls->startCall("bob", false), kLiveWaitMs);
    ASSERT_TRUE(waitUntil([&] { return bob->calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
    EXPECT_EQ(bob->calls->peer(), "anna");
    EXPECT_EQ(bob->calls->callId(), anna->calls->callId());
    EXPECT_TRUE(waitUntil([&] { return bob->sounds->playing == 1; }));
    runTask(bob->calls->acceptIncoming(), kLiveWaitMs);
    ASSERT_TRUE(waitUntil([&] { return anna->calls->phase() == CallPhase::active && bob->calls->phase() == CallPhase::active; }, kLiveWaitMs));
    EXPECT_EQ(bob->sounds->playing, 0);
    EXPECT_FALSE(anna->calls->isProtected());
    ASSERT_EQ(relayed.size(), 1);
    EXPECT_TRUE(relayed.first().contains("s=fake-offer"));  // a plain call carries its description

    runTask(anna->calls->hangUp(), kLiveWaitMs);
    ASSERT_TRUE(bothIdle());
    EXPECT_EQ(anna->calls->lastResult()->outcome, CallOutcome::completed);
    EXPECT_EQ(bob->calls->lastResult()->outcome, CallOutcome::completed);
    ASSERT_TRUE(waitUntil([&] { return bob->lastEntry().value("ended").toBool() && anna->lastEntry().value("ended").toBool(); }));
    EXPECT_EQ(CallHistoryService::title(anna->lastEntry()), "Исходящий аудиозвонок");
    EXPECT_EQ(CallHistoryService::title(bob->lastEntry()), "Входящий аудиозвонок");
    EXPECT_TRUE(bob->lastEntry().value("connected").toBool());
    EXPECT_EQ(CallHistoryService::status(bob->lastEntry()), "00:00");
}

TEST_F(LiveCalls, DeclineReachesTheCaller)
{
    start();
    runTask(anna->calls->startCall("bob", true), kLiveWaitMs);
    ASSERT_TRUE(waitUntil([&] { return bob->calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
    runTask(bob->calls->declineIncoming(), kLiveWaitMs);
    ASSERT_TRUE(bothIdle());
    EXPECT_EQ(anna->calls->lastResult()->message, "Вызов отклонён");
    EXPECT_EQ(anna->calls->lastResult()->outcome, CallOutcome::failed);
    EXPECT_EQ(bob->calls->lastResult()->outcome, CallOutcome::declined);
    ASSERT_TRUE(waitUntil([&] { return bob->lastEntry().value("ended").toBool(); }));
    EXPECT_EQ(CallHistoryService::status(bob->lastEntry()), "Отклонён");
    EXPECT_EQ(CallHistoryService::title(bob->lastEntry()), "Входящий видеозвонок");
}

TEST_F(LiveCalls, AnUnansweredCallRingsOut)
{
    CallTimings shortRing;
    shortRing.ring = 400ms;
    start({}, shortRing);
    runTask(anna->calls->startCall("bob", false), kLiveWaitMs);
    ASSERT_TRUE(waitUntil([&] { return bob->calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
    ASSERT_TRUE(bothIdle());
    EXPECT_EQ(bob->calls->lastResult()->outcome, CallOutcome::missed);
    EXPECT_EQ(bob->calls->lastResult()->message, "Пропущенный звонок");
    ASSERT_TRUE(waitUntil([&] { return bob->lastEntry().value("ended").toBool() && bob->lastEntry().value("id") != QVariant(); }));
    EXPECT_EQ(CallHistoryService::status(bob->lastEntry()), "Пропущенный звонок");
}

TEST_F(LiveCalls, AnEncryptedCallsDescriptionNeverReachesTheServer)
{
    start();
    ASSERT_TRUE(runTask(anna->live.service->inviteE2ee("bob"), 30000));
    ASSERT_TRUE(waitUntil([&] { return bob->live.recorder->count("e2ee_invite") == 1; }, 30000));
    ASSERT_TRUE(runTask(bob->live.service->respondToE2eeInvite("anna", true), 30000));
    ASSERT_TRUE(waitUntil([&] { return anna->live.service->isE2eeActiveWith("bob"); }, 30000));

    runTask(anna->calls->startCall("bob", false), 30000);
    ASSERT_TRUE(waitUntil([&] { return bob->calls->phase() == CallPhase::incoming; }, 30000));
    EXPECT_TRUE(bob->calls->isProtected());
    EXPECT_TRUE(anna->calls->isProtected());
    runTask(bob->calls->acceptIncoming(), 30000);
    ASSERT_TRUE(waitUntil([&] { return anna->calls->phase() == CallPhase::active && bob->calls->phase() == CallPhase::active; }, 30000));
    ASSERT_EQ(relayed.size(), 1);
    EXPECT_TRUE(relayed.first().contains("e2eeCall"));
    EXPECT_FALSE(relayed.first().contains("fake-offer"));
    EXPECT_FALSE(relayed.first().contains("\"sdp\""));
    runTask(bob->calls->hangUp(), kLiveWaitMs);
    ASSERT_TRUE(bothIdle());
}

TEST_F(LiveCalls, AStoppedServerEndsTheCallSayingSoOnBothSides)
{
    start();
    runTask(anna->calls->startCall("bob", false), kLiveWaitMs);
    ASSERT_TRUE(waitUntil([&] { return bob->calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
    runTask(bob->calls->acceptIncoming(), kLiveWaitMs);
    ASSERT_TRUE(waitUntil([&] { return anna->calls->phase() == CallPhase::active && bob->calls->phase() == CallPhase::active; }, kLiveWaitMs));
    dev.server().close();
    ASSERT_TRUE(bothIdle());
    for (CallingClient *side : {anna.get(), bob.get()}) {
        EXPECT_EQ(side->calls->lastResult()->message, "Потеряна связь с сервером");
        EXPECT_EQ(side->calls->lastResult()->outcome, CallOutcome::completed);
        ASSERT_TRUE(waitUntil([&] { return side->lastEntry().value("ended").toBool() && !side->history->writing(); }));
        EXPECT_EQ(side->lastEntry().value("reason").toString(), "Потеряна связь с сервером");
        EXPECT_TRUE(CallHistoryService::status(side->lastEntry()).endsWith(" · Потеряна связь с сервером"))
            << CallHistoryService::status(side->lastEntry()).toStdString();
    }
}
