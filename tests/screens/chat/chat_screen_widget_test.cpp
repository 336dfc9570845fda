// The conversation screen's widgets bound to its state: what shows for the state's fields and
// which state operation each input reaches.
#include "screens/chat/chat_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "screens/conversation/chat_composer.h"
#include "screens/chat/chat_header.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/conversation/scroll_to_latest_button.h"
#include "screens/conversation/typing_indicator.h"
#include "screens/conversation/conversation_samples.h"
#include "widgets/composer_emoji_panel.h"

namespace quelto::test {
namespace {

// Runs a real ChatScreen on the fixture's state and checks both directions of the binding. Key,
// mouse and scroll input goes into the widgets and comes out as state changes or sent frames,
// while frames fed in through the fixture come out as rows, labels and visibility. A test signs in
// first, then calls show(), which fills the store, opens the conversation and builds the screen;
// field() and the key helpers need that screen to exist. Where the screen changes over time, as in
// paging, scrolling back or moving focus, the tests wait on a condition instead of checking at
// once.
class ChatScreenWidgetTest : public ChatFixture {
protected:
    // Opens the conversation of `count` stored messages (the incoming ones marked read when
    // `read`) and shows it in a screen.
    ChatScreen &show(int count = 3, bool asPage = true, bool read = false)
    {
        // Ids count up from 1000 and times advance by one minute, so id order and time order
        // agree. With a count of 3 the rows are 1000 from the peer at 9:00, 1001 from the user at
        // 9:01 and 1002 from the peer at 9:02.
        QList<QVariantMap> stored;
        const QDateTime start(QDate(2026, 12, 1), QTime(9, 0));
        for (int i = 0; i < count; ++i) {
            // Odd indexes are the user's own messages, so tests can pick a side by id: 1000 is the
            // peer's and 1001 is the user's.
            const bool mine = i % 2 == 1;
            QVariantMap record = message(QString::number(1000 + i), mine ? kMe : kPeer, mine ? kPeer : kMe,
                                         QString("сообщение %1").arg(i), start.addSecs(i * 60).toString(Qt::ISODateWithMs));
            record.insert("isMe", mine);
            record.insert("status", "delivered");
            if (read && !mine)
                record.insert("readByMe", true);
            stored.append(record);
        }
        // The store is filled before open(), so the conversation starts with these messages
        // already stored instead of receiving them as frames.
        store.saveMessages(kMe, kPeer, stored);
        open();
        screen = std::make_unique<ChatScreen>(*state, environment(), host, asPage);
        screen->resize(640, 720);
        screen->show();
        screen->view()->list()->ensureLayout();
        return *screen;
    }
    ComposerTextEdit *field() const { return screen->view()->composer()->field(); }
    // Delivers one key press synchronously and straight to the target, whichever widget has focus,
    // so its effects can be checked on return. No key release follows.
    void press(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {})
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &event);
    }
    // Sends one press per UTF-16 unit with key code 0, so only the event's text carries the
    // character. A character outside the basic plane, such as most emoji, would arrive as two
    // halves.
    void typeText(QWidget *target, const QString &text)
    {
        for (const QChar ch : text)
            press(target, 0, Qt::NoModifier, QString(ch));
    }
    void TearDown() override
    {
        // The screen was built on a reference to the fixture's state, so it must go before the
        // base class tears down. Left to the member's destructor, it would outlive that teardown.
        screen.reset();
        ChatFixture::TearDown();
    }

    std::unique_ptr<ChatScreen> screen;
};

TEST_F(ChatScreenWidgetTest, ShowsTheStoredConversationAndThePeer)
{
    ASSERT_TRUE(signIn());
    ChatScreen &s = show(5);
    EXPECT_EQ(s.view()->model()->rowCount(), state->messages().size());
    EXPECT_EQ(s.view()->model()->rowCount(), 5);
    EXPECT_EQ(s.view()->header()->nameLabel()->text(), "bob");
    EXPECT_TRUE(s.view()->header()->backButton()->isVisible());
    // 1004 is the newest of the five messages, and the list opens at its newest end, so its row
    // must be built without any scrolling.
    EXPECT_TRUE(s.view()->list()->isRowBuilt("1004"));
    // The frame's time, 9:30, is later than the last stored message at 9:04, so the new row
    // belongs at the end, index 5.
    frame("message", {{"id", "2000"}, {"from", "bob"}, {"to", "alice"}, {"text", "новое"}, {"time", "2026-12-01T09:30:00.000"}});
    EXPECT_EQ(s.view()->model()->rowCount(), 6);
    EXPECT_EQ(s.view()->model()->rowOfId("2000"), 5);
}

