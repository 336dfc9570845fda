// The conversation list's way into groups: the creation gate with its countdown, the creation
// page's result, and opening a group from a row or a tapped "group:" notification.
#include <gtest/gtest.h>

#include <QLabel>

#include "base/clock.h"
#include "base/detach.h"
#include "chat_list_fixture.h"
#include "screens/group_chat/group_chat_rules.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// Drives a conversation list screen on a hand-set clock and checks what its group actions ask of
// the host. Each test calls createAt() first, which replaces the fixture's state with one started
// at the given moment. Scripted answers and server frames are then fed in, and the recorded
// dialogs, pushed pages, sent requests and opened chats are read back. Those records belong to the
// fixture and outlive a replaced state, so the loops clear the ones they compare before acting.
class GroupCreationEntry : public ::testing::Test, public ChatListFixture {
protected:
    ChatListScreenState &createAt(qint64 msecs)
    {
        clock.setMicros(msecs * 1000);
        ChatListEnvironment env = environment();
        // The state gets a pointer, not a copy, so moving the clock later in a test also moves the
        // time the countdown reads.
        env.clock = &clock;
        state = std::make_unique<ChatListScreenState>(env, signIn.host, ChatListScreenState::Timings{});
        state->start();
        return *state;
    }

    ManualClock clock;
};

const qint64 kOpening = group::groupChatsOpenAt().toMSecsSinceEpoch();

}  // namespace

TEST_F(GroupCreationEntry, BeforeTheOpeningACountdownDialogOpensAndNothingElse)
{
    createAt(kOpening - 1000);
    detach(state->openCreateGroup());
    ASSERT_EQ(host.dialogs.size(), 1);
    EXPECT_EQ(host.dialogs.first().name, ChatListScreenState::Dialogs::groupMaintenance);
    EXPECT_EQ(host.dialogs.first().title, "Групповые чаты обновляются");
    // The dialog counts down from the clock and reaches zero without closing.
    QWidget parent;
    QWidget *body = host.dialogs.first().build(&parent, [](const QVariant &) {});
    auto *countdown = body->findChild<QLabel *>("groupMaintenanceCountdown");
    ASSERT_NE(countdown, nullptr);
    // The clock stands 1000 ms before the opening, hence one second left.
    EXPECT_EQ(countdown->text(), "0 дн.  00:00:01");
    clock.advanceMillis(2000);
    // The jump of 2000 ms lands 1000 ms past the opening, and the text must stop at zero rather
    // than go negative. The label catches up in its own time, so the check polls.
    EXPECT_TRUE(waitUntil([&] { return countdown->text() == "0 дн.  00:00:00"; }));
    EXPECT_TRUE(host.pushedPages.isEmpty());
    host.dialogAnswers.answer(QVariant());
}

TEST_F(GroupCreationEntry, FromTheOpeningTheCreatedGroupGoesFirstAndGroupsAreAskedForAgain)
{
    struct Case {
        const char *name;
        QVariant result;
        QString firstGroup;
    };
    const QVariantMap created{{"id", "g7"}, {"name", "New"}, {"members", QVariantList{"alice", "bob"}}};
    const QList<Case> cases{
        {"a created group", created, "g7"},
        {"left without a group", QVariant(), "g1"},
        {"a map without an id", QVariantMap{{"name", "x"}}, "g1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the opening moment already counts as open: the page is pushed, not the
        // countdown.
        createAt(kOpening);
        frame("groups", {{"groups", QVariantList{QVariantMap{{"id", "g1"}, {"name", "Old"}}, QVariantMap{{"id", "g7"}, {"name", "Stale"}}}}});
        // Drops requests sent so far, so that the count of one below is the request made after the
        // page closes.
        clearSent();
        host.pushedPages.clear();
        host.pageResults.script(c.result);
        detach(state->openCreateGroup());
        ASSERT_EQ(host.pushedPageNames(), QStringList{ChatListScreenState::Routes::groupCreate});
        ASSERT_TRUE(waitUntil([&] { return sentCount("get_groups") == 1; }));
        // No new "groups" frame has been fed in, so this order comes from the page's result alone:
        // [g1, g7] becomes [g7, g1] for the created group and stays as it was otherwise.
        EXPECT_EQ(groupIdOf(state->groups().first()), c.firstGroup);
        // The created g7 replaces the listed g7; a plain insert would give three.
        EXPECT_EQ(state->groups().size(), 2);
    }
}

TEST_F(GroupCreationEntry, AGroupOpensFromItsNotificationAsAPageOrInThePane)
{
    groupsOpenable = true;
    struct Case {
        int width;
        QString payload;
        QStringList opened;
    };
    const QList<Case> cases{
        {600, "group:g1", {"group-page:g1"}},
        {1200, "group:g1", {"group-pane:g1"}},
        {600, "group:unknown", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload.toStdString() + " at " + std::to_string(c.width));
        openedChats.clear();
        host.pushedPages.clear();
        createAt(kOpening);
        // The width must be set before the payload is handled, since it decides between page (600)
        // and pane (1200).
        state->setLayoutWidth(c.width);
        frame("groups", {{"groups", QVariantList{QVariantMap{{"id", "g1"}, {"name", "Team"}}}}});
        state->handleNotificationPayload(c.payload);
        // A page is built by the navigator; the pane is built when the list shows it.
        for (PageRequest &page : host.pushedPages)
            delete page.build();
        if (state->selectedGroup())
            delete environment().pages.groupChat(*state->selectedGroup(), false);
        // Compared only after the builds above, because opening by itself builds no chat. The
        // unknown id leaves nothing to build, so its list stays empty.
        EXPECT_EQ(openedChats, c.opened);
    }
}
