// The root call host over a real page stack and snack bars: pages open and close with the call,
// a page closed by the user hangs up, results and group notices become snack bars once.
#include "ui/call_navigation_host.h"

#include "services/calls/group_call_route.h"
#include "support/call_fixture.h"
#include "support/screenshot.h"
#include "theme/velmora_palette.h"
#include "ui/call_stand_in_page.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar_host.h"
#include "widgets/video_renderer_view.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

class FakeGroupRoute final : public GroupCallRoute {
public:
    bool isIdle() const override { return idle; }
    std::optional<QString> notice() const override { return currentNotice; }
    int noticeCount() const override { return count; }
    QCoro::Task<void> leave() override
    {
        ++leaves;
        idle = true;
        Q_EMIT changed();
        co_return;
    }
    void set(bool isIdle)
    {
        idle = isIdle;
        Q_EMIT changed();
    }
    void raise(const QString &text)
    {
        currentNotice = text;
        ++count;
        Q_EMIT changed();
    }
    bool idle = true;
    std::optional<QString> currentNotice;
    int count = 0;
    int leaves = 0;
};

class CallHost : public CallFixture {
public:
    explicit CallHost(CallTimings timings = shortTimings(), bool withNavigator = true) : CallFixture(timings)
    {
        window.resize(480, 640);
        navigator = new Navigator(&window);
        navigator->resize(window.size());
        navigator->push(new QLabel("chats"), "chats");
        snackBars = new SnackBarHost(&window);
        if (withNavigator)
            installKeys();
        host = new CallNavigationHost(new QWidget(), {.calls = calls.get(), .groupCalls = &group}, &window);
        QObject::connect(snackBars, &SnackBarHost::shown, snackBars, [this](int, const QString &text) { shown.append(text); });
        window.show();
    }
    ~CallHost() { velmoraRootKeys() = {}; }
    void installKeys()
    {
        velmoraRootKeys().navigator = navigator;
        velmoraRootKeys().messenger = snackBars;
    }
    CallStandInPage *page() const { return qobject_cast<CallStandInPage *>(navigator->findPage("call")); }

    QWidget window;
    Navigator *navigator;
    SnackBarHost *snackBars;
    FakeGroupRoute group;
    CallNavigationHost *host;
    QStringList shown;
};

}  // namespace

TEST(CallNavigationHost, TheStandInPageFollowsARingingCallAndDeclines)
{
    CallHost f;
    f.offer("c1");
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    CallStandInPage *page = f.page();
    EXPECT_EQ(f.navigator->top(), page);
    EXPECT_EQ(page->peerLabel()->text(), "bob");
    EXPECT_EQ(page->statusLabel()->text(), "Входящий аудиозвонок");
    EXPECT_FALSE(page->acceptButton()->isHidden());
    EXPECT_TRUE(page->hangUpButton()->isHidden());
    EXPECT_TRUE(page->remoteView()->isHidden());  // an audio call shows no pictures
    EXPECT_TRUE(page->localView()->isHidden());
    page->resize(480, 640);
    const QString shot = saveScreenshot(page, "call_stand_in_incoming");
    ASSERT_FALSE(shot.isEmpty());
    const QImage image(shot);
    EXPECT_EQ(image.size(), QSize(480, 640));
    EXPECT_EQ(image.pixelColor(4, 4), QColor(VelmoraPalette::kCallBackground));

    page->declineButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.page() == nullptr && f.calls->phase() == CallPhase::idle; }));
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::declined);
    EXPECT_EQ(f.server().lastSent("call_reject").value("reason").toString(), "declined");
    EXPECT_EQ(f.navigator->depth(), 1);
    spinFor(30);
    EXPECT_TRUE(f.shown.isEmpty());  // a declined call leaves no notice
}

// A frame of one colour.
static webrtc::VideoFrame solidFrame(QColor colour, int width, int height)
{
    webrtc::VideoFrame frame{width, height, width * 4, QByteArray()};
    for (int i = 0; i < width * height; ++i)
        frame.pixels.append(char(colour.red())).append(char(colour.green())).append(char(colour.blue())).append('\xff');
    return frame;
}