TEST_F(ChatScreenWidgetTest, ScrollingUpALongConversationReadsItsOlderMessagesAPageAtATime)
{
    ASSERT_TRUE(signIn());
    // Two full pages and 50 more make the history load in three steps: one page on opening, a
    // second page on the first scroll, and the remaining 50 on the second.
    const int stored = 2 * int(PrivateHistory::kPageSize) + 50;
    ChatScreen &s = show(stored, true, true);
    EXPECT_EQ(s.view()->model()->rowCount(), PrivateHistory::kPageSize);
    MessageListView *list = s.view()->list();
    // Each scroll to the oldest row shown brings the next page in above it, the view staying put.
    for (int expected : {2 * int(PrivateHistory::kPageSize), stored}) {
        // Offset 0 is the newest end of the list, so the largest offset is the oldest loaded row,
        // where reaching it asks for the next page.
        list->setOffset(list->maxOffset());
        const QString oldest = s.view()->model()->idAt(0);
        ASSERT_TRUE(waitUntil([&] { return s.view()->model()->rowCount() == expected; }));
        // The row that was at index 0 must have moved down, which shows that the older page was
        // inserted above it and not appended.
        EXPECT_GT(s.view()->model()->rowOfId(oldest), 0);
    }
    EXPECT_EQ(state->history().olderStoredCount(), 0);
    EXPECT_EQ(s.view()->model()->idAt(0), "1000");
}

TEST_F(ChatScreenWidgetTest, EnterSendsTheTextWithTheReplyAndClearsTheComposer)
{
    ASSERT_TRUE(signIn());
    ChatScreen &s = show(3);
    state->startReply(state->messages().at(0));
    EXPECT_TRUE(s.view()->composer()->replyPreview()->isVisible());
    EXPECT_EQ(s.view()->composer()->replyPreview()->label(), "bob");
    // Drops the frames sent while signing in and opening, so the counts below cover only what the
    // typing and Enter cause.
    clearSent();
    field()->setFocus();
    typeText(field(), "Привет");
    EXPECT_EQ(state->composerController().text(), "Привет");
    EXPECT_TRUE(state->typing().isTyping());
    // Six characters were typed but one typing frame went out: further keys during the same spell
    // of typing don't repeat it.
    EXPECT_EQ(sentCount("typing"), 1);
    // Shift+Enter puts a line break into the text, which is why the message sent later reads as
    // two lines and nothing has been sent yet.
    press(field(), Qt::Key_Return, Qt::ShiftModifier);
    typeText(field(), "мир");
    EXPECT_EQ(sentCount("message"), 0);
    press(field(), Qt::Key_Return);
    ASSERT_EQ(sentCount("message"), 1);
    const QJsonObject sent = lastSent("message");
    EXPECT_EQ(sent.value("text").toString(), "Привет\nмир");
    EXPECT_EQ(sent.value("replyTo").toObject().value("id").toString(), "1000");
    EXPECT_TRUE(field()->toPlainText().isEmpty());
    EXPECT_FALSE(s.view()->composer()->replyPreview()->isVisible());
    // Enter in a blank field sends nothing and keeps the blanks.
    typeText(field(), "  ");
    press(field(), Qt::Key_Return);
    EXPECT_EQ(sentCount("message"), 1);
    EXPECT_EQ(field()->toPlainText(), "  ");
}

TEST_F(ChatScreenWidgetTest, EscapeInTheFieldCancelsTheReply)
{
    ASSERT_TRUE(signIn());
    ChatScreen &s = show(2);
    state->startReply(state->messages().at(1));
    // Index 1 is the user's own message, so the preview shows the word for "you" where the peer's
    // message would show a name.
    EXPECT_EQ(s.view()->composer()->replyPreview()->label(), "Вы");
    press(field(), Qt::Key_Escape);
    EXPECT_FALSE(state->replyingTo().has_value());
    EXPECT_FALSE(s.view()->composer()->replyPreview()->isVisible());
}

