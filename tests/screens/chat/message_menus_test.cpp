/*
 * Checks which entries a chat message's two menus offer, what choosing one does to the screen, and
 * how the menus and the reaction picker are drawn. Each test opens the chat with openWith before
 * it touches state, then reads the results from host: clipboard, snack bars, and the dialog, sheet
 * and popup requests. Showing a menu is asynchronous, so a test either scripts an answer before
 * the call or leaves the request pending and answers it later, and waits with waitUntil for the
 * effect. The drawing tests build real widgets from a request and find them by object name.
 */
#include "screens/chat/chat_fixture.h"
#include "theme/kit_style.h"
#include "screens/chat/chat_screen_panels.h"

#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include "support/screenshot.h"
#include "ui/popup_menu.h"

namespace quelto::test {
namespace {

using namespace std::chrono_literals;

// The menu as one line: values in order, "|" for a separator, "!" for the red one.
QString menuLine(const QList<ChatMessageMenuEntry> &entries)
{
    QStringList parts;
    // redSeparator is read only for separators; an ordinary entry contributes its value. So save,
    // reply, red separator, delete_me becomes "save reply ! delete_me", and one string comparison
    // covers values, order and grouping at once.
    for (const ChatMessageMenuEntry &entry : entries)
        parts.append(entry.isSeparator() ? (entry.redSeparator ? QStringLiteral("!") : QStringLiteral("|")) : entry.value);
    return parts.join(QLatin1Char(' '));
}

class ChatMessageMenusTest : public SignedInChatFixture {
protected:
    // Other tests rely on the fixed parts: they look the message up by the id "m1" and expect
    // "hello" on the clipboard. isMe is always set, while the other three keys are left out
    // entirely when their flag is false, so the menus also meet messages without them.
    static QVariantMap record(bool own, bool encrypted, bool forwarded, bool pinned)
    {
        QVariantMap m = message("m1", own ? "alice" : "bob", own ? "bob" : "alice", "hello");
        m.insert("isMe", own);
        if (encrypted)
            m.insert("e2ee", true);
        if (forwarded)
            m.insert("forwardedFrom", "carol");
        if (pinned)
            m.insert("isPinned", true);
        return m;
    }
};

TEST_F(ChatMessageMenusTest, BothMenusOfferTheEntriesTheMessageAllows)
{
    struct Case {
        const char *name;
        bool own, encrypted, forwarded, pinned;
        const char *context;
        const char *action;
    };
    // The rows vary the flags to show each rule. Encryption removes edit, translate and chatgpt;
    // forwarding removes only edit; delete_everyone needs an own message. The heart appears only
    // in the context menu. The action menu puts a separator after every entry except save, which
    // shares a group with reply, and the one before delete_me is the red one.
    const Case cases[] = {
        {"peer's plain message", false, false, false, false,
         "save reply copy forward | heart translate chatgpt pin | delete_me",
         "save reply | copy | forward | translate | chatgpt | pin ! delete_me"},
        {"own plain message", true, false, false, false,
         "save reply copy forward edit | heart translate chatgpt pin | delete_everyone delete_me",
         "save reply | copy | forward | edit | translate | chatgpt | pin | delete_everyone ! delete_me"},
        {"own encrypted message", true, true, false, false,
         "save reply copy forward | heart pin | delete_everyone delete_me",
         "save reply | copy | forward | pin | delete_everyone ! delete_me"},
        {"own forwarded message", true, false, true, false,
         "save reply copy forward | heart translate chatgpt pin | delete_everyone delete_me",
         "save reply | copy | forward | translate | chatgpt | pin | delete_everyone ! delete_me"},
        {"peer's encrypted pinned message", false, true, false, true,
         "save reply copy forward | heart pin | delete_me",
         "save reply | copy | forward | pin ! delete_me"},
    };
    // The chat can stay empty because messageMenu takes the message map itself, not an id to look
    // up.
    openWith({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap m = record(c.own, c.encrypted, c.forwarded, c.pinned);
        const auto context = state->menus().messageMenu(m, ChatMessageMenu::context);
        const auto action = state->menus().messageMenu(m, ChatMessageMenu::action);
        EXPECT_EQ(menuLine(context), c.context);
        EXPECT_EQ(menuLine(action), c.action);
        // The pin entry follows the flag: the unpin text and the outlined pin once pinned.
        for (const auto *entries : {&context, &action}) {
            const auto pin = std::find_if(entries->cbegin(), entries->cend(), [](const auto &e) { return e.value == "pin"; });
            // This must be an ASSERT, since pin is dereferenced just below and would be the end
            // iterator if the entry were gone.
            ASSERT_NE(pin, entries->cend());
            EXPECT_EQ(pin->title, c.pinned ? "Открепить" : "Закрепить");
            EXPECT_EQ(pin->icon, c.pinned ? "push_pin_outlined" : "push_pin");
        }
        // delete_me closes both lists in every case, so last() is that entry. Only the action menu
        // gives it a subtitle.
        EXPECT_EQ(action.last().subtitle, "Удалить сообщение");
        EXPECT_TRUE(action.last().danger);
        EXPECT_TRUE(context.last().subtitle.isEmpty());
    }
    // Index 5 counts the separator: save 0, reply 1, copy 2, forward 3, separator 4, heart 5. A
    // new entry ahead of the heart shifts it.
    const auto heart = state->menus().messageMenu(record(false, false, false, false), ChatMessageMenu::context).at(5);
    EXPECT_EQ(heart.title, "Реакция ❤️");
}

TEST_F(ChatMessageMenusTest, ChoicesRunAfterTheirDelaysAndOnlyWhileShownWhereAsked)
{
    QVariantMap own = record(true, false, false, false);
    openWith({own});
    // The spy has to exist before any tool entry is chosen, because it records only signals
    // emitted after its creation.
    QSignalSpy tools(state.get(), &ChatScreenState::messageToolRequested);
    // Copy runs at once after the menu closes.
    host.dialogAnswers.script(QStringLiteral("copy"));
    (void)state->menus().showMessageActionMenu(own);
    ASSERT_TRUE(waitUntil([&] { return host.clipboard == "hello"; }));
    EXPECT_EQ(host.lastSnackBarText(), "Сообщение скопировано");
    EXPECT_EQ(host.snackBars.last().durationMs, 1000);

    // A quick reaction waits 40 ms here (80 ms in the application).
    host.dialogAnswers.script(QStringLiteral("react:😮"));
    (void)state->menus().showMessageActionMenu(shown("m1"));
    // Two dialogs now exist, copy's and this one, and the scripted answer has been consumed. From
    // here only the delay holds the reaction back, so the zero count checked below tests the delay
    // and not a menu that has yet to open.
    ASSERT_TRUE(waitUntil([&] { return host.dialogAnswers.pendingCount() == 0 && host.dialogs.size() == 2; }));
    // 5 ms is well inside the 40 ms delay. Raising it towards 40 would make the zero check depend
    // on timing.
    spinFor(5);
    EXPECT_EQ(sentCount("message_reaction"), 0);
    ASSERT_TRUE(waitUntil([&] { return sentCount("message_reaction") == 1; }));
    EXPECT_EQ(lastSent("message_reaction").value("reaction").toString(), "😮");

    // Translation runs only when the screen is still shown after its longer delay.
    host.dialogAnswers.script(QStringLiteral("translate"));
    (void)state->menus().showMessageActionMenu(shown("m1"));
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 3; }));
    spinFor(20);
    // The screen is hidden after the choice but before the delay ends, and the 200 ms that follow
    // give the delay time to run out. Hiding it before the menu opened would test something else.
    host.shown = false;
    spinFor(200);
    EXPECT_EQ(tools.count(), 0);
    host.shown = true;
    host.dialogAnswers.script(QStringLiteral("chatgpt"));
    (void)state->menus().showMessageActionMenu(shown("m1"));
    ASSERT_TRUE(waitUntil([&] { return tools.count() == 1; }));
    // The first recorded signal being chatgpt also shows that the earlier translate was dropped
    // and not merely postponed until the screen came back.
    EXPECT_EQ(tools.first().at(0).toString(), "chatgpt");

