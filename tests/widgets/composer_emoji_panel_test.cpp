// The emoji keyboard of the composers: what it offers and how an emoji lands in the text field.
#include "widgets/composer_emoji_panel.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "support/screenshot.h"

using namespace quelto;

namespace {

TEST(ComposerEmojiPanel, OffersFourFixedCategoriesWithTheExactCodePoints)
{
    const auto &categories = composerEmojiCategories();
    ASSERT_EQ(categories.size(), 4);
    // The order matters as well as the names: the panel picks a category by index, so 2 means the
    // hearts in a later test.
    const QStringList names = {"Смайлики", "Жесты", "Сердца", "Разное"};
    const QList<int> counts = {32, 24, 24, 24};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(categories[i].name, names[i]);
        EXPECT_EQ(categories[i].emojis.size(), counts[i]) << categories[i].name.toStdString();
    }
    // The variation selector travels with these, and the burning heart is one sequence.
    const QStringList selected = {QString::fromUtf16(u"\u270C\uFE0F"), QString::fromUtf16(u"\u261D\uFE0F")};
    // The comparison is by code units, so the same sign without U+FE0F would be a different string
    // and not be found.
    for (const QString &emoji : selected)
        EXPECT_TRUE(categories[1].emojis.contains(emoji));
    EXPECT_TRUE(categories[2].emojis.contains(QString::fromUtf16(u"\u2764\uFE0F")));
    EXPECT_TRUE(categories[2].emojis.contains(QString::fromUtf16(u"\u2764\uFE0F\u200D\U0001F525")));
    EXPECT_TRUE(categories[2].emojis.contains(QString::fromUtf16(u"\u2763\uFE0F")));
    EXPECT_TRUE(categories[3].emojis.contains(QString::fromUtf16(u"\u2600\uFE0F")));
    EXPECT_TRUE(categories[3].emojis.contains(QString::fromUtf16(u"\u2708\uFE0F")));
}

TEST(ComposerEmojiPanel, InsertionReplacesTheSelectionInCodeUnits)
{
    // start, end and caret count UTF-16 code units, the unit of QString and of QTextCursor
    // positions, and not visible characters.
    struct Case {
        const char *name;
        QString text;
        int start, end;
        QString emoji;
        QString expected;
        int caret;
    };
    const QString grin = QStringLiteral("😀");
    // Five units: the heart, the variation selector, the joiner and a surrogate pair for the fire.
    const QString fire = QString::fromUtf16(u"\u2764\uFE0F\u200D\U0001F525");
    // The caret ends at the start of the range plus the length of the emoji: 1 + 2 = 3 for the
    // first case. With -1 the text end serves, 3 + 2 = 5. The range 5 to 9 in "ab" shrinks to 2,
    // giving 4. For 3 to 1 the start stays at 3 and nothing is removed, giving 5.
    const QList<Case> cases = {
        {"caret between two letters", "ab", 1, 1, grin, "a" + grin + "b", 3},
        {"whole text selected", "hello", 0, 5, QStringLiteral("👍"), QStringLiteral("👍"), 2},
        {"no selection goes to the end", "abc", -1, -1, grin, "abc" + grin, 5},
        {"burning heart is five units", "", 0, 0, fire, fire, 5},
        {"range past the end is clamped", "ab", 5, 9, grin, "ab" + grin, 4},
        {"reversed range collapses to its start", "abcd", 3, 1, grin, "abc" + grin + "d", 5},
    };
    for (const Case &c : cases) {
        const TextInsertion result = insertAtSelection(c.text, c.start, c.end, c.emoji);
        EXPECT_EQ(result.text, c.expected) << c.name;
        EXPECT_EQ(result.caret, c.caret) << c.name;
    }
}

