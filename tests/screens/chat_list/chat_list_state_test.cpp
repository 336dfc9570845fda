// The conversation list's state on fakes: what it asks for when it starts, storing and counting
// incoming private messages (and what it refuses to store), edits and deletions, typing, dialogs,
// tapped notifications, refreshing and signing out.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>

#include <functional>

#include "base/debug_log.h"
#include "base/detach.h"
#include "chat_list_fixture.h"
#include "platform/box/box_file.h"
#include "screens/auth/auth_screen.h"
#include "screens/auth/sign_in_pages.h"

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// Drives the list state the way the connection does: frames go in through frame() or
// handleMessage(), and the tests read back rows, stored records, unread counts, frames sent to the
// server and requests made to the fake host. Tables of cases cover incoming messages, edits and
// deletions, and tapped notifications. Many checks rest on event loop turns: frames given straight
// to handleMessage() can share one turn, sendPostedEvents() ends it, waitUntil() waits for an
// expected effect and spinFor() leaves time for an unwanted one. Coroutines such as logout() are
// started with detach() and followed by a done flag or by their effects.
class ChatListStateTest : public ::testing::Test, public ChatListFixture {};

// The index of each of `types` in `sent`, in order; -1 when missing.
QList<qsizetype> positions(const QStringList &sent, const QStringList &types)
{
    QList<qsizetype> out;
    for (const QString &type : types)
        out.append(sent.indexOf(type));
    return out;
}

TEST_F(ChatListStateTest, StartAsksForTheOfflineMessagesRequestsAndGroupsThenTheUsersAndAPendingCall)
{
    store("bob", {{{"id", "1"}, {"from", "bob"}, {"to", "alice"}, {"text", "hi"}, {"time", "2026-01-01T10:00:00"}}});
    // Baseline for both ends: starting the state adds one handler, and destroying it must take
    // that one away again, or the service would keep calling a dead object.
    const int handlersBefore = harness.service().messageHandlerCount();
    clearSent();
    create();
    EXPECT_EQ(harness.service().messageHandlerCount(), handlersBefore + 1);
    const QStringList sent = sentTypes();
    // Each index is where a request was first sent. The loop below rejects -1 first, because a
    // missing type would sort lowest and could pass the order check.
    const QList<qsizetype> at = positions(
        sent, {"get_offline_messages", "get_communication_requests", "get_groups", "get_avatar", "get_users"});
    for (qsizetype index : at)
        ASSERT_GE(index, 0) << sent.join(',').toStdString();
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << sent.join(',').toStdString();
    EXPECT_EQ(lastSent("get_avatar").value("username").toString(), "bob");
    // The pending call is asked for on the next turn of the event loop.
    EXPECT_EQ(sentCount("get_pending_call"), 0);
    ASSERT_TRUE(waitUntil([&] { return sentCount("get_pending_call") == 1; }));
    EXPECT_FALSE(state->isLoading());
    EXPECT_EQ(state->conversationKeys().toList(), QStringList{"bob"});

    // A second start does nothing; the handler leaves with the state.
    state->start();
    // A second round of requests would make this two, as nothing was cleared since the first
    // start.
    EXPECT_EQ(sentCount("get_groups"), 1);
    state.reset();
    EXPECT_EQ(harness.service().messageHandlerCount(), handlersBefore);
}

TEST_F(ChatListStateTest, RowsAreGroupsFirstThenStoredPartnersThenOnlineUsersWithoutMe)
{
    store("carol", {{{"id", "1"}, {"from", "carol"}, {"to", "alice"}, {"text", "x"}}});
    create();
    // Of the three entries only the first makes a row: a blank id and a value that is no map are
    // skipped, and the number 7 becomes the key "group::7".
    frame("groups", {{"groups", QVariantList{QVariantMap{{"id", 7}, {"name", "Team"}}, QVariantMap{{"id", ""}},
                                             QString("not a group")}}});
    // The signed-in alice and the blank name drop out. carol already has a row from her stored
    // message, so only dave adds one, at the end, while onlineUsers() keeps the order of the
    // frame.
    frame("users", {{"users", QVariantList{"alice", "dave", "", "carol"}}});
    EXPECT_EQ(state->conversationKeys().toList(), (QStringList{"group::7", "carol", "dave"}));
    EXPECT_EQ(state->onlineUsers(), (QStringList{"dave", "carol"}));
    EXPECT_EQ(state->peopleCount(), 2);

    // A created or updated group moves to the front.
    frame("group_created", {{"group", QVariantMap{{"id", "9"}, {"name", "New"}}}});
    // Group 9 went to the front, then the update of 7 puts 7 before it rather than changing it in
    // place.
    frame("group_updated", {{"group", QVariantMap{{"id", 7}, {"name", "Team 2"}}}});
    EXPECT_EQ(state->conversationKeys().toList(), (QStringList{"group::7", "group::9", "carol", "dave"}));
    // Frames of the wrong shape change nothing.
    frame("groups", {{"groups", "nope"}});
    // Without a list in the frame the state ends up with no groups: both group rows go and the
    // people stay.
    EXPECT_EQ(state->conversationKeys().toList(), (QStringList{"carol", "dave"}));
    frame("group_created", {{"group", QVariantList{1}}});
    EXPECT_EQ(state->conversationKeys().toList(), (QStringList{"carol", "dave"}));
}