TEST_F(ChatScreenWidgetTest, ScrollToLatestAppearsPastTheAwayThresholdAndBringsTheListBack)
{
    ASSERT_TRUE(signIn());
    ChatScreen &s = show(200);
    MessageListView *list = s.view()->list();
    ScrollToLatestButton *button = s.view()->scrollToLatest();
    // Offsets 170 and 200 lie on either side of the threshold: the first still counts as being at
    // the latest messages, the second as being away from them.
    list->setOffset(170);
    EXPECT_FALSE(state->indicators().showScrollToLatest());
    EXPECT_FALSE(button->isShown());
    list->setOffset(200);
    EXPECT_TRUE(state->indicators().showScrollToLatest());
    EXPECT_TRUE(button->isShown());
    frame("message", {{"id", "3000"}, {"from", "bob"}, {"to", "alice"}, {"text", "a"}, {"time", "2026-12-02T09:00:00.000"}});
    frame("message", {{"id", "3001"}, {"from", "bob"}, {"to", "alice"}, {"text", "b"}, {"time", "2026-12-02T09:01:00.000"}});
    EXPECT_EQ(button->unseenCount(), 2);
    EXPECT_EQ(button->toolTip(), "Новых сообщений: 2");
    // New rows join at the offset 0 end, so the offset has to grow past 200 for the messages being
    // read to stay in place.
    EXPECT_GT(list->offset(), 200);
    // The button counts as shown as soon as the state says so, but its reveal is animated; the
    // click waits until it has fully appeared.
    ASSERT_TRUE(waitUntil([&] { return button->reveal() == 1.0; }));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return list->offset() == 0 && !state->indicators().showScrollToLatest(); }));
    EXPECT_EQ(button->unseenCount(), 0);
    // Hiding takes time as well, so visibility is awaited although the state's flag is already
    // cleared.
    EXPECT_TRUE(waitUntil([&] { return !button->isVisible(); }));
}

TEST_F(ChatScreenWidgetTest, TheEmojiPanelOpensClosesOnBackAndInsertsIntoTheComposer)
{
    ASSERT_TRUE(signIn());
    ChatScreen &s = show(2);
    s.view()->composer()->emojiButton()->click();
    EXPECT_TRUE(state->showComposerEmoji());
    ASSERT_TRUE(s.view()->isEmojiPanelShown());
    s.view()->emojiPanel()->cells().first()->click();
    EXPECT_EQ(state->composerController().text(), "😀");
    EXPECT_TRUE(s.view()->composer()->showsSendButton());
    // The first back action closes the panel and keeps the screen.
    EXPECT_TRUE(s.handleBack());
    EXPECT_FALSE(state->showComposerEmoji());
    EXPECT_FALSE(s.view()->isEmojiPanelShown());
    EXPECT_TRUE(host.closedWith.isEmpty());
    // With the panel closed, the second back action isn't consumed: handleBack returns false and
    // the host receives exactly one close request.
    EXPECT_FALSE(s.handleBack());
    EXPECT_EQ(host.closedWith.size(), 1);
}

TEST_F(ChatScreenWidgetTest, TypingAnywhereGoesToTheComposerButNotIntoAnotherField)
{
    ASSERT_TRUE(signIn());
    ChatScreen &s = show(2);
    // Focus is only given within the active window, so the focus checks below depend on this.
    QApplication::setActiveWindow(&s);
    MessageListView *list = s.view()->list();
    list->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == list; }));
    press(list, Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(state->composerController().text(), "a");
    EXPECT_EQ(field()->toPlainText(), "a");
    EXPECT_TRUE(waitUntil([&] { return field()->hasFocus(); }));
    list->setFocus();
    // Neither a shortcut nor Enter counts as typing, even though both events carry text, so the
    // composer must still hold just the first "a".
    press(list, Qt::Key_C, Qt::ControlModifier, "c");
    press(list, Qt::Key_Return, Qt::NoModifier, "\r");
    EXPECT_EQ(state->composerController().text(), "a");

    // The extra field is a child of the screen, so its keys pass through the same window; having
    // focus, it must keep its own input. The screen owns it and deletes it.
    auto *other = new QLineEdit(&s);
    other->show();
    other->setFocus();
    ASSERT_TRUE(waitUntil([&] { return other->hasFocus(); }));
    press(other, Qt::Key_B, Qt::NoModifier, "b");
    EXPECT_EQ(state->composerController().text(), "a");
    EXPECT_EQ(other->text(), "b");
}