TEST(CallNavigationHost, AVideoCallsPageShowsThePeerAndTheMirroredPreview)
{
    CallHost f;
    f.placeCall(true);
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    CallStandInPage *page = f.page();
    EXPECT_FALSE(page->remoteView()->isHidden());
    EXPECT_FALSE(page->localView()->isHidden());
    EXPECT_TRUE(page->localView()->isMirrored());
    EXPECT_FALSE(page->remoteView()->isMirrored());
    EXPECT_EQ(page->remoteView()->renderer(), &f.calls->remoteRenderer());
    EXPECT_EQ(page->localView()->renderer(), &f.calls->localRenderer());

    f.calls->remoteRenderer().acceptFrame(solidFrame(QColor(0, 0, 200), 64, 36));
    f.calls->localRenderer().acceptFrame(solidFrame(QColor(0, 180, 0), 64, 36));
    page->resize(480, 640);
    const QString shot = saveScreenshot(page, "call_stand_in_video");
    ASSERT_FALSE(shot.isEmpty());
    const QImage image(shot);
    ASSERT_EQ(image.size(), QSize(480, 640));
    EXPECT_EQ(image.pixelColor(20, 320), QColor(0, 0, 200));  // the peer fills the page
    const QRect preview = page->localView()->geometry();
    EXPECT_EQ(preview, QRect(480 - 120 - 16, 16, 120, 67));  // a quarter of the width, 16:9, top right
    EXPECT_EQ(image.pixelColor(preview.center()), QColor(0, 180, 0));
    runTask(f.calls->hangUp());
    ASSERT_TRUE(f.waitIdle());
}

TEST(CallNavigationHost, MissedAndFailedCallsShowOneNoticeForSixSeconds)
{
    CallTimings timings = CallFixture::shortTimings();
    timings.ring = 150ms;
    CallHost f(timings);
    f.offer("c1");
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !f.shown.isEmpty(); }));
    EXPECT_EQ(f.shown, QStringList{"bob: Пропущенный звонок"});
    ASSERT_NE(f.snackBars->currentRequest(), nullptr);
    EXPECT_EQ(f.snackBars->currentRequest()->durationMs, 6000);
    EXPECT_EQ(f.page(), nullptr);
    // Later synchronisations do not repeat it; a completed call shows nothing.
    f.placeCall();
    f.connection()->fireState(PeerConnectionState::connected);
    runTask(f.calls->hangUp());
    ASSERT_TRUE(f.waitIdle());
    spinFor(30);
    EXPECT_EQ(f.shown.size(), 1);
}

TEST(CallNavigationHost, APageClosedByTheUserHangsUpButTheEnginesEndDoesNotAgain)
{
    CallHost f;
    f.placeCall();
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    f.server().sent.clear();
    f.navigator->pop();  // the back action
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.server().sentCount("call_end"), 1);
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::cancelled);

    f.placeCall();
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    f.server().sent.clear();
    f.frame("call_end", *f.calls->callId());
    ASSERT_TRUE(waitUntil([&] { return f.page() == nullptr; }));
    spinFor(30);
    EXPECT_EQ(f.server().sentCount("call_end"), 0);
}

TEST(CallNavigationHost, GroupPagesWaitForTheOneToOneCallAndNoticesShowOnce)
{
    CallHost f;
    int groupPages = 0;
    // Rebuild the host with a group page factory.
    delete f.host;
    f.host = new CallNavigationHost(new QWidget(), {.calls = f.calls.get(), .groupCalls = &f.group, .groupCallPage = [&] {
                                                        ++groupPages;
                                                        return new QLabel("group");
                                                    }},
                                    &f.window);
    f.placeCall();
    f.group.set(false);  // a group call starts while the one-to-one call runs
    spinFor(30);
    EXPECT_EQ(groupPages, 0);
    runTask(f.calls->hangUp());
    ASSERT_TRUE(waitUntil([&] { return f.navigator->findPage("groupCall") != nullptr; }));
    EXPECT_EQ(groupPages, 1);

    f.group.raise("Звонок группы начался");
    f.group.raise("Звонок группы начался");
    ASSERT_TRUE(waitUntil([&] { return f.shown.contains("Звонок группы начался"); }));
    spinFor(30);
    EXPECT_EQ(f.shown.count("Звонок группы начался"), 1);  // two raises in one turn: one sync

    f.navigator->pop();  // closed by the user: leave the group call
    ASSERT_TRUE(waitUntil([&] { return f.group.leaves == 1; }));
    f.group.set(false);
    ASSERT_TRUE(waitUntil([&] { return f.navigator->findPage("groupCall") != nullptr; }));
    f.group.idle = true;
    Q_EMIT f.group.changed();
    ASSERT_TRUE(waitUntil([&] { return f.navigator->findPage("groupCall") == nullptr; }));
    EXPECT_EQ(f.group.leaves, 1);  // a removal by the host leaves nothing
}

TEST(CallNavigationHost, WaitsForThePageStackAndCoalescesChanges)
{
    CallHost f(CallFixture::shortTimings(), false);
    f.offer("c1");
    spinFor(30);
    EXPECT_EQ(f.page(), nullptr);
    f.installKeys();
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));

    const int before = f.host->syncCount();
    for (int i = 0; i < 5; ++i)
        Q_EMIT f.calls->changed();
    ASSERT_TRUE(waitUntil([&] { return f.host->syncCount() > before; }));
    spinFor(20);
    EXPECT_EQ(f.host->syncCount(), before + 1);
}