TEST_F(ChatListStateTest, APresenceChangeAddsOrRemovesOneOnlineUserWithoutANewList)
{
    store("carol", {{{"id", "1"}, {"from", "carol"}, {"to", "alice"}, {"text", "x"}}});
    create();
    frame("users", {{"users", QVariantList{"dave"}}});
    // Requests made up to here, such as one for a stored partner at the start, are subtracted in
    // the cases below.
    const int avatarsBefore = sentCount("get_avatar");
    const auto rowOnline = [&](const QString &key) {
        for (const ChatListRow &row : state->rows())
            if (row.key == key)
                return row.online;
        return false;
    };
    struct Case {
        const char *name;
        QVariantMap status;
        QStringList online;
        QStringList keys;
        int avatarsAsked;  // since the list came: only rows on screen ask, and none is here
    };
    // The cases run in order on one state, each starting from what the last one left. Online users
    // stand in the order they came online: dave, erin, then carol; with erin gone, dave and carol.
    // Row keys have another order, stored partners first, so carol leads them throughout. The name
    // " carol " is matched after trimming.
    const Case cases[] = {
        {"one comes online: a row", {{"username", "erin"}, {"online", true}, {"lastSeen", ""}}, {"dave", "erin"},
         {"carol", "dave", "erin"}, 0},
        {"online again changes nothing", {{"username", "erin"}, {"online", true}}, {"dave", "erin"}, {"carol", "dave", "erin"}, 0},
        {"a stored partner comes online: the same row, now online",
         {{"username", " carol "}, {"online", true}}, {"dave", "erin", "carol"}, {"carol", "dave", "erin"}, 0},
        {"one goes offline: the row goes with them",
         {{"username", "erin"}, {"online", false}, {"lastSeen", "2026-12-01T09:15:00.000"}}, {"dave", "carol"},
         {"carol", "dave"}, 0},
        {"a stored partner goes offline: the row stays", {{"username", "carol"}, {"online", false}}, {"dave"},
         {"carol", "dave"}, 0},
        {"offline again changes nothing", {{"username", "carol"}, {"online", false}}, {"dave"}, {"carol", "dave"}, 0},
        {"my own status changes nothing", {{"username", "alice"}, {"online", true}}, {"dave"}, {"carol", "dave"}, 0},
        {"no name changes nothing", {{"username", ""}, {"online", true}}, {"dave"}, {"carol", "dave"}, 0},
        {"back online after going offline: last in the list again", {{"username", "erin"}, {"online", true}},
         {"dave", "erin"}, {"carol", "dave", "erin"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame("user_status", c.status);
        EXPECT_EQ(state->onlineUsers(), c.online);
        EXPECT_EQ(state->conversationKeys().toList(), c.keys);
        EXPECT_EQ(sentCount("get_avatar") - avatarsBefore, c.avatarsAsked);
        // Row and list must agree: a key is online in its row exactly when it is among the online
        // users.
        for (const QString &key : c.keys)
            EXPECT_EQ(rowOnline(key), c.online.contains(key)) << key.toStdString();
    }
    EXPECT_EQ(sentCount("get_users"), 1);  // the list was never asked for again
}

// A burst of presence changes and a list of thousands: one change of the rows per turn, and
// avatars asked for only as rows are shown, one at a time, each user once.
TEST_F(ChatListStateTest, PresenceBurstsChangeTheRowsOncePerTurnAndAvatarsAreAskedInTurn)
{
    // An hour between paced requests means the timer cannot fire during the test, so any request
    // seen belongs to the immediate burst.
    create(ChatListScreenState::Timings{.avatarRequestInterval = std::chrono::hours(1)});
    QStringList users;
    for (int i = 0; i < 5000; ++i)
        users.append(QStringLiteral("user%1").arg(i));
    QSignalSpy changes(state.get(), &ChatListScreenState::changed);
    const int avatarsBefore = sentCount("get_avatar");
    state->handleMessage(FrameEnvelope(QJsonObject{{"type", "users"}, {"data", QJsonObject{{"users", QJsonArray::fromStringList(users)}}}}));
    // Every even user goes offline, 2500 of the 5000, so user1 is first among those left. No event
    // loop turn passes between these frames.
    for (int i = 0; i < 5000; i += 2)
        state->handleMessage(FrameEnvelope(QJsonObject{
            {"type", "user_status"}, {"data", QJsonObject{{"username", QStringLiteral("user%1").arg(i)}, {"online", false}}}}));
    EXPECT_EQ(changes.count(), 0) << "the rows wait for the end of the turn";
    // Ends the turn by hand: the one change of the rows waits as a posted event and is delivered
    // here.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(state->conversationKeys().size(), 2500);
    EXPECT_EQ(state->onlineUsers().first(), "user1");
    EXPECT_EQ(sentCount("get_avatar"), avatarsBefore) << "no row is on screen";

    // Rows on screen ask for their pictures: a screenful at once, the rest in their turn.
    for (int i = 1; i < 200; i += 2)
        state->avatarImage(QStringLiteral("user%1").arg(i));
    // The loop asks for 100 odd users, but no more than kAvatarBurst requests leave at once.
    EXPECT_EQ(sentCount("get_avatar"), avatarsBefore + ChatListScreenState::kAvatarBurst);
    // The n-th odd user is 2n - 1: were the burst 3, user1, user3 and user5 would be asked for,
    // and the last is user5.
    EXPECT_EQ(lastSent("get_avatar").value("username").toString(),
              QStringLiteral("user%1").arg(2 * ChatListScreenState::kAvatarBurst - 1));
    state->avatarImage("user1");
    EXPECT_EQ(sentCount("get_avatar"), avatarsBefore + ChatListScreenState::kAvatarBurst) << "asked once";

    // The whole list again with the same people (in another order): the rows stay as they are;
    // one more person changes them once.
    QStringList odd;
    // The same 2500 people from user4999 down to user1, so a state that compared order rather than
    // membership would redraw.
    for (int i = 4999; i > 0; i -= 2)
        odd.append(QStringLiteral("user%1").arg(i));
    const auto sendList = [&](const QStringList &list) {
        state->handleMessage(FrameEnvelope(QJsonObject{{"type", "users"}, {"data", QJsonObject{{"users", QJsonArray::fromStringList(list)}}}}));
        QCoreApplication::sendPostedEvents();
    };
    // Counts from here, so the checks below concern the two lists alone.
    const int settled = int(changes.count());
    sendList(odd);
    EXPECT_EQ(changes.count(), settled);
    EXPECT_EQ(state->onlineUsers().first(), "user1") << "the order they came online in stays";
    // user0 went offline in the burst and lost its row; returning makes 2501 rows and one change.
    sendList(odd + QStringList{"user0"});
    EXPECT_EQ(changes.count(), settled + 1);
    EXPECT_EQ(state->conversationKeys().size(), 2501);
}

// Lists as they come from the wire, a list sent again word for word among them: the online users
// are always those of the last list with the changes of presence since, never a list skipped as
// "the same again" after a change made it differ.
TEST_F(ChatListStateTest, TheSameListSentAgainIsTheOnlineListAgainAfterPresenceChanges)
{
    create();
    // Encodes to compact JSON text and decodes it again, so two equal lists are equal byte for
    // byte, as when a server repeats itself.
    const auto wire = [](const QString &type, const QJsonObject &data) {
        return FrameEnvelope::decode(QJsonDocument(QJsonObject{{"type", type}, {"data", data}}).toJson(QJsonDocument::Compact));
    };
    const auto users = [&](const QStringList &names) { return wire("users", {{"users", QJsonArray::fromStringList(names)}}); };
    const auto status = [&](const QString &name, bool online) {
        return wire("user_status", {{"username", name}, {"online", online}});
    };
    // One frame and the state expected after it. The frame is optional because decode() may yield
    // none, which the loop rejects before using it.
    struct Step {
        const char *name;
        std::optional<FrameEnvelope> frame;
        QStringList online;
        bool known;
    };
    // The steps build on each other. After erin leaves, the same text as before has to bring her
    // back, and after fred arrives it has to drop him, so a repeated text cannot simply be
    // skipped. Reordered names keep the old order while presence is known, but after the
    // disconnection the list is taken as new: erin, then dave.
    const Step steps[] = {
        {"the first list", users({"dave", "erin"}), {"dave", "erin"}, true},
        {"the same text again", users({"dave", "erin"}), {"dave", "erin"}, true},
        {"one goes offline", status("erin", false), {"dave"}, true},
        {"the same text brings them back", users({"dave", "erin"}), {"dave", "erin"}, true},
        {"one more comes online", status("fred", true), {"dave", "erin", "fred"}, true},
        {"the same text leaves them out", users({"dave", "erin"}), {"dave", "erin"}, true},
        {"the same people in another order keep their order", users({"erin", "dave"}), {"dave", "erin"}, true},
        {"the connection is lost", FrameEnvelope::localEvent("disconnected"), {"dave", "erin"}, false},
        {"the same text after the loss tells again", users({"erin", "dave"}), {"erin", "dave"}, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.frame);
        state->handleMessage(*step.frame);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(state->onlineUsers(), step.online);
        EXPECT_EQ(state->presenceKnown(), step.known);
        // onlineUsers() still lists dave and erin after the disconnection, but isUserOnline() says
        // no until presence is known again.
        for (const QString &user : {QStringLiteral("dave"), QStringLiteral("erin"), QStringLiteral("fred")})
            EXPECT_EQ(state->isUserOnline(user), step.known && step.online.contains(user)) << user.toStdString();
    }
}

TEST_F(ChatListStateTest, WaitingAvatarsAreAskedForOneAfterAnotherEachOnce)
{
    // One millisecond between requests lets the whole queue drain within the test.
    create(ChatListScreenState::Timings{.avatarRequestInterval = std::chrono::milliseconds(1)});
    const int avatarsBefore = sentCount("get_avatar");
    // Sixty calls for thirty names: the second round must add no request.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 30; ++i)
            state->wantAvatar(QStringLiteral("user%1").arg(i));
    ASSERT_TRUE(waitUntil([&] { return sentCount("get_avatar") == avatarsBefore + 30; }));
    // Time for a thirty-first request to slip out, if the second round had queued any.
    spinFor(20);
    EXPECT_EQ(sentCount("get_avatar"), avatarsBefore + 30);
    // A changed avatar is asked for again.
    frame("avatar_updated", {{"username", "user3"}});
    // avatar_updated dropped the mark that user3 had been asked for, so this makes request 31.
    state->wantAvatar("user3");
    ASSERT_TRUE(waitUntil([&] { return sentCount("get_avatar") == avatarsBefore + 31; }));
}

// While the connection is lost no one shows as online (their presence is unknown): the rows stay,
// their green rings go, and the next list from the server brings them back.
TEST_F(ChatListStateTest, PresenceIsUnknownWhileDisconnected)
{
    store("carol", {{{"id", "1"}, {"from", "carol"}, {"to", "alice"}, {"text", "x"}}});
    create();
    frame("users", {{"users", QVariantList{"dave", "carol"}}});
    // Sorted, because the order of the rows is not the point here and the expected lists are
    // alphabetical.
    const auto onlineRows = [&] {
        QStringList online;
        for (const ChatListRow &row : state->rows())
            if (row.online)
                online << row.key;
        online.sort();
        return online;
    };
    struct Case {
        const char *name;
        QString type;
        QVariantMap data;
        QStringList online;
        bool known;
    };
    // Each case continues from the one before. erin coming online while presence is unknown shows
    // nobody as online, not even her; the next full list makes presence known again, and carol,
    // missing from it, keeps her row but not her ring.
    const Case cases[] = {
        {"as the server told", "users", {{"users", QVariantList{"dave", "carol"}}}, {"carol", "dave"}, true},
        {"the connection is lost", "disconnected", {}, {}, false},
        {"a presence change while unknown shows no one", "user_status", {{"username", "erin"}, {"online", true}}, {}, false},
        {"the next list after signing in again", "users", {{"users", QVariantList{"dave"}}}, {"dave"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame(c.type, c.data);
        EXPECT_EQ(onlineRows(), c.online);
        EXPECT_EQ(state->presenceKnown(), c.known);
        EXPECT_TRUE(state->conversationKeys().contains("carol")) << "the rows stay";
        EXPECT_TRUE(state->conversationKeys().contains("dave")) << "the rows stay";
    }
}

TEST_F(ChatListStateTest, ASearchAlsoFindsRegisteredPeopleWithoutARowAfterTheRows)
{
    store("carol", {{{"id", "1"}, {"from", "carol"}, {"to", "alice"}, {"text", "x"}}});
    create();
    frame("users", {{"users", QVariantList{"dave"}}});
    EXPECT_EQ(sentCount("get_registered_users"), 0);

    // Starting a search asks once; typing on does not ask again, a new search does.
    state->setSearchText("b");
    state->setSearchText("bo");
    // Going from no search to "b" sends the request; "bo" continues the same search.
    EXPECT_EQ(sentCount("get_registered_users"), 1);
    // Holds what a result must leave out or merge: alice herself, carol and dave who have rows,
    // bob twice and a blank name.
    QVariantList registered{"alice", "carol", "dave", "bobby", "bob", "Bo2", "bob", "", "eve"};
    for (int i = 0; i < 30; ++i)
        registered.append(QStringLiteral("zbo%1").arg(i, 2, 10, QLatin1Char('0')));
    frame("registered_users", {{"users", registered}});

    struct Case {
        const char *search;
        int filter;
        QStringList keys;
    };
    // By lower-cased name "bo2" < "bob" < "bobby", and the zbo names follow. Two-digit numbers
    // make their alphabetical order the numeric one. With a bound of 10, say, seven would fit
    // after the first three: zbo00 to zbo06.
    QStringList many{"Bo2", "bob", "bobby"};
    for (int i = 0; i < ChatListScreenState::kMaxSearchedPeople - 3; ++i)
        many.append(QStringLiteral("zbo%1").arg(i, 2, 10, QLatin1Char('0')));
    const Case cases[] = {
        {"bo", 0, many},                      // by name, each once, cut at the bound
        {"BOB", 1, {"bob", "bobby"}},         // any case; the people filter finds them too
        {"bob", 2, {}},                       // the teams filter shows no people
        {"a", 0, {"carol", "dave"}},          // never myself; people with a row keep it, once
        {"", 0, {"carol", "dave"}},           // no search: only the rows
        {"ev", 0, {"eve"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.search);
        state->setFilter(c.filter);
        state->setSearchText(QString::fromUtf8(c.search));
        EXPECT_EQ(state->visibleChats().toList(), c.keys);
        EXPECT_EQ(state->emptyMessage().isEmpty(), !c.keys.isEmpty());
    }
    // A found person is an offline private row that opens a chat; the people count stays the rows'.
    state->setFilter(0);
    state->setSearchText("eve");
    const QList<ChatListRow> rows = state->rows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.first().key, "eve");
    EXPECT_EQ(rows.first().kind, ChatListRow::Kind::Private);
    EXPECT_FALSE(rows.first().online);
    EXPECT_EQ(state->peopleCount(), 2);
    // The second request came with "ev", typed after the search was emptied; "eve" only continued
    // it.
    EXPECT_EQ(sentCount("get_registered_users"), 2);

    // A frame of another shape changes nothing.
    frame("registered_users", {{"users", "eve"}});
    // The people named by the last well-formed frame are kept, so eve is still found.
    EXPECT_EQ(state->visibleChats().toList(), QStringList{"eve"});
}

TEST_F(ChatListStateTest, WithoutASignedInUserTheListIsEmptyAndNothingIsStored)
{
    // Removes the user before the state starts; bob's message then has nobody to be stored for.
    harness.service().setCurrentUser(std::nullopt);
    create();
    EXPECT_FALSE(state->isLoading());
    EXPECT_TRUE(state->conversationKeys().isEmpty());
    incoming("bob", "hello", "1");
    EXPECT_TRUE(stored("bob").isEmpty());
}

// --- incoming private messages: a table of frames ---

struct IncomingCase {
    const char *name;
    QList<QVariantMap> frames;  // "message" frames, in order
    int storedCount;
    qint64 unreadCount;
    // Runs before the state is created, so it can set the clock, the blocked contacts, the open
    // chat or old history.
    std::function<void(ChatListFixture &)> prepare = {};
    // Looks at bob's stored records after the counts have been compared; left empty when the
    // counts say enough.
    std::function<void(const QList<QVariantMap> &)> check = {};
};

// A complete frame from bob to alice with the given fields laid over it. An invalid QVariant
// removes the field instead: msg({{"id", QVariant()}}) has no id at all, which differs from an
// empty one.
QVariantMap msg(const QVariantMap &data)
{
    QVariantMap out{{"from", "bob"}, {"to", "alice"}, {"text", "hello"}, {"id", "100"}, {"time", "2026-03-01T09:15:00.000"}};
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        if (it.value().isValid())
            out.insert(it.key(), it.value());
        else
            out.remove(it.key());
    }
    return out;
}

class IncomingMessages : public ::testing::TestWithParam<IncomingCase>, public ChatListFixture {};

// A long stored conversation with bob whose index is built a few records per turn, so that the
// frames come while it is still being built; `old` is one of its late records, as `change` makes it.
std::function<void(ChatListFixture &)> longConversation(const std::function<void(QVariantMap &)> &change)
{
    // Captures change by value, since the returned function runs after the parameter is gone. Of
    // the 300 old records, the one with index 290 is passed to it, which can give an old message
    // an id or content that a new frame will repeat.
    return [change](ChatListFixture &) {
        QList<QVariantMap> history;
        for (int i = 0; i < 300; ++i) {
            QVariantMap old{{"id", QStringLiteral("old-%1").arg(i)}, {"from", "bob"}, {"to", "alice"},
                            {"text", QStringLiteral("old %1").arg(i)}, {"time", "2026-02-01T09:00:00.000"}};
            if (i == 290)
                change(old);
            history.append(old);
        }
        ChatListFixture::store("bob", history);
        // With eight records indexed per turn a part of the 300 is still unindexed when the frames
        // arrive, so a duplicate has to be found without a finished index.
        StorageService::setMessageIndexPart(8);
    };
}

void expectIndexStillBuilt(const QList<QVariantMap> &messages)
{
    // Guards the setup: with a finished index the duplicate checks could pass without testing the
    // state they are meant for.
    EXPECT_LT(StorageService::indexedMessageCount("alice", "bob"), messages.size());
}

TEST_P(IncomingMessages, AreStoredAndCountedOnlyWhenTheyBelongHere)
{
    const IncomingCase &c = GetParam();
    // prepare is optional, and an empty std::function would throw when called.
    if (c.prepare)
        c.prepare(*this);
    create();
    for (const QVariantMap &data : c.frames)
        frame("message", data);
    const QList<QVariantMap> messages = stored("bob");
    EXPECT_EQ(messages.size(), c.storedCount);
    EXPECT_EQ(unread("bob"), c.unreadCount);
    if (c.check)
        c.check(messages);
}

// Each case names its frames, the number of records then stored with bob, and his unread count.
// The long conversations start from 300 records, so 300 means the frame was recognised as old,
// while 301 and 302 mean that one and two were new.
INSTANTIATE_TEST_SUITE_P(
    ChatListState, IncomingMessages,
    ::testing::Values(
        IncomingCase{"APlainMessageIsStoredAsDelivered", {msg({})}, 1, 1, {},
                     [](const QList<QVariantMap> &m) {
                         // The record is not the frame as it came: status and messageType are
                         // filled in, while absent flags such as e2ee are left out rather than
                         // stored as false.
                         EXPECT_EQ(m[0].value("id").toString(), "100");
                         EXPECT_EQ(m[0].value("status").toString(), "delivered");
                         EXPECT_EQ(m[0].value("messageType").toString(), "text");
                         EXPECT_FALSE(m[0].contains("isMe"));
                         EXPECT_FALSE(m[0].contains("e2ee"));
                     }},
        IncomingCase{"WithoutToItIsAddressedToMeAndWithoutTimeItGetsTheCurrentTime",
                     {msg({{"to", QVariant()}, {"time", QVariant()}})}, 1, 1,
                     [](ChatListFixture &f) {
                         // The clock is set in microseconds, hence milliseconds times 1000. The
                         // moment is made in the local zone, as the stored text is compared in
                         // local time.
                         f.harness.clock.setMicros(QDateTime(QDate(2026, 5, 4), QTime(8, 30), Qt::LocalTime).toMSecsSinceEpoch() * 1000);
                     },
                     [](const QList<QVariantMap> &m) {
                         EXPECT_EQ(m[0].value("to").toString(), "alice");
                         EXPECT_TRUE(m[0].value("time").toString().startsWith("2026-05-04T08:30:00"));
                     }},
        IncomingCase{"EmptyTextIsNeitherStoredNorCounted", {msg({{"text", ""}})}, 0, 0},
        IncomingCase{"MyOwnMessageIsNotStoredAsIncoming", {msg({{"from", "alice"}, {"to", "bob"}})}, 0, 0},
        IncomingCase{"AMessageToSomebodyElseIsNotStored", {msg({{"to", "carol"}})}, 0, 0},
        IncomingCase{"AMessageOfABlockedContactIsNotStored", {msg({})}, 0, 0,
                     [](ChatListFixture &f) { f.trust.setBlocked("bob", true); }},
        IncomingCase{"TheSameIdTwiceIsStoredAndCountedOnce", {msg({}), msg({{"text", "resent"}})}, 1, 1},
        IncomingCase{"WithoutIdTheSameSenderTextAndTimeIsStoredOnce",
                     {msg({{"id", QVariant()}}), msg({{"id", QVariant()}})}, 1, 1},
        IncomingCase{"TwoMessagesAreStoredInOrder", {msg({}), msg({{"id", "101"}, {"text", "again"}})}, 2, 2, {},
                     [](const QList<QVariantMap> &m) { EXPECT_EQ(m[1].value("text").toString(), "again"); }},
        IncomingCase{"KeysOnlyThisDeviceSetsAreNotTakenFromTheFrame",
                     {msg({{"localMediaPath", "/etc/passwd"}, {"isMe", true}, {"status", "read"}, {"readByMe", true},
                           {"isPinned", true}})},
                     1, 1, {},
                     [](const QList<QVariantMap> &m) {
                         EXPECT_FALSE(m[0].contains("localMediaPath"));
                         EXPECT_FALSE(m[0].contains("isMe"));
                         EXPECT_FALSE(m[0].contains("readByMe"));
                         EXPECT_FALSE(m[0].contains("isPinned"));
                         // The frame said "read"; the device decides the status itself and writes
                         // "delivered".
                         EXPECT_EQ(m[0].value("status").toString(), "delivered");
                     }},
        IncomingCase{"AnEncryptedMediaMessageKeepsItsKeyMaterialAndFields",
                     {msg({{"messageType", " image "}, {"mediaId", "m-1"}, {"fileName", "a.png"}, {"fileSize", 42},
                           {"mimeType", "image/png"}, {"e2ee", true}, {"e2eeMedia", QVariantMap{{"key", "k"}, {"iv", "v"}}},
                           {"replyTo", QVariantMap{{"id", "9"}, {"from", "alice"}, {"text", "q"}}}, {"isEdited", "yes"}})},
                     1, 1, {},
                     [](const QList<QVariantMap> &m) {
                         // The type arrives as " image " and is trimmed.
                         EXPECT_EQ(m[0].value("messageType").toString(), "image");
                         EXPECT_EQ(m[0].value("mediaId").toString(), "m-1");
                         EXPECT_EQ(m[0].value("fileSize").toLongLong(), 42);
                         EXPECT_EQ(m[0].value("e2ee"), QVariant(true));
                         EXPECT_EQ(m[0].value("e2eeMedia").toMap().value("key").toString(), "k");
                         EXPECT_EQ(m[0].value("replyTo").toMap().value("id").toString(), "9");
                         // isEdited arrived as the text "yes" and leaves no trace in the record.
                         EXPECT_FALSE(m[0].contains("isEdited"));
                     }},
        IncomingCase{"WhileThePrivateChatWithTheSenderIsOpenTheChatStoresIt", {msg({})}, 0, 0,
                     [](ChatListFixture &f) { f.harness.service().setActiveChatUser("bob"); }},
        IncomingCase{"WhileAnotherChatIsOpenTheListStoresIt", {msg({})}, 1, 1,
                     [](ChatListFixture &f) { f.harness.service().setActiveChatUser("carol"); }},
        IncomingCase{"AnIdStoredLongAgoIsRecognisedWhileALongConversationsIndexIsBuilt", {msg({})}, 300, 0,
                     longConversation([](QVariantMap &old) { old.insert("id", "100"); }), expectIndexStillBuilt},
        IncomingCase{"SenderTextAndTimeStoredLongAgoAreRecognisedWhileALongConversationsIndexIsBuilt", {msg({})}, 300, 0,
                     longConversation([](QVariantMap &old) {
                         // Text and time now equal msg()'s defaults while the id stays old-290, so
                         // frame 100 is recognised by sender, text and time although the ids
                         // differ.
                         old.insert("text", "hello");
                         old.insert("time", "2026-03-01T09:15:00.000");
                     }),
                     expectIndexStillBuilt},
        IncomingCase{"ANewMessageIsStoredOnceWhileALongConversationsIndexIsBuilt",
                     {msg({}), msg({{"text", "resent"}}), msg({{"id", "101"}})}, 301, 1, longConversation([](QVariantMap &) {}),
                     [](const QList<QVariantMap> &m) {
                         // Three frames, one record: "resent" repeats id 100, and id 101 repeats
                         // the sender, text and time of 100.
                         EXPECT_EQ(m.last().value("id").toString(), "100");
                         expectIndexStillBuilt(m);
                     }},
        // One turn's frames, each looked up while the index is built: duplicates of old records
        // by id and by content, and of the turn's own new ones.
        IncomingCase{"FramesOfOneTurnAreEachStoredOnceWhileALongConversationsIndexIsBuilt",
                     {msg({{"id", "old-3"}, {"text", "old 3 resent"}}),
                      msg({{"id", "new-1"}, {"text", "first new"}}),
                      msg({{"id", "new-2"}, {"text", "old 290"}, {"time", "2026-02-01T09:00:00.000"}}),
                      msg({{"id", "new-1"}, {"text", "first new, resent"}}),
                      msg({{"id", QVariant()}, {"text", "second new"}}),
                      msg({{"id", QVariant()}, {"text", "second new"}}),
                      msg({{"id", "old-299"}})},
                     302, 2, longConversation([](QVariantMap &) {}),
                     [](const QList<QVariantMap> &m) {
                         // Of seven frames two are new. old-3 and old-299 match by id, new-2
                         // repeats the content of record 290, the later new-1 repeats an id of its
                         // own turn, and the later "second new", which has no id, repeats the
                         // content just stored. That gives 300 + 2, asserted because the next
                         // lines index up to 301.
                         ASSERT_EQ(m.size(), 302);
                         EXPECT_EQ(m[300].value("id").toString(), "new-1");
                         EXPECT_EQ(m[300].value("text").toString(), "first new");
                         EXPECT_EQ(m[301].value("text").toString(), "second new");
                         expectIndexStillBuilt(m);
                     }}),
    [](const ::testing::TestParamInfo<IncomingCase> &info) { return std::string(info.param.name); });

TEST_F(ChatListStateTest, TheEchoOfAnOwnMessageIsStoredAsSentWithoutTouchingTheCounter)
{
    create();
    // Starts the counter at 1, so both a rise and a reset by the echo would show at the end.
    StorageService::incrementUnreadCount("alice", "bob");
    const QVariantMap echo{{"to", "bob"}, {"text", "mine"}, {"id", "55"}, {"time", "2026-03-01T10:00:00"},
                           {"e2ee", true}, {"e2eeMedia", QVariantMap{{"key", "k"}}}};
    // The echo has no sender, and the signed-in user is filled in. Its repeat has the same id and
    // adds nothing, nor does the one with empty text.
    frame("message_sent", echo);
    frame("message_sent", echo);
    frame("message_sent", {{"to", "bob"}, {"text", ""}, {"id", "56"}});
    const QList<QVariantMap> messages = stored("bob");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].value("from").toString(), "alice");
    EXPECT_EQ(messages[0].value("to").toString(), "bob");
    EXPECT_EQ(messages[0].value("status").toString(), "sent");
    // The encryption flag and key material in the echo are not written to the record.
    EXPECT_FALSE(messages[0].contains("e2ee"));
    EXPECT_FALSE(messages[0].contains("e2eeMedia"));
    EXPECT_EQ(unread("bob"), 1);
}

TEST_F(ChatListStateTest, TheOpenChatsRowFollowsEveryMessageItStoresInTheSameTurn)
{
    ChatListScreenState &list = create();
    harness.service().setActiveChatUser("bob");
    // nullopt stands for a missing row, which thereby cannot be mistaken for one with an empty
    // subtitle.
    const auto subtitleOf = [&](const QString &key) -> std::optional<QString> {
        for (const ChatListRow &row : list.rows())
            if (row.key == key)
                return row.subtitle;
        return std::nullopt;
    };
    // What the open chat stores itself, the first message of the conversation first: the list
    // leaves these to it, so only the store can tell the list.
    const struct {
        const char *kind;
        QVariantMap record;
    } cases[] = {
        {"first text", {{"id", "t1"}, {"from", "bob"}, {"to", "alice"}, {"text", "hi"}, {"time", "2026-03-01T10:00:00"}}},
        {"picture", {{"id", "p1"}, {"from", "bob"}, {"to", "alice"}, {"type", "image"}, {"text", "📷 Фото"},
                     {"localMediaPath", "/tmp/p1.jpg"}, {"time", "2026-03-01T10:01:00"}}},
        {"encrypted", {{"id", "e1"}, {"from", "bob"}, {"to", "alice"}, {"e2ee", true}, {"text", "secret, decrypted"},
                       {"time", "2026-03-01T10:02:00"}}},
        {"own reply", {{"id", "o1"}, {"from", "alice"}, {"to", "bob"}, {"text", "ok"}, {"time", "2026-03-01T10:03:00"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // Each record has the same peer, so one row is followed from its first appearance to
        // alice's own reply.
        StorageService::appendMessage("alice", "bob", c.record);
        EXPECT_EQ(subtitleOf("bob"), c.record.value("text").toString()) << "without a turn of the event loop";
    }
    // A history written back (an edit confirmed by the server) shows too.
    QList<QVariantMap> history = stored("bob");
    // The last record is alice's reply; rewriting it and saving the whole list changes the row
    // though no message was added.
    history.last().insert("text", "ok, edited");
    StorageService::saveMessages("alice", "bob", history);
    EXPECT_EQ(subtitleOf("bob"), "ok, edited");
}

// --- edits and deletions ---

struct ChangeCase {
    const char *name;
    QString type;
    QVariantMap data;
    QStringList texts;     // the stored texts afterwards, in order
    QString quoteText;     // the text of the quote in message "3" ("" when it has none)
};

class StoredChanges : public ::testing::TestWithParam<ChangeCase>, public ChatListFixture {};

TEST_P(StoredChanges, ChangeOnlyTheAuthorsMessagesAndTheirQuotes)
{
    const ChangeCase &c = GetParam();
    // Two authors and a reply that quotes message 1, so a change to bob's message can be followed
    // into the copy of its text within alice's message.
    store("bob", {{{"id", "1"}, {"from", "bob"}, {"to", "alice"}, {"text", "from bob"}},
                  {{"id", "2"}, {"from", "alice"}, {"to", "bob"}, {"text", "from alice"}},
                  {{"id", "3"}, {"from", "alice"}, {"to", "bob"}, {"text", "reply"},
                   {"replyTo", QVariantMap{{"id", "1"}, {"from", "bob"}, {"text", "from bob"}}}}});
    create();
    frame(c.type, c.data);
    QStringList texts;
    QString quote;
    // Reads both places where a text is kept: the messages themselves and the quote inside message
    // 3. A removed quote reads as an empty string.
    for (const QVariantMap &m : stored("bob")) {
        texts.append(m.value("text").toString());
        if (m.value("id").toString() == "3")
            quote = m.value("replyTo").toMap().value("text").toString();
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(quote, c.quoteText);
}

// An edit needs the frame's sender to be the message's author, and alice to be one of the two
// parties. bob may edit 1 but not 2, and alice may edit 2; " edited " is stored trimmed, and a
// text of blanks is refused. Deleting 1 keeps reply 3 but clears its quote.
INSTANTIATE_TEST_SUITE_P(
    ChatListState, StoredChanges,
    ::testing::Values(
        ChangeCase{"AnEditByTheAuthorChangesTheMessageAndItsQuote", "message_edited",
                   {{"messageId", "1"}, {"from", "bob"}, {"to", "alice"}, {"newText", " edited "}},
                   {"edited", "from alice", "reply"}, "edited"},
        ChangeCase{"AnEditOfAnotherAuthorsMessageChangesNothing", "message_edited",
                   {{"messageId", "2"}, {"from", "bob"}, {"to", "alice"}, {"newText", "forged"}},
                   {"from bob", "from alice", "reply"}, "from bob"},
        ChangeCase{"AnEditWithBlankTextChangesNothing", "message_edited",
                   {{"messageId", "1"}, {"from", "bob"}, {"to", "alice"}, {"newText", "  "}},
                   {"from bob", "from alice", "reply"}, "from bob"},
        ChangeCase{"AnEditBetweenOtherPeopleChangesNothing", "message_edited",
                   {{"messageId", "1"}, {"from", "bob"}, {"to", "carol"}, {"newText", "x"}},
                   {"from bob", "from alice", "reply"}, "from bob"},
        ChangeCase{"MyOwnEditFromAnotherDeviceChangesMyMessage", "message_edited",
                   {{"messageId", "2"}, {"from", "alice"}, {"to", "bob"}, {"newText", "fixed"}},
                   {"from bob", "fixed", "reply"}, "from bob"},
        ChangeCase{"ADeletionByTheAuthorRemovesTheMessageAndTheQuote", "message_deleted",
                   {{"messageId", "1"}, {"from", "bob"}, {"to", "alice"}}, {"from alice", "reply"}, ""},
        ChangeCase{"ADeletionOfAnotherAuthorsMessageRemovesNothing", "message_deleted",
                   {{"messageId", "2"}, {"from", "bob"}, {"to", "alice"}}, {"from bob", "from alice", "reply"},
                   "from bob"}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.name); });

TEST_F(ChatListStateTest, AnEditKeepsItsTimeAndMarksTheMessage)
{
    store("bob", {{{"id", "1"}, {"from", "bob"}, {"to", "alice"}, {"text", "a"}}});
    create();
    // The time comes from the frame, not the clock, and isEdited is stored as a true boolean.
    frame("message_edited", {{"messageId", "1"}, {"from", "bob"}, {"to", "alice"}, {"newText", "b"}, {"editedAt", "2026-02-02T02:02:02"}});
    const QVariantMap m = stored("bob").value(0);
    EXPECT_EQ(m.value("isEdited"), QVariant(true));
    EXPECT_EQ(m.value("editedAt").toString(), "2026-02-02T02:02:02");
}

TEST_F(ChatListStateTest, DeletingTheLastStoredMessageResetsTheCounter)
{
    create();
    incoming("bob", "only", "1");
    ASSERT_EQ(unread("bob"), 1);
    // bob's conversation becomes empty with this, so a counter left at 1 would point to nothing.
    frame("message_deleted", {{"messageId", "1"}, {"from", "bob"}, {"to", "alice"}});
    EXPECT_TRUE(stored("bob").isEmpty());
    EXPECT_EQ(unread("bob"), 0);
}

// --- typing ---

TEST_F(ChatListStateTest, TypingLastsUntilTheExpiryAfterTheLastFrameAndAMessageEndsItAtOnce)
{
    create(ChatListScreenState::Timings{.typingExpiry = 2000ms, .refreshHold = 0ms});
    frame("users", {{"users", QVariantList{"bob"}}});
    const QVariantMap typing{{"from", "bob"}, {"to", "alice"}, {"isTyping", true}};
    QElapsedTimer clock;
    clock.start();
    frame("typing", typing);
    EXPECT_TRUE(state->typingUsers().contains("bob"));
    // 1200 ms is within the 2000 ms expiry of the first frame, and 2400 ms, where the next check
    // falls, is past it. Typing still shown there proves that the second frame restarted the
    // count, which then ends at about 3200.
    spinFor(1200);
    frame("typing", typing);  // restarts the expiry
    // Waits for the rest up to 2400 ms from the start; the max() avoids a negative wait on a slow
    // machine.
    spinFor(int(std::max<qint64>(0, 2400 - clock.elapsed())));
    EXPECT_TRUE(state->typingUsers().contains("bob"));
    const QList<ChatListRow> rows = state->rows();
    ASSERT_EQ(rows.value(0).key, "bob");
    EXPECT_EQ(rows.value(0).subtitle, "печатает…");
    EXPECT_TRUE(rows.value(0).typing);
    ASSERT_TRUE(waitUntil([&] { return !state->typingUsers().contains("bob"); }));
    // The end is due near 3200 ms; 3000 leaves room for a coarse timer that fires early.
    EXPECT_GE(clock.elapsed(), 3000);

    frame("typing", typing);
    ASSERT_TRUE(state->typingUsers().contains("bob"));
    incoming("bob", "done typing", "7");
    EXPECT_FALSE(state->typingUsers().contains("bob"));
}

TEST_F(ChatListStateTest, TypingOfOthersOrOfMyselfChangesNothing)
{
    create();
    frame("typing", {{"from", "bob"}, {"to", "carol"}, {"isTyping", true}});
    frame("typing", {{"from", "alice"}, {"to", "alice"}, {"isTyping", true}});
    // The text "true" is not the boolean true and does not count as typing.
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", "true"}});
    EXPECT_TRUE(state->typingUsers().isEmpty());
    // Names are trimmed, so the frame from "bob" ends what " bob " began.
    frame("typing", {{"from", " bob "}, {"to", "alice"}, {"isTyping", true}});
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", false}});
    EXPECT_TRUE(state->typingUsers().isEmpty());
}

// --- dialogs ---

TEST_F(ChatListStateTest, ContactRequestsShareOneSheetThatAnswersThemRowByRow)
{
    namespace dialogs = chat_list_dialogs;
    create();
    // Three of these five make a request: the blank sender and the plain string are skipped. With
    // the 300 below that is 303.
    QVariantList list{QVariantMap{{"from", "bob"}, {"message", " hi there "}}, QVariantMap{{"from", " "}},
                      QVariantMap{{"from", "carol"}}, QString("x"), QVariantMap{{"from", "dave"}}};
    for (int i = 0; i < 300; ++i)
        list.append(QVariantMap{{"from", QString("user%1").arg(i)}, {"message", QString(5000, QChar('m'))}});
    frame("communication_requests", {{"requests", list}});
    ASSERT_EQ(host.dialogs.size(), 1) << "one sheet, however many requests";
    EXPECT_EQ(host.dialogs[0].name, ChatListScreenState::Dialogs::communicationRequest);
    EXPECT_EQ(host.dialogs[0].title, "Запрос связи");
    // A reference to the live queue, so later checks see requests added and answered since.
    const dialogs::ContactRequestQueue &queue = state->contactRequests();
    EXPECT_EQ(queue.entries().size(), 303);

    // Requests that come while it is open join it; a sender asking again keeps one row.
    frame("communication_request", {{"from", "erin"}, {"message", "hello"}});
    // bob's name is trimmed and matched to his waiting request, whose message becomes "again"; the
    // count grows for erin alone, to 304.
    frame("communication_request", {{"from", " bob "}, {"message", "again"}});
    EXPECT_EQ(host.dialogs.size(), 1);
    ASSERT_EQ(queue.entries().size(), 304);
    EXPECT_EQ(queue.entries().last().from, "erin");

    QWidget parent;
    int closes = 0;
    // The fake host records the dialog without showing it, so the test builds the sheet itself and
    // counts its calls to close.
    QWidget *sheet = host.dialogs[0].build(&parent, [&](const QVariant &) { ++closes; });
    // Looked up afresh at every use, because answered rows go and waiting ones take their place.
    const auto rows = [&] { return sheet->findChildren<QWidget *>(dialogs::kRequestRow); };
    const auto rowOf = [&](const QString &from) -> QWidget * {
        for (QWidget *row : rows())
            if (row->property("from").toString() == from)
                return row;
        return nullptr;
    };
    ASSERT_EQ(rows().size(), dialogs::kShownRequests) << "a bounded set of rows";
    EXPECT_EQ(rows().first()->property("from").toString(), "bob");
    EXPECT_EQ(rowOf("bob")->findChild<QLabel *>("communicationRequestMessage")->text(), "again");
    // 304 waiting requests less 20 rows shown leave 284, so the sheet tells of those it does not
    // lay out.
    EXPECT_EQ(sheet->findChild<QLabel *>(dialogs::kRequestMore)->text(), "Ещё запросов: 284");
    const QLabel *longMessage = rowOf("user0")->findChild<QLabel *>("communicationRequestMessage");
    EXPECT_LE(longMessage->text().size(), 301) << "a long message is cut before layout";

    rowOf("bob")->findChild<QPushButton *>(dialogs::kAccept)->click();
    ASSERT_TRUE(waitUntil([&] { return sentCount("communication_request_response") == 1; }));
    // The row may leave after the click returns, so its going is waited for; a waiting request
    // then fills the gap and the number of rows shown stays the same.
    ASSERT_TRUE(waitUntil([&] { return rowOf("bob") == nullptr; }));
    EXPECT_EQ(rows().first()->property("from").toString(), "carol");
    EXPECT_EQ(rows().size(), dialogs::kShownRequests);
    rowOf("carol")->findChild<QPushButton *>(dialogs::kDecline)->click();
    ASSERT_TRUE(waitUntil([&] { return sentCount("communication_request_response") == 2; }));
    QStringList answers;
    // Rebuilds the answers from the frames themselves, in sending order, to check both name and
    // decision.
    for (const QJsonObject &f : harness.channel()->sentFrames())
        if (f.value("type").toString() == "communication_request_response") {
            const QJsonObject d = f.value("data").toObject();
            answers.append(d.value("from").toString() + "=" + (d.value("accepted").toBool() ? "yes" : "no"));
        }
    EXPECT_EQ(answers, (QStringList{"bob=yes", "carol=no"}));

    // The last answer closes the sheet.
    while (!queue.isEmpty())
        state->contactRequests().answer(queue.entries().first().from, false);
    EXPECT_EQ(closes, 1);
    // 303 from the list and erin; bob's repeated request was answered once.
    EXPECT_EQ(sentCount("communication_request_response"), 304);
    // Ends the wait of the coroutine that showed the first sheet; until then, new requests join
    // that sheet rather than open another.
    host.dialogAnswers.answer(QVariant());

    // A sheet closed by other means leaves its requests waiting; the next request opens one
    // sheet with all of them. Answers after the list closed are not sent.
    frame("communication_request", {{"from", "fred"}});
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 2; }));
    ASSERT_TRUE(host.dialogAnswers.answer(QVariant()));
    spinFor(20);
    frame("communication_request", {{"from", "gina"}});
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 3; }));
    EXPECT_EQ(queue.entries().size(), 2);
    // Marks the list as no longer shown: fred is answered but no frame leaves, and the count stays
    // 304.
    host.shown = false;
    state->contactRequests().answer("fred", true);
    spinFor(20);
    EXPECT_EQ(sentCount("communication_request_response"), 304);
    host.dialogAnswers.answer(QVariant());
}

