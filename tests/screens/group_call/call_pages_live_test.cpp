// The call pages end to end: two live clients through the stand-in server, each on the real
// GStreamer backend with test sources, the real pages on top. A video call shows the peer's
// picture; in a group call a viewer's place request is answered by the host's dialog, a chat
// message reaches the other page's overlay and the host's pin shows the banner on both pages.
#include "core/server.h"
#include "features/accounts.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "screens/call/call_screen.h"
#include "screens/group_call/group_call_panels.h"
#include "screens/group_call/group_call_screen.h"
#include "screens/group_call/group_call_service_engine.h"
#include "services/calls/call_service.h"
#include "services/calls/group_call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/system_call_service.h"
#include "support/devserver_fixture.h"
#include "support/fake_screen_host.h"
#include "support/fake_screen_wake_lock.h"
#include "support/fake_webrtc_backend.h"
#include "support/live_client.h"
#include "support/screenshot.h"
#include "widgets/video_renderer_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

// Picture and sound come from generated sources, so no camera or microphone is needed, and the
// loopback address lets two clients on one machine reach each other.
std::unique_ptr<webrtc::WebRtcBackend> testSourceBackend(const QString &name)
{
    webrtc::GstBackendOptions options;
    options.forceTestSources = true;
    options.addLoopbackAddress = true;
    options.silentPlayback = true;
    options.userName = name;
    return webrtc::createGstWebRtcBackend(options);
}

// Names in missing what was not found, so a machine without the plugins skips the tests with a
// reason instead of failing them.
bool mediaAvailable(QString *missing)
{
    // Besides the sources and the two encoders, nicesrc is asked for because webrtcbin relies on
    // it for its network transport.
    return webrtc::gstElementsAvailable({"webrtcbin", "audiotestsrc", "videotestsrc", "opusenc", "vp8enc", "nicesrc"}, missing);
}

// One signed-in application with its engines, signed up on the server.
struct Client {
    explicit Client(const QString &name) : backend(testSourceBackend(name)) {}

    // The order of the members matters: alert is built from sounds, so sounds comes first. The
    // engines of the derived clients refer to live, backend and alert, and go before this base
    // does.
    LiveClient live;
    std::unique_ptr<webrtc::WebRtcBackend> backend;
    std::shared_ptr<FakeSoundLog> sounds = std::make_shared<FakeSoundLog>();
    IncomingCallAlertService alert{fakeSoundPlayers(sounds)};
};

struct GroupClient : Client {
    explicit GroupClient(const QString &name) : Client(name)
    {
        // Built in the constructor's body, when the base with its socket, backend and ringtone is
        // complete. No private call ever stands in the way of a group call here.
        engine = std::make_unique<GroupCallService>(GroupCallService::Dependencies{
            .webrtc = *backend,
            .ringtone = alert,
            .isPrivateCallActive = [] { return false; },
            .socket = live.service.get(),
            .visibility = &live.visibility});
        engine->initialize();
        adapter = std::make_unique<GroupCallServiceEngine>(*engine);
    }
    // Also runs when a fatal check ends a test midway, so it may find a call still going. The page
    // goes first because it uses the adapter, then the call is left, and the adapter goes before
    // the engine it wraps.
    ~GroupClient()
    {
        page.reset();
        if (engine && !engine->isIdle())
            runTask(engine->leave(false));
        adapter.reset();
        engine.reset();
    }
    GroupCallScreen &open()
    {
        // The page talks to the engine through the adapter and sends its dialogs and action sheets
        // to the fake host, where the test answers them.
        page = std::make_unique<GroupCallScreen>(
            GroupCallScreenEnvironment{.socket = *live.service, .engine = *adapter, .wakeLock = wakeLock, .clock = SystemClock::instance()},
            &host);
        page->resize(800, 600);
        page->show();
        return *page;
    }
    // The texts of the chat rows over the stage, found by object name, so renaming that label
    // would leave the list empty.
    QStringList overlayTexts() const
    {
        QStringList texts;
        for (QLabel *row : page->chatOverlay()->findChildren<QLabel *>("chatText"))
            texts.append(row->text());
        return texts;
    }

    std::unique_ptr<GroupCallService> engine;
    std::unique_ptr<GroupCallServiceEngine> adapter;
    FakeScreenHost host;
    FakeScreenWakeLock wakeLock;
    std::unique_ptr<GroupCallScreen> page;
};

struct CallingClient : Client {
    explicit CallingClient(const QString &name) : Client(name)
    {
        calls = std::make_unique<CallService>(CallService::Dependencies{
            .socket = *live.service,
            .webrtc = *backend,
            .visibility = live.visibility,
            .notifications = live.notifications,
            .ringtone = alert,
            .system = system,
            .clock = SystemClock::instance(),
            .players = fakeSoundPlayers(sounds),
            .storedAvatar = [](const QString &) { return std::optional<QString>(); },
        });
        calls->initialize();
    }
    // The page lets go of the service first. A call still under way is then hung up, with up to 30
    // seconds to finish, before the service itself is destroyed.
    ~CallingClient()
    {
        page.reset();
        if (calls && calls->phase() != CallPhase::idle)
            runTask(calls->hangUp(), 30000);
        calls.reset();
    }

