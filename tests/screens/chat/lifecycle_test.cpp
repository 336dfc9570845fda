/*
 * Follows a private chat's state object from opening to closing: what it sends and registers, how
 * stored records and call-log rows become the shown list, and what closing must undo or keep.
 * Tests seed the fixture's in-memory stores first and call open() afterwards, because loading
 * happens during opening. Sent frames are often cleared just before the step under test, so that
 * the counts cover that step alone. Tests end a chat with dispose() when they still need to read
 * the closed object, and with state.reset() when another opening follows.
 */
#include "screens/chat/chat_fixture.h"

#include "base/values.h"

#include <QFile>
#include <QSignalSpy>

namespace quelto::test {
namespace {

using ChatLifecycleTest = ChatFixture;

TEST_F(ChatLifecycleTest, OpeningRegistersMarksTheChatActiveAndAsksForPeerState)
{
    ASSERT_TRUE(signIn());
    // The baseline is taken after signing in, so the +1 below is the chat's own handler and not
    // one added by the sign-in.
    const int handlersBefore = harness.service().messageHandlerCount();
    clearSent();
    open();

    EXPECT_EQ(state->draftKey(), "alice::bob");
    EXPECT_EQ(harness.service().activeChatUser(), std::optional<QString>("bob"));
    EXPECT_EQ(harness.service().messageHandlerCount(), handlersBefore + 1);
    EXPECT_EQ(lastSent("get_auto_reply_settings").value("peer").toString(), "bob");
    EXPECT_EQ(lastSent("get_avatar").value("username").toString(), "bob");
    EXPECT_EQ(lastSent("get_user_status").value("username").toString(), "bob");
    // The default of -1 tells a missing entry from a stored zero: opening must have written the 0.
    // This key joins the names with an underscore, unlike the draft key's double colon.
    EXPECT_EQ(store.unread.value("alice_bob", -1), 0);
    EXPECT_TRUE(state->assistant().autoReplyLoading());
    EXPECT_EQ(state->assistant().autoReply().mode, "auto");
    EXPECT_DOUBLE_EQ(state->peer().backgroundOpacity(), 0.35);
}

TEST_F(ChatLifecycleTest, ClosingRunsTheWholeClosingSequence)
{
    ASSERT_TRUE(signIn());
    // Taken before open(), so closing must bring the count back to exactly this number; a handler
    // left behind would make it one higher.
    const int handlersBefore = harness.service().messageHandlerCount();
    open();
    state->composerController().setText("draft text");
    state->handleTextChanged("draft text");
    // Guards the checks after closing: if typing had never started, there would be no "stopped
    // typing" frame to expect.
    ASSERT_TRUE(state->typing().isTyping());
    // Drops what opening and typing have sent, so the single "typing" frame counted below is the
    // one with isTyping false that closing sends.
    clearSent();

    // dispose() leaves the object alive, which lets the lines below read its timers and its shown
    // flag.
    state->dispose();

    // Notifications from the peer resume once the conversation is closed.
    EXPECT_EQ(harness.service().activeChatUser(), std::nullopt);
    EXPECT_EQ(harness.service().messageHandlerCount(), handlersBefore);
    EXPECT_EQ(sentCount("typing"), 1);
    EXPECT_FALSE(lastSent("typing").value("isTyping").toBool());
    EXPECT_FALSE(state->typing().timerActive());
    EXPECT_FALSE(state->peer().contactTypingTimerActive());
    EXPECT_EQ(ChatScreenState::drafts().value("alice::bob"), "draft text");
    EXPECT_FALSE(state->isShown());
}

TEST_F(ChatLifecycleTest, ClosingLeavesAnotherOpenChatActive)
{
    ASSERT_TRUE(signIn());
    open();
    // Stands for a second chat that became active while this one was still open. Closing may clear
    // the active user only while it is still this chat's own peer; clearing it regardless would
    // lose carol.
    harness.service().setActiveChatUser("carol");
    state->dispose();
    EXPECT_EQ(harness.service().activeChatUser(), std::optional<QString>("carol"));
}

TEST_F(ChatLifecycleTest, DraftsSurviveReopeningPerSignedInUser)
{
    ASSERT_TRUE(signIn());
    open();
    state->composerController().setText("unsent words");
    // There is no dispose() call here: destroying the state must be enough to keep the draft. The
    // text was set on the controller alone, so the draft does not depend on handleTextChanged().
    state.reset();

    open();
    EXPECT_EQ(state->composerController().text(), "unsent words");
    // "unsent words" has 12 characters (6 + 1 + 5), so the cursor stands at the end with nothing
    // selected.
    EXPECT_EQ(state->composerController().selectionStart(), 12);
    EXPECT_EQ(state->composerController().selectionEnd(), 12);
    state.reset();

    // Another user sees their own draft for the same peer.
    harness.service().setCurrentUser(QStringLiteral("carol"));
    open();
    EXPECT_EQ(state->draftKey(), "carol::bob");
    EXPECT_EQ(state->composerController().text(), "");
}

TEST_F(ChatLifecycleTest, WithoutSignedInUserNothingIsLoadedOrTouched)
{
    // Stored under the key an empty user name gives, so a load that forgot to check for a
    // signed-in user would find this record and show it.
    store.conversations.insert(InMemoryChatStore::pairKey("", "bob"), {message("1", "bob", "", "x")});
    open();
    EXPECT_EQ(state->draftKey(), "::bob");
    EXPECT_TRUE(state->messages().isEmpty());
    EXPECT_EQ(store.clearUnreadCount_, 0);
    EXPECT_EQ(store.saveCount, 0);
}

TEST_F(ChatLifecycleTest, LoadingNormalisesLegacyRecordsAndSorts)
{
    ASSERT_TRUE(signIn());
    // Nothing sets a status on this one, and it must load as "sent"; the next record shows that a
    // stored "delivered" is kept.
    QVariantMap ownNoStatus = message("b", "alice", "bob", "own", "2026-12-01T10:00:02.000");
    QVariantMap ownByFrom = message("a", "alice", "bob", "by from", "2026-12-01T10:00:01.000");
    ownByFrom.insert("status", "delivered");
    // The older reaction form: a list of users plus one shared emoji. It must become a map from
    // user to emoji, here just alice with the heart, as the blank name is dropped and both old
    // fields are removed.
    QVariantMap legacyHearts = message("c", "bob", "alice", "hearts", "2026-12-01T10:00:03.000");
    legacyHearts.insert("isMe", false);
    legacyHearts.insert("reactionUsers", QVariantList{"alice", " "});
    legacyHearts.insert("reaction", "❤️");
    QVariantMap badReaction = message("d", "bob", "alice", "bad", "2026-12-01T10:00:04.000");
    // One map with an emoji that is not accepted and one that is: alice's entry must go without
    // taking bob's with it.
    badReaction.insert("reactions", QVariantMap{{"alice", "🦄"}, {"bob", "👍"}});
    QVariantMap pinnedByEntry = message("e", "bob", "alice", "pinned", "2026-12-01T10:00:05.000");
    // The record says it is not pinned, but the pinned list names it, and the list wins. The
    // entry's id is " e " with spaces, so ids are trimmed before they are compared.
    pinnedByEntry.insert("isPinned", false);
    QVariantMap pinnedStored = message("f", "bob", "alice", "kept", "2026-12-01T10:00:06.000");
    pinnedStored.insert("isPinned", true);
    // Its id would sort first as text, so finding it last proves that the unreadable time decided
    // its place.
    QVariantMap noTime = message("0", "bob", "alice", "no time", "garbage");
    QVariantMap tieB = message("z2", "bob", "alice", "tie", "2026-12-01T09:00:00.000");
    QVariantMap tieA = message("z1", "bob", "alice", "tie", "2026-12-01T09:00:00.000");
    // Seeded out of order on purpose: z2 before z1, b before a, and b a second time at the end.
    store.conversations.insert(InMemoryChatStore::pairKey(kMe, kPeer),
                               {noTime, ownNoStatus, ownByFrom, legacyHearts, badReaction, pinnedByEntry,
                                pinnedStored, tieB, tieA, ownNoStatus});
    store.pinned.insert(InMemoryChatStore::pairKey(kMe, kPeer), {QVariantMap{{"messageId", " e "}}});

    open();

    QStringList order;
    for (const QVariantMap &record : state->messages())
        order.append(record.value("id").toString());
    // Equal times by id text, unreadable times last, the repeated id once.
    EXPECT_EQ(order, QStringList({"z1", "z2", "a", "b", "c", "d", "e", "f", "0"}));
    EXPECT_EQ(shown("b").value("status").toString(), "sent");
    EXPECT_TRUE(shown("b").value("isMe").toBool());
    EXPECT_EQ(shown("a").value("status").toString(), "delivered");
    EXPECT_EQ(shown("c").value("reactions").toMap(), (QVariantMap{{"alice", "❤️"}}));
    EXPECT_FALSE(shown("c").contains("reactionUsers"));
    EXPECT_FALSE(shown("c").contains("reaction"));
    EXPECT_FALSE(shown("c").value("isMe").toBool());
    EXPECT_EQ(shown("d").value("reactions").toMap(), (QVariantMap{{"bob", "👍"}}));
    EXPECT_TRUE(shown("e").value("isPinned").toBool());
    EXPECT_TRUE(shown("f").value("isPinned").toBool());
    EXPECT_FALSE(shown("c").value("isPinned").toBool());
}

TEST_F(ChatLifecycleTest, LoadingReportsUnreadIncomingMessagesReadOnlyWhileConnected)
{
    ASSERT_TRUE(signIn());
    // Of the four records just u1 qualifies: r1 is already read, one has no id to report, and o1
    // is alice's own.
    QVariantMap readAlready = message("r1", "bob", "alice", "seen");
    readAlready.insert("readByMe", true);
    store.conversations.insert(InMemoryChatStore::pairKey(kMe, kPeer),
                               {message("u1", "bob", "alice", "new"), readAlready, message("", "bob", "alice", "no id"),
                                message("o1", "alice", "bob", "own")});
    clearSent();
    open();

    EXPECT_EQ(sentCount("message_read"), 1);
    EXPECT_EQ(lastSent("message_read").value("messageId").toString(), "u1");
    const QList<QVariantMap> saved = storedConversation();
    const auto u1 = std::find_if(saved.begin(), saved.end(), [](const QVariantMap &r) { return r.value("id") == "u1"; });
    // Must stop the test here, since the next line dereferences the iterator.
    ASSERT_NE(u1, saved.end());
    EXPECT_TRUE(u1->value("readByMe").toBool());
}

TEST_F(ChatLifecycleTest, LoadingWhileOfflineReportsNothing)
{
    // Sets the user without signIn(), so there is a user but no connection. The message must still
    // be shown, yet stay unread and unsaved.
    harness.service().setCurrentUser(kMe);
    store.conversations.insert(InMemoryChatStore::pairKey(kMe, kPeer), {message("u1", "bob", "alice", "new")});
    open();
    ASSERT_EQ(state->messages().size(), 1);
    EXPECT_FALSE(state->messages().first().value("readByMe").toBool());
    EXPECT_EQ(store.saveCount, 0);
}

TEST_F(ChatLifecycleTest, CallLogRowsAreMergedRefreshedAndNeverStored)
{
    ASSERT_TRUE(signIn());
    store.conversations.insert(InMemoryChatStore::pairKey(kMe, kPeer),
                               {message("m1", "bob", "alice", "hi", "2026-12-01T10:00:00.000")});
    // At 09:00 this call precedes the 10:00 message, so it becomes the first row. Being incoming,
    // it counts as sent by bob; c2 belongs to carol and must not appear.
    const QVariantMap incomingCall{{"id", "c1"}, {"peer", "bob"}, {"time", "2026-12-01T09:00:00.000"},
                                   {"incoming", true}, {"video", false}};
    const QVariantMap otherPeer{{"id", "c2"}, {"peer", "carol"}, {"time", "2026-12-01T09:30:00.000"}};
    callLog.entries.insert("alice", {incomingCall, otherPeer});
    open();

    ASSERT_EQ(state->messages().size(), 2);
    const QVariantMap row = state->messages().first();
    EXPECT_EQ(row.value("id").toString(), "local-call-c1");
    EXPECT_EQ(row.value("from").toString(), "bob");
    EXPECT_FALSE(row.value("isMe").toBool());
    EXPECT_EQ(row.value("messageType").toString(), "call");
    EXPECT_TRUE(row.value("localCallEntry").toBool());
    EXPECT_EQ(row.value("call").toMap(), incomingCall);

    // A call that ends while the chat is open shows up without reopening.
    QSignalSpy resets(state.get(), &ChatScreenState::messagesReset);
    callLog.entries["alice"].append(QVariantMap{{"id", "c3"}, {"peer", "bob"}, {"time", "2026-12-01T11:00:00.000"},
                                                {"incoming", false}});
    callLog.notify();
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(state->messages().size(), 3);
    EXPECT_EQ(state->messages().last().value("id").toString(), "local-call-c3");
    EXPECT_EQ(state->messages().last().value("from").toString(), "alice");
    EXPECT_TRUE(state->messages().last().value("isMe").toBool());

    // By time the rows are now c1, m1 and c3. Asked to store all three, the history must write m1
    // alone, or the calls would turn into stored messages.
    state->history().storeMessages({0, 1, 2});
    ASSERT_EQ(storedConversation().size(), 1);
    EXPECT_EQ(storedConversation().first().value("id").toString(), "m1");
}

TEST_F(ChatLifecycleTest, BackgroundIsShownOnlyWhenItsFileExists)
{
    ASSERT_TRUE(signIn());
    const QString picture = harness.folder.filePath("wallpaper.png");
    {
        // The inner scope destroys the QFile, which flushes and closes it before a chat looks for
        // the picture.
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
    }
    struct Case {
        std::optional<QString> path;
        double opacity;
        std::optional<QString> shownPath;
        double shownOpacity;
        // Stored opaque white is expected to come back as the invalid colour, so white counts as
        // no choice. The value is 64 bits wide because 0xFFFFFFFF does not fit a signed 32-bit
        // int.
        qint64 textColor = 0xFFFFFFFFLL;
        QColor shownTextColor{};  // invalid: the theme's
    };
    // A missing file drops the path but keeps its opacity and text colour, and an opacity of 2.0
    // is cut to 1.0.
    const QList<Case> cases{
        {picture, 0.6, picture, 0.6, 0xFF4CAF50LL, QColor(0xFF4CAF50)},
        {harness.folder.filePath("gone.png"), 0.5, std::nullopt, 0.5, 0xFF000000LL, QColor(0xFF000000)},
        {QString(), 0.35, std::nullopt, 0.35},
        {std::nullopt, 2.0, std::nullopt, 1.0, 0x004CAF50LL},  // a transparent colour would hide the text
    };
    for (const Case &c : cases) {
        store.background = c.path;
        store.backgroundOpacity = c.opacity;
        store.textColor = c.textColor;
        open();
        // The wait watches the opacity alone; path and text colour are read straight after it, so
        // they must be in place by the time the opacity is.
        EXPECT_TRUE(waitUntil([&] { return state->peer().backgroundOpacity() == c.shownOpacity; }))
            << c.path.value_or("none").toStdString();
        EXPECT_EQ(state->peer().backgroundPath(), c.shownPath);
        EXPECT_EQ(state->peer().messageTextColor(), c.shownTextColor);
        state.reset();
    }
}

TEST_F(ChatLifecycleTest, AvatarAndTrustFlagsAreLoadedWhenOpening)
{
    ASSERT_TRUE(signIn());
    store.avatars.insert("bob", "QUJD");
    trust->setTrusted("bob", true);
    trust->setBlocked("bob", true);
    clearSent();
    open();
    // Avatar and flags are read without waiting: they come from the local stores during opening,
    // even though the trust state is also asked of the server.
    EXPECT_EQ(state->peer().contactAvatar(), std::optional<QString>("QUJD"));
    EXPECT_TRUE(state->security().contactTrusted());
    EXPECT_TRUE(state->security().contactBlocked());
    EXPECT_FALSE(state->security().contactReported());
    EXPECT_EQ(lastSent("get_trust_state").value("contact").toString(), "bob");
}

TEST_F(ChatLifecycleTest, PendingAssistantAndChatGptRequestsFailWhenTheChatCloses)
{
    ASSERT_TRUE(signIn());
    open();
    // The callbacks below write to these by reference, so they are declared first and outlive the
    // requests.
    std::optional<QString> chatGptError;
    std::optional<QString> assistantError;
    auto chatGpt = state->assistant().requestChatGpt("translate", "hello").then(
        [](QString) {}, [&](const std::exception &error) { chatGptError = QString::fromUtf8(error.what()); });
    const QString requestId = state->assistant().velmoraAiRequestId("ask");
    bool sent = false;
    auto assistant = state->assistant().waitForVelmoraAiRequest(requestId, [&] { sent = true; })
                         .then([](QVariantMap) {},
                               [&](const std::exception &error) { assistantError = QString::fromUtf8(error.what()); });
    // The send callback must have run by now, within the call itself.
    EXPECT_TRUE(sent);
    EXPECT_EQ(state->assistant().pendingChatGptRequestCount(), 1);
    EXPECT_EQ(state->assistant().pendingAssistantRequestCount(), 1);
    EXPECT_EQ(lastSent("chatgpt_request").value("text").toString(), "hello");

    state->dispose();
    // The errors may arrive after dispose() returns, so they are polled for; the assertion also
    // protects the dereferences below.
    ASSERT_TRUE(waitUntil([&] { return chatGptError && assistantError; }));
    EXPECT_EQ(*chatGptError, "Чат закрыт");
    EXPECT_EQ(*assistantError, "Чат закрыт");
    EXPECT_EQ(state->assistant().pendingChatGptRequestCount(), 0);
    EXPECT_EQ(state->assistant().pendingAssistantRequestCount(), 0);
}

}  // namespace
}  // namespace quelto::test

namespace quelto::test {
namespace {

TEST_F(ChatLifecycleTest, EncryptionShowsActiveWhenTheDeviceSwitchIsOnAndThePeerAccepted)
{
    runTask(harness.e2eeSettings->setEnabled(true));
    runTask(harness.e2eeSettings->setPeerActive(kMe, kPeer, true));
    ASSERT_TRUE(signIn());
    // Waits until the service reports encryption with the peer as active, so that the chat opens
    // with that already settled.
    ASSERT_TRUE(waitUntil([&] { return harness.service().isE2eeActiveWith(kPeer); }));
    open();
    EXPECT_TRUE(state->security().chatE2eeActive());

    // The peer's answer must reach a chat that is already open, in both directions: a refusal
    // switches the mark off and a later acceptance switches it on again.
    frame("e2ee_invite_response", {{"from", "bob"}, {"accepted", false}});
    EXPECT_FALSE(state->security().chatE2eeActive());
    frame("e2ee_invite_response", {{"from", "bob"}, {"accepted", true}});
    EXPECT_TRUE(state->security().chatE2eeActive());
}

}  // namespace
}  // namespace quelto::test