TEST_F(ChatListStateTest, EncryptionInvitationsShareOneSheetThatEscapeLeavesWaiting)
{
    namespace dialogs = chat_list_dialogs;
    create();
    // Two hundred strangers invite at once: one sheet, one row per inviter.
    for (int i = 0; i < 200; ++i)
        frame("e2ee_invite", {{"from", QString("user%1").arg(i)}});
    // Trimmed to user0, who is already in the queue, so there are 200 entries and not 201.
    frame("e2ee_invite", {{"from", " user0 "}});
    ASSERT_EQ(host.dialogs.size(), 1) << "one sheet, however many invitations";
    EXPECT_EQ(host.dialogs[0].name, ChatListScreenState::Dialogs::e2eeInvite);
    EXPECT_EQ(host.dialogs[0].title, "Приглашение в защищённый чат");
    EXPECT_TRUE(host.dialogs[0].dismissible) << "Escape closes it";
    const dialogs::ContactRequestQueue &queue = state->e2eeInvites();
    EXPECT_EQ(queue.entries().size(), 200);

    QWidget parent;
    int closes = 0;
    QWidget *sheet = host.dialogs[0].build(&parent, [&](const QVariant &) { ++closes; });
    const auto rows = [&] { return sheet->findChildren<QWidget *>(dialogs::kRequestRow); };
    const auto rowOf = [&](const QString &from) -> QWidget * {
        for (QWidget *row : rows())
            if (row->property("from").toString() == from)
                return row;
        return nullptr;
    };
    ASSERT_EQ(rows().size(), dialogs::kShownRequests);
    EXPECT_TRUE(rowOf("user0")->findChild<QLabel *>("e2eeInviteText")->text().startsWith("user0 предлагает включить E2EE"));
    EXPECT_EQ(sheet->findChild<QLabel *>(dialogs::kRequestMore)->text(), "Ещё запросов: 180");
    rowOf("user0")->findChild<QPushButton *>(dialogs::kDecline)->click();
    ASSERT_TRUE(waitUntil([&] { return inviteAnswers.size() == 1; }));
    rowOf("user1")->findChild<QPushButton *>(dialogs::kAccept)->click();
    ASSERT_TRUE(waitUntil([&] { return inviteAnswers.size() == 2; }));
    EXPECT_EQ(inviteAnswers, (QList<QPair<QString, bool>>{{"user0", false}, {"user1", true}}));
    EXPECT_EQ(queue.entries().size(), 198);

    // Escape (the host's answer without a choice) leaves the rest waiting and answers nobody; the
    // next invitation opens one sheet with all of them.
    ASSERT_TRUE(host.dialogAnswers.answer(QVariant()));
    spinFor(20);
    EXPECT_EQ(inviteAnswers.size(), 2);
    frame("e2ee_invite", {{"from", "erin"}});
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 2; }));
    // 198 were left after two answers, and erin joins them.
    EXPECT_EQ(queue.entries().size(), 199);

    // The last answer closes the sheet.
    while (!queue.isEmpty())
        state->e2eeInvites().answer(queue.entries().first().from, false);
    // This counts the first sheet, which lives on under parent and follows the shared queue to its
    // end.
    EXPECT_EQ(closes, 1);
    // The two clicked answers and the 199 given by the loop. They arrive asynchronously, so the
    // total is waited for.
    ASSERT_TRUE(waitUntil([&] { return inviteAnswers.size() == 201; }));
    host.dialogAnswers.answer(QVariant());
}