    // Declared before the call service, which keeps a reference to it.
    SystemCallService system;
    std::unique_ptr<CallService> calls;
    std::unique_ptr<CallScreen> page;
};

}  // namespace

TEST(LiveCallPages, AVideoCallShowsThePeersPicture)
{
    QString missing;
    if (!mediaAvailable(&missing))
        GTEST_SKIP() << missing.toStdString();
    InProcessDevServer dev;
    // Set before either client signs up, so it applies to both accounts.
    dev.server().state<devserver::Accounts>().hashIterations = 1000;
    CallingClient alice("alice"), bob("bob");
    ASSERT_TRUE(alice.live.signUpAndIn(dev.url(), "alice"));
    ASSERT_TRUE(bob.live.signUpAndIn(dev.url(), "bob"));

    runTask(alice.calls->startCall("bob", true), 30000);
    // The phases change through messages over the server, so each step is waited for rather than
    // checked at once.
    ASSERT_TRUE(waitUntil([&] { return bob.calls->phase() == CallPhase::incoming; }, 30000));
    runTask(bob.calls->acceptIncoming(), 30000);
    ASSERT_TRUE(waitUntil([&] { return alice.calls->phase() == CallPhase::active && bob.calls->phase() == CallPhase::active; }, 60000));

    // The pages open on a call that is already active, so they have to pick up its running state,
    // not just follow changes.
    for (CallingClient *side : {&alice, &bob}) {
        side->page = std::make_unique<CallScreen>(*side->calls);
        side->page->resize(500, 700);
        side->page->show();
    }
    // Each page fills itself with the other's camera.
    for (CallingClient *side : {&alice, &bob}) {
        VideoRendererView *video = side->page->fullPageVideo();
        // Being visible is not enough: a frame must have arrived, which shows that the picture
        // really crossed the connection.
        ASSERT_TRUE(waitUntil([&] { return video->isVisible() && video->hasFrame(); }, 60000));
        // Makes sure that the large picture is the peer's and not the caller's own.
        EXPECT_EQ(video->renderer(), &side->calls->remoteRenderer());
    }
    // The peer's test picture moves: two shots some frames apart differ outside the clock's line.
    VideoRendererView *video = alice.page->fullPageVideo();
    const QImage first(saveScreenshot(alice.page.get(), "live_video_call_500x700"));
    // The loop below reads pixels by fixed coordinates, so the shot has to be exactly this size.
    ASSERT_EQ(first.size(), QSize(500, 700));
    // A loaded machine may deliver few pictures between two grabs, so grab until the picture has
    // moved rather than after a fixed number of paints.
    const auto movedSince = [&](const QImage &later) {
        // Counts the differing pixels in rows 200 to 699 and leaves out the rows above, where the
        // running call time would count as movement. Of these 250,000 pixels more than 300 must
        // differ.
        int moved = 0;
        for (int y = 200; y < 700; ++y)
            for (int x = 0; x < 500; ++x)
                moved += first.pixel(x, y) != later.pixel(x, y);
        return moved;
    };
    EXPECT_TRUE(waitUntil([&] { return movedSince(alice.page->grab().toImage()) > 300; }, 20000));
    saveScreenshot(alice.page.get(), "live_video_call_later_500x700");

    // One side hangs up and both must become idle, which shows that the end of the call reaches
    // the peer too.
    runTask(alice.calls->hangUp(), 30000);
    EXPECT_TRUE(waitUntil([&] { return alice.calls->phase() == CallPhase::idle && bob.calls->phase() == CallPhase::idle; }, 20000));
}

