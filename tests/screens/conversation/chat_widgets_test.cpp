// The widgets every conversation shares, offscreen: the composer's keys and buttons, the reply
// preview, the typing line and the scroll-to-latest button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "screens/conversation/chat_composer.h"
#include "screens/conversation/scroll_to_latest_button.h"
#include "screens/conversation/typing_indicator.h"
#include "services/language/app_language.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "widgets/composer_emoji_panel.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// Delivers one key press synchronously, so its effects can be checked on the next line. The event
// lives on the stack, which sendEvent allows because it takes no ownership. No release follows.
void press(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString &text = {}, bool autoRepeat = false)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text, autoRepeat);
    QApplication::sendEvent(target, &event);
}

// Sends one press per UTF-16 unit, with key 0 and only the text set, so the field sees as many
// separate edits as there are characters.
void typeText(QWidget *target, const QString &text)
{
    for (const QChar ch : text)
        press(target, 0, Qt::NoModifier, QString(ch));
}

TEST(ChatComposer, EnterSendsShiftEnterBreaksTheLineAndEscapeDropsTheReply)
{
    ChatComposer composer;
    composer.resize(700, 160);
    // The spies must exist before the first key, as they record only what is emitted after they
    // connect.
    QSignalSpy sends(&composer, &ChatComposer::sendRequested);
    QSignalSpy cancels(&composer, &ChatComposer::cancelReplyRequested);
    ComposerTextEdit *field = composer.field();
    EXPECT_EQ(field->objectName(), "private-composer");

    typeText(field, "Привет");
    press(field, Qt::Key_Return, Qt::ShiftModifier);
    typeText(field, "мир");
    EXPECT_EQ(field->toPlainText(), "Привет\nмир");
    EXPECT_EQ(sends.size(), 0);
    // Return, the keypad's Enter and an auto-repeated Return each ask to send, which makes three
    // requests. The composer only asks: nothing here answers the signal, so the text stays in the
    // field.
    press(field, Qt::Key_Return);
    press(field, Qt::Key_Enter, Qt::KeypadModifier);
    press(field, Qt::Key_Return, Qt::NoModifier, {}, true);
    EXPECT_EQ(sends.size(), 3);
    // Enter never reaches the field as a line break.
    EXPECT_EQ(field->toPlainText(), "Привет\nмир");
    // With Control held, Return asks for nothing, so the count stays at three.
    press(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sends.size(), 3);
    // Escape asks to cancel even though no reply target was set; the composer leaves it to the
    // receiver to decide what that means.
    press(field, Qt::Key_Escape);
    EXPECT_EQ(cancels.size(), 1);
}

TEST(ChatComposer, TheTrailingButtonIsSendOnlyForNonBlankText)
{
    ChatComposer composer;
    // Children report themselves visible only once their window is shown, so the visibility checks
    // below need this.
    composer.show();
    EXPECT_FALSE(composer.showsSendButton());
    EXPECT_TRUE(composer.recordButton()->isVisible());
    EXPECT_FALSE(composer.sendButton()->isVisible());
    // Three spaces count as blank, so the record button stays. The "a" typed next makes the text "
    // a" and swaps the buttons.
    typeText(composer.field(), "   ");
    EXPECT_FALSE(composer.showsSendButton());
    typeText(composer.field(), "a");
    EXPECT_TRUE(composer.sendButton()->isVisible());
    EXPECT_FALSE(composer.recordButton()->isVisible());
    EXPECT_EQ(composer.sendButton()->toolTip(), AppLanguageService::instance().text("sendEnter"));
    // Removing the "a" leaves the three spaces, which shows that the choice follows the text both
    // ways and not just its being empty.
    press(composer.field(), Qt::Key_Backspace);
    EXPECT_FALSE(composer.sendButton()->isVisible());
    EXPECT_TRUE(composer.recordButton()->isVisible());
}