TEST_F(ChatListStateTest, AnEncryptionInvitationIsLeftToTheInvitersOpenChatOtherwiseAskedAndAFailureIsShown)
{
    create();
    // The inviter's own open chat asks; the list does not ask twice.
    harness.service().setActiveChatUser("bob");
    frame("e2ee_invite", {{"from", "bob"}});
    EXPECT_TRUE(host.dialogs.isEmpty());
    // Another open chat must not swallow the invitation.
    harness.service().setActiveChatUser("carol");
    frame("e2ee_invite", {{"from", " bob "}});
    ASSERT_EQ(host.dialogs.size(), 1);
    state->e2eeInvites().answer("bob", false);
    ASSERT_TRUE(waitUntil([&] { return inviteAnswers.size() == 1; }));
    EXPECT_EQ(inviteAnswers[0], qMakePair(QString("bob"), false));
    harness.service().clearActiveChatUser();
    inviteAnswers.clear();
    // Ends the wait on the old sheet first, or the next invitation would join it and open none;
    // clearing the record then lets the sizes below count from one again.
    host.dialogAnswers.answer(QVariant());
    host.dialogs.clear();

    frame("e2ee_invite", {{"from", " bob "}});
    ASSERT_EQ(host.dialogs.size(), 1);
    state->e2eeInvites().answer("bob", true);
    ASSERT_TRUE(waitUntil([&] { return inviteAnswers.size() == 1; }));
    EXPECT_EQ(inviteAnswers[0], qMakePair(QString("bob"), true));
    // Time for a failure notice to appear; a successful answer shows none.
    spinFor(20);
    EXPECT_TRUE(host.snackBars.isEmpty());
    host.dialogAnswers.answer(QVariant());

    // The injected answer function now reports failure. Even a refusal of the invitation then
    // shows the notice.
    inviteAnswerResult = false;
    frame("e2ee_invite", {{"from", "bob"}});
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 2; }));
    state->e2eeInvites().answer("bob", false);
    ASSERT_TRUE(waitUntil([&] { return host.snackBars.size() == 1; }));
    EXPECT_EQ(inviteAnswers.last(), qMakePair(QString("bob"), false));
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось включить E2EE. Проверьте сервер.");
    host.dialogAnswers.answer(QVariant());
}

