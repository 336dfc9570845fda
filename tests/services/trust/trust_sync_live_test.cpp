// The trust flags between devices, through SocketService over real WebSockets and the stand-in
// server's "get_trust_state"/"trust_update" on 127.0.0.1.
#include <gtest/gtest.h>

#include "core/server.h"
#include "features/accounts.h"
#include "features/trust.h"
#include "platform/preferences_store.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/trust/velmora_trust_service.h"
#include "services/connection/web_socket_transport.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <QJsonObject>
#include <QTemporaryDir>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// One signed-in device: its own preferences, connection and trust service.
struct TrustDevice {
    // The members are built in the order of their declarations, not of this list: the folder must
    // exist before the preferences file in it, the transport, settings and local store before the
    // service that refers to them, and the service before the recorder and the trust service. The
    // recorder is attached before any connection, so its counts start from the first frame.
    TrustDevice()
        : preferences(folder.filePath("preferences.json")),
          settings(preferences),
          service(SocketService::Dependencies{transport, settings, localStore, SystemClock::instance(),
                                              {.ping = 20'000ms, .reconnect = 100ms, .closeWait = 500ms}}),
          recorder(service),
          trust(preferences, service)
    {
    }

    // False when the connection fails or the login is not confirmed within 20 seconds. The login
    // goes out without a result of its own; only the service's state tells when it has succeeded.
    bool signIn(const QString &url, const QString &user, const QString &password)
    {
        if (!runTask(service.connect(url)))
            return false;
        service.login(user, password);
        return waitUntil([&] { return service.isAuthenticated(); }, 20000);
    }

    // The data of the n-th frame of that type (waiting for it to arrive).
    std::optional<QVariantMap> waitFor(const QString &type, int n = 1)
    {
        // Counts from the start of the recording and takes nothing out, so a repeated call with
        // the same n gives the same frame again. A test that expects a second frame of a type has
        // to pass n = 2.
        if (!waitUntil([&] { return recorder.count(type) >= n; }))
            return std::nullopt;
        int seen = 0;
        // The counter moves only on frames of the wanted type: with trust_state, error,
        // trust_state recorded and n = 2, the third frame is returned.
        for (const QVariantMap &frame : recorder.frames) {
            if (frame.value("type").toString() == type && ++seen == n)
                return frame.value("data").toMap();
        }
        return std::nullopt;
    }

    WebSocketTransport transport;
    QTemporaryDir folder;
    PreferencesStore preferences;
    E2eeSettingsService settings;
    InMemorySocketLocalStore localStore;
    SocketService service;
    FrameRecorder recorder;
    VelmoraTrustService trust;
};

class TrustSyncLiveTest : public ::testing::Test {
protected:
    TrustSyncLiveTest()
    {
        // Set before the first registration, so that it applies to both accounts below and to
        // those the tests add.
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        for (const char *user : {"alice", "carl"}) {
            // Lives for one turn of the loop, so no set-up connection of alice or carl is left to
            // receive frames when a test begins.
            FrameClient setup(dev.url());
            EXPECT_TRUE(setup.registerAndLogin(user, "secret1")) << user;
        }
    }

    InProcessDevServer dev;
};

TEST_F(TrustSyncLiveTest, AChangeOnOneDeviceReachesTheOtherAndStaysOnTheServer)
{
    TrustDevice laptop;
    TrustDevice desktop;
    TrustDevice carl;
    ASSERT_TRUE(laptop.signIn(dev.url(), "alice", "secret1"));
    ASSERT_TRUE(desktop.signIn(dev.url(), "alice", "secret1"));
    ASSERT_TRUE(carl.signIn(dev.url(), "carl", "secret1"));

    // Nothing stored yet.
    laptop.trust.requestRemote(" Bob ");
    const auto fresh = laptop.waitFor("trust_state");
    ASSERT_TRUE(fresh);
    // The spaces around the name are gone but its capital letter is kept.
    EXPECT_EQ(fresh->value("contact").toString(), QStringLiteral("Bob"));
    // An unknown contact is still answered, with hasState false and flags that read as a default
    // TrustState.
    EXPECT_EQ(fresh->value("hasState"), QVariant(false));
    EXPECT_EQ(VelmoraTrustService::remoteState(*fresh), TrustState());

    // The laptop blocks and reports; sync sends the whole state and both devices hear of it.
    laptop.trust.setBlocked("Bob", true);
    // Reported under another spelling than the block above; both flags must land on one contact
    // for the single sync to carry them together.
    laptop.trust.report("bob", "Спам");
    laptop.trust.sync("Bob");
    const auto onDesktop = desktop.waitFor("trust_updated");
    ASSERT_TRUE(onDesktop);
    // The sender hears of its own change too, not just the user's other device.
    ASSERT_TRUE(laptop.waitFor("trust_updated"));
    const TrustState expected{.trusted = false, .blocked = true, .reported = true, .reportReason = "Спам"};
    EXPECT_EQ(VelmoraTrustService::remoteState(*onDesktop), expected);
    // The test hands the received state to the desktop's trust service itself, then reads it back
    // in lower case.
    desktop.trust.applyRemote(onDesktop->value("contact").toString(), VelmoraTrustService::remoteState(*onDesktop));
    EXPECT_EQ(desktop.trust.state("bob"), expected);

    // A later request, under another spelling, finds the stored state.
    desktop.trust.requestRemote("BOB");
    // This is the desktop's first trust_state frame: the earlier answer, with hasState false, went
    // into the laptop's recorder.
    const auto stored = desktop.waitFor("trust_state");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("hasState"), QVariant(true));
    EXPECT_EQ(VelmoraTrustService::remoteState(*stored), expected);

    // Each user has flags of their own.
    carl.trust.requestRemote("bob");
    const auto carls = carl.waitFor("trust_state");
    ASSERT_TRUE(carls);
    EXPECT_EQ(carls->value("hasState"), QVariant(false));
    // Checked after the reply to carl's request, which he made once both of alice's devices had
    // the update, so a copy sent to him along with theirs would already be recorded.
    EXPECT_EQ(carl.recorder.count("trust_updated"), 0);
    // The server runs in this process, so its stored state can be read directly: first by owner,
    // then by the contact's name in lower case.
    const auto &owners = dev.server().state<devserver::TrustStates>().byOwner;
    EXPECT_EQ(owners.value("alice").value("bob"),
              (devserver::TrustFlags{.trusted = false, .blocked = true, .reported = true, .reportReason = "Спам"}));
    // Asking for a state must not create an entry for the one who asks.
    EXPECT_FALSE(owners.contains("carl"));
}

TEST_F(TrustSyncLiveTest, TheServerTakesOnlyWhatTheFlagsSay)
{
    // A bare frame client instead of a TrustDevice, since the test needs to send frames without
    // signing in and flags of the wrong JSON type.
    FrameClient anonymous(dev.url());
    ASSERT_TRUE(anonymous.waitConnected());
    anonymous.send("get_trust_state", {{"contact", "bob"}});
    const auto refused = anonymous.waitFor("error");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("reason").toString(), QStringLiteral("Сначала войдите в аккаунт"));
    anonymous.send("trust_update", {{"contact", "bob"}, {"blocked", true}});
    ASSERT_TRUE(anonymous.waitFor("error"));
    // The fixture only registers accounts, so an entry here could come only from the refused
    // update.
    EXPECT_TRUE(dev.server().state<devserver::TrustStates>().byOwner.isEmpty());

    FrameClient alice(dev.url());
    ASSERT_TRUE(alice.registerAndLogin("alice2", "secret1"));
    // Flags that are not JSON true are false; a reason without a report is dropped.
    alice.send("trust_update", {{"contact", " Dora "}, {"trusted", "true"}, {"blocked", 1}, {"reported", false},
                                {"reportReason", "Спам"}});
    const auto updated = alice.waitFor("trust_updated");
    ASSERT_TRUE(updated);
    // The whole object is compared, so an extra or absent field fails as well.
    EXPECT_EQ(*updated, (QJsonObject{{"contact", "Dora"}, {"trusted", false}, {"blocked", false}, {"reported", false},
                                      {"reportReason", ""}}));
    alice.send("trust_update", {{"contact", "dora"}, {"trusted", true}, {"reported", true}, {"reportReason", "  Угрозы "}});
    // Unlike TrustDevice::waitFor, a repeated wait on this client has to give the next frame: the
    // first trust_updated had an empty reason, this one the trimmed new one.
    const auto second = alice.waitFor("trust_updated");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value("reportReason").toString(), QStringLiteral("Угрозы"));
    EXPECT_EQ(second->value("trusted"), QJsonValue(true));

