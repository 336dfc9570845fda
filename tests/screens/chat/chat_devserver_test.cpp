// Two users with the conversation open on both sides, through the stand-in server over real
// WebSockets: messages, receipts, typing, reactions, edits and deletions flow both ways.
#include "core/server.h"
#include "features/accounts.h"
#include "screens/chat/chat_fixture.h"
#include "support/devserver_fixture.h"
#include "support/live_client.h"

#include <QSignalSpy>

namespace quelto::test {
namespace {

// One signed-in application with its private chat open with `peer`.
struct ChatClient {
    explicit ChatClient(QString peer) : peer(std::move(peer)) {}

    void openChat()
    {
        trust = std::make_unique<VelmoraTrustService>(live.preferences, *live.service);
        language = std::make_unique<AppLanguageService>(live.preferences, TextTable::fromFile(TextTable::kResourcePath),
                                                        [] { return QStringLiteral("ru"); });
        ChatEnvironment environment{.socket = *live.service,
                                    .store = store,
                                    .trust = *trust,
                                    .language = *language,
                                    .callLog = callLog,
                                    .clock = SystemClock::instance()};
        chat = std::make_unique<ChatScreenState>(peer, environment, host, shortChatTimings());
        chat->open();
    }
    ~ChatClient() { chat.reset(); }

    QVariantMap shown(const QString &id) const
    {
        const int index = chat->indexOfMessage(id);
        return index < 0 ? QVariantMap() : chat->messages().at(index);
    }
    QString send(const QString &text)
    {
        chat->composerController().setText(text);
        chat->_handleTextChanged(text);
        chat->_sendMessage();
        return chat->messages().isEmpty() ? QString() : chat->messages().last().value("id").toString();
    }

    QString peer;
    LiveClient live;
    InMemoryChatStore store;
    FakeChatCallLog callLog;
    FakeScreenHost host;
    std::unique_ptr<VelmoraTrustService> trust;
    std::unique_ptr<AppLanguageService> language;
    std::unique_ptr<ChatScreenState> chat;
};

class LiveChat : public testing::Test {
protected:
    void SetUp() override
    {
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(anna.live.signUpAndIn(dev.url(), "anna"));
        ASSERT_TRUE(bob.live.signUpAndIn(dev.url(), "bob"));
        anna.openChat();
        bob.openChat();
    }

    InProcessDevServer dev;
    ChatClient anna{"bob"};
    ChatClient bob{"anna"};
};

TEST_F(LiveChat, MessagesAndReceiptsFlowBothWays)
{
    bob.live.setForeground(true);
    const QString first = anna.send("Привет, Боб!");
    ASSERT_FALSE(first.isEmpty());
    EXPECT_EQ(anna.shown(first).value("status").toString(), "sending");

    // Bob's open chat shows it and reports it read, so Anna's copy ends "read".
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(first).isEmpty(); }, 20000));
    EXPECT_EQ(bob.shown(first).value("text").toString(), "Привет, Боб!");
    EXPECT_FALSE(bob.shown(first).value("isMe").toBool());
    ASSERT_TRUE(waitUntil([&] { return anna.shown(first).value("status").toString() == "read"; }, 20000));
    EXPECT_EQ(anna.store.stored("anna", "bob").size(), 1);
    EXPECT_EQ(bob.store.stored("bob", "anna").size(), 1);
    // The chat is open: no desktop notification for Bob.
    EXPECT_TRUE(bob.live.toasts.shown.isEmpty());

    const QString reply = bob.send("Привет, Анна!");
    ASSERT_TRUE(waitUntil([&] { return !anna.shown(reply).isEmpty(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return bob.shown(reply).value("status").toString() == "read"; }, 20000));
    EXPECT_EQ(anna.chat->messages().size(), 2);
    EXPECT_EQ(anna.chat->messages().last().value("id").toString(), reply);
}

TEST_F(LiveChat, TypingReachesThePeer)
{
    anna.chat->composerController().setText("П");
    anna.chat->_handleTextChanged("П");
    ASSERT_TRUE(waitUntil([&] { return bob.chat->contactTyping(); }, 20000));
    anna.chat->_handleTextChanged("");
    ASSERT_TRUE(waitUntil([&] { return !bob.chat->contactTyping(); }, 20000));
}