TEST_F(ChatListStateTest, EncryptionThatCouldNotBePreparedIsToldOncePerFailure)
{
    create();
    const QString locked = "Не удалось подготовить E2EE: хранилище ключей заблокировано или недоступно.";
    // Sent twice with the same reason, told once. A status with ready true rearms the notice, so
    // the refusal after it brings the second snack bar.
    state->handleMessage(FrameEnvelope::localEvent("e2ee_status", QVariantMap{{"ready", false}, {"reason", locked}}));
    state->handleMessage(FrameEnvelope::localEvent("e2ee_status", QVariantMap{{"ready", false}, {"reason", locked}}));
    ASSERT_EQ(host.snackBars.size(), 1);
    EXPECT_EQ(host.lastSnackBarText(), locked);
    // Prepared after all, then refused again: told again.
    state->handleMessage(FrameEnvelope::localEvent("e2ee_status", QVariantMap{{"ready", true}}));
    state->handleMessage(FrameEnvelope::localEvent("e2ee_status", QVariantMap{{"ready", false}, {"reason", locked}}));
    EXPECT_EQ(host.snackBars.size(), 2);
}

TEST_F(ChatListStateTest, WithoutAnInjectedAnswerTheConnectionServiceAnswersTheInvitation)
{
    ChatListEnvironment env = environment();
    // An empty function makes the state fall back to the service, whose frame is checked below.
    // The state is built by hand because its environment differs from the usual one.
    env.answerE2eeInvite = {};
    state = std::make_unique<ChatListScreenState>(env, host);
    state->start();
    frame("e2ee_invite", {{"from", "bob"}});
    ASSERT_EQ(host.dialogs.size(), 1);
    state->e2eeInvites().answer("bob", false);
    ASSERT_TRUE(waitUntil([&] { return sentCount("e2ee_invite_response") == 1; }));
    host.dialogAnswers.answer(QVariant());
    // The default true makes a missing field fail the check instead of passing as a refusal.
    EXPECT_EQ(lastSent("e2ee_invite_response").value("accepted").toBool(true), false);
}

