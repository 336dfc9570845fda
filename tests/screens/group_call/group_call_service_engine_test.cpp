// The group call page over the real engine through its adapter, on the fake WebRTC backend with
// the engine's sends recorded and frames fed in: the navigation host opens the page on an
// invitation, the call's state reaches the page, the page's join and leave reach the engine, the
// group page's request brings the page forward, and the end of the call removes it once.
#include "base/detach.h"
#include "screens/group_call/group_call_service_engine.h"

#include "group_call_fixture.h"
#include "screens/group_call/group_call_screen.h"
#include "services/calls/group_call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/connection/frame_envelope.h"
#include "support/fake_webrtc_backend.h"
#include "ui/call_navigation_host.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar_host.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

// The real engine on the fake backend, signed in as alice, with its sends recorded. (The engine
// suite's fixture drives tasks with a helper that clashes with the page fixture's.)
struct RealEngine {
    static QVariantMap member(const QString &user, const QString &session, const QString &role = QStringLiteral("guest"))
    {
        return {{"user", user}, {"sessionId", session}, {"role", role}};
    }
    static QVariantMap call(const QVariantList &participants, const QString &id = QStringLiteral("c1"), QVariantMap extra = {})
    {
        QVariantMap call{{"id", id}, {"groupId", "g1"}, {"name", "Team"}, {"startedBy", "alice"}, {"participants", participants}};
        call.insert(extra);
        return call;
    }
    void frame(const QString &type, const QVariantMap &data = {}) { runTask(engine->handlePacket(FrameEnvelope::localEvent(type, data))); }
    void sync() { frame("group_call_sync", {{"calls", QVariantList{}}}); }
    void state(const QVariantList &participants, const QString &id, QVariantMap extra)
    {
        frame("group_call_state", {{"groupId", "g1"}, {"call", call(participants, id, std::move(extra))}});
    }
    void joinAs(const QString &session, const QVariantList &participants, QVariantMap extra = {})
    {
        sync();
        runTask(engine->begin("g1", "Team", true));
        frame("group_call_joined", {{"call", call(participants, "c1", std::move(extra))},
                                    {"sessionId", session},
                                    {"requestId", engine->requestId().value_or("")}});
    }
    int sentCount(const QString &type) const { return int(std::count(sentTypes.cbegin(), sentTypes.cend(), type)); }
    QVariantMap lastSent(const QString &type) const
    {
        const qsizetype at = sentTypes.lastIndexOf(type);
        return at < 0 ? QVariantMap() : sentData.at(at);
    }
    bool waitIdle() { return waitUntil([this] { return engine->phase() == GroupCallPhase::idle; }); }

    FakeWebRtcBackend backend;
    IncomingCallAlertService alert{fakeSoundPlayers(std::make_shared<FakeSoundLog>())};
    QStringList sentTypes;
    QList<QVariantMap> sentData;
    std::unique_ptr<GroupCallService> engine = std::make_unique<GroupCallService>(GroupCallService::Dependencies{
        .webrtc = backend,
        .ringtone = alert,
        .send = [this](const QString &type, const QVariantMap &data) {
            sentTypes.append(type);
            sentData.append(data);
            return true;
        },
        .currentUser = [] { return QStringLiteral("alice"); },
        .isOnline = [] { return true; },
        .isPrivateCallActive = [] { return false; },
        .isAppVisible = [] { return true; },
        .getUserMedia = [this](bool video) { return backend.getUserMedia(GroupCallService::mediaConstraints(video)); },
        .createPeerConnection = [this] { return backend.createPeerConnection({}); },
    });
};
using F = RealEngine;

// The real engine, its adapter, and the page's other services on fakes, inside a navigation host.
struct GroupHost : F {
    GroupHost()
    {
        window.resize(480, 640);
        navigator = new Navigator(&window);
        navigator->resize(window.size());
        navigator->push(new QLabel("group"), "group");
        snackBars = new SnackBarHost(&window);
        velmoraRootKeys().navigator = navigator;
        velmoraRootKeys().messenger = snackBars;
        host = new CallNavigationHost(new QWidget(), {.groupCalls = engine.get(), .groupCallPage = [this] {
                                                          return new GroupCallScreen(services.environment(adapter), &services.host);
                                                      }},
                                      &window);
        QObject::connect(snackBars, &SnackBarHost::shown, snackBars, [this](int, const QString &text) { shown.append(text); });
        window.show();
    }
    ~GroupHost()
    {
        delete host;
        velmoraRootKeys() = {};
    }
    GroupCallScreen *page() const { return qobject_cast<GroupCallScreen *>(navigator->findPage("groupCall")); }
    VideoTile *tile(const QString &user) const
    {
        return page() ? page()->findChild<VideoTile *>(QStringLiteral("tile:") + user) : nullptr;
    }
    void joined(const QVariantList &participants)
    {
        frame("group_call_joined", {{"call", F::call(participants, "c1", {{"startedBy", "bob"}, {"owner", "bob"}})},
                                    {"sessionId", "s-a"},
                                    {"requestId", engine->requestId().value_or("")}});
    }

    GroupCallServiceEngine adapter{*engine};
    GroupCallPage services;
    QWidget window;
    Navigator *navigator;
    SnackBarHost *snackBars;
    CallNavigationHost *host;
    QStringList shown;
};

}  // namespace