TEST_F(ChatScreenWidgetTest, PointerAndClicksReachTheStateThroughTheList)
{
    ASSERT_TRUE(signIn());
    ChatScreen &s = show(2);
    MessageListView *list = s.view()->list();
    ASSERT_NE(list->layoutOf("1001"), nullptr);
    // The layout is copied, so its rectangles stay usable for the clicks below even if the list
    // lays the row out again after the hover or the reaction.
    const BubbleLayout layout = *list->layoutOf("1001");
    // Layout rectangles are measured from the top of their row; adding the row's top turns them
    // into viewport positions for the mouse events.
    const QPoint bubble = layout.bubble.center() + QPoint(0, list->rowRect("1001")->top());
    QTest::mouseMove(list->viewport(), bubble);
    EXPECT_EQ(state->indicators().hoveredMessageId(), std::optional<QString>("1001"));
    clearSent();
    const QRect heart = std::find_if(layout.actions.cbegin(), layout.actions.cend(), [](const auto &a) {
                            return a.first == BubbleAction::heart;
                        })->second;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, heart.center() + QPoint(0, list->rowRect("1001")->top()));
    ASSERT_EQ(sentCount("message_reaction"), 1);
    EXPECT_EQ(lastSent("message_reaction").value("reaction").toString(), "❤️");
    // The record now carries the reaction: its row shows the chip.
    list->ensureLayout();
    // The chip changes the row's layout, so it is looked up afresh here, and the body's position
    // for the double click comes from the new one.
    ASSERT_NE(list->layoutOf("1001"), nullptr);
    EXPECT_EQ(list->layoutOf("1001")->reactions.chips.size(), 1);
    const QPoint body = list->layoutOf("1001")->bodyRect.center() + QPoint(0, list->rowRect("1001")->top());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, body);
    EXPECT_EQ(state->replyingTo().value_or(QVariantMap()).value("id"), "1001");
}

TEST_F(ChatScreenWidgetTest, HeaderFollowsTypingAndTheRightPaneHasNoBackArrow)
{
    ASSERT_TRUE(signIn());
    ChatScreen &s = show(2, false);
    EXPECT_FALSE(s.view()->header()->backButton()->isVisible());
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", true}});
    EXPECT_TRUE(s.view()->header()->isTypingShown());
    EXPECT_TRUE(s.view()->composer()->typingIndicator()->isVisible());
    EXPECT_EQ(s.view()->composer()->typingIndicator()->text(), "bob печатает");
    const QImage picture = savedScreenshot(&s, "private_chat_bound_typing");
    // The typing line is drawn above the field: its row differs from the composer's empty right end.
    TypingIndicator *typing = s.view()->composer()->typingIndicator();
    const QPoint line = typing->mapTo(&s, QPoint(0, typing->height() / 2));
    bool inked = false;
    // The reference pixel is taken 4 pixels from the right edge at the same height, so a
    // difference found along the indicator comes from what it draws and not from a change of
    // background between rows.
    const QColor plain = pixelAt(picture, &s, QPoint(s.width() - 4, line.y()));
    for (int x = line.x(); x < line.x() + typing->width() && !inked; ++x)
        inked = clearlyDiffers(pixelAt(picture, &s, QPoint(x, line.y())), plain);
    EXPECT_TRUE(inked);
    frame("typing", {{"from", "bob"}, {"to", "alice"}, {"isTyping", false}});
    EXPECT_FALSE(s.view()->header()->isTypingShown());
    EXPECT_FALSE(s.view()->composer()->typingIndicator()->isVisible());
}

}  // namespace
}  // namespace quelto::test
