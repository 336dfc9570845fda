// The root call host over a real page stack and snack bars: pages open and close with the call,
// a page closed by the user hangs up, results and group notices become snack bars once.
#include "ui/call_navigation_host.h"

#include "screens/call/call_screen.h"
#include "services/calls/group_call_route.h"
#include "support/call_fixture.h"
#include "support/screenshot.h"
#include "theme/velmora_palette.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar_host.h"
#include "widgets/call_controls.h"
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
    // Nothing is awaited here, so the counter, the idle state and changed() all take effect inside
    // the call. A host that calls leave() therefore hears the signal before the call returns.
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
    // The count grows even when the text is the same as before, which lets a reader tell a
    // repeated notice from an old one.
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

// Puts a real page stack, snack bars and the host under test into one window on top of the call
// fixture. The stack starts with the page "chats", so a depth of 1 means that no call page is
// left.
class CallHost : public CallFixture {
public:
    // With withNavigator false the root keys stay empty, so the host starts without a page stack
    // until the test calls installKeys().
    explicit CallHost(CallTimings timings = shortTimings(), bool withNavigator = true) : CallFixture(timings)
    {
        window.resize(480, 640);
        navigator = new Navigator(&window);
        navigator->resize(window.size());
        navigator->push(new QLabel("chats"), "chats");
        snackBars = new SnackBarHost(&window);
        if (withNavigator)
            installKeys();
        host = new CallNavigationHost(new QWidget(), {.calls = calls.get(), .groupCalls = &group, .callPage = [this] {
                                          return new CallScreen(*calls);
                                      }},
                                      &window);
        QObject::connect(snackBars, &SnackBarHost::shown, snackBars, [this](int, const QString &text) { shown.append(text); });
        window.show();
    }
    // The root keys are shared by the whole process and hold plain pointers into this window. They
    // are emptied before the members are destroyed, so the next test doesn't start with pointers
    // to dead widgets.
    ~CallHost() { velmoraRootKeys() = {}; }
    void installKeys()
    {
        velmoraRootKeys().navigator = navigator;
        velmoraRootKeys().messenger = snackBars;
    }
    // Null when no page named "call" is on the stack, because qobject_cast passes a null through.
    // The tests use it both to reach the page and to ask whether it is open.
    CallScreen *page() const { return qobject_cast<CallScreen *>(navigator->findPage("call")); }

    QWidget window;
    Navigator *navigator;
    SnackBarHost *snackBars;
    FakeGroupRoute group;
    CallNavigationHost *host;
    // Texts in the order they appeared. Nothing is removed when a bar goes away, so the size tells
    // how many were shown in all.
    QStringList shown;
};

}  // namespace

TEST(CallNavigationHost, TheCallPageFollowsARingingCallAndDeclines)
{
    CallHost f;
    f.offer("c1");
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    CallScreen *page = f.page();
    EXPECT_EQ(f.navigator->top(), page);
    EXPECT_EQ(page->nameLabel()->text(), "bob");
    EXPECT_EQ(page->statusLabel()->text(), "Входящий аудиозвонок");
    EXPECT_FALSE(page->acceptButton()->isHidden());
    EXPECT_TRUE(page->controls()->isHidden());
    EXPECT_TRUE(page->fullPageVideo()->isHidden());  // an audio call shows no pictures
    EXPECT_TRUE(page->preview()->isHidden());
    page->resize(480, 640);
    const QString shot = saveScreenshot(page, "call_host_incoming");
    ASSERT_FALSE(shot.isEmpty());
    const QImage image(shot);
    EXPECT_EQ(image.size(), QSize(480, 640));
    const QColor corner = image.pixelColor(4, 4);  // the near-black call ground under the gradient
    // The brightest of the three channels is compared, so a dark tint passes but no single channel
    // may reach 40.
    EXPECT_LT(std::max({corner.red(), corner.green(), corner.blue()}), 40);

    page->declineButton()->click();
    // Waits for the page and the engine together, since the checks below read the final result as
    // well as the stack.
    ASSERT_TRUE(waitUntil([&] { return f.page() == nullptr && f.calls->phase() == CallPhase::idle; }));
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::declined);
    EXPECT_EQ(f.server().lastSent("call_reject").value("reason").toString(), "declined");
    EXPECT_EQ(f.navigator->depth(), 1);
    // Gives a queued notice time to appear; checked at once, the empty list would prove little.
    spinFor(30);
    EXPECT_TRUE(f.shown.isEmpty());  // a declined call leaves no notice
}