TEST(ChatComposer, TextEditsAreReportedAndTheFieldGrowsToSixLines)
{
    ChatComposer composer;
    composer.resize(600, 300);
    composer.show();
    QSignalSpy edits(&composer, &ChatComposer::textEdited);
    const int oneLine = composer.field()->height();
    typeText(composer.field(), "ab");
    // One report per typed character, each carrying the whole text so far. The count is asserted
    // because last() needs a non-empty list.
    ASSERT_EQ(edits.size(), 2);
    EXPECT_EQ(edits.last().first().toString(), "ab");
    // Nine breaks after "ab" make ten lines, well past the limit.
    for (int i = 0; i < 9; ++i)
        press(composer.field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(composer.field()->visibleLines(), ComposerTextEdit::kMaxVisibleLines);
    // By the height rule checked in the next test, six lines measure one line plus five line
    // spacings.
    EXPECT_GT(composer.field()->height(), oneLine * 3);
}

TEST(ChatComposer, APasteGrowsTheFieldAtOnceAndASendBringsBackTheFirstLook)
{
    ChatComposer composer;
    composer.resize(600, 300);
    composer.show();
    ComposerTextEdit *field = composer.field();
    // Taken while the field is empty, as the base for every expected height below: a field of n
    // lines is this height plus n - 1 line spacings.
    const int oneLine = field->height();
    const int step = field->fontMetrics().lineSpacing();

    // Lines are counted as laid out, not by their breaks: 400 letters without a space wrap past
    // the limit at this width. The long paste has 120,000 characters, so the height must be right
    // without waiting for a later layout pass.
    struct Case {
        const char *name;
        QString text;
        int lines;
    } cases[] = {
        {"three short lines", QStringLiteral("one\ntwo\nthree"), 3},
        {"one paragraph that wraps", QString(400, QLatin1Char('w')), ComposerTextEdit::kMaxVisibleLines},
        {"a long paste", QStringLiteral("слово ").repeated(20000), ComposerTextEdit::kMaxVisibleLines},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Pasted: the height is right before any further key or paint.
        field->insertPlainText(c.text);
        EXPECT_EQ(field->visibleLines(), c.lines);
        // Three lines give the one-line height plus two spacings; the two longer texts stop at the
        // limit.
        EXPECT_EQ(field->height(), oneLine + (c.lines - 1) * step);

        // Sent: the field is empty, one line high, scrolled to its start, without a scroll bar.
        field->clear();
        EXPECT_EQ(field->height(), oneLine);
        EXPECT_EQ(field->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(field->verticalScrollBar()->value(), 0);
    }
}

TEST(ComposerTextEdit, TheLineLimitAndTheEnterRuleAreParameters)
{
    // A note's field: five lines, Enter breaks the line and nothing asks to send; the chat's field
    // keeps its six lines and its Enter that sends.
    struct Case {
        const char *name;
        int maxLines;
        ComposerTextEdit::EnterKey enter;
        QString afterEnter;
        int sends;
    } cases[] = {
        {"a note", 5, ComposerTextEdit::EnterKey::breaksLine, QStringLiteral("a\n\n\n"), 0},
        {"a chat message", ComposerTextEdit::kMaxVisibleLines, ComposerTextEdit::EnterKey::sends, QStringLiteral("a"), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComposerTextEdit field(c.maxLines, c.enter);
        field.resize(500, 40);
        field.show();
        QSignalSpy sends(&field, &ComposerTextEdit::sendRequested);
        const int oneLine = field.height();
        const int step = field.fontMetrics().lineSpacing();
        typeText(&field, "a");
        press(&field, Qt::Key_Return);
        press(&field, Qt::Key_Enter, Qt::KeypadModifier);
        press(&field, Qt::Key_Return, Qt::NoModifier, {}, true);
        EXPECT_EQ(field.toPlainText(), c.afterEnter);
        EXPECT_EQ(sends.size(), c.sends);

        // Past its limit the field stops growing and scrolls.
        field.setPlainText(QStringLiteral("x\n").repeated(12));
        EXPECT_EQ(field.visibleLines(), c.maxLines);
        EXPECT_EQ(field.height(), oneLine + (c.maxLines - 1) * step);
        EXPECT_EQ(field.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
}

TEST(ChatComposer, ABusyUploadDisablesOnlyTheAttachmentButton)
{
    ChatComposer composer;
    composer.show();
    QSignalSpy sends(&composer, &ChatComposer::sendRequested);
    // Only attaching is held back during an upload. Text can still be typed and sent, so the state
    // must not disable the whole composer.
    composer.setSendingMedia(true);
    EXPECT_FALSE(composer.attachButton()->isEnabled());
    typeText(composer.field(), "still possible");
    press(composer.field(), Qt::Key_Return);
    EXPECT_EQ(sends.size(), 1);
    composer.setSendingMedia(false);
    EXPECT_TRUE(composer.attachButton()->isEnabled());
}

TEST(ChatComposer, ReplyPreviewNamesTheAuthorAndClosesOnItsButton)
{
    struct Case {
        QVariantMap message;
        QString label;
        QString text;
    };
    // The second argument of setReplyTarget is the user's own name: a message from "boris" is
    // labelled as one's own, an empty author gets a general label, and any other author is shown
    // by name. The text is trimmed, and a missing one gives an empty string.
    const QList<Case> cases = {
        {{{"from", "boris"}, {"text", " мой текст "}}, "Вы", "мой текст"},
        {{{"from", ""}, {"text", "без автора"}}, "Ответ", "без автора"},
        {{{"from", "anna"}}, "anna", ""},
    };
    ChatComposer composer;
    composer.show();
    QSignalSpy cancels(&composer, &ChatComposer::cancelReplyRequested);
    for (const Case &c : cases) {
        // Each call replaces the target before it, so the preview needs no reset between cases.
        composer.setReplyTarget(c.message, "boris");
        EXPECT_TRUE(composer.replyPreview()->isVisible());
        EXPECT_EQ(composer.replyPreview()->label(), c.label);
        EXPECT_EQ(composer.replyPreview()->text(), c.text);
    }
    composer.replyPreview()->closeButton()->click();
    EXPECT_EQ(cancels.size(), 1);
    // The button only asks to cancel. Setting no target is what must leave the preview hidden.
    composer.setReplyTarget(std::nullopt, "boris");
    EXPECT_FALSE(composer.replyPreview()->isVisible());
}

TEST(ChatComposer, TypingLineShowsThePeerAndCyclesItsDots)
{
    // The phase from 0 to 1 is split into thirds: 0.34 × 3 is 1.02, hence dot 1, and 0.67 × 3 is
    // 2.01, hence dot 2. Just below 1 it must still give 2, the last dot.
    EXPECT_EQ(activeTypingDot(0.0), 0);
    EXPECT_EQ(activeTypingDot(0.34), 1);
    EXPECT_EQ(activeTypingDot(0.67), 2);
    EXPECT_EQ(activeTypingDot(0.999), 2);
    ChatComposer composer;
    composer.show();
    EXPECT_FALSE(composer.typingIndicator()->isVisible());
    composer.setContactTyping(true, "anna");
    EXPECT_TRUE(composer.typingIndicator()->isVisible());
    EXPECT_EQ(composer.typingIndicator()->objectName(), "typing_indicator");
    EXPECT_EQ(composer.typingIndicator()->text(), "anna печатает");
    // The phase moves with time, so the test waits for any change from this value rather than for
    // a particular dot.
    const double first = composer.typingIndicator()->phase();
    EXPECT_TRUE(waitUntil([&] { return composer.typingIndicator()->phase() != first; }));
    composer.setContactTyping(false, "anna");
    EXPECT_FALSE(composer.typingIndicator()->isVisible());
}

TEST(ScrollToLatestButton, TooltipBadgeAndVisibility)
{
    EXPECT_EQ(scrollToLatestToolTip(0), "К последним сообщениям");
    EXPECT_EQ(scrollToLatestToolTip(2), "Новых сообщений: 2");
    // No unseen messages means no badge text at all. Counts are shown exactly up to 99, and 100 is
    // the first to be shortened.
    EXPECT_EQ(unseenBadgeText(0), "");
    EXPECT_EQ(unseenBadgeText(99), "99");
    EXPECT_EQ(unseenBadgeText(100), "99+");
    // Declared before the button so that it is destroyed after it. Otherwise the holder would try
    // to delete a child that lives on the stack.
    QWidget holder;
    holder.resize(300, 300);
    ScrollToLatestButton button(&holder);
    button.placeAt({200, 200});
    holder.show();
    // Showing the parent doesn't reveal the button: it stays hidden and lets the mouse through
    // until setShown(true).
    EXPECT_FALSE(button.isVisible());
    EXPECT_TRUE(button.testAttribute(Qt::WA_TransparentForMouseEvents));
    button.setShown(true);
    // The button appears gradually, so the end of the reveal is awaited before its state is
    // checked.
    EXPECT_TRUE(waitUntil([&] { return button.reveal() == 1.0; }));
    EXPECT_TRUE(button.isVisible());
    EXPECT_FALSE(button.testAttribute(Qt::WA_TransparentForMouseEvents));
    button.setUnseenCount(2);
    EXPECT_EQ(button.toolTip(), "Новых сообщений: 2");
    QSignalSpy clicks(&button, &ScrollToLatestButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.size(), 1);
    button.setShown(false);
    // Hiding takes time as well; the button may stay visible for a while after setShown(false).
    EXPECT_TRUE(waitUntil([&] { return !button.isVisible(); }));
}

}  // namespace