TEST_F(LiveChat, ReactionsFlowBothWays)
{
    const QString id = anna.send("Как дела?");
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(id).isEmpty(); }, 20000));

    QSignalSpy annaBursts(anna.chat.get(), &ChatScreenState::reactionBurstRequested);
    bob.chat->_sendReaction(bob.shown(id), "👍");
    ASSERT_TRUE(waitUntil([&] { return anna.shown(id).value("reactions").toMap() == QVariantMap{{"bob", "👍"}}; }, 20000));
    EXPECT_EQ(annaBursts.count(), 1);
    // The peer reacted: Anna's list jumps to the message and highlights it.
    EXPECT_EQ(anna.chat->highlightedMessageId(), std::optional<QString>(id));

    anna.chat->_sendReaction(anna.shown(id), "🔥");
    const QVariantMap both{{"bob", "👍"}, {"anna", "🔥"}};
    ASSERT_TRUE(waitUntil([&] { return bob.shown(id).value("reactions").toMap() == both; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return anna.shown(id).value("reactions").toMap() == both; }, 20000));

    // The same emoji again takes Bob's reaction away on both sides.
    bob.chat->_sendReaction(bob.shown(id), "👍");
    const QVariantMap annaOnly{{"anna", "🔥"}};
    ASSERT_TRUE(waitUntil([&] { return anna.shown(id).value("reactions").toMap() == annaOnly; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return bob.shown(id).value("reactions").toMap() == annaOnly; }, 20000));
    EXPECT_EQ(bob.store.stored("bob", "anna").first().value("reactions").toMap(), annaOnly);
}

TEST_F(LiveChat, EditsAndDeletionsForEveryoneReachBothSides)
{
    const QString id = anna.send("Встреча в 10");
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(id).isEmpty(); }, 20000));
    bob.chat->_startReply(bob.shown(id));

    anna.live.service->editMessage(id, "Встреча в 11", "bob");
    ASSERT_TRUE(waitUntil([&] { return bob.shown(id).value("text").toString() == "Встреча в 11"; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return anna.shown(id).value("isEdited").toBool(); }, 20000));

    anna.live.service->deleteMessageForEveryone(id, "bob");
    ASSERT_TRUE(waitUntil([&] { return bob.chat->indexOfMessage(id) < 0; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return anna.chat->indexOfMessage(id) < 0; }, 20000));
    EXPECT_FALSE(bob.chat->replyingTo());
    EXPECT_EQ(anna.host.lastSnackBarText(), "Сообщение удалено без следов");
    EXPECT_TRUE(bob.store.stored("bob", "anna").isEmpty());
}

TEST_F(LiveChat, ClosingTheChatLetsNotificationsResume)
{
    bob.live.setForeground(true);
    bob.chat.reset();
    EXPECT_EQ(bob.live.service->activeChatUser(), std::nullopt);
    anna.send("Ты здесь?");
    ASSERT_TRUE(waitUntil([&] { return !bob.live.toasts.shown.isEmpty(); }, 20000));
}

}  // namespace
}  // namespace quelto::test

namespace quelto::test {
namespace {

TEST_F(LiveChat, PinsDeletionsAndEditsFromTheMenusReachBothSides)
{
    const QString theirs = bob.send("Закрепи меня");
    ASSERT_TRUE(waitUntil([&] { return !anna.shown(theirs).isEmpty(); }, 20000));
    anna.chat->_togglePinnedMessage(anna.shown(theirs));
    ASSERT_TRUE(waitUntil([&] { return ChatScreenState::_isMessagePinned(bob.shown(theirs)); }, 20000));
    EXPECT_EQ(bob.chat->_getPinnedMessages().size(), 1);

    const QString mine = anna.send("Удалю для всех");
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(mine).isEmpty(); }, 20000));
    // Only the author is offered the deletion.
    (void)bob.chat->_deleteMessageForEveryone(bob.shown(mine));
    spinFor(100);
    EXPECT_TRUE(bob.host.sheets.isEmpty());
    anna.host.sheetAnswers.script(true);
    (void)anna.chat->_deleteMessageForEveryone(anna.shown(mine));
    ASSERT_TRUE(waitUntil([&] { return bob.shown(mine).isEmpty() && anna.shown(mine).isEmpty(); }, 20000));

    const QString edited = anna.send("Было");
    ASSERT_TRUE(waitUntil([&] { return !bob.shown(edited).isEmpty(); }, 20000));
    anna.host.textAnswers.script(QStringLiteral("Стало"));
    (void)anna.chat->_editMessage(anna.shown(edited));
    ASSERT_TRUE(waitUntil([&] { return bob.shown(edited).value("isEdited").toBool() && anna.shown(edited).value("isEdited").toBool(); },
                          20000));
    EXPECT_EQ(bob.shown(edited).value("text").toString(), "Стало");
}

}  // namespace
}  // namespace quelto::test