TEST(CallNavigationHost, AVideoCallsPageShowsThePeerAndTheMirroredPreview)
{
    CallHost f;
    f.placeCall(true);
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    CallScreen *page = f.page();
    f.connection()->fireTrack({std::make_shared<FakeTrack>("v1", "video"), {}});  // the peer's video arrives
    ASSERT_TRUE(waitUntil([&] { return f.calls->remoteRenderer().source() != nullptr; }));
    // Its pictures fill the page.
    f.calls->remoteRenderer().acceptFrame(solidFrame(QColor(0, 0, 200), 64, 36));
    // Blue for the peer and green for the own camera, so a single pixel tells which renderer was
    // painted there.
    f.calls->localRenderer().acceptFrame(solidFrame(QColor(0, 180, 0), 64, 36));
    ASSERT_TRUE(waitUntil([&] { return !page->fullPageVideo()->isHidden() && !page->preview()->isHidden(); }));
    EXPECT_TRUE(page->preview()->isMirrored());
    EXPECT_FALSE(page->fullPageVideo()->isMirrored());
    EXPECT_EQ(page->fullPageVideo()->renderer(), &f.calls->remoteRenderer());
    EXPECT_EQ(page->preview()->renderer(), &f.calls->localRenderer());

    page->resize(480, 640);
    const QString shot = saveScreenshot(page, "call_host_video");
    ASSERT_FALSE(shot.isEmpty());
    const QImage image(shot);
    ASSERT_EQ(image.size(), QSize(480, 640));
    EXPECT_EQ(image.pixelColor(20, 288), QColor(0, 0, 200));  // the peer fills the page (clear band of the gradient)
    const QRectF preview = page->previewRect();
    // The left edge is 480 - 14 - 112 = 354: the page's width less a margin of 14 and the
    // preview's own width. The height is 1.4 times the width, 112 * 1.4 = 156.8.
    EXPECT_EQ(preview, QRectF(480 - 14 - 112, 92, 112, 156.8));  // top right below the texts
    // The centre is (354 + 56, 92 + 78.4), which rounds to the pixel (410, 170).
    EXPECT_EQ(image.pixelColor(preview.center().toPoint()), QColor(0, 180, 0));
    runTask(f.calls->hangUp());
    ASSERT_TRUE(f.waitIdle());
}

TEST(CallNavigationHost, MissedAndFailedCallsShowOneNoticeForSixSeconds)
{
    CallTimings timings = CallFixture::shortTimings();
    // Only the ring time differs from the short timings: the offer is left unanswered here and has
    // to run out by itself.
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
    // Connecting first makes this a completed call. Hung up before that, a placed call ends as
    // cancelled, as the back action below shows.
    f.connection()->fireState(PeerConnectionState::connected);
    runTask(f.calls->hangUp());
    ASSERT_TRUE(f.waitIdle());
    spinFor(30);
    // The one entry is still the missed call from above.
    EXPECT_EQ(f.shown.size(), 1);
}

