// The chat's call buttons and call rows: a call starts only over an open connection and while no
// other call runs; otherwise the chat says why.
#include "chat_fixture.h"

#include "services/calls/call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/system_call_service.h"
#include "services/connection/message_record.h"
#include "support/fake_webrtc_backend.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// Puts a CallService with a fake WebRTC backend on the same socket and clock as the chat, so an
// offer arriving on the channel and a press in the chat meet in one engine.
class ChatCalls : public ChatFixture {
protected:
    void SetUp() override
    {
        ChatFixture::SetUp();
        engine = std::make_unique<CallService>(CallService::Dependencies{
            .socket = harness.service(),
            .webrtc = backend,
            .visibility = harness.visibility,
            .notifications = harness.notifications,
            .ringtone = alert,
            .system = system,
            .clock = harness.clock,
            .players = fakeSoundPlayers(sounds),
            .storedAvatar = [](const QString &) { return std::optional<QString>(); },
        });
        engine->initialize();
        // open() copies this pointer into the chat's environment, so it must be set before a test
        // opens the chat.
        calls = engine.get();
    }
    void TearDown() override
    {
        // The chat was given a pointer to the engine, so it goes first. The engine belongs to this
        // class and would otherwise be destroyed before the base fixture's members.
        ChatFixture::TearDown();
        if (engine->phase() != CallPhase::idle)
            runTask(engine->hangUp());
    }

    FakeWebRtcBackend backend;
    std::shared_ptr<FakeSoundLog> sounds = std::make_shared<FakeSoundLog>();
    IncomingCallAlertService alert{fakeSoundPlayers(sounds)};
    SystemCallService system;
    std::unique_ptr<CallService> engine;
};

}  // namespace

TEST_F(ChatCalls, StartsACallOrSaysWhyNot)
{
    // The order matters: the sign-in lasts from one case to the next, so the offline case can only
    // come first.
    const struct {
        const char *name;
        bool connected;
        bool otherCall;
        const char *notice;  // "" when a call starts
    } cases[] = {{"offline", false, false, "Нет соединения с сервером"},
                 {"another call", true, true, "Другой звонок уже активен"},
                 {"free", true, false, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.connected && !harness.service().isAuthenticated()) {
            ASSERT_TRUE(signIn());
        }
        open();
        // The host and the channel outlive each reopened chat, so a notice or an offer from the
        // case before would be counted again.
        host.snackBars.clear();
        clearSent();
        if (c.otherCall) {
            harness.channel()->receiveFrame("call_offer", {{"callId", "other"}, {"from", "carol"}, {"to", "alice"},
                                                           {"sdp", QVariantMap{{"type", "offer"}, {"sdp", "v=0"}}}});
            ASSERT_EQ(engine->phase(), CallPhase::incoming);
        }
        state->startPrivateCall(true);
        if (*c.notice) {
            EXPECT_EQ(host.lastSnackBarText(), QString::fromUtf8(c.notice));
            EXPECT_EQ(sentCount("call_offer"), 0);
        } else {
            ASSERT_TRUE(waitUntil([&] { return sentCount("call_offer") == 1; }));
            EXPECT_TRUE(host.snackBars.isEmpty());
            EXPECT_EQ(lastSent("call_offer").value("to").toString(), "bob");
            EXPECT_TRUE(lastSent("call_offer").value("video").toBool());
        }
        // The second case leaves carol's call ringing. Unless it is hung up here, the "free" case
        // would be refused as well.
        if (engine->phase() != CallPhase::idle)
            runTask(engine->hangUp());
    }
}

TEST_F(ChatCalls, ACallRowCallsBackWithItsVideoFlag)
{
    ASSERT_TRUE(signIn());
    open();
    // Both values are tried, so a call back with a fixed video flag fails one of the passes.
    for (bool video : {false, true}) {
        clearSent();
        const QVariantMap row{{MessageKey::messageType, "call"},
                              {MessageKey::call, QVariantMap{{"id", "old"}, {"peer", "bob"}, {"video", video}}}};
        state->callBack(row);
        ASSERT_TRUE(waitUntil([&] { return sentCount("call_offer") == 1; }));
        EXPECT_EQ(lastSent("call_offer").value("video").toBool(), video);
        // A call still running would block the second pass.
        runTask(engine->hangUp());
    }
}