TEST(ComposerEmojiPanel, TappingACellInsertsAtTheCaretOnceAndKeepsThePanelOpen)
{
    QPlainTextEdit field;
    field.setPlainText("ab");
    // Marks the caret as placed by the user. Without the mark the emoji would go to the end of the
    // text, as the next test shows.
    setComposerCaretPlaced(&field);
    QTextCursor cursor = field.textCursor();
    cursor.setPosition(1);
    field.setTextCursor(cursor);
    ComposerEmojiPanel panel(&field, composerEmojiPanelHeight(800));
    panel.resize(420, panel.height());
    QSignalSpy inserted(&panel, &ComposerEmojiPanel::inserted);
    // Created after the text was set, so only the insertion is counted. One change means a single
    // edit, not a removal followed by an insertion.
    QSignalSpy changes(&field, &QPlainTextEdit::textChanged);
    ASSERT_EQ(panel.cells().size(), 32);
    EXPECT_EQ(panel.cells().first()->accessibleName(), QStringLiteral("Вставить 😀"));
    panel.cells().first()->click();
    EXPECT_EQ(field.toPlainText(), QStringLiteral("a😀b"));
    EXPECT_EQ(field.textCursor().position(), 3);
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_FALSE(panel.isHidden() && panel.isVisible());
    EXPECT_EQ(panel.objectName(), QStringLiteral("composer-emoji-panel"));
    // 30 percent of the 800 passed above, which lies within the limits.
    EXPECT_EQ(panel.height(), 240);
}

TEST(ComposerEmojiPanel, AFieldThatNeverHadACaretTakesTheEmojiAtItsEnd)
{
    QPlainTextEdit field;
    field.setPlainText("hi");
    ComposerEmojiPanel panel(&field, 200);
    // setPlainText leaves the cursor at 0, but this field has no caret mark, so the emoji goes
    // after "hi" and the caret ends at 2 + 2 = 4.
    panel.cells().at(1)->click();
    EXPECT_EQ(field.toPlainText(), QStringLiteral("hi😃"));
    EXPECT_EQ(field.textCursor().position(), 4);
}

TEST(ComposerEmojiPanel, SwitchingCategoriesShowsEachFullGridAndANewPanelStartsAtTheFirst)
{
    QPlainTextEdit field;
    // Held by pointer so that the panel can be replaced by a new one over the same field further
    // down.
    auto panel = std::make_unique<ComposerEmojiPanel>(&field, 260);
    QSignalSpy closed(panel.get(), &ComposerEmojiPanel::closeRequested);
    panel->categoryChips().at(2)->click();
    EXPECT_EQ(panel->category(), 2);
    EXPECT_EQ(panel->cells().size(), 24);
    EXPECT_EQ(panel->cells().first()->text(), QString::fromUtf16(u"\u2764\uFE0F"));
    panel->resize(480, 260);
    test::saveScreenshot(panel.get(), "composer_emoji_panel_hearts");
    panel->categoryChips().at(0)->click();
    EXPECT_EQ(panel->cells().size(), 32);
    panel->categoryChips().at(3)->click();
    EXPECT_EQ(panel->closeButton()->toolTip(), QStringLiteral("Закрыть смайлики"));
    panel->closeButton()->click();
    // The button only sends a request; closing the panel is left to whoever listens.
    EXPECT_EQ(closed.size(), 1);
    // The old panel was left on category 3. The new one must start at 0, so the choice is not
    // remembered in the field or globally.
    panel = std::make_unique<ComposerEmojiPanel>(&field, 260);
    EXPECT_EQ(panel->category(), 0);
    EXPECT_TRUE(panel->categoryChips().at(0)->isChecked());
}

TEST(ComposerEmojiPanel, HeightIsThirtyPercentOfTheWindowWithinLimits)
{
    // 30 percent of 300 is 90, which is raised to 120; 700 gives 210 unchanged; 2000 would give
    // 600 and is cut to 280.
    EXPECT_EQ(composerEmojiPanelHeight(300), 120);
    EXPECT_EQ(composerEmojiPanelHeight(700), 210);
    EXPECT_EQ(composerEmojiPanelHeight(2000), 280);
}

}  // namespace
