/*
 * Checks reactions to messages and the deletion of a message for the local user alone, in a chat
 * opened between alice and bob. The tests act through the state's actions and menus, then compare
 * the shown list, the stored conversation and the frames sent. Deletion waits for a bottom sheet's
 * answer, which a test either scripts beforehand or gives later, so that a frame or the closing of
 * the chat can come in between. A chat has to be opened with openWith before shown or state is
 * used, and counts of sent frames start from the last clearSent.
 */
#include "screens/chat/chat_fixture.h"

#include <QLabel>
#include <QPushButton>

#include "screens/chat/chat_screen_panels.h"

#include <QRegularExpression>

namespace quelto::test {
namespace {

class ChatReactionsTest : public SignedInChatFixture {
protected:
    // The record comes in by value, so the caller's map stays as it was and the changed copy is
    // returned. Reactions map a user name to one emoji, so a user holds at most one reaction per
    // message.
    static QVariantMap withReactions(QVariantMap record, const QVariantMap &reactions)
    {
        record.insert("reactions", reactions);
        return record;
    }
};

TEST_F(ChatReactionsTest, ReactingTogglesReplacesAndTellsTheServer)
{
    struct Case {
        const char *name;
        QVariantMap before;
        QString emoji;
        QVariantMap after;
    };
    // The reacting user is alice. In the third case her 👍 gives way to 🔥 while bob's 👍 stays,
    // which shows that only her own entry is touched.
    const QList<Case> cases{
        {"add", {}, "👍", {{"alice", "👍"}}},
        {"the same emoji removes", {{"alice", "👍"}}, "👍", {}},
        {"another emoji replaces", {{"alice", "👍"}, {"bob", "👍"}}, "🔥", {{"alice", "🔥"}, {"bob", "👍"}}},
        {"legacy hearts become reactions", {}, "😂", {{"alice", "😂"}, {"zed", "❤️"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap record = withReactions(message("p1", "bob", "alice", "x"), c.before);
        // The legacy record has no reactions map, only a list of users. Zed in that list has to
        // come out as zed with ❤️, next to alice's new 😂, and the old list must be gone from the
        // store.
        if (QString(c.name).startsWith("legacy")) {
            record.remove("reactions");
            record.insert("reactionUsers", QVariantList{"zed"});
        }
        openWith({record});
        // Opening a chat may send frames of its own; clearing them leaves only what the reaction
        // sends.
        clearSent();
        state->actions().sendReaction(shown("p1"), c.emoji);
        EXPECT_EQ(shown("p1").value("reactions").toMap(), c.after);
        EXPECT_FALSE(storedConversation().first().contains("reactionUsers"));
        EXPECT_EQ(storedConversation().first().value("reactions").toMap(), c.after);
        const QJsonObject sent = lastSent("message_reaction");
        // from and to name the message's sender and recipient, not the reacting user.
        EXPECT_EQ(sent.value("messageId").toString(), "p1");
        EXPECT_EQ(sent.value("from").toString(), "bob");
        EXPECT_EQ(sent.value("to").toString(), "alice");
        EXPECT_EQ(sent.value("reaction").toString(), c.emoji);
        // The state goes before the next case opens its own chat, so no case sees the list of the
        // one before.
        state.reset();
    }
}

TEST_F(ChatReactionsTest, AMessageWithoutIdIsReactedToByItsLegacyId)
{
    // With an empty id the message is addressed by an id computed from the record, which begins
    // with "legacy:". The same computed id has to go to the server.
    openWith({message("", "bob", "alice", "old", "2026-12-01T09:00:00")});
    const QString legacyId = chat::messageId(state->messages().first());
    ASSERT_TRUE(legacyId.startsWith("legacy:"));
    state->actions().sendReaction(state->messages().first(), "😮");
    EXPECT_EQ(state->messages().first().value("reactions").toMap(), (QVariantMap{{"alice", "😮"}}));
    EXPECT_EQ(lastSent("message_reaction").value("messageId").toString(), legacyId);
}

TEST_F(ChatReactionsTest, ReactionsThatCannotBeSentChangeNothing)
{
    // The row has an id but no recipient and no text, and a reaction to it is refused just like an
    // emoji outside the table.
    QVariantMap callRow = message("c1", "bob", "", "");
    openWith({message("p1", "bob", "alice", "x"), callRow});
    clearSent();
    state->actions().sendReaction(shown("p1"), "🦄");
    state->actions().sendReaction(shown("p1"), QString::fromUtf8("\u2764"));  // the heart without its selector
    state->actions().sendReaction(shown("c1"), "👍");
    EXPECT_EQ(sentCount("message_reaction"), 0);
    EXPECT_TRUE(shown("p1").value("reactions").toMap().isEmpty());
    // These refusals are silent, unlike the missing connection below, which is told in a snack
    // bar.
    EXPECT_TRUE(host.snackBars.isEmpty());

    runTask(harness.service().disconnect());
    // The user is set again after the disconnect, so the attempt is still made as alice and the
    // notice is about the connection.
    harness.service().setCurrentUser(kMe);
    state->actions().sendReaction(shown("p1"), "👍");
    EXPECT_EQ(host.lastSnackBarText(), "Нет подключения к серверу");
    EXPECT_TRUE(shown("p1").value("reactions").toMap().isEmpty());
}

TEST_F(ChatReactionsTest, TheReactionRowCountsChipsInTableOrder)
{
    openWith({});
    // Four users react with three emoji. Dave's 🦄 is not in the table and gets no chip, which
    // leaves ❤️ with a count of 1 and 👍 with 2. The last field is true where alice is among those
    // who reacted.
    const QVariantMap both = withReactions(message("p1", "bob", "alice", "x"),
                                           {{"bob", "👍"}, {"carol", "👍"}, {"alice", "❤️"}, {"dave", "🦄"}});
    const chat::ReactionRow row = state->menus().reactionRow(both);
    ASSERT_EQ(row.chips.size(), 2);
    EXPECT_EQ(row.chips[0], (chat::ReactionChip{"❤️", 1, true}));
    EXPECT_EQ(row.chips[1], (chat::ReactionChip{"👍", 2, false}));
    EXPECT_FALSE(row.showHeartButton);

    const chat::ReactionRow peerOnly = state->menus().reactionRow(withReactions(message("p2", "bob", "alice", "x"), {{"bob", "🔥"}}));
    ASSERT_EQ(peerOnly.chips.size(), 1);
    // The heart button shows when others have reacted and alice has not. It is hidden when she
    // has, as above, and when there are no reactions at all, as below.
    EXPECT_TRUE(peerOnly.showHeartButton);

    const chat::ReactionRow none = state->menus().reactionRow(message("p3", "bob", "alice", "x"));
    EXPECT_TRUE(none.chips.isEmpty());
    EXPECT_FALSE(none.showHeartButton);
}

TEST_F(ChatReactionsTest, DeletingForMeAsksThenRemovesLocallyOnly)
{
    QVariantMap legacy = message("", "bob", "alice", "old one", "2026-12-01T09:00:00.000");
    openWith({legacy, message("p1", "bob", "alice", "x", "2026-12-01T10:00:00.000")});
    // A reply to the message is begun first, so that the test can see the deletion drop it.
    state->startReply(shown("p1"));
    clearSent();

    // Asked from a bottom sheet; "Отмена" (false) and a sheet closed otherwise (no value) keep it.
    host.sheetAnswers.script(false);
    runTask(state->menus().deleteMessageForMe(shown("p1")));
    ASSERT_EQ(host.sheets.size(), 1);
    EXPECT_EQ(host.sheets.last().name, chat_panels::kDeleteForMe);
    EXPECT_TRUE(host.confirms.isEmpty());
    {
        QWidget holder;
        QVariant closedWith;
        // The host only records the request, so the sheet's widgets are built here by hand, with a
        // callback that notes the value each button closes it with.
        QWidget *sheet = host.sheets.last().build(&holder, [&](const QVariant &v) { closedWith = v; });
        QStringList texts;
        for (const QLabel *label : sheet->findChildren<QLabel *>())
            texts << label->text();
        EXPECT_TRUE(texts.contains("Удалить сообщение?"));
        EXPECT_TRUE(texts.contains("Оно исчезнет только у вас. У собеседника сообщение останется."));
        QPushButton *no = sheet->findChild<QPushButton *>("panelNo");
        QPushButton *yes = sheet->findChild<QPushButton *>("panelYes");
        ASSERT_TRUE(no && yes);
        EXPECT_EQ(no->text(), "Отмена");
        EXPECT_EQ(yes->text(), "Удалить у себя");
        EXPECT_FALSE(yes->icon().isNull());
        no->click();
        EXPECT_EQ(closedWith, QVariant(false));
        // Both buttons can be clicked on one sheet because this callback stores the value and
        // closes nothing.
        yes->click();
        EXPECT_EQ(closedWith, QVariant(true));
    }
    EXPECT_EQ(state->messages().size(), 2);
    host.sheetAnswers.script(QVariant());
    runTask(state->menus().deleteMessageForMe(shown("p1")));
    EXPECT_EQ(state->messages().size(), 2);

    host.sheetAnswers.script(true);
    runTask(state->menus().deleteMessageForMe(shown("p1")));
    EXPECT_EQ(state->indexOfMessage("p1"), -1);
    EXPECT_FALSE(state->replyingTo());
    EXPECT_EQ(storedConversation().size(), 1);
    EXPECT_EQ(host.lastSnackBarText(), "Сообщение удалено у вас");
    EXPECT_EQ(host.snackBars.last().durationMs, 1100);

    // A message without an id is found by its legacy id.
    host.sheetAnswers.script(true);
    runTask(state->menus().deleteMessageForMe(state->messages().first()));
    EXPECT_TRUE(state->messages().isEmpty());
    // The peer is not told (the connection's keep-alive pings may go out meanwhile).
    EXPECT_EQ(harness.channel()->sentTypes().filter(QRegularExpression("^(?!ping$)")), QStringList());
}

TEST_F(ChatReactionsTest, DeletingAMessageThatWentMeanwhileShowsNothing)
{
    openWith({message("p1", "bob", "alice", "x")});
    // No answer is scripted, so the task stays waiting on the sheet while the peer's own deletion
    // arrives.
    auto deletion = state->menus().deleteMessageForMe(shown("p1"));
    ASSERT_TRUE(waitUntil([&] { return host.sheetAnswers.pendingCount() == 1; }));
    frame("message_deleted", {{"messageId", "p1"}, {"from", "bob"}, {"to", "alice"}});
    // Counted after the frame, so the save that the frame may cause is not charged to the answer
    // that follows.
    const int saves = store.saveCount;
    host.sheetAnswers.answer(true);
    ASSERT_TRUE(waitUntil([&] { return deletion.isReady(); }));
    EXPECT_EQ(store.saveCount, saves);
    EXPECT_TRUE(host.snackBars.isEmpty());
}

TEST_F(ChatReactionsTest, DeletionAfterTheChatClosedDoesNothing)
{
    openWith({message("p1", "bob", "alice", "x")});
    auto deletion = state->menus().deleteMessageForMe(shown("p1"));
    ASSERT_TRUE(waitUntil([&] { return host.sheetAnswers.pendingCount() == 1; }));
    // The chat state is destroyed while the task still waits. The answer then resumes a task whose
    // chat is gone; it has to finish without touching the state or the stored message.
    state.reset();
    host.sheetAnswers.answer(true);
    ASSERT_TRUE(waitUntil([&] { return deletion.isReady(); }));
    // Read from the store directly, since there is no open chat to ask any more.
    EXPECT_EQ(store.stored(kMe, kPeer).size(), 1);
}

}  // namespace
}  // namespace quelto::test