// --- tapped notifications ---

struct TapCase {
    const char *name;
    QString payload;
    // What the page builders record: "page:" for a private chat, "group-page:" for a group; empty
    // when nothing may open.
    QStringList opened;
    bool duringCall = false;
};

class NotificationTaps : public ::testing::TestWithParam<TapCase>, public ChatListFixture {};

TEST_P(NotificationTaps, OpenTheirConversation)
{
    const TapCase &c = GetParam();
    groupsOpenable = true;
    callInProgress = c.duringCall;
    runTask(harness.notifications.initialize());
    create();
    frame("groups", {{"groups", QVariantList{QVariantMap{{"id", "g1"}, {"name", "Team"}}}}});
    const int cancelsBefore = harness.toasts.cancelAllCalls;
    harness.toasts.click(c.payload);
    if (c.opened.isEmpty())
        spinFor(20);  // shows that nothing opens
    else
        EXPECT_TRUE(waitUntil([&] { return host.pushedPageNames().size() == c.opened.size(); }));
    EXPECT_EQ(host.pushedPageNames().size(), c.opened.size());
    // openedChats is filled when a page is built, not when it is pushed, so the recorded requests
    // are built here and the pages thrown away.
    for (const PageRequest &page : host.pushedPages)
        delete page.build();
    EXPECT_EQ(openedChats, c.opened);
    // Opening a private chat cancels the shown notifications, opening a group does not; the prefix
    // tells the two apart.
    const bool chatOpened = !c.opened.isEmpty() && c.opened.first().startsWith("page:");
    EXPECT_EQ(harness.toasts.cancelAllCalls > cancelsBefore, chatOpened);
}