TEST(GroupCallServiceEngine, FollowsTheCallFromTheRingToItsEnd)
{
    GroupHost f;
    f.sync();
    f.frame("group_call_invite", {{"call", F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})}});
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    GroupCallScreen *page = f.page();
    EXPECT_EQ(page->statusLabel()->text(), "Входящий групповой звонок");
    EXPECT_FALSE(page->inviteCard()->isHidden());

    // Join on the card, without the camera: the engine asks the server, capturing sound only.
    f.services.host.dialogAnswers.script(false);
    page->inviteCard()->findChild<QPushButton *>("inviteJoin")->click();
    ASSERT_TRUE(waitUntil([&] { return f.sentCount("group_call_join") == 1; }));
    EXPECT_EQ(f.services.host.dialogs.size(), 1);
    EXPECT_FALSE(f.engine->videoEnabled());

    QVariantMap bob = F::member("bob", "s-b", "host");
    bob.insert("muted", true);
    f.joined({bob, F::member("alice", "s-a"), F::member("vic", "s-v", "viewer")});
    ASSERT_EQ(f.engine->phase(), GroupCallPhase::active);
    EXPECT_TRUE(page->inviteCard()->isHidden());
    EXPECT_TRUE(page->statusLabel()->text().startsWith("2/4 · смотрят 1 · ")) << page->statusLabel()->text().toStdString();
    ASSERT_TRUE(f.tile("bob") && f.tile("alice"));
    EXPECT_FALSE(f.tile("vic"));
    EXPECT_TRUE(f.tile("bob")->member().muted);

    // A later state reaches the page: bob unmutes.
    f.state({F::member("bob", "s-b", "host"), F::member("alice", "s-a")}, "c1", {{"startedBy", "bob"}, {"owner", "bob"}});
    ASSERT_TRUE(waitUntil([&] { return f.tile("bob") && !f.tile("bob")->member().muted; }));
    EXPECT_TRUE(page->statusLabel()->text().startsWith("2/4 · смотрят 0 · "));

    // A page pushed over the call page gives way when the group page asks for the call.
    f.navigator->push(new QLabel("profile"), "profile");
    detach(f.host->showGroupCallPage());
    EXPECT_EQ(f.navigator->top(), page);

    // The call ends for everyone: the page goes and the notice shows once.
    f.frame("group_call_state", {{"groupId", "g1"}, {"call", QVariant()}});
    ASSERT_TRUE(waitUntil([&] { return f.page() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return f.shown.contains("Групповой звонок завершён"); }));
    EXPECT_EQ(f.shown.count("Групповой звонок завершён"), 1);
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
}

TEST(GroupCallServiceEngine, ClosingThePageLeavesTheCall)
{
    GroupHost f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host")});
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    f.navigator->pop();
    EXPECT_TRUE(f.waitIdle());
    EXPECT_EQ(f.sentCount("group_call_leave"), 1);
}

TEST(GroupCallServiceEngine, LeavingFromTheChromeAsksAndReachesTheEngine)
{
    struct Case {
        const char *name;
        QString owner;
        QString question;
        bool endForAll;
    };
    const Case cases[] = {
        {"a guest leaves alone", "bob", "Выйти из звонка?", false},
        {"the owner ends the call for all", "alice", "Завершить звонок?", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GroupHost f;
        f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")}, {{"owner", c.owner}});
        ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
        f.services.host.confirmAnswers.script(true);
        f.page()->findChild<QToolButton *>("callLeave")->click();
        ASSERT_TRUE(waitUntil([&] { return f.sentCount("group_call_leave") == 1; }));
        ASSERT_EQ(f.services.host.confirms.size(), 1);
        EXPECT_EQ(f.services.host.confirms.first().title, c.question);
        EXPECT_EQ(f.lastSent("group_call_leave").value("endForAll").toBool(), c.endForAll);
        EXPECT_TRUE(f.waitIdle());
    }
}

TEST(GroupCallServiceEngine, PinsAndUnpinsReachTheServerAndThePinnedBannerFollows)
{
    GroupHost f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")}, {{"owner", "alice"}});
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    GroupCallScreen *page = f.page();
    EXPECT_TRUE(page->pinnedBanner()->isHidden());

    // The server's state carries the pin: the banner shows it.
    const QVariantMap pin{{"id", "m1"}, {"sender", "bob"}, {"text", "agenda"}};
    f.state({F::member("alice", "s-a", "host"), F::member("bob", "s-b")}, "c1", {{"owner", "alice"}, {"pinnedMessage", pin}});
    ASSERT_TRUE(waitUntil([&] { return !page->pinnedBanner()->isHidden(); }));

    // Unpinning on the banner asks the server with no record (null), not an empty one that
    // would read back as a pin.
    page->pinnedBanner()->findChild<QToolButton *>("unpin")->click();
    ASSERT_EQ(f.sentCount("group_call_pin"), 1);
    ASSERT_TRUE(f.lastSent("group_call_pin").contains("message"));
    EXPECT_TRUE(f.lastSent("group_call_pin").value("message").isNull());
    EXPECT_EQ(f.lastSent("group_call_pin").value("callId").toString(), "c1");
}