TEST(CallNavigationHost, ACallCutOffByTheServerSaysWhyOnItsPageAndInANotice)
{
    CallHost f;
    f.placeCall();
    f.connection()->fireState(PeerConnectionState::connected);
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr && f.calls->phase() == CallPhase::active; }));
    CallScreen *page = f.page();
    f.server().end();
    ASSERT_TRUE(f.waitIdle());
    // The outcome is the same as after an ordinary hang-up, which shows no notice, so the outcome
    // alone can't decide whether to show one.
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::completed);
    // The page stays a moment, telling whom the call was with and why it ended, with no controls.
    ASSERT_TRUE(waitUntil([&] { return f.shown.size() == 1; }));
    EXPECT_EQ(f.shown, QStringList{"bob: Потеряна связь с сервером"});
    // The same pointer as before the cut: the open page is kept and changes its text, it isn't
    // replaced by a new one.
    ASSERT_EQ(f.page(), page);
    EXPECT_EQ(page->statusLabel()->text(), "Потеряна связь с сервером");
    EXPECT_EQ(page->nameLabel()->text(), "bob");
    // isVisibleTo also counts hidden parents between the control and the page, which isHidden
    // would miss.
    EXPECT_FALSE(page->controls()->isVisibleTo(page));
    EXPECT_FALSE(page->acceptButton()->isVisibleTo(page));
    // Then it goes by itself.
    EXPECT_TRUE(waitUntil([&] { return f.page() == nullptr; }, CallNavigationHost::kLostConnectionPageMs + 10000));
    EXPECT_EQ(f.navigator->depth(), 1);
}

TEST(CallNavigationHost, APageClosedByTheUserHangsUpButTheEnginesEndDoesNotAgain)
{
    CallHost f;
    f.placeCall();
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    // Drops the frames of the call's set-up, so that the count below covers the ending alone.
    f.server().sent.clear();
    f.navigator->pop();  // the back action
    ASSERT_TRUE(f.waitIdle());
    // Exactly one: the engine going idle must not make the host hang up a second time.
    EXPECT_EQ(f.server().sentCount("call_end"), 1);
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::cancelled);

    f.placeCall();
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    f.server().sent.clear();
    f.frame("call_end", *f.calls->callId());
    ASSERT_TRUE(waitUntil([&] { return f.page() == nullptr; }));
    // A host that took its own removal of the page for the user's would send call_end during this
    // time.
    spinFor(30);
    EXPECT_EQ(f.server().sentCount("call_end"), 0);
}

TEST(CallNavigationHost, GroupPagesWaitForTheOneToOneCallAndNoticesShowOnce)
{
    CallHost f;
    int groupPages = 0;
    // Rebuild the host with a group page factory.
    delete f.host;
    // The old host is deleted first, so that two of them don't answer the same changes. This one
    // gets no callPage factory, as the test watches the group page.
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
    // The route has emitted nothing since set(false), so it is the end of the one-to-one call that
    // lets the waiting group page open.
    ASSERT_TRUE(waitUntil([&] { return f.navigator->findPage("groupCall") != nullptr; }));
    EXPECT_EQ(groupPages, 1);

    f.group.raise("Звонок группы начался");
    // No event loop runs between the two raises, so by the time the host looks the count is
    // already 2 and the text is the same.
    f.group.raise("Звонок группы начался");
    ASSERT_TRUE(waitUntil([&] { return f.shown.contains("Звонок группы начался"); }));
    spinFor(30);
    EXPECT_EQ(f.shown.count("Звонок группы начался"), 1);  // two raises in one turn: one sync

    f.navigator->pop();  // closed by the user: leave the group call
    ASSERT_TRUE(waitUntil([&] { return f.group.leaves == 1; }));
    // leave() has set the route idle, so this stands for a new group call and must open a page
    // again.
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
    // The test emits nothing after filling the keys, so the page can open only if the host looks
    // for the navigator again.
    f.installKeys();
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));

    // Counted from here, because the number of synchronisations so far depends on how long the
    // host waited for the keys.
    const int before = f.host->syncCount();
    for (int i = 0; i < 5; ++i)
        Q_EMIT f.calls->changed();
    ASSERT_TRUE(waitUntil([&] { return f.host->syncCount() > before; }));
    // Leaves room for a second synchronisation, which would make the exact count below fail.
    spinFor(20);
    EXPECT_EQ(f.host->syncCount(), before + 1);
}