// A payload is a kind, a colon and a name or id, with the name trimmed: "message: bob " opens bob.
// A reaction opens the same chat as a message. A group has to be in the list, while alice's own
// name, a call payload and a tap during a call open nothing.
INSTANTIATE_TEST_SUITE_P(
    ChatListState, NotificationTaps,
    ::testing::Values(TapCase{"AMessageOpensThatChat", "message: bob ", {"page:bob"}},
                      TapCase{"AReactionOpensThatChatToo", "reaction:bob", {"page:bob"}},
                      TapCase{"AGroupInTheListOpens", "group:g1", {"group-page:g1"}},
                      TapCase{"AGroupNotInTheListDoesNothing", "group:zz", {}},
                      TapCase{"MyOwnNameDoesNothing", "message:alice", {}},
                      TapCase{"ACallPayloadDoesNothing", "call:12", {}},
                      TapCase{"NothingOpensDuringACall", "message:bob", {}, true}),
    [](const ::testing::TestParamInfo<TapCase> &info) { return std::string(info.param.name); });

// --- refresh and sign-out ---

TEST_F(ChatListStateTest, RefreshingReloadsAsksForUsersAndAvatarsAndLastsItsHold)
{
    create(ChatListScreenState::Timings{.typingExpiry = 4000ms, .refreshHold = 300ms});
    frame("users", {{"users", QVariantList{"bob"}}});
    clearSent();
    bool done = false;
    // The coroutine uses this lambda object's captures, so the object has to stay alive until
    // done; the wait below sees to it.
    auto run = [&]() -> QCoro::Task<void> {
        co_await state->refreshChats();
        done = true;
    };
    QElapsedTimer clock;
    clock.start();
    detach(run());
    // Already sent when detach() returns, so the requests do not wait for the hold to pass; the
    // avatar goes first.
    EXPECT_EQ(sentTypes(), (QStringList{"get_avatar", "get_users"}));
    EXPECT_FALSE(done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_GE(clock.elapsed(), 250);  // coarse timers may fire a little early
}

TEST_F(ChatListStateTest, SigningOutClearsOnlyTheFlagDisconnectsAndShowsTheSignInPage)
{
    signIn.storeCredentials("alice", "secret-1", true);
    create();
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await state->logout();
        done = true;
    };
    detach(run());
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(signIn.connection.disconnects, 1);
    // Of the three stored values only the flag changes; the name and the password survive for the
    // next sign-in.
    EXPECT_EQ(signIn.preferences.getBool(SignInKeys::loggedIn), false);
    EXPECT_EQ(signIn.preferences.getString(SignInKeys::username), QString("alice"));
    EXPECT_EQ(signIn.storedPassword(), QString("secret-1"));
    ASSERT_EQ(host.resets.size(), 1);
    EXPECT_EQ(host.resets.first().name, SignInPages::authRoute);
}

