// The group page's state over frame maps: the frame table, history pages and paging, the kept
// view, typing and the subtitle, the page's lifetime, pins and search.
#include "group_chat_fixture.h"

#include <QSignalSpy>

#include <functional>

using namespace quelto;
using namespace quelto::test;

namespace {

using GroupChatState = GroupChatFixture;

}  // namespace

TEST_F(GroupChatState, OpeningAsksForTheNewestPageAndTheCallStateAndNamesTheActiveGroup)
{
    open();
    EXPECT_EQ(harness.service().activeGroupId(), kGroupId);
    EXPECT_EQ(calls.requested, QStringList{kGroupId});
    EXPECT_TRUE(state->loading());
    // The request is not expected within open() itself, so it is waited for, while loading already
    // shows above.
    ASSERT_TRUE(waitUntil([&] { return sentCount("get_group_messages") == 1; }));
    EXPECT_EQ(lastSent("get_group_messages").value("limit").toInt(), 60);
    // "before" marks a request for older messages; leaving it out is what asks for the newest
    // page.
    EXPECT_FALSE(lastSent("get_group_messages").contains("before"));
}

// Every row starts from the same three messages, applies one frame and checks one effect. Rows for
// another group, a blank id or a malformed payload check that the list stays as it was.
TEST_F(GroupChatState, EachFrameChangesOnlyWhatItNames)
{
    struct Case {
        const char *name;
        QString type;
        QVariantMap data;
        std::function<void(GroupChatFixture &)> check;
    };
    // Takes the map by value, so the group id is replaced in a copy and the caller's message is
    // untouched.
    auto other = [](QVariantMap data) {
        data.insert("groupId", "g2");
        return data;
    };
    QVariantMap editedRecord = message("m1", "bob", "edited");
    editedRecord.insert("editedAt", "now");
    // It carries the id of bob's message but names another sender, and such an edit must leave the
    // text at "one".
    QVariantMap forgedEdit = message("m1", "mallory", "forged");
    const QList<Case> cases{
        {"group_updated for the group", "group_updated", {{"group", groupRecord(kGroupId, {"alice", "bob"})}},
         [](GroupChatFixture &f) { EXPECT_EQ(f.state->members(), (QStringList{"alice", "bob"})); }},
        {"group_updated of another group", "group_updated", {{"group", groupRecord("g2", {"alice"})}},
         [](GroupChatFixture &f) { EXPECT_EQ(f.state->members().size(), 3); }},
        {"a new message", "group_message", message("m9", "carol", "new", "2026-12-01T11:00:00.000"),
         [](GroupChatFixture &f) { EXPECT_EQ(f.ids(), (QStringList{"m1", "m2", "m3", "m9"})); }},
        {"an older message sorts in", "group_message", message("m0", "carol", "early", "2026-11-30T11:00:00.000"),
         [](GroupChatFixture &f) { EXPECT_EQ(f.ids(), (QStringList{"m0", "m1", "m2", "m3"})); }},
        {"a message of another group", "group_message", other(message("m9", "carol", "new")),
         [](GroupChatFixture &f) { EXPECT_EQ(f.ids().size(), 3); }},
        {"a message without id", "group_message", message(" ", "carol", "new"),
         [](GroupChatFixture &f) { EXPECT_EQ(f.ids().size(), 3); }},
        {"an edit by the author", "group_message_edited", {{"groupId", kGroupId}, {"message", editedRecord}},
         [](GroupChatFixture &f) {
             EXPECT_EQ(asText(f.state->messages().at(0).value("text")), "edited");
             EXPECT_EQ(asText(f.state->messages().at(0).value("editedAt")), "now");
         }},
        {"an edit naming another sender", "group_message_edited", {{"groupId", kGroupId}, {"message", forgedEdit}},
         [](GroupChatFixture &f) { EXPECT_EQ(asText(f.state->messages().at(0).value("text")), "one"); }},
        {"an edit that is not a map", "group_message_edited", {{"groupId", kGroupId}, {"message", "m1"}},
         [](GroupChatFixture &f) { EXPECT_EQ(asText(f.state->messages().at(0).value("text")), "one"); }},
        {"a deletion", "group_message_deleted", {{"groupId", kGroupId}, {"messageId", " m2 "}},
         [](GroupChatFixture &f) { EXPECT_EQ(f.ids(), (QStringList{"m1", "m3"})); }},
        {"a reaction update", "group_reaction_update",
         {{"groupId", kGroupId}, {"messageId", "m3"}, {"reactions", QVariantMap{{"bob", "👍"}}}},
         [](GroupChatFixture &f) { EXPECT_EQ(group::reactionCounts(f.state->messages().at(2)).size(), 1); }},
        {"a reaction update without a map clears", "group_reaction_update",
         {{"groupId", kGroupId}, {"messageId", "m2"}, {"reactions", "👍"}},
         [](GroupChatFixture &f) { EXPECT_TRUE(group::reactionCounts(f.state->messages().at(1)).isEmpty()); }},
        {"a call chat's history page", "group_messages",
         QVariantMap{{"groupId", kGroupId}, {"callId", "c1"}, {"messages", QVariantList{message("c", "bob", "call")}}},
         [](GroupChatFixture &f) { EXPECT_EQ(f.ids(), (QStringList{"m1", "m2", "m3"})); }},
        {"an error of another group", "group_error", {{"groupId", "g2"}, {"reason", "no"}},
         [](GroupChatFixture &f) { EXPECT_TRUE(f.host.snackBars.isEmpty()); }},
        {"an error without a group", "group_error", {{"reason", " "}},
         [](GroupChatFixture &f) { EXPECT_EQ(f.host.lastSnackBarText(), "Ошибка группового чата"); }},
        {"an error of the group", "group_error", {{"groupId", kGroupId}, {"reason", " Нельзя "}},
         [](GroupChatFixture &f) { EXPECT_EQ(f.host.lastSnackBarText(), "Нельзя"); }},
    };
    // m2 starts with a reaction; otherwise the row that clears reactions would pass even if the
    // frame did nothing.
    QVariantMap reacted = message("m2", "carol", "two", "2026-12-01T10:01:00.000");
    reacted.insert("reactions", QVariantMap{{"alice", "🔥"}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The host is shared by all rows, so a notice left from one row would spoil the checks
        // that none was shown.
        host.snackBars.clear();
        // A page is opened anew for each row, so a deletion or an edit in one row cannot reach the
        // next.
        openWith({message("m1", "bob", "one"), reacted, message("m3", "alice", "three", "2026-12-01T10:02:00.000")});
        frame(c.type, c.data);
        c.check(*this);
    }
}

TEST_F(GroupChatState, AnEchoAlreadyListedChangesNothingButScrollsAndEndsSending)
{
    openWith({message("m1", "alice", "one")});
    // Set by hand, as after a send, so that the echo has something to end.
    state->setSending(true);
    // Drops scrolls made while opening; the one awaited at the end must come from the echo.
    viewport->animations.clear();
    frame("group_message", message("m1", "alice", "one again"));
    EXPECT_EQ(ids(), QStringList{"m1"});
    // The id alone decides that the message is already listed: the stored text stays "one"
    // although the echo says otherwise.
    EXPECT_EQ(asText(state->messages().at(0).value("text")), "one");
    EXPECT_FALSE(state->sending());
    EXPECT_TRUE(waitUntil([&] { return viewport->animations.size() == 1; }));
}

// Local-only keys are planted in the three ways a record gets into the list: a history page, a
// live message and an edit. A path taken from a frame would let the sender choose which file on
// this device the page reads.
TEST_F(GroupChatState, NoFrameSetsWhatOnlyThisDeviceSets)
{
    QVariantMap incoming = message("m1", "bob", "one");
    incoming.insert("localMediaPath", "/etc/passwd");
    incoming.insert("isMe", true);
    openWith({incoming});
    QVariantMap live = message("m2", "bob", "two", "2026-12-01T10:05:00.000");
    live.insert("localMediaPath", "/etc/shadow");
    frame("group_message", live);
    QVariantMap edited = message("m1", "bob", "edited");
    edited.insert("localMediaPath", "/root/key");
    frame("group_message_edited", {{"groupId", kGroupId}, {"message", edited}});
    for (const QVariantMap &record : state->messages()) {
        // The keys come from the shared list, so a key added there later is checked here without
        // changing this test.
        for (const QString &key : localOnlyMessageKeys())
            EXPECT_FALSE(record.contains(key)) << key.toStdString();
    }
    // Proves that the edit was applied, so the missing path is due to stripping and not to a
    // dropped frame.
    EXPECT_EQ(asText(state->messages().at(0).value("text")), "edited");
}

TEST_F(GroupChatState, AnOlderPageInsertsOnlyNewMessagesAndKeepsTheView)
{
    openWith(messages(100, 30));  // 30 rows: max offset 1100
    ASSERT_TRUE(waitUntil([&] { return viewport->jumps.size() == 1; }));
    EXPECT_EQ(viewport->jumps.last(), 1100);  // a first page shows the newest message
    // 120 lies within the 180 pixels from the top where paging starts.
    viewport->position = 120;
    state->handleHistoryScroll();
    const QJsonObject request = lastSent("get_group_messages");
    // The request names the time of the oldest listed message, m100, and older ones are wanted
    // from there.
    EXPECT_EQ(request.value("before").toString(), asText(messages(100, 1).first().value("time")));

    // The page overlaps the list by one message, which is not listed twice; the list hears of the
    // page as one change.
    QSignalSpy runs(state.get(), &GroupChatScreenState::messagesInserted);
    // Three signals tell the list of changes: a run of rows, a single row or a full reset. Only
    // the run may fire here, since one signal per row would make the view adjust 20 times.
    QSignalSpy rows(state.get(), &GroupChatScreenState::messageInserted);
    QSignalSpy resets(state.get(), &GroupChatScreenState::messagesReset);
    // m80 to m100: 21 messages, of which m100 is already listed.
    QList<QVariantMap> older = messages(80, 21);
    frame("group_messages", page(older, true, request.value("before").toString()));
    ASSERT_EQ(runs.count(), 1);
    // The run starts at row 0 and has 20 rows, the overlapping m100 being left out.
    EXPECT_EQ(runs.first(), (QVariantList{0, 20}));
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(state->messages().size(), 50);
    EXPECT_EQ(ids().first(), "m80");
    EXPECT_EQ(ids().at(20), "m100");
    EXPECT_FALSE(state->loadingOlder());
    // 20 rows more above: what was 120 px from the top is now 1000 px further down.
    ASSERT_TRUE(waitUntil([&] { return viewport->jumps.size() == 2; }));
    // The old offset plus the height added above it keeps the same messages under the reader's
    // eye; without this jump the view would slide to the older ones.
    EXPECT_EQ(viewport->jumps.last(), 120 + 20 * FakeGroupViewport::kRowHeight);
}

// A page whose messages fall among the listed ones (a late message, one the list already had, one
// the page repeats) is merged by time, each message once, and the list is told to start over.
TEST_F(GroupChatState, AnOlderPageReachingIntoTheListMergesByTimeEachMessageOnce)
{
    // Lists m100 to m109.
    openWith(messages(100, 10));
    QSignalSpy runs(state.get(), &GroupChatScreenState::messagesInserted);
    QSignalSpy resets(state.get(), &GroupChatScreenState::messagesReset);
    QList<QVariantMap> older = messages(95, 3);             // m95..m97, above the list
    older.append(messages(104, 1));                         // m104 again
    // This message has exactly the time of m105, which is already listed.
    older.append(message("late", "carol", "late", asText(messages(105, 1).first().value("time"))));
    older.append(messages(96, 1));                          // m96 twice in the page
    frame("group_messages", page(older, true, asText(messages(100, 1).first().value("time"))));
    EXPECT_EQ(runs.count(), 0);
    // The new rows are not one unbroken run, so a single insertion could not describe them and the
    // list is reset once.
    EXPECT_EQ(resets.count(), 1);
    // On equal times the page's message goes before the listed one, so "late" stands ahead of
    // m105. m96 and m104 appear once each.
    EXPECT_EQ(ids(), (QStringList{"m95", "m96", "m97", "m100", "m101", "m102", "m103", "m104", "late", "m105", "m106",
                                  "m107", "m108", "m109"}));
    // The next page of older ones still knows every listed id.
    frame("group_messages", page(messages(93, 3), true, asText(messages(95, 1).first().value("time"))));
    EXPECT_EQ(ids().mid(0, 4), (QStringList{"m93", "m94", "m95", "m96"}));
    // 14 were listed and the page brings m93, m94 and m95; m95 is known, so the total is 16.
    EXPECT_EQ(state->messages().size(), 16);
}

TEST_F(GroupChatState, PagingStartsWithin180PixelsOfTheTopOneRequestAtATime)
{
    struct Case {
        double offset;
        bool hasMore;
        int requests;
    };
    // The limit itself counts: 180 asks and 181 does not. At the very top nothing is asked either
    // when the server has said there is no more.
    const QList<Case> cases{{181, true, 0}, {0, false, 0}, {0, true, 1}, {180, true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        openWith(messages(0, 20), c.hasMore);
        // The request and the jump made by opening must be over first, or they would mix with the
        // paging that is counted below.
        ASSERT_TRUE(waitUntil([&] { return sentCount("get_group_messages") > 0 && !viewport->jumps.isEmpty(); }));
        harness.channel()->sent.clear();
        viewport->position = c.offset;
        state->handleHistoryScroll();
        // The second scroll comes while the first request is still unanswered and must not send
        // another.
        state->handleHistoryScroll();
        EXPECT_EQ(sentCount("get_group_messages"), c.requests);
        EXPECT_EQ(state->loadingOlder(), c.requests == 1);
    }
    // An error ends the wait, so the next scroll asks again.
    frame("group_error", {{"groupId", kGroupId}});
    // The page left by the last row is still waiting for its answer; without this reset a failed
    // request would stop paging for good.
    EXPECT_FALSE(state->loadingOlder());
    state->handleHistoryScroll();
    // One request from the last row and one from this scroll, since the sent list was last cleared
    // in that row.
    EXPECT_EQ(sentCount("get_group_messages"), 2);
}

TEST_F(GroupChatState, TheSubtitleNamesWhoTypesAndForgetsThemAfterTheExpiry)
{
    struct Case {
        const char *name;
        QStringList typing;  // in order of arrival
        QString subtitle;
    };
    // Two names are shown in alphabetical order, not in order of arrival: carol then bob reads
    // "bob и carol". From three on only the number is shown. The signed-in user and blank names
    // are not counted, so the member count stays.
    const QList<Case> cases{
        {"nobody", {}, "3 участников"},
        {"one", {"bob"}, "bob печатает..."},
        {"two in either order", {"carol", "bob"}, "bob и carol печатают..."},
        {"three", {"dave", "carol", "bob"}, "3 участника печатают..."},
        {"the signed-in user", {"alice"}, "3 участников"},
        {"a blank name", {" "}, "3 участников"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openWith({});
        for (const QString &user : c.typing)
            frame("group_typing", {{"groupId", kGroupId}, {"from", user}, {"isTyping", true}});
        EXPECT_EQ(state->subtitleText(), c.subtitle);
    }
    // "isTyping" must be exactly true; false removes at once; silence removes after the expiry.
    for (const QString &user : QStringList{"bob", "carol"})
        frame("group_typing", {{"groupId", kGroupId}, {"from", user}, {"isTyping", true}});
    // The number 1 would pass as true in a loose conversion; the frame must carry a real boolean.
    frame("group_typing", {{"groupId", kGroupId}, {"from", "erin"}, {"isTyping", 1}});
    EXPECT_FALSE(state->typingUsers().contains("erin"));
    frame("group_typing", {{"groupId", kGroupId}, {"from", "bob"}, {"isTyping", false}});
    EXPECT_FALSE(state->typingUsers().contains("bob"));
    // Removing bob leaves carol's own expiry running.
    EXPECT_TRUE(state->typingTimerActive("carol"));
    EXPECT_TRUE(waitUntil([&] { return state->typingUsers().isEmpty(); }));
    EXPECT_EQ(state->subtitleText(), "3 участников");
    EXPECT_FALSE(state->typingTimerActive("carol"));
}

// With a change for each expired name, a large group would redraw its header thousands of times in
// a row.
TEST_F(GroupChatState, ABurstOfTypersEndsInOneSweepNotOneChangePerTyper)
{
    openWith({});
    QSignalSpy changes(state.get(), &GroupChatScreenState::changed);
    constexpr int kTypers = 5000;
    for (int i = 0; i < kTypers; ++i)
        frame("group_typing", {{"groupId", kGroupId}, {"from", QString("user%1").arg(i)}, {"isTyping", true}});
    EXPECT_EQ(state->typingUsers().size(), kTypers);
    EXPECT_EQ(state->subtitleText(), "5000 участника печатают...");
    // Forgets the changes made by the arrivals, so that only those made by the expiry are counted.
    changes.clear();
    ASSERT_TRUE(waitUntil([&] { return state->typingUsers().isEmpty(); }));
    // Not exactly one: the frames arrive over some time, so their expiries may fall into a few
    // sweeps, but never near one for each of the 5000.
    EXPECT_LE(changes.count(), 5) << "expired indicators leave together";
    EXPECT_EQ(state->subtitleText(), "3 участников");

    // A name longer than a header holds is cut there.
    frame("group_typing", {{"groupId", kGroupId}, {"from", QString(100'000, QChar('n'))}, {"isTyping", true}});
    // The 100000 characters are cut to 64 and an ellipsis, so one long name cannot fill the
    // header; the usual ending follows.
    EXPECT_EQ(state->subtitleText(), QString(64, QChar('n')) + QChar(0x2026) + " печатает...");
}

TEST_F(GroupChatState, APageWithOnlyIdAndNameShowsNoMembersUntilTheGroupArrives)
{
    // The record has no member list at all. That counts as no members and no right to add any, not
    // as an error.
    open(QVariantMap{{"id", kGroupId}, {"name", "Call"}});
    EXPECT_EQ(state->subtitleText(), "0 участников");
    EXPECT_FALSE(state->canAddMembers());
    frame("group_updated", {{"group", groupRecord(kGroupId, {"alice"})}});
    EXPECT_EQ(state->subtitleText(), "1 участников");
    EXPECT_TRUE(state->canAddMembers());
    frame("group_updated", {{"group", groupRecord(kGroupId, {"alice", "bob"}, "bob")}});
    // alice is still a member here, so being listed is not enough to add others: the right follows
    // the rest of the record and is worked out again with each update.
    EXPECT_FALSE(state->canAddMembers());
}

TEST_F(GroupChatState, AWideSwitchFromOneGroupToAnotherLeavesTheNewOneActive)
{
    open(groupRecord("gA"));
    // Both pages share one service, and so one active group id, which is what the order of the
    // next steps puts at risk.
    auto next = std::make_unique<GroupChatScreenState>(groupRecord("gB"), environment(), host, shortGroupTimings());
    next->open();  // the next page starts before the previous one ends
    state.reset();
    rows.reset();
    // A closing page may clear the active id only while it is still its own. Clearing it
    // regardless would leave the open gB without an active group.
    EXPECT_EQ(harness.service().activeGroupId(), QString("gB"));
    next.reset();
    // Now the closing page does own the id, so it is cleared.
    EXPECT_FALSE(harness.service().activeGroupId().has_value());
}

TEST_F(GroupChatState, FramesAfterThePageIsGoneAreIgnored)
{
    openWith({message("m1", "bob", "one")});
    // The state object still exists, but its host is no longer shown, as when a frame arrives
    // late.
    host.shown = false;
    frame("group_message", message("m2", "bob", "two"));
    // An error without a group would show a notice on a live page, so the empty list below shows
    // that it was ignored.
    frame("group_error", {{"reason", "x"}});
    EXPECT_EQ(ids(), QStringList{"m1"});
    EXPECT_TRUE(host.snackBars.isEmpty());
}

// --- pins ---

TEST_F(GroupChatState, PinsStayStoredWhileUnloadedAndMakeRoomOnlyFromUnloadedOnes)
{
    // The pins are kept on this device under a key of their own for each group.
    const QString key = QStringLiteral("velmora_group_pins_") + kGroupId;
    // Ten stored pins; only m5 … m9 are in the first page.
    QStringList stored;
    for (int i = 0; i < 10; ++i)
        stored.append(QStringLiteral("m%1").arg(i));
    // A blank entry and a second m0 are added to see how a damaged list is read.
    const QStringList written = stored + QStringList{" ", "m0"};
    // Stored before the page opens, because opening is when the pins are read.
    harness.preferences->setStringList(key, written);
    openWith(messages(5, 10));
    // Reading drops the blank and the repeat and keeps the order of the rest, including m0 to m4,
    // whose messages are not loaded.
    EXPECT_EQ(state->pinnedMessageIds(), stored);
    // The strip shows the loaded ones, by message time.
    QStringList strip;
    for (const QVariantMap &m : state->pins().pinnedMessages())
        strip.append(group::messageIdOf(m));
    EXPECT_EQ(strip, (QStringList{"m5", "m6", "m7", "m8", "m9"}));
    // Another page without them removes nothing.
    frame("group_messages", page(messages(10, 5)));
    // The raw list, blank and repeat included, is still in the store: loading pages must not
    // write, or pins would be lost just because their messages were not on the page.
    EXPECT_EQ(harness.preferences->getStringList(key), written);
    EXPECT_EQ(state->pinnedMessageIds(), stored);

    // Brings m5 to m9 back into the list, so that only m0 to m4 can make room.
    frame("group_messages", page(messages(5, 10)));
    // An eleventh pin drops the oldest pin whose message is not loaded (m0).
    state->pins().togglePinnedMessage(messages(12, 1).first());
    // New pins go to the end, so the list is in order of pinning and its first unloaded entry is
    // the oldest one to drop.
    EXPECT_EQ(state->pinnedMessageIds(), (QStringList{"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m12"}));
    // The first real change writes the list back, and with it the cleaned form.
    EXPECT_EQ(harness.preferences->getStringList(key), state->pinnedMessageIds());
    EXPECT_EQ(host.lastSnackBarText(), "Сообщение закреплено");
    EXPECT_EQ(host.snackBars.last().durationMs, 1100);
    // Unpinning works whatever the count.
    state->pins().togglePinnedMessage(messages(5, 1).first());
    EXPECT_EQ(host.lastSnackBarText(), "Сообщение откреплено");
    // Only the id goes; the message itself stays listed.
    EXPECT_FALSE(state->pinnedMessageIds().contains("m5"));
    // A deletion takes its pin along.
    frame("group_message_deleted", {{"groupId", kGroupId}, {"messageId", "m6"}});
    // The store is read rather than the state, because a pin removed only in memory would come
    // back the next time the page opens.
    EXPECT_FALSE(harness.preferences->getStringList(key)->contains("m6"));
}

TEST_F(GroupChatState, TheLimitNoticeNeedsTenLoadedPinsAndTheStripFollowsMessageTime)
{
    // m0 to m11 are all loaded, so none of the ten pins made below can be dropped to make room.
    openWith(messages(0, 12));
    // Pinned newest first: the strip still lists them oldest first.
    for (int i = 9; i >= 0; --i)
        state->pins().togglePinnedMessage(messages(i, 1).first());
    QStringList strip;
    for (const QVariantMap &m : state->pins().pinnedMessages())
        strip.append(group::messageIdOf(m));
    EXPECT_EQ(strip.first(), "m0");
    EXPECT_EQ(strip.last(), "m9");
    // The stored order is that of pinning, m9 first, while the strip above sorts by message time;
    // the two must not be mixed up.
    EXPECT_EQ(state->pinnedMessageIds().first(), "m9");
    // An eleventh pin with all ten loaded is refused, not swapped in: the user can see those pins
    // and would notice one vanish.
    state->pins().togglePinnedMessage(messages(11, 1).first());
    EXPECT_EQ(host.lastSnackBarText(), "В группе можно закрепить до 10 сообщений");
    EXPECT_EQ(host.snackBars.last().durationMs, 4000);
    EXPECT_FALSE(state->pinnedMessageIds().contains("m11"));
    // A message without an id is never pinned.
    const int notices = int(host.snackBars.size());
    // Without an id the pin could not be found again or removed, so the call does nothing and
    // shows no notice.
    state->pins().togglePinnedMessage(message(" ", "bob", "x"));
    EXPECT_EQ(host.snackBars.size(), notices);
}

TEST_F(GroupChatState, AJumpRevealsABuiltRowOrScrollsTowardsItThenOutlinesItForAWhile)
{
    openWith(messages(0, 21));  // max offset 650
    // Only m20 has a built row. The viewport can reveal such a row directly; for any other the
    // position has to be estimated.
    viewport->built = {"m20"};
    // The returned task is kept but not awaited, since the outline is checked while the jump may
    // still be running.
    [[maybe_unused]] auto built = state->pins().jumpToMessage(messages(20, 1).first());
    ASSERT_EQ(viewport->reveals.size(), 1);
    EXPECT_EQ(viewport->reveals.first(), (std::pair<QString, double>{"m20", 0.45}));
    EXPECT_EQ(state->pins().highlightedMessageId(), QString("m20"));

    viewport->animations.clear();
    [[maybe_unused]] auto far = state->pins().jumpToMessage(messages(10, 1).first());
    ASSERT_TRUE(waitUntil([&] { return !viewport->animations.isEmpty(); }));
    // The target is guessed from the row's place in the list: row 10 of 0 to 20 is half way, so
    // 650 * 10 / 20 = 325.
    EXPECT_EQ(viewport->animations.first(), 650.0 * 10 / 20);
    EXPECT_EQ(state->pins().highlightedMessageId(), QString("m10"));
    // The outline takes itself away after a while, with no further call.
    EXPECT_TRUE(waitUntil([&] { return !state->pins().highlightedMessageId(); }));
}

// --- search ---

TEST_F(GroupChatState, SearchFindsTextAndSendersIgnoringCaseAndWrapsBothWays)
{
    // The four are in time order. "othello" contains the word only as a part, and "Bob" and "bob"
    // differ in case, so both kinds of match are tested.
    openWith({message("a", "Bob", "Hello there", "2026-12-01T10:00:00.000"),
              message("b", "carol", "nothing", "2026-12-01T10:01:00.000"),
              message("c", "bob", "say HELLO", "2026-12-01T10:02:00.000"),
              message("d", "dave", "othello", "2026-12-01T10:03:00.000")});
    state->search().open();
    struct Step {
        const char *name;
        std::function<void()> act;
        QStringList matches;
        QString counter;
    };
    // The steps run in order on one search, each starting where the last one stopped. A new query
    // starts at the newest match, hence 3/3 and not 1/3; from there a step forward wraps to the
    // oldest and a step back returns to the newest.
    const QList<Step> steps{
        {"a word in any case", [&] { state->search().setQuery(" HELLO "); }, {"a", "c", "d"}, "3/3"},
        {"next wraps to the oldest", [&] { [[maybe_unused]] auto t = state->search().next(true); }, {"a", "c", "d"}, "1/3"},
        {"previous wraps back", [&] { [[maybe_unused]] auto t = state->search().next(false); }, {"a", "c", "d"}, "3/3"},
        {"a sender's name", [&] { state->search().setQuery("BOB"); }, {"a", "c"}, "2/2"},
        {"nothing", [&] { state->search().setQuery("zzz"); }, {}, "0/0"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(state->search().matchIds(), s.matches);
        // Read without running the event loop, so the counter must move at once and not wait for
        // the scroll to the match.
        EXPECT_EQ(state->search().counterText(), s.counter);
    }
    // A new match joins while the current one stays the same message.
    state->search().setQuery("hello");
    // Wraps from 3/3 to the oldest match, "a", which is the message to be kept as current.
    [[maybe_unused]] auto toFirst = state->search().next(true);
    ASSERT_EQ(state->search().counterText(), "1/3");
    // Dated a day earlier, so it sorts in front of all the others although it arrives last.
    frame("group_message", message("e", "erin", "hello again", "2026-11-30T09:00:00.000"));
    EXPECT_EQ(state->search().matchIds(), (QStringList{"e", "a", "c", "d"}));
    // "a" is still the current match but is now the second of four. Keeping the number instead of
    // the message would have moved the user to "e".
    EXPECT_EQ(state->search().counterText(), "2/4");

    // Closed and opened again: an empty query and no counter.
    state->search().close();
    state->search().open();
    EXPECT_TRUE(state->search().isOpen());
    EXPECT_TRUE(state->search().query().isEmpty());
    EXPECT_TRUE(state->search().counterText().isEmpty());
    // -1 means that no match is chosen; a leftover index would point into the matches of the
    // closed search.
    EXPECT_EQ(state->search().index(), -1);
}
