// The group call host over the real engine on fakes: an invitation opens the stand-in page with
// the call's name and Join, the page shows each member's state, the group page's request brings
// it forward, and the end of the call removes it with the notice.
#include "ui/group_call_stand_in_page.h"

#include "support/group_call_fixture.h"
#include "ui/call_navigation_host.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar_host.h"
#include "widgets/video_renderer_view.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

using F = GroupCallFixture;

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
                                                          return new GroupCallStandInPage(*engine);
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
    GroupCallStandInPage *page() const { return qobject_cast<GroupCallStandInPage *>(navigator->findPage("groupCall")); }

    QWidget window;
    Navigator *navigator;
    SnackBarHost *snackBars;
    CallNavigationHost *host;
    QStringList shown;
};

}  // namespace

TEST(GroupCallStandInPage, FollowsTheCallFromTheRingToItsEnd)
{
    GroupHost f;
    f.sync();
    f.frame("group_call_invite", {{"call", F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})}});
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    GroupCallStandInPage *page = f.page();
    EXPECT_EQ(page->nameLabel()->text(), "Team");
    EXPECT_EQ(page->phaseLabel()->text(), "Входящий групповой звонок");
    EXPECT_FALSE(page->joinButton()->isHidden());

    page->joinButton()->click();
    ASSERT_TRUE(waitUntil([&] { return f.sentCount("group_call_join") == 1; }));
    EXPECT_TRUE(page->joinButton()->isHidden());
    QVariantMap bob = F::member("bob", "s-b", "host");
    bob.insert("muted", true);
    f.frame("group_call_joined", {{"call", F::call({bob, F::member("alice", "s-a")}, "c1", {{"startedBy", "bob"}})},
                                  {"sessionId", "s-a"},
                                  {"requestId", f.engine->requestId().value_or("")}});
    EXPECT_EQ(page->phaseLabel()->text(), "В звонке");
    ASSERT_TRUE(page->captionOf("bob"));
    EXPECT_EQ(page->captionOf("bob")->text(), "bob · микрофон выключен");
    EXPECT_EQ(page->captionOf("alice")->text(), "alice");
    EXPECT_EQ(page->videoOf("alice")->renderer(), f.engine->localRenderer());
    EXPECT_TRUE(page->videoOf("alice")->isMirrored());

    // A page pushed over the call page gives way when the group page asks for the call.
    f.navigator->push(new QLabel("profile"), "profile");
    [[maybe_unused]] QCoro::Task<void> shown = f.host->showGroupCallPage();
    EXPECT_EQ(f.navigator->top(), page);

    // The call ends for everyone: the page goes and the notice shows once.
    f.frame("group_call_state", {{"groupId", "g1"}, {"call", QVariant()}});
    ASSERT_TRUE(waitUntil([&] { return f.page() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return f.shown.contains("Групповой звонок завершён"); }));
    EXPECT_EQ(f.shown.count("Групповой звонок завершён"), 1);
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
}

TEST(GroupCallStandInPage, ClosingThePageLeavesTheCall)
{
    GroupHost f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host")});
    ASSERT_TRUE(waitUntil([&] { return f.page() != nullptr; }));
    f.navigator->pop();
    EXPECT_TRUE(f.waitIdle());
    EXPECT_EQ(f.sentCount("group_call_leave"), 1);
}
