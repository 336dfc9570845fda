// Groups of a real application run against the stand-in server on 127.0.0.1: creation from the
// real page reaching the other members, a group opened from its notification, a third member's
// live messages, paging 130 messages and a reaction chip.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/server.h"
#include "features/accounts.h"
#include "screens/chat_list/chat_list_pane.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/chat_list/chat_list_screen_state.h"
#include "screens/conversation/message_list_view.h"
#include "screens/group_chat/group_chat_rules.h"
#include "screens/group_chat/group_chat_screen.h"
#include "screens/group_chat/group_chat_screen_state.h"
#include "screens/group_chat/group_membership_screens.h"
#include "support/app_run.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/screenshot.h"

#include <QJsonArray>

using namespace quelto;
using namespace quelto::test;

namespace {

// Alice and carol are bare frame clients that stay connected for the whole test. Bob only gets an
// account here, because the application under test signs in as him.
class GroupChatDevServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the first registration, so that the accounts below are already created with
        // the low count and signing in stays quick.
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(alice.registerAndLogin("alice", "secret1"));
        ASSERT_TRUE(carol.registerAndLogin("carol", "secret1"));
        // This client lives only as long as SetUp, so bob has no second connection once the
        // application runs as him.
        FrameClient setup(dev.url());
        ASSERT_TRUE(setup.registerAndLogin("bob", "secret1"));
    }

    // Leaves on the device what a signed-in user would have there, so the application starts on
    // the chat list. It must run before the AppRun is built, and the password has to match the one
    // registered in SetUp.
    static void rememberSignIn(Device &device, const QString &user)
    {
        PreferencesStore preferences(device.preferencesPath());
        preferences.setString("username", user);
        preferences.setBool("logged_in", true);
        device.secrets.values.insert(CredentialStorageService::passwordKey, "secret1");
    }

    template <class Page>
    static Page *topPage(AppRun &run)
    {
        Page *page = nullptr;
        // Pages open asynchronously, so the window is searched again on each poll until the page
        // exists and is visible. The result is null when no such page turned up in time, which the
        // callers assert on.
        waitUntil([&] { return (page = run.window.findChild<Page *>()) != nullptr && page->isVisible(); }, kLiveWaitMs);
        return page;
    }

    // Declared before the clients because their initialisers take its url; in reverse order, the
    // clients are also destroyed before the server.
    InProcessDevServer dev;
    FrameClient alice{dev.url()};
    FrameClient carol{dev.url()};
};

// Counts minutes from 08:00, so minute(129) is 10:09 and minute(200) is 11:20, which makes the
// later live message the newest.
QString minute(int i) { return QDateTime(QDate(2026, 12, 1), QTime(8, 0)).addSecs(60 * i).toString(Qt::ISODateWithMs); }

}  // namespace

