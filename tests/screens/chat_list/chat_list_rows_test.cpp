// The conversation list's rows and navigation on fakes: order, filters and search, the saved
// messages row, opening conversations narrow and wide, the options of a conversation, avatars.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include "base/debug_log.h"
#include "base/detach.h"
#include "chat_list_fixture.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// Checks what the list state computes, without building the screen: tests put records in the store
// or send frames, then read visibleChats(), rows(), the saved row and the empty message.
// Navigation goes to a fake host that records pushed pages, sheets, confirmations and dialogs and
// gives scripted answers. openChat() and its like are coroutines, so detach() starts them and
// waitUntil() lets them finish; an effect checked right after detach() has to happen before the
// first suspension.
class ChatListRowsTest : public ::testing::Test, public ChatListFixture {
protected:
    // Builds a record between alice and one other person. A message from alice goes to bob, and
    // one from anybody else goes to alice, so at("carol", ...) is carol's message to alice. The
    // text carries the id, as in "t 1".
    static QVariantMap at(const QString &from, const QString &time, const QString &id = "1")
    {
        return {{"id", id}, {"from", from}, {"to", from == "alice" ? "bob" : "alice"}, {"text", "t " + id}, {"time", time}};
    }
    QStringList keys() const { return state->visibleChats().toList(); }
    // Makes a valid square PNG, so when a big one is refused the reason is its size and not its
    // format.
    QString pngBase64(int side) const
    {
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return QString::fromLatin1(bytes.toBase64());
    }
};