    // Pin from the context menu at once; dismissing does nothing.
    host.popupAnswers.script(QStringLiteral("pin"));
    (void)state->menus().showDesktopMessageContextMenu(shown("m1"), QPoint(30, 40));
    ASSERT_TRUE(waitUntil([&] { return state->pins().pinnedMessages().size() == 1; }));
    EXPECT_EQ(host.popupMenus.last().globalPosition, QPoint(30, 40));
    host.popupAnswers.script(std::nullopt);
    (void)state->menus().showDesktopMessageContextMenu(shown("m1"), QPoint(1, 1));
    // Nothing observable marks a dismissed menu, so the test waits a fixed time and then checks
    // that the one pin is still there.
    spinFor(60);
    EXPECT_EQ(state->pins().pinnedMessages().size(), 1);
}

TEST_F(ChatMessageMenusTest, TheActionMenuIsNarrowerOnNarrowScreens)
{
    // 440 is the last width treated as narrow. There the menu is the screen less 46: 440 - 46 =
    // 394 and 320 - 46 = 274. Above it the width is a fixed 360, so going from 440 to 441 makes
    // the menu smaller.
    const std::pair<int, int> cases[] = {{441, 360}, {440, 394}, {1200, 360}, {320, 274}};
    for (const auto &[screen, menu] : cases)
        EXPECT_EQ(PrivateMessageMenus::actionMenuWidth(screen), menu) << screen;
    openWith({record(false, false, false, false)});
    state->setLayoutWidth(440);
    // An invalid QVariant names no entry, so the dialog finishes without running anything.
    host.dialogAnswers.script(QVariant());
    (void)state->menus().showMessageActionMenu(state->messages().first());
    ASSERT_TRUE(waitUntil([&] { return host.dialogs.size() == 1; }));
    // The menu is that wide inside the dialog's own margins.
    EXPECT_EQ(host.dialogs.first().maxWidth, 394 + 2 * KitStyle::kDialogSideMargin);
    QWidget holder;
    QWidget *menu = host.dialogs.first().build(&holder, [](const QVariant &) {});
    menu->adjustSize();
    EXPECT_EQ(menu->width(), 394);
    EXPECT_DOUBLE_EQ(host.dialogs.first().scrimOpacity, 0.7);
}