TEST_F(GroupChatDevServer, ACreatedGroupReachesTheMembersAndOpensFromItsNotificationLive)
{
    Device device;
    rememberSignIn(device, "bob");
    AppRun b(device, dev.url(), true, QSize(600, 800));
    ChatListScreen *list = b.waitForPage<ChatListScreen>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return b.service.isAuthenticated() && !list->state().isLoading(); }, kLiveWaitMs));

    // Bob creates "Team" with alice and carol on the real page.
    [[maybe_unused]] QCoro::Task<void> creating = list->state().openCreateGroup();
    // The task of openCreateGroup is held and not waited for, since the test itself has to work
    // the page it opens.
    GroupCreateScreen *create = topPage<GroupCreateScreen>(b);
    ASSERT_NE(create, nullptr);
    // The names arrive from the server, so they are awaited before any is toggled. Bob, the
    // creator, is not offered to himself.
    ASSERT_TRUE(waitUntil([&] { return create->listedUsers() == QStringList({"alice", "carol"}); }, kLiveWaitMs));
    create->nameField()->setText(" Team ");
    create->toggleUser("alice");
    create->toggleUser("carol");
    saveScreenshot(create, "group_create_page");
    create->confirmButton()->click();
    // The frame alice receives is the source of the group's id, which the rest of the test uses.
    // It also shows that " Team " was trimmed.
    const auto reached = alice.waitFor("group_updated", kLiveWaitMs);
    ASSERT_TRUE(reached);
    const QJsonObject created = reached->value("group").toObject();
    EXPECT_EQ(created.value("name").toString(), "Team");
    EXPECT_EQ(created.value("createdBy").toString(), "bob");
    const QString id = created.value("id").toString();
    ASSERT_TRUE(carol.waitFor("group_updated", kLiveWaitMs));
    // The page closed with the group, which leads bob's list.
    ASSERT_TRUE(waitUntil([&] { return !list->state().groups().isEmpty() && list->listPane()->tile("group::" + id); }, kLiveWaitMs));
    EXPECT_EQ(groupIdOf(list->state().groups().first()), id);

    // 130 messages of carol's before bob opens the group from a tapped notification.
    for (int i = 0; i < 130; ++i)
        carol.send("group_message", {{"groupId", id}, {"id", QStringLiteral("m%1").arg(i)}, {"text", QStringLiteral("старое %1").arg(i)}, {"time", minute(i)}});
    // Once alice has counted all 130, the server has handled them, so the page opened next loads a
    // settled history.
    ASSERT_TRUE(waitUntil([&] { return alice.count("group_message") == 130; }, kLiveWaitMs));
    list->state().handleNotificationPayload("group:" + id);
    GroupChatScreen *page = topPage<GroupChatScreen>(b);
    ASSERT_NE(page, nullptr);
    GroupChatScreenState &s = page->state();
    // The first page is the newest 60 of 130. An offset above 0 shows that the list has moved away
    // from its top, which the scrolling below relies on.
    ASSERT_TRUE(waitUntil([&] { return s.messages().size() == 60 && page->list()->offset() > 0; }, kLiveWaitMs));
    EXPECT_EQ(b.service.activeGroupId(), id);
    EXPECT_EQ(group::messageIdOf(s.messages().last()), "m129");

    // Scrolling up pages older messages; the message on screen stays where it was.
    while (s.messages().size() < 130) {
        // The remaining 70 come in over one or more rounds. A round that adds nothing fails the
        // wait below, so the loop cannot run on for ever.
        const qsizetype before = s.messages().size();
        const QString anchor = group::messageIdOf(s.messages().first());
        // Offset 0 is the top of the list, and reaching it is what asks for older messages.
        page->list()->setOffset(0);
        ASSERT_TRUE(waitUntil([&] { return s.messages().size() > before && !s.loadingOlder(); }, kLiveWaitMs));
        ASSERT_TRUE(waitUntil([&] { return page->list()->offset() > 0; }, kLiveWaitMs));
        // The older rows were put in above the anchor, so the layout is brought up to date before
        // its position is read.
        page->list()->ensureLayout();
        const std::optional<QRect> kept = page->list()->rowRect(anchor);
        ASSERT_TRUE(kept.has_value()) << anchor.toStdString();
        // The check allows a shift of less than one view height either way and does not ask for
        // the exact pixel.
        EXPECT_LT(std::abs(kept->top()), page->list()->viewportExtent()) << "the former top row left the view";
    }
    EXPECT_EQ(group::messageIdOf(s.messages().first()), "m0");
    EXPECT_FALSE(s.hasMore());

    // Carol writes live; bob's page lists it as the newest message.
    carol.send("group_message", {{"groupId", id}, {"id", "live"}, {"text", "Привет всем"}, {"time", minute(200)}});
    ASSERT_TRUE(waitUntil([&] { return group::messageIdOf(s.messages().last()) == "live"; }, kLiveWaitMs));

    // A chip: alice reacts, bob taps the chip, both see two.
    alice.send("group_reaction", {{"groupId", id}, {"messageId", "live"}, {"reaction", "👍"}});
    ASSERT_TRUE(waitUntil([&] { return group::reactionCounts(s.messages().last()).size() == 1; }, kLiveWaitMs));
    // The reaction can be in the state before the row has been laid out with its chip, and the
    // click needs the chip's rectangle.
    ASSERT_TRUE(waitUntil([&] { return page->list()->layoutOf("live") && !page->list()->layoutOf("live")->chipRects.isEmpty(); }, kLiveWaitMs));
    const QRect row = *page->list()->rowRect("live");
    // Chip rectangles are relative to their row, so the row's top left corner is added to get a
    // point in the viewport.
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, row.topLeft() + page->list()->layoutOf("live")->chipRects.first().center());
    ASSERT_TRUE(waitUntil([&] {
        const auto counts = group::reactionCounts(s.messages().last());
        return counts.size() == 1 && counts.first().second == 2;
    }, kLiveWaitMs));
    std::optional<QJsonObject> update;
    // Alice is also told of her own reaction, with one entry, so updates are skipped until one
    // holds two. A timeout gives an empty result, which ends the loop and fails the assertion.
    while ((update = alice.waitFor("group_reaction_update", kLiveWaitMs)))
        if (update->value("reactions").toObject().size() == 2)
            break;
    ASSERT_TRUE(update);
    EXPECT_EQ(update->value("reactions").toObject().value("bob").toString(), "👍");

    // Search finds what is loaded.
    s.search().open();
    s.search().setQuery("СТАРОЕ 12");
    // The search ignores case and matches parts of the text, so 12 and 120 to 129 are found,
    // eleven in all. It depends on the paging above having loaded the whole history.
    EXPECT_EQ(s.search().matchIds(), (QStringList{"m12", "m120", "m121", "m122", "m123", "m124", "m125", "m126", "m127", "m128", "m129"}));
    saveScreenshot(&b.window, "group_chat_devserver_narrow");
}