TEST_F(ChatListStateTest, ARefusedAutomaticReSignInEndsTheSessionOnTheSignInPageWithTheReason)
{
    // The automatic field tells who asked: a refused background sign-in ends the session, while
    // one started by a screen is left to that screen. Without a reason a general text takes its
    // place.
    struct Case {
        const char *name;
        QVariantMap data;
        bool endsSession;
        QString notice;
    } cases[] = {
        {"refused re-sign-in", {{"reason", "Пользователь не найден"}, {"automatic", true}}, true, "Пользователь не найден"},
        {"refused without a reason", {{"automatic", true}}, true, "Не удалось выполнить вход"},
        {"a screen's own sign-in", {{"reason", "Неверный пароль"}, {"automatic", false}}, false, {}},
    };
    signIn.storeCredentials("alice", "secret-1", true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture, so the flag, the counter and the resets are put back before
        // a new state is created.
        signIn.preferences.setBool(SignInKeys::loggedIn, true);
        signIn.connection.disconnects = 0;
        host.resets.clear();
        create();
        frame(QStringLiteral("login_error"), c.data);
        if (!c.endsSession) {
            // Nothing is expected to happen, so there is no condition to wait for, only time.
            spinFor(20);
            EXPECT_EQ(signIn.connection.disconnects, 0);
            EXPECT_TRUE(host.resets.isEmpty());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return host.resets.size() == 1; }));
        EXPECT_EQ(signIn.connection.disconnects, 1);
        EXPECT_EQ(signIn.preferences.getBool(SignInKeys::loggedIn), false);
        EXPECT_EQ(host.resets.first().name, SignInPages::authRoute);

        // The page it opens says why and has the name filled in; it does not sign in by itself.
        std::unique_ptr<QWidget> page(host.resets.first().build());
        auto *auth = qobject_cast<AuthScreen *>(page.get());
        ASSERT_NE(auth, nullptr);
        EXPECT_EQ(auth->state().errorText(), c.notice);
        // The name is filled in a little later, so it is waited for; the checks after it show that
        // filling it in neither started a sign-in nor wiped the reason.
        ASSERT_TRUE(waitUntil([&] { return auth->state().usernameController().text() == QStringLiteral("alice"); }));
        EXPECT_FALSE(auth->state().isLoading());
        EXPECT_EQ(auth->state().errorText(), c.notice);
    }
}

TEST_F(ChatListStateTest, AListClosedWhileSigningOutOpensNothing)
{
    create();
    // logout() still disconnects, but finds its list gone afterwards and leaves the pages alone.
    host.shown = false;
    detach(state->logout());
    ASSERT_TRUE(waitUntil([&] { return signIn.connection.disconnects == 1; }));
    spinFor(20);  // and then no page is reset
    EXPECT_TRUE(host.resets.isEmpty());
}

}  // namespace

// --- the device store ---

TEST_F(ChatListStateTest, AFullDiskAndAChangedBoxFileAreToldPlainly)
{
    create();
    // Retries every 20 ms so the test need not wait long; the setting is shared by the whole
    // store, hence the 5000 put back below.
    StorageService::setUnsavedRetryInterval(20);
    // Counts the notices that contain a text, since a snack bar can carry more words than the part
    // checked.
    const auto noticesWith = [&](const QString &text) {
        int count = 0;
        for (const SnackBarRequest &snack : host.snackBars)
            count += snack.text.contains(text) ? 1 : 0;
        return count;
    };
    // From here writes under this folder fail as on a full disk, until clear(). Messages received
    // meanwhile are kept and tried again.
    quelto::box::faults::inject(folders.applicationSupport(), quelto::box::faults::Kind::DiskFull);
    // Both arrive in one turn of the event loop, as one read of the socket hands them over.
    for (const auto &[text, id] : {std::pair{"первое", "i1"}, std::pair{"второе", "i2"}})
        state->handleMessage(FrameEnvelope(QJsonObject{
            {"type", "message"}, {"data", QJsonObject{{"from", "bob"}, {"to", "alice"}, {"text", text}, {"id", id}}}}));
    ASSERT_TRUE(waitUntil([&] { return noticesWith("на диске нет места") == 1; }));
    // One notice covers both messages, with their number and the sender.
    EXPECT_EQ(noticesWith("получено 2"), 1) << host.lastSnackBarText().toStdString();
    EXPECT_EQ(noticesWith("bob"), 1);
    spinFor(100);  // tried again meanwhile, still full: told once
    EXPECT_EQ(noticesWith("на диске нет места"), 1);

    quelto::box::faults::clear();
    // A retry succeeds by itself once writing works: nothing here asks for it.
    ASSERT_TRUE(waitUntil([&] { return noticesWith("ждавшие сообщения сохранены") == 1; }));
    EXPECT_EQ(stored("bob").size(), 2);
    StorageService::setUnsavedRetryInterval(5000);

    // The conversations' file cut short by another program while the list is shown.
    QThread::msleep(25);  // a later tick of the file clock than the store's own write
    // Cut to zero bytes behind the store's back. Reloading the list brings out the change, and the
    // store writes the file again from what it still holds, so both messages remain.
    ASSERT_TRUE(QFile::resize(QDir(folders.applicationSupport()).filePath("chat_messages.box"), 0));
    state->loadChats();
    EXPECT_EQ(noticesWith("записал его заново"), 1) << host.lastSnackBarText().toStdString();
    EXPECT_EQ(stored("bob").size(), 2);
}