TEST_F(ChatMessageMenusTest, ThePickerHighlightsTheCurrentReactionAndChoosingItTakesItBack)
{
    QVariantMap peer = record(false, false, false, false);
    // Reactions are keyed by user name. alice is the signed-in user, so this is her own current
    // reaction on bob's message.
    peer.insert("reactions", QVariantMap{{"alice", "😂"}});
    openWith({peer});
    (void)state->actions().showReactionPicker(state->messages().first());
    // No sheet answer was scripted, so the picker's task stays suspended while the test builds and
    // clicks the sheet by hand. It resumes at the answer call near the end.
    ASSERT_TRUE(waitUntil([&] { return host.sheets.size() == 1; }));
    // The picker sheet as built: 24 cells in list order, the current one highlighted.
    QWidget holder;
    holder.resize(420, 420);
    QVariant closedWith;
    QWidget *content = host.sheets.first().build(&holder, [&](const QVariant &v) { closedWith = v; });
    const auto cells = content->findChildren<QPushButton *>(QRegularExpression("^reactionCell:"));
    ASSERT_EQ(cells.size(), 24);
    QStringList highlighted;
    for (QPushButton *cell : cells) {
        if (cell->property("current").toBool())
            highlighted.append(cell->text());
    }
    EXPECT_EQ(highlighted, QStringList{"😂"});
    content->findChild<QPushButton *>("reactionCell:1")->click();
    EXPECT_EQ(closedWith.toString(), "😂");
    content->resize(400, 300);
    const QImage shot(saveScreenshot(content, "reaction_picker"));
    EXPECT_EQ(shot.size(), content->size());

    // Passing on the reaction that is already set is what takes it back: one message_reaction is
    // sent and the message's reactions map ends up empty.
    host.sheetAnswers.answer(closedWith);
    ASSERT_TRUE(waitUntil([&] { return sentCount("message_reaction") == 1; }));
    EXPECT_TRUE(shown("m1").value("reactions").toMap().isEmpty());
}

