/*
 * Feeds frames to an open chat between alice, the user of this device, and bob, and checks what
 * each does to the listed messages, the stored conversation, the frames sent back, the snack bars
 * and what is known of the peer. A test opens the chat with openWith, passes frames in, then reads
 * the list by message id and the store as a whole. Save, load and sent counts run on from the
 * opening, so tests take a reading first or clear them. Where the moment of a write matters,
 * frames go straight to handleMessage and posted events are delivered by hand.
 */
#include "screens/chat/chat_fixture.h"

#include <QSignalSpy>

namespace quelto::test {
namespace {

// Frames of the open conversation, applied directly to the chat's handler.
class ChatEventsTest : public SignedInChatFixture {
protected:
    // Gives a record as the list holds it, with isMe and a status already set. Tests with several
    // own messages pass different times to fix their order.
    static QVariantMap own(const QString &id, const QString &status, const QString &time = "2026-12-01T10:00:00.000")
    {
        QVariantMap record = message(id, "alice", "bob", "mine " + id, time);
        record.insert("isMe", true);
        record.insert("status", status);
        return record;
    }

    // Gives an empty string for a record without a status key.
    QString statusOf(const QString &id) const { return shown(id).value("status").toString(); }
};

// --- incoming messages ------------------------------------------------------------------------

TEST_F(ChatEventsTest, AnIncomingMessageIsShownStoredClearedAndReportedRead)
{
    openWith({});
    // Opening the chat may itself clear the unread count and send frames. Both are reset so that
    // the numbers below come from the message alone.
    store.clearUnreadCount_ = 0;
    clearSent();
    QSignalSpy inserted(state.get(), &ChatScreenState::messageInserted);

    QVariantMap data = message("m1", "bob", "alice", "привет");
    // The frame carries keys that a sender must not decide, a local path and a status, plus a
    // blank mediaId. All three have to be gone from the record.
    data.insert("localMediaPath", "/etc/passwd");
    data.insert("status", "read");
    data.insert("replyTo", QVariantMap{{"id", "x"}, {"from", "alice"}, {"text", "q"}});
    data.insert("mediaId", "  ");
    frame("message", data);

    ASSERT_EQ(state->messages().size(), 1);
    EXPECT_EQ(inserted.count(), 1);
    const QVariantMap record = state->messages().first();
    EXPECT_EQ(record.value("text").toString(), "привет");
    EXPECT_FALSE(record.value("isMe").toBool());
    // The chat is open, so the message counts as read from the start, which goes together with the
    // receipt checked below.
    EXPECT_TRUE(record.value("readByMe").toBool());
    EXPECT_EQ(record.value("messageType").toString(), "text");
    EXPECT_EQ(record.value("replyTo").toMap().value("text").toString(), "q");
    // Keys only this device sets never come from a frame.
    EXPECT_FALSE(record.contains("localMediaPath"));
    EXPECT_FALSE(record.contains("status"));
    // A blank value is dropped with its key, not kept as an empty string.
    EXPECT_FALSE(record.contains("mediaId"));
    EXPECT_EQ(storedConversation().size(), 1);
    // Only a lower bound: the unread count has to be cleared, and how often does not matter.
    EXPECT_GE(store.clearUnreadCount_, 1);
    EXPECT_EQ(sentCount("message_read"), 1);
    EXPECT_EQ(lastSent("message_read").value("messageId").toString(), "m1");
    // The receipt names the author of the message that was read, not the reader who sends it.
    EXPECT_EQ(lastSent("message_read").value("from").toString(), "bob");

    // The same frame again: reported read again, shown once.
    frame("message", data);
    EXPECT_EQ(state->messages().size(), 1);
    EXPECT_EQ(sentCount("message_read"), 2);
}

TEST_F(ChatEventsTest, MessagesOfOtherConversationsAndOfABlockedPeerAreDropped)
{
    openWith({});
    struct Case {
        const char *name;
        QVariantMap data;
    };
    // Each record misses the conversation in one name. In the third " bob" is not bob: names in
    // messages are compared as they stand, while a receipt's are trimmed, as a later test shows.
    const QList<Case> cases{
        {"other peer", message("1", "carol", "alice", "x")},
        {"to someone else", message("2", "bob", "carol", "x")},
        {"padded names are not trimmed", message("3", " bob", "alice", "x")},
    };
    for (const Case &c : cases)
        frame("message", c.data);
    EXPECT_TRUE(state->messages().isEmpty());

    trust->setBlocked("bob", true);
    frame("trust_updated", {{"contact", "bob"}, {"blocked", true}});
    // The block has to have reached the chat before the next message is sent in; otherwise the
    // test would check an unblocked peer.
    ASSERT_TRUE(state->security().contactBlocked());
    clearSent();
    frame("message", message("4", "bob", "alice", "blocked"));
    EXPECT_TRUE(state->messages().isEmpty());
    EXPECT_TRUE(storedConversation().isEmpty());
    // A receipt would tell the blocked peer that the message arrived, so none goes out, and the
    // message is not stored either.
    EXPECT_EQ(sentCount("message_read"), 0);
}

TEST_F(ChatEventsTest, DuplicateMessagesAreShownOnce)
{
    openWith({message("m1", "bob", "alice", "hi")});
    frame("message", message("m1", "bob", "alice", "hi"));
    frame("message_sent", message("m1", "alice", "bob", "different text, same id"));
    frame("message", message("", "bob", "alice", "same", "2026-12-02T10:00:00.000"));
    frame("message", message("", "bob", "alice", "same", "2026-12-02T10:00:00.000"));
    // m1 is known by its id whatever the direction and text of a later frame. The messages without
    // an id match by the rest of their content, so the two equal ones make one: 1 + 1 = 2.
    EXPECT_EQ(state->messages().size(), 2);
}

// Messages that could not be decrypted, as the connection service hands them over: the later ones
// of a burst raise the count of its first bubble (shown and stored), each is still reported read;
// a burst whose bubble is not there any more starts one of its own; messages of another burst, or
// with the same text and time, are kept apart by their ids.
TEST_F(ChatEventsTest, UndecryptableMessagesOfABurstAreCountedInOneBubble)
{
    openWith({});
    // All these records share one text and time, so only their ids keep them apart. The burst id
    // is the id of the burst's first message, and the count is the running number within the
    // burst.
    const auto failure = [](const QString &id, const QString &burst, int count) {
        QVariantMap data = message(id, "bob", "alice", "🔒 Не удалось расшифровать сообщение", "2026-12-02T10:00:00.000");
        data.insert("e2ee", true);
        data.insert("e2eeError", true);
        data.insert("e2eeBurstId", burst);
        data.insert("e2eeFailedCount", count);
        return data;
    };
    clearSent();
    frame("message", failure("u1", "u1", 1));
    frame("message", failure("u2", "u1", 2));
    frame("message", failure("u3", "u1", 3));
    ASSERT_EQ(state->messages().size(), 1);
    // u2 and u3 add no bubble of their own: both name the burst u1, so the count on u1's record
    // goes from 1 to 2 to 3.
    EXPECT_EQ(shown("u1").value("e2eeFailedCount").toInt(), 3);
    EXPECT_EQ(storedConversation().size(), 1);
    EXPECT_EQ(storedConversation().first().value("e2eeFailedCount").toInt(), 3);
    // One bubble is shown, yet each of the three messages gets its receipt.
    EXPECT_EQ(sentCount("message_read"), 3);

    // A new burst (a readable message came between) and one whose first bubble is gone.
    frame("message", failure("v1", "v1", 1));
    // The bubble w1 is not in the list, so w7 becomes a bubble under its own id and starts at the
    // count it brings, 7.
    frame("message", failure("w7", "w1", 7));
    ASSERT_EQ(state->messages().size(), 3);
    EXPECT_EQ(shown("v1").value("e2eeFailedCount").toInt(), 1);
    EXPECT_EQ(shown("w7").value("e2eeFailedCount").toInt(), 7);
    // A count never goes down, and a readable message with that id is not a bubble to count in.
    frame("message", failure("u4", "u1", 2));
    // u4 brings 2 while u1 stands at 3, so the higher count stays and no bubble is added.
    EXPECT_EQ(shown("u1").value("e2eeFailedCount").toInt(), 3);
    frame("message", message("m1", "bob", "alice", "читается"));
    frame("message", failure("m2", "m1", 2));
    // Three bubbles were there; the readable m1 makes four. m2 names m1 as its burst, but m1 is no
    // failure bubble, so m2 gets its own, the fifth.
    EXPECT_EQ(state->messages().size(), 5);
    EXPECT_FALSE(shown("m1").contains("e2eeFailedCount"));
}

TEST_F(ChatEventsTest, MessagesThatTieInOrderKeepTheirArrivalOrder)
{
    // The three messages have the same time and no ids, so nothing but arrival orders them.
    // Putting a new message before its equals would turn the list round to third, second, first.
    openWith({});
    frame("message", message("", "bob", "alice", "first", "2026-12-02T10:00:00.000"));
    frame("message", message("", "bob", "alice", "second", "2026-12-02T10:00:00.000"));
    frame("message", message("", "bob", "alice", "third", "2026-12-02T10:00:00.000"));
    QStringList texts;
    for (const QVariantMap &record : state->messages())
        texts.append(record.value("text").toString());
    EXPECT_EQ(texts, QStringList({"first", "second", "third"}));
}

TEST_F(ChatEventsTest, APeerMessageEndsThePeerTyping)
{
    openWith({});
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", true}});
    ASSERT_TRUE(state->peer().contactTyping());
    frame("message", message("m1", "bob", "alice", "done typing"));
    EXPECT_FALSE(state->peer().contactTyping());
    // The timer that ends the typing by itself has to stop as well, or it would run on for a state
    // that is already over.
    EXPECT_FALSE(state->peer().contactTypingTimerActive());
}

TEST_F(ChatEventsTest, AMessageWhileScrolledAwayCountsAsUnseenButOwnOnesDoNot)
{
    openWith({});
    // The chat has to be scrolled away before the frames come, since only then do incoming
    // messages count as unseen.
    state->handleMessageScroll(500);
    frame("message", message("m1", "bob", "alice", "one", "2026-12-01T10:00:01.000"));
    frame("message", message("m2", "bob", "alice", "two", "2026-12-01T10:00:02.000"));
    // A third message joins the list here, but it is this user's own, so the count stays at 2.
    frame("outbox_sending", {{"id", "o1"}, {"to", "bob"}, {"text", "mine"}});
    EXPECT_EQ(state->indicators().unseenIncomingCount(), 2);
    EXPECT_EQ(state->indicators().scrollToLatestBadge(), "2");
    EXPECT_EQ(state->indicators().scrollToLatestTooltip(), "Новых сообщений: 2");
}

// --- own messages, statuses and the outbox ----------------------------------------------------

TEST_F(ChatEventsTest, StatusesOnlyRiseExceptOutboxFailed)
{
    struct Step {
        QString type;
        QString expected;
    };
    struct Case {
        const char *name;
        QString initial;
        QList<Step> steps;
    };
    // The cases together fix the order queued, sending, sent, delivered, read: a step may go up it
    // but not down. "failed" stands outside that order: outbox_failed replaces even read, and a
    // later sending or sent lifts the message out of it again.
    const QList<Case> cases{
        {"read before sent stays read", "sending", {{"message_read", "read"}, {"message_sent", "read"}}},
        {"delivered after read stays read", "sent", {{"message_read", "read"}, {"message_delivered", "read"}}},
        {"sent after delivered stays delivered", "sending", {{"message_delivered", "delivered"}, {"message_sent", "delivered"}}},
        {"queued rises step by step",
         "queued",
         {{"outbox_sending", "sending"}, {"message_sent", "sent"}, {"outbox_queued", "sent"}}},
        {"sending stays sending on a later queued", "sending", {{"outbox_queued", "sending"}}},
        {"failed whatever the status, then raised again",
         "sending",
         {{"outbox_failed", "failed"}, {"outbox_sending", "sending"}, {"outbox_failed", "failed"}, {"message_sent", "sent"}}},
        {"failed even after read", "read", {{"outbox_failed", "failed"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openWith({own("m1", c.initial)});
        for (const Step &step : c.steps) {
            // Both id and messageId are given because the frame types name the message
            // differently: outbox events by id, receipts by messageId. One set of data can then
            // serve every step.
            QVariantMap data{{"id", "m1"}, {"messageId", "m1"}, {"from", "alice"}, {"to", "bob"}, {"text", "mine m1"},
                             {"time", "2026-12-01T10:00:00.000"}};
            frame(step.type, data);
            EXPECT_EQ(statusOf("m1"), step.expected) << step.type.toStdString();
        }
        // The frames for a message already listed change its record and must not add a second one.
        EXPECT_EQ(state->messages().size(), 1);
        // The next case opens a chat of its own, so that its first status is the one it names and
        // not the last one reached here.
        state.reset();
    }
}

TEST_F(ChatEventsTest, ReceiptsApplyOnlyToOwnMessagesOfThisConversation)
{
    QVariantMap incoming = message("in1", "bob", "alice", "theirs");
    // m1 starts at "sent", below both read and delivered, so a receipt wrongly applied would be
    // seen.
    openWith({own("m1", "sent"), incoming});
    struct Case {
        const char *name;
        QVariantMap data;
    };
    // from and to in a receipt give the direction of the message, not of the receipt: bob reading
    // alice's message yields from alice, to bob. The second case has them reversed and so does not
    // fit m1.
    const QList<Case> cases{
        {"another peer", {{"messageId", "m1"}, {"from", "alice"}, {"to", "carol"}}},
        {"the peer's direction", {{"messageId", "m1"}, {"from", "bob"}, {"to", "alice"}}},
        {"no id", {{"messageId", " "}, {"from", "alice"}, {"to", "bob"}}},
        {"incoming message", {{"messageId", "in1"}, {"from", "alice"}, {"to", "bob"}}},
        {"unknown id", {{"messageId", "nope"}, {"from", "alice"}, {"to", "bob"}}},
    };
    for (const Case &c : cases) {
        frame("message_read", c.data);
        EXPECT_EQ(statusOf("m1"), "sent") << c.name;
        // A status belongs to own messages; the incoming one must not even gain the key.
        EXPECT_FALSE(shown("in1").contains("status")) << c.name;
    }
    // The id and the names of a receipt are trimmed before they are compared, so " m1 " and "
    // alice " still find the message.
    frame("message_delivered", {{"messageId", " m1 "}, {"from", " alice "}, {"to", "bob"}});
    EXPECT_EQ(statusOf("m1"), "delivered");
}

TEST_F(ChatEventsTest, OutboxEventsShowOwnMessagesWithTheirStatus)
{
    openWith({});
    // The event has no sender, isMe or time. The handler has to fill in all three, as checked
    // below.
    frame("outbox_queued", {{"id", "o1"}, {"to", "bob"}, {"text", "queued text"}, {"replyTo", QVariantMap{{"id", "q"}}},
                            {"fileSize", 42}, {"localMediaPath", "/tmp/x"}});
    frame("outbox_sending", {{"id", "o2"}, {"to", "carol"}, {"text", "other chat"}});
    // Without an id no later outbox event could find the message to change its status, so it is
    // not shown.
    frame("outbox_sending", {{"id", ""}, {"to", "bob"}, {"text", "no id"}});
    ASSERT_EQ(state->messages().size(), 1);
    const QVariantMap record = state->messages().first();
    EXPECT_EQ(record.value("status").toString(), "queued");
    EXPECT_EQ(record.value("from").toString(), "alice");
    EXPECT_TRUE(record.value("isMe").toBool());
    EXPECT_EQ(record.value("fileSize").toLongLong(), 42);
    EXPECT_EQ(record.value("replyTo").toMap().value("id").toString(), "q");
    // The path is dropped here too, although the event concerns this user's own message.
    EXPECT_FALSE(record.contains("localMediaPath"));
    EXPECT_FALSE(record.value("time").toString().isEmpty());
}

TEST_F(ChatEventsTest, OutboxFailedShowsItsReasonOrTheDefault)
{
    openWith({own("m1", "sending"), own("m2", "sending", "2026-12-01T10:00:01.000")});
    // Without a reason the default text is shown; the next frame brings its own, which replaces
    // it.
    frame("outbox_failed", {{"id", "m1"}, {"to", "bob"}});
    EXPECT_EQ(host.lastSnackBarText(), "Защищённое сообщение не отправлено");
    frame("outbox_failed", {{"id", "m2"}, {"to", "bob"}, {"reason", "Ключ собеседника недоступен"}});
    EXPECT_EQ(host.lastSnackBarText(), "Ключ собеседника недоступен");
    EXPECT_EQ(statusOf("m1"), "failed");
    EXPECT_EQ(statusOf("m2"), "failed");
    // A failed message keeps its place in the store; only its status changes.
    EXPECT_EQ(storedConversation().size(), 2);
}

TEST_F(ChatEventsTest, AMessageSentFromAnotherDeviceAppearsAsSent)
{
    openWith({});
    frame("message_sent", message("s1", "alice", "bob", "from my phone"));
    // message_sent speaks of this user's messages, so one written by bob is ignored even though it
    // belongs to this conversation.
    frame("message_sent", message("s2", "bob", "alice", "not mine"));
    ASSERT_EQ(state->messages().size(), 1);
    EXPECT_EQ(statusOf("s1"), "sent");
    EXPECT_TRUE(shown("s1").value("isMe").toBool());
    // readByMe is for incoming messages; an own one does not carry the key.
    EXPECT_FALSE(shown("s1").contains("readByMe"));
}

// --- edits and deletions ------------------------------------------------------------------------

TEST_F(ChatEventsTest, EditsChangeTheAuthorsMessageAndItsQuotes)
{
    QVariantMap quoting = message("q1", "alice", "bob", "answer", "2026-12-01T10:00:05.000");
    // A quote holds its own copy of the quoted text, so an edit of p1 has to be carried into q1 as
    // well or the quote would go on showing "old".
    quoting.insert("replyTo", QVariantMap{{"id", "p1"}, {"from", "bob"}, {"text", "old"}});
    openWith({message("p1", "bob", "alice", "old"), quoting});

    frame("message_edited", {{"messageId", "p1"}, {"from", "bob"}, {"to", "alice"}, {"newText", " new "},
                             {"editedAt", "2026-12-01T11:00:00"}});
    // The new text is stored trimmed: " new " becomes "new", in the message and in the quote.
    EXPECT_EQ(shown("p1").value("text").toString(), "new");
    EXPECT_TRUE(shown("p1").value("isEdited").toBool());
    EXPECT_EQ(shown("p1").value("editedAt").toString(), "2026-12-01T11:00:00");
    EXPECT_EQ(shown("q1").value("replyTo").toMap().value("text").toString(), "new");
    EXPECT_EQ(storedConversation().first().value("text").toString(), "new");
}

TEST_F(ChatEventsTest, EditsThatMustNotApplyChangeNothing)
{
    QVariantMap encrypted = message("e1", "bob", "alice", "secret words");
    encrypted.insert("e2ee", true);
    openWith({message("p1", "bob", "alice", "old"), own("m1", "sent"), encrypted});
    struct Case {
        const char *name;
        QVariantMap data;
    };
    // Each frame fails one check. In the first the conversation is right but bob is not the author
    // of m1; in the second he is the author, but the frame's plain text must not replace an
    // encrypted message.
    const QList<Case> cases{
        {"the peer edits my message", {{"messageId", "m1"}, {"from", "bob"}, {"to", "alice"}, {"newText", "hijack"}}},
        {"plain text over an encrypted one", {{"messageId", "e1"}, {"from", "bob"}, {"to", "alice"}, {"newText", "plain"}}},
        {"another conversation", {{"messageId", "p1"}, {"from", "carol"}, {"to", "alice"}, {"newText", "x"}}},
        {"blank text", {{"messageId", "p1"}, {"from", "bob"}, {"to", "alice"}, {"newText", "  "}}},
        {"no id", {{"messageId", ""}, {"from", "bob"}, {"to", "alice"}, {"newText", "x"}}},
    };
    const int savesBefore = store.saveCount;
    for (const Case &c : cases)
        frame("message_edited", c.data);
    EXPECT_EQ(shown("p1").value("text").toString(), "old");
    EXPECT_EQ(shown("m1").value("text").toString(), "mine m1");
    EXPECT_EQ(shown("e1").value("text").toString(), "secret words");
    // A refused edit must not write the conversation either, not even unchanged.
    EXPECT_EQ(store.saveCount, savesBefore);
}

TEST_F(ChatEventsTest, DeletionForEveryoneRemovesTheMessageItsQuotesAndTheReplyTarget)
{
    QVariantMap quoting = message("q1", "bob", "alice", "answer", "2026-12-01T10:00:05.000");
    quoting.insert("replyTo", QVariantMap{{"id", "m1"}, {"from", "alice"}, {"text", "mine m1"}});
    openWith({own("m1", "read"), quoting});
    // A reply to m1 is being written when the deletion comes, so all three places that refer to
    // the message are covered: the list, the quote in q1 and the reply target.
    state->startReply(shown("m1"));
    ASSERT_TRUE(state->replyingTo());

    frame("message_deleted", {{"messageId", "m1"}, {"from", "alice"}, {"to", "bob"}});
    EXPECT_EQ(state->indexOfMessage("m1"), -1);
    EXPECT_FALSE(shown("q1").contains("replyTo"));
    // Keeping the target would let the user answer a message that no longer exists.
    EXPECT_FALSE(state->replyingTo());
    EXPECT_EQ(storedConversation().size(), 1);
    // The deletion came from alice, this user, so it is confirmed with a short notice.
    EXPECT_EQ(host.lastSnackBarText(), "Сообщение удалено без следов");
    EXPECT_EQ(host.snackBars.last().durationMs, 1100);
}

TEST_F(ChatEventsTest, DeletionApplyOnlyToTheAuthorsMessage)
{
    openWith({own("m1", "read"), message("p1", "bob", "alice", "theirs", "2026-12-01T10:00:01.000")});
    // The ids are right in both frames and only the sender is wrong: bob did not write m1, and
    // carol is no party to this chat.
    frame("message_deleted", {{"messageId", "m1"}, {"from", "bob"}, {"to", "alice"}});
    frame("message_deleted", {{"messageId", "p1"}, {"from", "carol"}, {"to", "alice"}});
    EXPECT_EQ(state->messages().size(), 2);
    EXPECT_TRUE(host.snackBars.isEmpty());

    frame("message_deleted", {{"messageId", "p1"}, {"from", "bob"}, {"to", "alice"}});
    EXPECT_EQ(state->indexOfMessage("p1"), -1);
    // The peer deleted it: no notice for this user.
    EXPECT_TRUE(host.snackBars.isEmpty());
}

// --- reactions and pins ---------------------------------------------------------------------------

TEST_F(ChatEventsTest, ReactionUpdatesReplaceTheReactions)
{
    struct Case {
        const char *name;
        QVariantMap extra;
        QVariantMap expected;
    };
    // User names are trimmed, and an entry with a blank name or an emoji outside the accepted set
    // is dropped without losing the others. A bare U+2764 is refused, while the older users form
    // turns each name into a heart with its variation selector.
    const QList<Case> cases{
        {"a map of valid emoji", {{"reactions", QVariantMap{{"bob", "👍"}, {" alice ", "🔥"}}}},
         {{"bob", "👍"}, {"alice", "🔥"}}},
        {"invalid emoji and blank users dropped",
         {{"reactions", QVariantMap{{"bob", "🦄"}, {"", "👍"}, {"carol", "\u2764"}, {"dave", "⭐"}}}},
         {{"dave", "⭐"}}},
        {"users as hearts", {{"users", QVariantList{"carol", " "}}}, {{"carol", "❤️"}}},
        {"nothing clears", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap legacy = message("p1", "bob", "alice", "x");
        // The record starts with the older reactionUsers key. Each update has to remove it,
        // including the one that brings no reactions at all.
        legacy.insert("reactionUsers", QVariantList{"zed"});
        openWith({legacy});
        QVariantMap data{{"messageId", "p1"}, {"from", "bob"}, {"to", "alice"}};
        data.insert(c.extra);
        frame("reaction_update", data);
        EXPECT_EQ(shown("p1").value("reactions").toMap(), c.expected);
        EXPECT_FALSE(shown("p1").contains("reactionUsers"));
        EXPECT_EQ(storedConversation().first().value("reactions").toMap(), c.expected);
        state.reset();
    }
}

// A reaction the message holds already (a flood repeating one): it still bursts and jumps, but the
// row is not reported changed, nothing is written, and the record is not copied (a copy per frame
// is what each holder of the old record would keep).
TEST_F(ChatEventsTest, AReactionTheMessageHoldsChangesNeitherTheRowNorTheStore)
{
    QVariantMap reacted = message("p1", "bob", "alice", "x");
    reacted.insert("reactions", QVariantMap{{"bob", "🔥"}});
    openWith({reacted});
    // This copy shares its data with the listed record. As soon as the chat changes that record it
    // detaches from the copy, which isSharedWith below would show.
    const QVariantMap listed = shown("p1");
    const int saves = store.saveCount;
    QSignalSpy updated(state.get(), &ChatScreenState::messageUpdated);
    QSignalSpy bursts(state.get(), &ChatScreenState::reactionBurstRequested);
    // The reactions equal those held, so there is no change to show or store, but reactionAdded by
    // bob still asks for the burst and the jump.
    frame("reaction_update", {{"messageId", "p1"}, {"from", "bob"}, {"to", "alice"},
                              {"reactions", QVariantMap{{"bob", "🔥"}}}, {"reaction", "🔥"},
                              {"reactionAdded", true}, {"changedBy", "bob"}});
    EXPECT_EQ(bursts.count(), 1);
    EXPECT_EQ(state->pins().highlightedMessageId(), std::optional<QString>("p1"));
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(store.saveCount, saves);
    EXPECT_TRUE(shown("p1").isSharedWith(listed)) << "the record was copied for a reaction it had";

    // Another emoji from the same user is a change again.
    frame("reaction_update", {{"messageId", "p1"}, {"from", "bob"}, {"to", "alice"},
                              {"reactions", QVariantMap{{"bob", "👍"}}}});
    // The count goes from 0 to 1: the same user with another emoji makes a different map, so the
    // row is reported and stored.
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(storedConversation().first().value("reactions").toMap(), (QVariantMap{{"bob", "👍"}}));
}

// A burst of reactions in one turn of the event loop: each shows at once, and the conversation is
// written once, at the end of the turn, with all of them.
TEST_F(ChatEventsTest, ABurstOfReactionsIsStoredOnceAtTheEndOfTheTurn)
{
    QList<QVariantMap> records;
    // Each message gets a minute of its own, padded to two digits so that the time stays valid: p7
    // is at 10:07.
    for (int i = 0; i < 50; ++i)
        records.append(message(QStringLiteral("p%1").arg(i), "bob", "alice", "x",
                               QStringLiteral("2026-12-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0'))));
    openWith(records);
    const int saves = store.saveCount;
    // Four rounds over 50 messages make 200 frames. Even rounds set 🔥 and odd ones 👍, so the last
    // round, number 3, leaves 👍 on every message.
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 50; ++i)
            state->handleMessage(FrameEnvelope(QJsonObject{
                {"type", "reaction_update"},
                {"data", QJsonObject{{"messageId", QStringLiteral("p%1").arg(i)}, {"from", "bob"}, {"to", "alice"},
                                     {"reactions", QJsonObject{{"bob", round % 2 ? "👍" : "🔥"}}}}}}));
    // The list already has the last emoji while nothing is written yet: showing is immediate,
    // storing is put off.
    EXPECT_EQ(shown("p7").value("reactions").toMap(), (QVariantMap{{"bob", "👍"}}));
    EXPECT_EQ(store.saveCount, saves) << "the conversation was written before the turn ended";
    // Delivers the posted write without running the event loop, which stands for the end of the
    // turn. All 200 frames together then cost one save.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(store.saveCount, saves + 1);
    ASSERT_EQ(storedConversation().size(), 50);
    for (const QVariantMap &stored : storedConversation())
        EXPECT_EQ(stored.value("reactions").toMap(), (QVariantMap{{"bob", "👍"}}));
}

// Reactions on messages further back than the list reaches, in one turn: nothing is looked up or
// written per frame; at the end of the turn each message is stored with its latest reactions, in
// one read and one write, and the messages between them are left as they were.
TEST_F(ChatEventsTest, ABurstOfReactionsFurtherBackIsStoredOnceWithTheLatestOfEach)
{
    constexpr int kStored = 1000;
    QList<QVariantMap> records;
    for (int i = 0; i < kStored; ++i) {
        records.append(message(QStringLiteral("p%1").arg(i), "bob", "alice", "x",
                               QDateTime(QDate(2026, 11, 1), QTime(8, 0)).addSecs(i * 60).toString(Qt::ISODateWithMs)));
        records.last().insert("readByMe", true);  // read: the chat opens with its newest page only
    }
    openWith(records);
    ASSERT_EQ(state->messages().size(), PrivateHistory::kPageSize);
    // The list holds the newest page, so the messages from p0 up to this number, not included, are
    // in the store only.
    const int unlisted = kStored - int(PrivateHistory::kPageSize);
    const int saves = store.saveCount;
    const int loads = store.loadCount;
    const QStringList emoji{"🔥", "👍", "🎉"};
    // Three passes go over the same even-numbered messages, each with another emoji, so 🎉 from the
    // last pass is what must remain.
    for (const QString &reaction : emoji)
        for (int i = 0; i < unlisted; i += 2)
            state->handleMessage(FrameEnvelope(QJsonObject{
                {"type", "reaction_update"},
                {"data", QJsonObject{{"messageId", QStringLiteral("p%1").arg(i)}, {"from", "bob"}, {"to", "alice"},
                                     {"reactions", QJsonObject{{"bob", reaction}}}, {"reaction", reaction},
                                     {"reactionAdded", true}, {"changedBy", "bob"}}}}));
    EXPECT_EQ(store.saveCount, saves) << "written before the turn ended";
    EXPECT_EQ(store.loadCount, loads) << "the conversation was searched for a frame";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(store.saveCount, saves + 1);
    // The reads are bounded, not fixed: two at most, however many frames came.
    EXPECT_LE(store.loadCount, loads + 2);
    const QList<QVariantMap> stored = storedConversation();
    ASSERT_EQ(stored.size(), kStored);
    for (int i = 0; i < kStored; ++i) {
        // Even numbers below the limit hold the last emoji; the odd ones between them and the
        // whole listed page hold nothing. Comparing the id at each place also shows that the order
        // was kept.
        const QVariantMap want = i < unlisted && i % 2 == 0 ? QVariantMap{{"bob", "🎉"}} : QVariantMap();
        if (stored.at(i).value("reactions").toMap() != want || stored.at(i).value("id") != QStringLiteral("p%1").arg(i))
            ADD_FAILURE() << "stored record " << i << " is not as the last reaction left it";
    }
    // The list was not paged back to the reacted messages, and nothing further back jumped.
    EXPECT_EQ(state->messages().size(), PrivateHistory::kPageSize);
    // A message outside the list cannot be highlighted, so the peer's reaction to it leads to no
    // jump.
    EXPECT_FALSE(state->pins().highlightedMessageId().has_value());
    // A reaction after the burst is stored again at the end of its turn.
    frame("reaction_update", {{"messageId", "p0"}, {"from", "bob"}, {"to", "alice"},
                              {"reactions", QVariantMap{{"bob", "😂"}}}});
    EXPECT_EQ(storedConversation().first().value("reactions").toMap(), (QVariantMap{{"bob", "😂"}}));
}

// The peer reacting while the list jumps to an earlier reaction: the jump under way is not
// restarted; when it ends, one jump goes to the newest reacted message, none to those between.
TEST_F(ChatEventsTest, ReactionsDuringAJumpLeadToOneJumpToTheNewest)
{
    // The wait keeps the jump to p1 under way while the reactions to p2 and p3 arrive. The 400 ms
    // at the end span more than two such waits, enough for a wrong further jump to show.
    timings.jumpWait = std::chrono::milliseconds(150);
    QList<QVariantMap> records;
    for (int i = 0; i < 5; ++i)
        records.append(message(QStringLiteral("p%1").arg(i), "bob", "alice", "x",
                               QStringLiteral("2026-12-01T10:0%1:00.000").arg(i)));
    openWith(records);
    QStringList highlighted;
    // The signal may come several times for one highlight and also when it goes out. Skipping
    // empty ids and repeats leaves the jumps alone: p1, p1, none, p3 is noted as p1, p3.
    QObject::connect(state.get(), &ChatScreenState::changed, state.get(), [&] {
        const QString id = state->pins().highlightedMessageId().value_or(QString());
        if (!id.isEmpty() && (highlighted.isEmpty() || highlighted.last() != id))
            highlighted.append(id);
    });
    const auto react = [&](const QString &id, const QString &emoji) {
        frame("reaction_update", {{"messageId", id}, {"from", "bob"}, {"to", "alice"},
                                  {"reactions", QVariantMap{{"bob", emoji}}}, {"reaction", emoji},
                                  {"reactionAdded", true}, {"changedBy", "bob"}});
    };
    react("p1", "🔥");
    // Checked with no wait: the first reaction starts its jump at once, so the two after it fall
    // within that jump.
    ASSERT_EQ(highlighted, QStringList{"p1"});
    react("p2", "👍");
    react("p3", "🎉");
    EXPECT_EQ(highlighted, QStringList{"p1"}) << "a jump under way was restarted";
    ASSERT_TRUE(waitUntil([&] { return highlighted.size() >= 2; }));
    // p2 was overtaken by p3 before the first jump ended, so only p3 is visited.
    EXPECT_EQ(highlighted, (QStringList{"p1", "p3"}));
    spinFor(400);
    EXPECT_EQ(highlighted, (QStringList{"p1", "p3"})) << "one jump per burst after the first";
}

TEST_F(ChatEventsTest, AReactionAddedByThePeerBurstsAndJumpsToTheMessage)
{
    openWith({message("p1", "bob", "alice", "x"), own("m1", "read", "2026-12-01T10:00:01.000")});
    QSignalSpy bursts(state.get(), &ChatScreenState::reactionBurstRequested);
    // from and to describe the message, which alice wrote to bob; changedBy tells who reacted. The
    // jump depends on the latter, so bob's reaction to alice's own message leads there.
    frame("reaction_update", {{"messageId", "m1"}, {"from", "alice"}, {"to", "bob"},
                              {"reactions", QVariantMap{{"bob", "🎉"}}}, {"reaction", "🎉"},
                              {"reactionAdded", true}, {"changedBy", "bob"}});
    ASSERT_EQ(bursts.count(), 1);
    EXPECT_EQ(bursts.first().first().toString(), "🎉");
    EXPECT_EQ(state->pins().highlightedMessageId(), std::optional<QString>("m1"));

    // This user's own change bursts but does not jump; a removal does neither.
    frame("reaction_update", {{"messageId", "p1"}, {"from", "bob"}, {"to", "alice"},
                              {"reactions", QVariantMap{{"alice", "👍"}}}, {"reaction", "👍"},
                              {"reactionAdded", true}, {"changedBy", "alice"}});
    // With reactionAdded false there is nothing to celebrate, even though the frame names the
    // emoji that was taken away.
    frame("reaction_update", {{"messageId", "p1"}, {"from", "bob"}, {"to", "alice"}, {"reaction", "👍"},
                              {"reactionAdded", false}, {"changedBy", "bob"}});
    // One burst for bob's reaction and one for alice's, none for the removal; the highlight stays
    // on m1, as neither later frame moved it to p1.
    EXPECT_EQ(bursts.count(), 2);
    EXPECT_EQ(state->pins().highlightedMessageId(), std::optional<QString>("m1"));
}

TEST_F(ChatEventsTest, ReactionUpdatesForUnknownMessagesOrOtherChatsChangeNothing)
{
    openWith({message("p1", "bob", "alice", "x")});
    const int saves = store.saveCount;
    // The first frame fits the conversation but no message in it; the second names a listed
    // message but comes from another chat.
    frame("reaction_update", {{"messageId", "nope"}, {"from", "bob"}, {"to", "alice"},
                              {"reactions", QVariantMap{{"bob", "👍"}}}});
    frame("reaction_update", {{"messageId", "p1"}, {"from", "carol"}, {"to", "alice"},
                              {"reactions", QVariantMap{{"bob", "👍"}}}});
    EXPECT_TRUE(shown("p1").value("reactions").toMap().isEmpty());
    EXPECT_EQ(store.saveCount, saves);
}

TEST_F(ChatEventsTest, PinUpdatesOfThePeerSetThePinnedFlag)
{
    openWith({message("p1", "bob", "alice", "x"), message("", "bob", "alice", "legacy", "2026-12-01T10:00:01.000")});
    // The second message came without an id. chat::messageId derives one from the record, and the
    // pin frame below has to find the message by it.
    const QString legacyId = chat::messageId(state->messages().last());
    frame("pinned_message_updated", {{"peer", "bob"}, {"messageId", "p1"}, {"pinned", true}});
    EXPECT_TRUE(shown("p1").value("isPinned").toBool());
    frame("pinned_message_updated", {{"peer", "bob"}, {"messageId", legacyId}, {"pinned", true}});
    EXPECT_TRUE(shown(legacyId).value("isPinned").toBool());
    // carol's frame would unpin p1 if only the id were compared.
    frame("pinned_message_updated", {{"peer", "carol"}, {"messageId", "p1"}, {"pinned", false}});
    EXPECT_TRUE(shown("p1").value("isPinned").toBool());
    const int saves = store.saveCount;
    // The flag arrives as text. It must be read as false, not taken for true because the string is
    // not empty.
    frame("pinned_message_updated", {{"peer", "bob"}, {"messageId", "p1"}, {"pinned", "false"}});
    EXPECT_FALSE(shown("p1").value("isPinned").toBool());
    EXPECT_EQ(store.saveCount, saves + 1);
}

// --- presence, typing, avatar -------------------------------------------------------------------

TEST_F(ChatEventsTest, PresenceTypingAndAvatarFramesOfThePeer)
{
    openWith({});
    // Another user's status must not be taken for the peer's.
    frame("user_status", {{"username", "carol"}, {"online", true}});
    EXPECT_FALSE(state->peer().contactOnline());
    frame("user_status", {{"username", "bob"}, {"online", true}, {"lastSeen", "2026-12-01T09:15:00.000Z"}});
    EXPECT_TRUE(state->peer().contactOnline());
    // The optional has to hold a value before the next line dereferences it.
    ASSERT_TRUE(state->peer().contactLastSeen());
    // The hour is compared in UTC, so the time zone of the machine running the test does not
    // matter.
    EXPECT_EQ(state->peer().contactLastSeen()->toUTC().time().hour(), 9);
    frame("user_status", {{"username", "bob"}, {"online", false}, {"lastSeen", "yesterday"}});
    EXPECT_FALSE(state->peer().contactOnline());
    // A time that cannot be read clears the last one, so the 09:15 from before is not shown as if
    // it were current.
    EXPECT_FALSE(state->peer().contactLastSeen());

    // A lost connection leaves the presence unknown (the header then claims none) and ends the
    // peer's typing; the next sign-in asks for the presence again.
    frame("user_status", {{"username", "bob"}, {"online", true}});
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", true}});
    // Makes sure there is a known presence to lose; otherwise the checks after the disconnection
    // would prove nothing.
    ASSERT_TRUE(state->peer().contactPresenceKnown());
    state->handleMessage(FrameEnvelope::localEvent("disconnected", {{"reason", "Соединение с сервером закрыто"}}));
    EXPECT_FALSE(state->peer().contactPresenceKnown());
    EXPECT_FALSE(state->peer().contactOnline());
    EXPECT_FALSE(state->peer().contactTyping());
    // Opening the chat may have asked already, so the new request is counted from here.
    const int asked = sentCount("get_user_status");
    frame("login_success", {{"username", "alice"}});
    EXPECT_EQ(sentCount("get_user_status"), asked + 1);
    EXPECT_EQ(lastSent("get_user_status").value("username").toString(), "bob");
    // Offline is an answer too: the presence is known again although bob is not online, unlike the
    // unknown state after the disconnection.
    frame("user_status", {{"username", "bob"}, {"online", false}});
    EXPECT_TRUE(state->peer().contactPresenceKnown());

    frame("typing", {{"from", "carol"}, {"to", "alice"}, {"isTyping", true}});
    EXPECT_FALSE(state->peer().contactTyping());
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", true}});
    EXPECT_TRUE(state->peer().contactTyping());
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", false}});
    EXPECT_FALSE(state->peer().contactTyping());

    // The frame that follows carries no picture: it only gives notice, and the avatar is taken
    // from the store.
    store.avatars.insert("bob", "TkVX");
    frame("avatar_data", {{"username", "bob"}});
    EXPECT_EQ(state->peer().contactAvatar(), std::optional<QString>("TkVX"));
    clearSent();
    frame("avatar_updated", {{"username", "bob"}});
    frame("avatar_updated", {{"username", "carol"}});
    // The update for bob asks for the new avatar; the one for carol does not concern this chat, so
    // there is one request and not two.
    EXPECT_EQ(sentCount("get_avatar"), 1);
}

TEST_F(ChatEventsTest, MalformedFramesNeverThrow)
{
    openWith({message("p1", "bob", "alice", "x")});
    // The types cover messages, receipts, edits, reactions, presence and other events, and one
    // that no handler knows.
    const QStringList types{"message", "message_sent", "outbox_failed", "message_delivered", "message_edited",
                            "message_deleted", "reaction_update", "pinned_message_updated", "typing", "user_status",
                            "e2ee_invite_response", "trust_state", "chatgpt_result", "auto_reply_settings", "unknown"};
    for (const QString &type : types) {
        // Each type is tried with three wrong shapes: data that is an array, no data at all, and
        // fields of the wrong type, such as a list for the id or a map for the sender.
        state->handleMessage(FrameEnvelope(QJsonObject{{"type", type}, {"data", QJsonArray{1, 2}}}));
        state->handleMessage(FrameEnvelope(QJsonObject{{"type", type}}));
        frame(type, {{"messageId", QVariantList{}}, {"from", QVariantMap{}}, {"reactions", "x"}, {"id", 5}});
    }
    // Besides not throwing, none of the frames may add a message or remove p1.
    EXPECT_EQ(state->messages().size(), 1);
}

}  // namespace
}  // namespace quelto::test