    // A blank contact is refused and stores nothing.
    alice.send("trust_update", {{"contact", "   "}, {"blocked", true}});
    ASSERT_TRUE(alice.waitFor("error"));
    // Three updates leave one entry: "Dora" and "dora" share a key, and the blank contact adds
    // none.
    EXPECT_EQ(dev.server().state<devserver::TrustStates>().byOwner.value("alice2").size(), 1);
}

TEST_F(TrustSyncLiveTest, AChangeMadeOfflineGoesOutWithTheNextChange)
{
    TrustDevice laptop;
    laptop.trust.setTrusted("bob", true);
    laptop.trust.sync("bob");  // not connected: nothing leaves, nothing is queued
    ASSERT_TRUE(laptop.signIn(dev.url(), "alice", "secret1"));
    laptop.trust.requestRemote("bob");
    ASSERT_TRUE(laptop.waitFor("trust_state"));
    // The same frame as in the line before, as waitFor does not consume it. It shows that signing
    // in did not bring the offline change to the server.
    EXPECT_EQ(laptop.waitFor("trust_state")->value("hasState"), QVariant(false));
    EXPECT_EQ(laptop.recorder.count("trust_updated"), 0);

    laptop.trust.setBlocked("bob", true);
    laptop.trust.sync("bob");
    const auto updated = laptop.waitFor("trust_updated");
    ASSERT_TRUE(updated);
    // Only the block was set while connected; trusted is true because sync sends the contact's
    // whole local state, including what was set before the sign-in.
    EXPECT_EQ(VelmoraTrustService::remoteState(*updated),
              (TrustState{.trusted = true, .blocked = true, .reported = false, .reportReason = ""}));
}

}  // namespace