TEST_F(ChatMessageMenusTest, CopyingAnEmptyTextDoesNothing)
{
    openWith({});
    // The first map has no text key at all and the second an empty one. Both must leave the
    // clipboard and the snack bars untouched.
    for (const QVariantMap &m : {QVariantMap{{"id", "x"}}, QVariantMap{{"id", "y"}, {"text", ""}}}) {
        state->actions().copyMessageText(m);
        EXPECT_TRUE(host.clipboard.isEmpty());
        EXPECT_TRUE(host.snackBars.isEmpty());
    }
    state->actions().copyMessageText(QVariantMap{{"text", "  spaced  "}});
    // The text is copied as it stands; surrounding spaces are neither trimmed nor counted as
    // empty.
    EXPECT_EQ(host.clipboard, "  spaced  ");
}

TEST_F(ChatMessageMenusTest, SavingStoresOneCopyAndReportsFailures)
{
    openWith({record(false, false, false, false)});
    (void)state->actions().saveToSaved(state->messages().first());
    ASSERT_TRUE(waitUntil([&] { return host.snackBars.size() == 1; }));
    EXPECT_EQ(host.lastSnackBarText(), "Добавлено в «Сохранённое»");
    (void)state->actions().saveToSaved(state->messages().first());
    // Both saves show the same text, so only the growing snack bar count tells that the second one
    // has finished.
    ASSERT_TRUE(waitUntil([&] { return host.snackBars.size() == 2; }));
    EXPECT_EQ(host.lastSnackBarText(), "Добавлено в «Сохранённое»");
    // A repeated save reports success again but must not add a second item.
    EXPECT_EQ(saved->items("alice").size(), 1);

    // An image whose media cannot be fetched.
    QVariantMap image = message("i1", "bob", "alice", "");
    image.insert("messageType", "image");
    image.insert("mediaId", "missing");
    (void)state->actions().saveToSaved(image);
    ASSERT_TRUE(waitUntil([&] { return host.snackBars.size() == 3; }));
    EXPECT_EQ(host.lastSnackBarText(), "Не удалось сохранить. Проверьте, что вложение загружено.");
}