TEST_F(ChatListRowsTest, EqualActivityIsOrderedByLowerCasedNameAndLaterActivityComesFirst)
{
    create();
    frame("users", {{"users", QVariantList{"carol", "Bob", "alice2", "alice"}}});
    // Compared in lower case: "alice2" < "bob" < "carol". With case kept, "Bob" would come first.
    // The signed-in alice gets no row.
    EXPECT_EQ(keys(), (QStringList{"alice2", "Bob", "carol"}));
    store("carol", {at("carol", "2026-01-02T10:00:00")});
    store("Bob", {at("Bob", "2026-01-02T09:00:00"), at("Bob", "not a time", "2")});
    state->loadChats();
    // Bob's last stored message has no usable time: he sinks with the undated rows.
    EXPECT_EQ(keys(), (QStringList{"carol", "alice2", "Bob"}));
    EXPECT_EQ(state->lastActivity("Bob"), QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(state->getLastMessageTime("Bob"), "");
    EXPECT_EQ(state->getLastMessageTime("carol"), "10:00");
}

TEST_F(ChatListRowsTest, PinnedConversationsLeadTheMostRecentlyPinnedFirst)
{
    store("dated", {at("dated", "2026-06-01T12:00:00")});
    create();
    frame("users", {{"users", QVariantList{"quiet", "other"}}});
    // quiet is pinned after other and so leads it; dated, though active in June 2026, stays below
    // both pins.
    StorageService::togglePinChat("alice", "other");
    StorageService::togglePinChat("alice", "quiet");
    EXPECT_EQ(keys(), (QStringList{"quiet", "other", "dated"}));
    const QList<ChatListRow> rows = state->rows();
    EXPECT_TRUE(rows[0].pinned);
    EXPECT_FALSE(rows[2].pinned);
}

TEST_F(ChatListRowsTest, AGroupWithoutLastMessageTimeSortsAsTheYear2000)
{
    store("bob", {at("bob", "1999-12-31T23:00:00")});
    create();
    // Group g has no time and counts as 2000-01-01, an hour after bob's 1999-12-31T23:00, so it
    // sorts above him. Group h has no name and gets the generic title, while its last message
    // takes the place of a member count.
    frame("groups", {{"groups", QVariantList{QVariantMap{{"id", "g"}, {"name", "Team"}, {"members", QVariantList{"a", "b"}}},
                                             QVariantMap{{"id", "h"}, {"lastMessageTime", "2026-01-01T00:00:00Z"},
                                                         {"lastMessage", "latest"}}}}});
    EXPECT_EQ(keys(), (QStringList{"group::h", "group::g", "bob"}));
    const QList<ChatListRow> rows = state->rows();
    EXPECT_EQ(rows[0].title, "Группа");
    EXPECT_EQ(rows[0].subtitle, "latest");
    EXPECT_EQ(rows[1].title, "Team");
    EXPECT_EQ(rows[1].subtitle, "Участников: 2");
    // The standard pages fill in the group page, so group rows open.
    EXPECT_TRUE(rows[1].openable);
}

// One filter and search setting with what must show: filter 0 is the whole list, 1 people, 2
// groups. An empty emptyMessage means that no message is expected.
struct FilterCase {
    const char *name;
    int filter;
    QString search;
    QStringList keys;
    bool savedRow;
    QString emptyMessage;
};

class ChatListFilters : public ::testing::TestWithParam<FilterCase>, public ChatListFixture {};

TEST_P(ChatListFilters, ShowTheMatchingRows)
{
    const FilterCase &c = GetParam();
    create();
    frame("users", {{"users", QVariantList{"bob", "Anna"}}});
    // The case's name decides whether a group is sent, so renaming that case without this line
    // would change its setup.
    if (QString(c.name) != "WithTheGroupsFilterAndNoGroupsOnlyTheMessageShows")
        frame("groups", {{"groups", QVariantList{QVariantMap{{"id", "g1"}, {"name", "Бригада"}}}}});
    state->setFilter(c.filter);
    state->setSearchText(c.search);
    EXPECT_EQ(state->visibleChats().toList(), c.keys);
    EXPECT_EQ(state->savedRowVisible(), c.savedRow);
    EXPECT_EQ(state->emptyMessage(), c.emptyMessage);
    const QList<ChatListRow> rows = state->rows();
    // The saved row, when shown, must be last; the isEmpty() test comes first because last() needs
    // a non-empty list.
    EXPECT_EQ(!rows.isEmpty() && rows.last().kind == ChatListRow::Kind::Saved, c.savedRow);
}

// Search trims and ignores case, so "  ANN " finds Anna. "замет" matches the saved row's own
// words: that row shows while no conversation does, and so the nothing-found message is set beside
// it.
INSTANTIATE_TEST_SUITE_P(
    ChatListRows, ChatListFilters,
    ::testing::Values(
        FilterCase{"AllShowsGroupsAndPeopleUndatedByName", 0, "", {"Anna", "bob", "group::g1"}, true, ""},
        FilterCase{"PeopleLeavesOutGroups", 1, "", {"Anna", "bob"}, true, ""},
        FilterCase{"GroupsLeavesOutPeopleAndTheSavedRow", 2, "", {"group::g1"}, false, ""},
        FilterCase{"WithTheGroupsFilterAndNoGroupsOnlyTheMessageShows", 2, "", {}, false,
                   "Пока нет групп. Создайте первую."},
        FilterCase{"SearchIgnoresCaseAndSpaces", 0, "  ANN ", {"Anna"}, false, ""},
        FilterCase{"AGroupIsFoundByItsName", 0, "бриг", {"group::g1"}, false, ""},
        FilterCase{"TheSavedWordsFindOnlyTheSavedRow", 0, "замет", {}, true,
                   "Ничего не найдено. Поиск по существующим чатам и контактам онлайн."},
        FilterCase{"NothingMatches", 1, "zzz", {}, false,
                   "Ничего не найдено. Поиск по существующим чатам и контактам онлайн."}),
    [](const ::testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

TEST_F(ChatListRowsTest, WithoutConversationsTheListInvitesToChat)
{
    create();
    EXPECT_EQ(state->emptyMessage(), "Здесь появятся ваши чаты и контакты онлайн.");
}

TEST_F(ChatListRowsTest, ARowShowsTheLastMessageTimeUnreadCountOnlineAndTrust)
{
    store("bob", {at("bob", "2026-03-01T08:05:00", "1"), at("alice", "2026-03-01T08:06:00", "2")});
    trust.setTrusted("bob", true);
    create();
    frame("users", {{"users", QVariantList{"bob"}}});
    // Only this live message raises the counter; the two stored before the start do not, so unread
    // is 1, and its 21:07 replaces their times.
    incoming("bob", "newest", "3", {{"time", "2026-03-01T21:07:00"}});
    const ChatListRow row = state->rows().value(0);
    EXPECT_EQ(row.key, "bob");
    EXPECT_EQ(row.subtitle, "newest");
    EXPECT_EQ(row.time, "21:07");
    EXPECT_EQ(row.unread, 1);
    EXPECT_TRUE(row.online);
    EXPECT_TRUE(row.trusted);
    EXPECT_FALSE(row.selected);
}

TEST_F(ChatListRowsTest, ABlockedContactsMessagesAreNotShownAsTheSubtitle)
{
    // bob's newer message of 09:00 is passed over for both text and time, so the row falls back to
    // alice's "t 1" of 08:00.
    store("bob", {at("alice", "2026-03-01T08:00:00", "1"), at("bob", "2026-03-01T09:00:00", "2")});
    trust.setBlocked("bob", true);
    create();
    const ChatListRow row = state->rows().value(0);
    EXPECT_EQ(row.subtitle, "t 1");
    EXPECT_EQ(row.time, "08:00");
}

TEST_F(ChatListRowsTest, OpeningAChatOnANarrowWindowPushesItAndReloadsWhenItCloses)
{
    create();
    incoming("bob", "hi", "1");
    ASSERT_EQ(unread("bob"), 1);
    // One below the 900 at which the next test gets the two-pane layout.
    state->setLayoutWidth(899);
    clearSent();
    detach(state->openChat("bob"));
    EXPECT_EQ(unread("bob"), 0);
    ASSERT_EQ(host.pushedPageNames(), QStringList{"chat"});
    delete host.pushedPages[0].build();
    EXPECT_EQ(openedChats, QStringList{"page:bob"});
    EXPECT_FALSE(state->selectedPeer());
    EXPECT_EQ(sentCount("get_users"), 0);
    // The opening coroutine waits for the page's result; this answer ends the wait, and only then
    // is the user list asked for again.
    host.pageResults.answer(QVariant());
    ASSERT_TRUE(waitUntil([&] { return sentCount("get_users") == 1; }));
}

TEST_F(ChatListRowsTest, OnAWideWindowTheChatOpensInTheRightPaneAndDeletingItEmptiesThePane)
{
    create();
    frame("users", {{"users", QVariantList{"bob"}}});
    incoming("bob", "hi", "1");
    state->setLayoutWidth(900);
    // Starts in another section to show that opening a chat goes back to section 0.
    state->selectSection(2);
    detach(state->openChat("bob"));
    EXPECT_TRUE(host.pushedPages.isEmpty());
    EXPECT_EQ(state->selectedPeer(), QString("bob"));
    EXPECT_EQ(state->section(), 0);
    EXPECT_TRUE(state->rows().value(0).selected);

    // Saved messages and a peer exclude each other in the right pane: selecting either clears the
    // other.
    detach(state->openSaved());
    EXPECT_TRUE(state->savedSelected());
    EXPECT_FALSE(state->selectedPeer());
    detach(state->openChat("bob"));
    EXPECT_FALSE(state->savedSelected());

    bool done = false;
    // The coroutine reads its captures through this lambda object, which therefore has to live
    // until done is set.
    auto remove = [&]() -> QCoro::Task<void> {
        co_await state->deleteChat("bob");
        done = true;
    };
    detach(remove());
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(state->selectedPeer());
    EXPECT_TRUE(stored("bob").isEmpty());
    // The peer is online, so the row stays, now without messages.
    EXPECT_EQ(state->conversationKeys().toList(), QStringList{"bob"});
    ASSERT_EQ(host.snackBars.size(), 1);
    EXPECT_EQ(host.snackBars[0].text, "Чат с bob удалён");
    EXPECT_EQ(host.snackBars[0].durationMs, 1000);
}

TEST_F(ChatListRowsTest, TheOptionsSheetPinsAndDeletesAfterConfirmation)
{
    store("bob", {at("bob", "2026-01-01T10:00:00")});
    create();
    host.actionAnswers.script(QString("pin"));
    detach(state->showChatOptions("bob"));
    ASSERT_TRUE(waitUntil([&] { return StorageService::getPinnedChats("alice") == QStringList{"bob"}; }));
    EXPECT_EQ(host.actionSheets[0].actions[0].title, "Закрепить чат");
    EXPECT_EQ(host.actionSheets[0].actions[1].title, "Удалить локальную историю");

    host.actionAnswers.script(QString("delete"));
    host.confirmAnswers.script(false);
    detach(state->showChatOptions("bob"));
    ASSERT_TRUE(waitUntil([&] { return host.confirms.size() == 1; }));
    // Leaves time for a wrong deletion to happen, so the one message still stored proves that
    // declining kept it.
    spinFor(20);
    EXPECT_EQ(host.actionSheets[1].actions[0].title, "Открепить чат");
    EXPECT_EQ(host.confirms[0].title, "Удалить чат с bob?");
    EXPECT_EQ(host.confirms[0].text, "История удалится только на этом устройстве.");
    EXPECT_EQ(stored("bob").size(), 1);

    host.actionAnswers.script(QString("delete"));
    host.confirmAnswers.script(true);
    detach(state->showChatOptions("bob"));
    // The history goes first and the pin after it, so wait for both.
    EXPECT_TRUE(waitUntil([&] { return stored("bob").isEmpty() && StorageService::getPinnedChats("alice").isEmpty(); }));
}

TEST_F(ChatListRowsTest, SwitchingSectionsClearsTheOpenChatMarkerAndAsksForUsers)
{
    create();
    harness.service().setActiveChatUser("bob");
    clearSent();
    // Section 0 is already current, so selecting it sends nothing; the change to 1 asks for the
    // users once.
    state->selectSection(0);
    EXPECT_EQ(sentCount("get_users"), 0);
    state->selectSection(1);
    EXPECT_FALSE(harness.service().activeChatUser());
    EXPECT_EQ(sentCount("get_users"), 1);
    EXPECT_EQ(state->section(), 1);
}

TEST_F(ChatListRowsTest, AvatarsAreDecodedOnceBoundedAndRedrawnOnlyAfterNewData)
{
    create();
    DebugLogCapture log;
    StorageService::saveAvatar("bob", pngBase64(16));
    StorageService::saveAvatar("eve", "bm90IGEgcGljdHVyZQ==");
    // A valid picture, yet 2100 pixels a side is over the accepted bound and yields a null image.
    StorageService::saveAvatar("huge", pngBase64(2100));
    EXPECT_EQ(state->avatarImage("bob").size(), QSize(16, 16));
    EXPECT_TRUE(state->avatarImage("eve").isNull());
    // The second request returns null without reporting again: the failure is remembered, which
    // the single log line below shows.
    EXPECT_TRUE(state->avatarImage("eve").isNull());
    EXPECT_EQ(log.count("❌ Ошибка аватарки eve"), 1);
    EXPECT_TRUE(state->avatarImage("huge").isNull());
    EXPECT_TRUE(state->avatarImage("nobody").isNull());

    QSignalSpy redraws(state.get(), &ChatListScreenState::changed);
    // Announces a change without bringing the picture, so nothing redraws; the redraw comes with
    // avatar_data, once the new picture is in the store.
    frame("avatar_updated", {{"username", "bob"}});
    EXPECT_EQ(redraws.count(), 0);
    StorageService::saveAvatar("bob", pngBase64(24));
    frame("avatar_data", {{"username", "bob"}});
    EXPECT_EQ(redraws.count(), 1);
    // 24 instead of 16 shows that the decoded picture kept for bob was dropped when the data
    // arrived.
    EXPECT_EQ(state->avatarImage("bob").size(), QSize(24, 24));

    // The enlarged avatar opens only for a picture that decodes.
    detach(state->showAvatarPreview("eve"));
    EXPECT_TRUE(host.dialogs.isEmpty());
    EXPECT_EQ(log.count("❌ Ошибка увеличения аватарки eve"), 1);
    detach(state->showAvatarPreview("bob"));
    ASSERT_EQ(host.dialogs.size(), 1);
    EXPECT_EQ(host.dialogs[0].name, ChatListScreenState::Dialogs::avatarPreview);
}

}  // namespace