TEST(LiveCallPages, AGroupCallsPlaceRequestChatAndPinAcrossThePages)
{
    QString missing;
    if (!mediaAvailable(&missing))
        GTEST_SKIP() << missing.toStdString();
    InProcessDevServer dev;
    dev.server().state<devserver::Accounts>().hashIterations = 1000;
    GroupClient alice("alice"), bob("bob");
    ASSERT_TRUE(alice.live.signUpAndIn(dev.url(), "alice"));
    ASSERT_TRUE(bob.live.signUpAndIn(dev.url(), "bob"));
    alice.live.service->send("create_group", {{"name", "Team"}, {"members", QVariantList{"bob"}}});
    // The creator is told with one kind of frame and the member with another, so both are waited
    // for before the group is used.
    ASSERT_TRUE(waitUntil([&] { return bob.live.recorder->count("group_updated") > 0 && alice.live.recorder->count("group_created") > 0; }));
    QString groupId;
    // The server chooses the id, so it is read from the frame that announced the group.
    for (const QVariantMap &frame : alice.live.recorder->frames)
        if (frame.value("type").toString() == "group_created")
            groupId = frame.value("data").toMap().value("group").toMap().value("id").toString();
    ASSERT_FALSE(groupId.isEmpty());
    // A call is begun only once both engines have the server ready.
    ASSERT_TRUE(waitUntil([&] { return alice.engine->serverReady() && bob.engine->serverReady(); }));

    // alice starts; bob lets the ring go and watches.
    runTask(alice.engine->begin(groupId, "Team", true));
    ASSERT_TRUE(waitUntil([&] { return alice.engine->phase() == GroupCallPhase::active; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return bob.engine->phase() == GroupCallPhase::invited; }, 30000));
    // Taken from alice's engine, because bob needs the id to watch the call after he has let its
    // ring go.
    const QString callId = alice.engine->currentCall()->id();
    // The invitation has to be given up first. Only then does bob join the same call again, as a
    // viewer.
    runTask(bob.engine->leave(false));
    runTask(bob.engine->watch(groupId, "Team", callId));
    ASSERT_TRUE(waitUntil([&] { return bob.engine->phase() == GroupCallPhase::active && bob.engine->isViewer(); }, 30000));
    GroupCallScreen &alicePage = alice.open();
    GroupCallScreen &bobPage = bob.open();

    // bob asks for a place from his page; alice's page asks her, and she lets him on stage.
    ASSERT_TRUE(waitUntil([&] { return bobPage.placeRequest()->isVisible(); }));
    bobPage.placeRequest()->click();
    ASSERT_TRUE(waitUntil([&] { return !alice.host.dialogs.isEmpty(); }, 30000));
    EXPECT_EQ(alice.host.dialogs.last().name, group_call_panels::kJoinRequest);
    // The host has to answer the request and cannot just close the dialog.
    EXPECT_FALSE(alice.host.dialogs.last().dismissible);
    // After the click the button either says that the request was sent or is hidden, and both are
    // accepted.
    EXPECT_TRUE(bobPage.placeRequest()->text() == "Запрос отправлен" || !bobPage.placeRequest()->isVisible());
    // The answer reports whether a dialog was waiting for it, so a request that never got that far
    // fails here and not in the long wait below.
    ASSERT_TRUE(alice.host.dialogAnswers.answer(true));
    // Being let on stage shows on both sides: alice's page has two tiles, and bob is active again
    // but no longer a viewer.
    ASSERT_TRUE(waitUntil([&] { return alicePage.tiles().size() == 2 && !bob.engine->isViewer() && bob.engine->phase() == GroupCallPhase::active; },
                          60000));

    // bob writes from his page's composer; it shows over alice's stage.
    bobPage.state().setComposer("hello alice", 11, 11);
    // The send button is waited for, since it shows only after the page has taken in the new text.
    ASSERT_TRUE(waitUntil([&] { return bobPage.findChild<QToolButton *>("callSend")->isVisible(); }));
    bobPage.findChild<QToolButton *>("callSend")->click();
    ASSERT_TRUE(waitUntil([&] { return alicePage.chatOverlay()->isVisible() && alice.overlayTexts().join("\n").contains("hello alice"); },
                          20000));
    EXPECT_TRUE(alice.overlayTexts().last().contains("bob: "));

    // alice, the host, pins it with a long press on its row: both pages show the banner.
    QWidget *row = nullptr;
    // Keeps the last row found.
    for (QWidget *candidate : alicePage.chatOverlay()->findChildren<QWidget *>("callChatRow"))
        row = candidate;
    ASSERT_NE(row, nullptr);
    // The answer is prepared before the press, so the action sheet finds it when it opens.
    alice.host.actionAnswers.script(QString("pin"));
    // A context menu event sent straight to the row takes the place of the long press.
    QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(10, 10), QPoint(10, 10));
    QApplication::sendEvent(row, &press);
    ASSERT_TRUE(waitUntil([&] { return !alice.host.actionSheets.isEmpty(); }));
    // Reading through value() gives an empty action if the sheet has none, so the check fails
    // instead of crashing.
    EXPECT_EQ(alice.host.actionSheets.last().actions.value(0).title, "Закрепить сообщение");
    // The pin travels over the server, so alice's own page is waited for just like bob's.
    for (GroupClient *side : {&alice, &bob}) {
        GroupCallScreen &page = *side->page;
        ASSERT_TRUE(waitUntil([&] { return page.pinnedBanner()->isVisible(); }, 20000));
        EXPECT_EQ(page.pinnedBanner()->findChild<QLabel *>("pinnedText")->text(), "bob: hello alice");
    }
    // Both pages show the banner, but only the host's offers to take the pin away.
    EXPECT_TRUE(alicePage.pinnedBanner()->findChild<QToolButton *>("unpin")->isVisible());
    EXPECT_FALSE(bobPage.pinnedBanner()->findChild<QToolButton *>("unpin")->isVisible());
}