// The action menu as drawn, for a look and for its parts.
TEST_F(ChatMessageMenusTest, TheActionMenuShowsTheStripAndTheRows)
{
    openWith({record(true, false, false, true)});
    // The request is built directly, without showMessageActionMenu, so no task waits for an answer
    // and the width is simply the 360 passed in.
    DialogRequest request = chat_panels::messageActionMenu(state->menus().messageMenu(state->messages().first(), ChatMessageMenu::action), 360);
    QWidget holder;
    holder.resize(480, 900);
    QVariant closedWith;
    QWidget *menu = request.build(&holder, [&](const QVariant &v) { closedWith = v; });
    menu->adjustSize();
    EXPECT_EQ(menu->width(), 360);
    // The pattern also matches quickReactionPicker, so the seven buttons are six reactions and the
    // one that opens the picker.
    EXPECT_EQ(menu->findChildren<QToolButton *>(QRegularExpression("^quickReaction")).size(), 7);
    menu->findChild<QToolButton *>("quickReactionPicker")->click();
    EXPECT_EQ(closedWith.toString(), "picker");
    // The close callback only records the value and leaves the menu alive, which is why a second
    // button can be clicked on the same widget.
    menu->findChild<QPushButton *>("menuRow:pin")->click();
    EXPECT_EQ(closedWith.toString(), "pin");
    const QImage shot(saveScreenshot(menu, "message_action_menu"));
    // The red row at the bottom: some pixel of the last row is red-dominant.
    QPushButton *last = menu->findChild<QPushButton *>("menuRow:delete_me");
    const QImage row = last->grab().toImage();
    bool red = false;
    for (int x = 0; x < row.width() && !red; ++x) {
        for (int y = 0; y < row.height() && !red; ++y) {
            const QColor c = row.pixelColor(x, y);
            // All three limits matter: white has a high red value too, but fails on green and
            // blue. One matching pixel ends both loops.
            red = c.red() > 150 && c.green() < 110 && c.blue() < 110;
        }
    }
    EXPECT_TRUE(red);
    EXPECT_EQ(shot.width(), 360);
}

// The desktop context menu as drawn: the request the screen hands to its host becomes real rows
// whose choice is the menu's answer, and the answer runs the entry at once.
TEST_F(ChatMessageMenusTest, TheContextMenuDrawsItsEntriesAndAnswersWithTheChoice)
{
    openWith({record(true, false, false, false)});
    (void)state->menus().showDesktopMessageContextMenu(state->messages().first(), QPoint(30, 40));
    // The popup is left unanswered on purpose. Its task stays pending through all the drawing
    // below and gets its answer in the last step.
    ASSERT_TRUE(waitUntil([&] { return host.popupMenus.size() == 1; }));
    const PopupMenuRequest request = host.popupMenus.first();
    EXPECT_EQ(request.globalPosition, QPoint(30, 40));

    QWidget holder;
    holder.resize(480, 900);
    QMenu *menu = nullptr;
    // This local variable hides the fixture's shown(id) for the rest of the test. The menu pointer
    // is already filled in when the call returns, as the next check requires.
    auto shown = showPopupMenu(&holder, request, &menu);
    ASSERT_NE(menu, nullptr);
    QStringList rows;
    for (QAction *action : menu->actions())
        rows.append(action->isSeparator() ? QStringLiteral("|") : action->data().toString());
    EXPECT_EQ(rows.join(' '), "save reply copy forward edit | heart translate chatgpt pin | delete_everyone delete_me");
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    const QImage shot(saveScreenshot(menu, "message_context_menu"));
    // The two deletions are drawn in red, the others not.
    auto hasRed = [](QWidget *w) {
        const QImage image = w->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 110 && c.blue() < 110)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(hasRed(menu->findChild<QPushButton *>("delete_me")));
    EXPECT_FALSE(hasRed(menu->findChild<QPushButton *>("copy")));
    // There are eleven choices and two separators, so 400 pixels is a lower bound and not the
    // exact height.
    EXPECT_GE(shot.height(), 10 * 40);
    menu->findChild<QPushButton *>("copy")->click();
    // The click comes first, so the task already has its choice when runTask drives it to the end.
    EXPECT_EQ(runTask(std::move(shown)), std::optional<QString>("copy"));

    // A menu closed without a choice answers nothing.
    menu = nullptr;
    auto dismissed = showPopupMenu(&holder, request, &menu);
    ASSERT_TRUE(waitUntil([&] { return menu && menu->isVisible(); }));
    menu->close();
    EXPECT_EQ(runTask(std::move(dismissed)), std::nullopt);

    // The screen's own answer: copying happens without the menus' delay.
    ASSERT_TRUE(host.popupAnswers.answer(QString("copy")));
    ASSERT_TRUE(waitUntil([&] { return host.clipboard == "hello"; }));
}

}  // namespace
}  // namespace quelto::test
