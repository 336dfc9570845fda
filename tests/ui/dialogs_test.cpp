/*
 * Opens the modal dialogs and sheets over a real window and works them with mouse and key events.
 * A test starts a show function as a coroutine through run(), gets the opened layer back through a
 * pointer, acts on its named parts, and waits until the shared result is filled. An empty result
 * means that the dialog is still open, so closing and answering can be checked separately. The
 * layers share one window and one keyboard focus, so a test waits for one to end before it opens
 * the next. Some tests also read pixels from saved pictures, which relies on the palette being
 * applied first.
 */
#include "base/detach.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "support/screenshot.h"
#include "support/wait_until.h"
#include "theme/velmora_palette.h"
#include "ui/modal_layer.h"

using namespace quelto;
using quelto::test::waitUntil;

namespace {

// A window with a root that hosts layers, and a field on the page underneath.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(900, 700);
        root = new QWidget(&window);
        // Marks the root as the place for layers. The tests pass the field inside it and expect
        // the layer to cover the whole root.
        root->setProperty("queltoOverlayHost", true);
        auto *layout = new QVBoxLayout(&window);
        // Without margins the root fills the window, so sizes of the root and positions in the
        // window can be used for one another.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
        auto *rootLayout = new QVBoxLayout(root);
        pageField = new QLineEdit(root);
        rootLayout->addWidget(pageField);
        window.show();
        // A widget has the keyboard focus only in the active window, so the focus checks depend on
        // this.
        QApplication::setActiveWindow(&window);
        // A failure here ends the set-up and keeps the test body from running on a window that
        // never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Starts a dialog's task and returns a place for its result without waiting. The outer
    // optional fills when the dialog ends. For tasks that themselves give an optional there are
    // two levels: a cancelled input has a value outside and none inside.
    template<typename T>
    std::shared_ptr<std::optional<T>> run(QCoro::Task<T> task)
    {
        auto out = std::make_shared<std::optional<T>>();
        // The task and the pointer are parameters, not captures: parameters live in the
        // coroutine's frame, while the captures would be gone with the lambda once run() returns.
        auto waiter = [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<void> {
            *into = co_await std::move(t);
        };
        // QCoro tasks run at once up to their first suspension, so the dialog is already open and
        // the layer pointer set when run() returns.
        detach(waiter(std::move(task), out));
        return out;
    }

    // Null when the layer has no part of that name or it isn't a W.
    template<typename W>
    W *part(ModalLayer *layer, const char *name)
    {
        return layer->findChild<W *>(QLatin1String(name));
    }

    QWidget window;
    QWidget *root = nullptr;
    QLineEdit *pageField = nullptr;
};

TEST_F(DialogsTest, ConfirmAnswersTrueOnlyForTheConfirmButton)
{
    struct Case {
        const char *name;
        std::function<void(ModalLayer *)> act;
        bool expected;
    };
    // Escape goes to whatever has the focus, as from a real keyboard, or to the layer if nothing
    // has it. The scrim is clicked at (5, 5), in the corner of the layer and well away from the
    // panel in the middle.
    const std::vector<Case> cases = {
        {"confirm", [this](ModalLayer *l) { QTest::mouseClick(part<QPushButton>(l, dialog_parts::kConfirm), Qt::LeftButton); }, true},
        {"cancel", [this](ModalLayer *l) { QTest::mouseClick(part<QPushButton>(l, dialog_parts::kCancel), Qt::LeftButton); }, false},
        {"escape", [](ModalLayer *l) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : l, Qt::Key_Escape); }, false},
        {"scrim", [](ModalLayer *l) { QTest::mouseClick(l, Qt::LeftButton, {}, QPoint(5, 5)); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModalLayer *layer = nullptr;
        ConfirmRequest request{"Delete chat with bob?", "History will be deleted only on this device.", "Cancel", "Delete", true};
        auto answer = run(showConfirmDialog(pageField, request, &layer));
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->parentWidget(), root) << "covers the root, not just the widget it came from";
        EXPECT_EQ(part<QLabel>(layer, dialog_parts::kTitle)->text(), request.title);
        EXPECT_EQ(part<QLabel>(layer, dialog_parts::kText)->text(), request.text);
        c.act(layer);
        // The wait runs the event loop; the answer need not be there when the click returns.
        ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
        EXPECT_EQ(**answer, c.expected);
        // A layer left in the list would lie under the next case's dialog.
        EXPECT_TRUE(ModalLayer::openLayers().isEmpty());
    }
}

TEST_F(DialogsTest, InputDialogGivesTheTextAndRefusesABlankOne)
{
    ModalLayer *layer = nullptr;
    InputRequest request;
    request.title = "Изменить сообщение";
    request.hint = "Текст сообщения";
    // Blanks rather than nothing, so the button's state shows that the text is trimmed before it
    // is judged.
    request.initialText = "  ";
    request.confirmLabel = "Сохранить";
    request.cancelLabel = "Отмена";
    request.maxLength = 5;
    auto answer = run(showInputDialog(pageField, request, &layer));
    auto *field = part<QLineEdit>(layer, dialog_parts::kField);
    auto *confirm = part<QPushButton>(layer, dialog_parts::kConfirm);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), request.hint);
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); })) << "the field takes the focus";
    field->setText(QStringLiteral("привет, мир"));
    EXPECT_EQ(field->text(), QStringLiteral("приве")) << "stops at the limit";
    EXPECT_EQ(part<QLabel>(layer, dialog_parts::kCounter)->text(), "5/5");
    EXPECT_TRUE(confirm->isEnabled());
    // In a one-line field Enter confirms like the button.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::optional<QString>(QStringLiteral("приве")));

    // The same request again, with layer now pointing to the new dialog. Its parts have to be
    // looked up afresh.
    auto cancelled = run(showInputDialog(pageField, request, &layer));
    QTest::mouseClick(part<QPushButton>(layer, dialog_parts::kCancel), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return cancelled->has_value(); }));
    // The dialog has ended, but there is no text: cancelling isn't the same as giving an empty
    // string.
    EXPECT_FALSE(cancelled->value().has_value());
}

TEST_F(DialogsTest, MultilineInputKeepsLineBreaksAndCutsAtTheLimitWithoutSplittingACharacter)
{
    ModalLayer *layer = nullptr;
    InputRequest request;
    request.confirmLabel = "OK";
    request.multiline = true;
    request.maxLines = 5;
    request.maxLength = 4;
    request.presentation = InputRequest::Presentation::Sheet;
    auto answer = run(showInputDialog(pageField, request, &layer));
    auto *field = part<QPlainTextEdit>(layer, dialog_parts::kField);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(layer->panel()->objectName(), "sheetPanel");
    // a, the line break and b take three units and the emoji two. A plain cut at 4 would keep the
    // first half of its surrogate pair, so the text goes back to 3 units.
    field->setPlainText(QStringLiteral("a\nb😀"));  // 5 UTF-16 units; the emoji would be cut in half
    EXPECT_EQ(field->toPlainText(), QStringLiteral("a\nb"));
    QTest::mouseClick(part<QPushButton>(layer, dialog_parts::kConfirm), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::optional<QString>(QStringLiteral("a\nb")));
}

TEST_F(DialogsTest, ActionSheetGivesTheChosenRowAndNothingWhenDismissed)
{
    // The three flags that end each row are destructive, checked and enabled, in this order.
    ActionSheetRequest request{"QUELTO COMMAND",
                               {{"pin", "push_pin", "Pin chat", {}, false, false, true},
                                {"delete", "delete", "Delete local history", "Only on this device", true, false, true},
                                {"off", "", "Disabled", {}, false, false, false}}};
    ModalLayer *layer = nullptr;
    auto chosen = run(showActionSheet(pageField, request, &layer));
    EXPECT_EQ(layer->panel()->objectName(), "sheetPanel");
    EXPECT_NE(layer->findChild<QWidget *>("dragHandle"), nullptr);
    EXPECT_EQ(part<QLabel>(layer, dialog_parts::kSheetTitle)->text(), "QUELTO COMMAND");
    EXPECT_FALSE(part<QPushButton>(layer, "sheetAction_off")->isEnabled());
    // The sheet sits at the bottom of the root, centred, at most 640 wide.
    const QRect panel = layer->panel()->geometry();
    // QRect::bottom() is the last row inside the rectangle, so a panel that touches the lower edge
    // of a root 700 high ends at 699.
    EXPECT_EQ(panel.bottom(), root->height() - 1);
    EXPECT_EQ(panel.width(), 640);
    // With a root 900 wide this is (900 - 640) / 2 = 130.
    EXPECT_EQ(panel.left(), (root->width() - 640) / 2);
    QTest::mouseClick(part<QPushButton>(layer, "sheetAction_delete"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return chosen->has_value(); }));
    // The answer is the row's id, not its label.
    EXPECT_EQ(**chosen, std::optional<QString>("delete"));

    auto dismissed = run(showActionSheet(pageField, request, &layer));
    // A point above the sheet, on the scrim.
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return dismissed->has_value(); }));
    EXPECT_FALSE(dismissed->value().has_value());
}

TEST_F(DialogsTest, CustomSheetClosesWithItsOwnResultAndKeepsFocusInside)
{
    SheetRequest request;
    request.name = "qr";
    // The panel may take half of the root, 350 of 700, and the content below asks for more than
    // 2000.
    request.maxHeightFraction = 0.5;
    request.build = [](QWidget *parent, const CloseWith &close) {
        auto *content = new QWidget(parent);
        auto *layout = new QVBoxLayout(content);
        auto *field = new QLineEdit(content);
        field->setObjectName("sheetField");
        layout->addWidget(field);
        auto *tall = new QWidget(content);
        tall->setMinimumHeight(2000);  // more than fits: the sheet stops at its share and scrolls
        layout->addWidget(tall);
        auto *done = new QPushButton("done", content);
        done->setObjectName("done");
        // close is copied into the handler, so that the button can still call it after build has
        // returned.
        QObject::connect(done, &QPushButton::clicked, done, [close] { close(QStringLiteral("copied")); });
        layout->addWidget(done);
        return content;
    };
    ModalLayer *layer = nullptr;
    auto result = run(showSheet(pageField, request, &layer));
    EXPECT_EQ(layer->objectName(), "sheet:qr");
    EXPECT_EQ(layer->panel()->height(), root->height() / 2);
    auto *sheetField = layer->findChild<QLineEdit *>("sheetField");
    ASSERT_TRUE(waitUntil([&] { return sheetField->hasFocus(); }));

    // The page underneath cannot take the keyboard while the sheet is open.
    pageField->setFocus();
    EXPECT_TRUE(waitUntil([&] { return sheetField->hasFocus(); }));
    // These keys are sent to the page's field directly, not through the focus. The field staying
    // empty shows that the open layer stops them on the way.
    QTest::keyClicks(pageField, "typed");
    EXPECT_TRUE(pageField->text().isEmpty());

    QTest::mouseClick(layer->findChild<QPushButton *>("done"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ((*result)->toString(), "copied");
    EXPECT_TRUE(waitUntil([&] { return pageField->hasFocus(); })) << "focus goes back where it was";
}

TEST_F(DialogsTest, ANonDismissibleDialogIgnoresEscapeAndTheScrim)
{
    DialogRequest request;
    request.name = "support";
    request.title = "Support QUELTO";
    request.dismissible = false;
    request.build = [](QWidget *parent, const CloseWith &close) {
        auto *button = new QPushButton("Close", parent);
        button->setObjectName("close");
        QObject::connect(button, &QPushButton::clicked, button, [close] { close(true); });
        return button;
    };
    ModalLayer *layer = nullptr;
    auto result = run(showDialog(pageField, request, &layer));
    EXPECT_EQ(layer->panel()->objectName(), "dialogPanel");
    QTest::keyClick(layer, Qt::Key_Escape);
    QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(3, 3));
    // Lets a wrongly accepted Escape or click finish its closing before the result is checked.
    quelto::test::spinFor(30);
    EXPECT_FALSE(result->has_value());
    // The dialog's own button still works: dismissible false blocks the ways around it, not close.
    QTest::mouseClick(layer->findChild<QPushButton *>("close"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_TRUE((*result)->toBool());
}

TEST_F(DialogsTest, ALayerWhoseHostGoesAwayEndsWithoutAResult)
{
    auto *host = new QWidget(root);
    // The inner widget is marked as well, so the layer goes to this nearer host and not to the
    // root, and dies with it.
    host->setProperty("queltoOverlayHost", true);
    host->resize(300, 300);
    host->show();
    auto answer = run(showConfirmDialog(host, ConfirmRequest{"t", "x", "no", "yes"}));
    delete host;
    // The waiting coroutine must be resumed even though its layer was deleted and not dismissed,
    // or a caller would hang for good.
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    // No result counts as a refusal, the same as Cancel.
    EXPECT_FALSE(**answer);
}

TEST_F(DialogsTest, Screenshots)
{
    // The colour checks below compare with constants of this theme, so it has to be applied before
    // a picture is taken.
    VelmoraPalette::apply(&window, VelmoraPalette::blueGoldTheme());
    // Saves the window with `layer` open and checks the picture: the window's size, the panel's
    // own colour inside its top edge and the page dimmed by the scrim around it.
    const auto shoot = [&](ModalLayer *layer, const char *name) {
        const QString path = quelto::test::saveScreenshot(&window, name);
        ASSERT_FALSE(path.isEmpty()) << name;
        const QImage shot(path);
        EXPECT_EQ(shot.size(), window.size() * window.devicePixelRatio()) << name;
        QWidget *panel = layer->panel();
        EXPECT_EQ(shot.pixel(panel->mapTo(&window, QPoint(32, 4))), VelmoraPalette::kSurface) << name;
        // The corner (4, 4) lies outside the panels opened here, so a grey value below the plain
        // background's shows the scrim at work.
        EXPECT_LT(qGray(shot.pixel(4, 4)), qGray(VelmoraPalette::kBackground)) << name;
    };

    ModalLayer *layer = nullptr;
    ActionSheetRequest actions{"QUELTO COMMAND",
                               {{"pulse", "bolt", "Запросы QUELTO PULSE", "Созвоны, когда оба готовы", false, false, true},
                                {"group", "groups", "Создать команду", "Новый групповой чат", false, true, true},
                                {"delete", "delete", "Удалить локальную историю", {}, true, false, true}}};
    auto chosen = run(showActionSheet(pageField, actions, &layer));
    auto *scroll = layer->findChild<QScrollArea *>("modalScroll");
    // A sheet that fits shows all of its rows without a scroll bar.
    EXPECT_TRUE(waitUntil([&] { return scroll->verticalScrollBar()->maximum() == 0; }));
    shoot(layer, "kit_action_sheet");
    EXPECT_EQ(part<QLabel>(layer, dialog_parts::kSheetTitle)->text(), "QUELTO COMMAND");
    for (const char *row : {"sheetAction_pulse", "sheetAction_group", "sheetAction_delete"})
        EXPECT_TRUE(part<QPushButton>(layer, row)->isVisible()) << row;
    // Saved once more under the same name, because shoot keeps its picture to itself and the
    // counting below needs one.
    const QString sheetShot = quelto::test::saveScreenshot(&window, "kit_action_sheet");
    ASSERT_FALSE(sheetShot.isEmpty());
    // The rows' icons come from the icon font: gold, red on the destructive row, and the gold tick
    // of the checked row.
    const QImage picture(sheetShot);
    // From here on widget positions are used as pixel positions, which holds only when the picture
    // has exactly the window's size.
    ASSERT_EQ(picture.size(), window.size());
    // Counts the pixels of one exact colour in a widget's box. The blended edges of a glyph don't
    // match, so the limits below stay far under the glyph's real area. The loops include bottom()
    // and right(), which are still inside a QRect.
    const auto inkIn = [&](QWidget *widget, QRgb rgb) {
        int pixels = 0;
        const QRect box(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                pixels += picture.pixelColor(x, y) == QColor::fromRgba(rgb);
        return pixels;
    };
    // Null when either the row or the label in it is missing. The assertion after it makes sure of
    // the parts that inkIn will dereference.
    const auto rowPart = [&](const char *row, const char *name) {
        auto *button = layer->findChild<QPushButton *>(QStringLiteral("sheetAction_") + row);
        return button ? button->findChild<QLabel *>(name) : nullptr;
    };
    ASSERT_TRUE(rowPart("pulse", "sheetActionIcon") && rowPart("delete", "sheetActionIcon") &&
                rowPart("group", "sheetActionCheck"));
    EXPECT_GT(inkIn(rowPart("pulse", "sheetActionIcon"), VelmoraPalette::kAccent), 10) << "the gold bolt";
    EXPECT_GT(inkIn(rowPart("delete", "sheetActionIcon"), VelmoraPalette::kError), 10) << "the red bin";
    EXPECT_GT(inkIn(rowPart("group", "sheetActionCheck"), VelmoraPalette::kAccent), 5) << "the tick";
    // The row itself was found above, so a null here means that it has no tick, not that the row
    // is absent.
    EXPECT_EQ(rowPart("delete", "sheetActionCheck"), nullptr);
    // The sheet has to be gone before the next dialog, both for a clean picture and because layer
    // is about to be overwritten.
    layer->dismiss();
    ASSERT_TRUE(waitUntil([&] { return chosen->has_value(); }));

    ConfirmRequest question{"Удалить чат с bob?", "История удалится только на этом устройстве.", "Отмена", "Удалить", true};
    auto answer = run(showConfirmDialog(pageField, question, &layer));
    shoot(layer, "kit_confirm_dialog");
    EXPECT_EQ(part<QLabel>(layer, dialog_parts::kTitle)->text(), question.title);
    EXPECT_TRUE(part<QPushButton>(layer, dialog_parts::kConfirm)->isVisible());
    layer->dismiss();
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));

    InputRequest edit;
    edit.title = "Изменить сообщение";
    edit.hint = "Текст сообщения";
    edit.initialText = "Привет!";
    edit.confirmLabel = "Сохранить";
    edit.multiline = true;
    edit.maxLines = 5;
    edit.maxLength = 4000;
    edit.presentation = InputRequest::Presentation::Sheet;
    auto text = run(showInputDialog(pageField, edit, &layer));
    shoot(layer, "kit_edit_sheet");
    EXPECT_EQ(part<QLabel>(layer, dialog_parts::kTitle)->text(), edit.title);
    // The old text must fill the field unchanged, although this request doesn't ask for it to be
    // selected.
    EXPECT_EQ(part<QPlainTextEdit>(layer, dialog_parts::kField)->toPlainText(), edit.initialText);
    layer->dismiss();
    ASSERT_TRUE(waitUntil([&] { return text->has_value(); }));
}

}  // namespace

namespace {

// A dialog that asks for its own scrim and pops in: the page shows through black at the asked
// opacity, the panel already answers clicks while it grows, and it ends as a plain panel.
TEST_F(DialogsTest, APoppingDialogUsesItsScrimAndAnswersWhileItGrows)
{
    VelmoraPalette::apply(&window, VelmoraPalette::blueGoldTheme());
    // Taken before a dialog opens, near the lower left corner, where the panel won't cover it. It
    // is the reference for the dimmed colour below.
    const QColor page = window.grab().toImage().pixelColor(4, window.height() - 4);
    DialogRequest request;
    request.name = "menu";
    request.scrimOpacity = 0.7;
    request.popIn = true;
    request.build = [](QWidget *parent, const CloseWith &close) {
        auto *button = new QPushButton("Pin", parent);
        button->setObjectName("pin");
        QObject::connect(button, &QPushButton::clicked, button, [close] { close(QStringLiteral("pin")); });
        return button;
    };
    ModalLayer *layer = nullptr;
    auto first = run(showDialog(pageField, request, &layer));
    // Asserted right after opening and before the click; on a panel that had finished growing, the
    // click would say nothing about the animation.
    ASSERT_TRUE(layer->isPoppingIn());
    QTest::mouseClick(layer->findChild<QPushButton *>("pin"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return first->has_value(); }));
    EXPECT_EQ((*first)->toString(), "pin");

    auto second = run(showDialog(pageField, request, &layer));
    // The layer may be deleted while the wait runs the event loop; the guarded pointer turns null
    // then and the condition tests it first.
    QPointer<ModalLayer> open(layer);
    // Until the growth ends the panel's place and pixels are still moving, so the picture has to
    // wait for it.
    ASSERT_TRUE(waitUntil([&] { return open && !open->isPoppingIn(); }));
    const QImage shot(quelto::test::saveScreenshot(&window, "kit_pop_in_dialog"));
    ASSERT_EQ(shot.size(), window.size());
    // 30 % of the page's colour is left under a 70 % black scrim.
    const QColor corner = shot.pixelColor(4, window.height() - 4);
    // A channel of 30, for example, should come out near 9. The tolerance of 2 takes up the
    // rounding in blending.
    EXPECT_NEAR(corner.red(), page.red() * 0.3, 2);
    EXPECT_NEAR(corner.green(), page.green() * 0.3, 2);
    EXPECT_NEAR(corner.blue(), page.blue() * 0.3, 2);
    // Guards the three checks above: on a nearly black page 30 % of the colour would match
    // whatever the scrim's opacity.
    EXPECT_GT(page.red() + page.green() + page.blue(), 60);
    EXPECT_EQ(shot.pixel(open->panel()->mapTo(&window, QPoint(32, 4))), VelmoraPalette::kSurface);
    open->dismiss();
    ASSERT_TRUE(waitUntil([&] { return second->has_value(); }));
}

}  // namespace

namespace {

// The edit form of the input sheet: its title and button carry icons, the button spans the sheet,
// the old text starts selected and the button waits for a change.
TEST_F(DialogsTest, AnEditSheetStartsSelectedAndWaitsForAChange)
{
    VelmoraPalette::apply(&window, VelmoraPalette::blueGoldTheme());
    InputRequest request{.title = "Изменить сообщение",
                         .hint = "Текст сообщения",
                         .initialText = "Встреча в 10",
                         .confirmLabel = "Сохранить",
                         .maxLength = 4000,
                         .multiline = true,
                         .maxLines = 5,
                         .selectInitialText = true,
                         .requireChange = true,
                         .presentation = InputRequest::Presentation::Sheet,
                         .titleIcon = "edit",
                         .confirmIcon = "check",
                         .wideConfirm = true};
    ModalLayer *layer = nullptr;
    auto answer = run(showInputDialog(pageField, request, &layer));
    auto *field = part<QPlainTextEdit>(layer, dialog_parts::kField);
    auto *confirm = part<QPushButton>(layer, dialog_parts::kConfirm);
    auto *icon = part<QLabel>(layer, dialog_parts::kTitleIcon);
    ASSERT_TRUE(field && confirm && icon);
    // The picture can't be read back as a name, so the label carries the name as a property and
    // the pixmap is only checked for being there.
    EXPECT_EQ(icon->property("iconName").toString(), "edit");
    EXPECT_FALSE(icon->pixmap().isNull());
    EXPECT_FALSE(confirm->icon().isNull());
    EXPECT_EQ(field->textCursor().selectedText(), "Встреча в 10");
    // The unchanged text isn't blank, so it is requireChange that holds the button back here.
    EXPECT_FALSE(confirm->isEnabled());
    // The comparison ignores outer blanks, so adding some doesn't count as an edit.
    field->setPlainText("  Встреча в 10 ");
    EXPECT_FALSE(confirm->isEnabled()) << "only blanks around the old text";
    field->setPlainText("Встреча в 11");
    EXPECT_TRUE(confirm->isEnabled());
    // The width is final only after layout, hence the wait. The 80 leaves room for the margins on
    // both sides of the panel.
    ASSERT_TRUE(waitUntil([&] { return confirm->width() > layer->panel()->width() - 80; }))
        << confirm->width() << " of " << layer->panel()->width();
    const QImage shot(quelto::test::saveScreenshot(&window, "kit_edit_sheet"));
    // The pixel below is found through window coordinates, so the picture must match the window
    // one to one. It is read 90 to the left of the button's middle, to keep off the icon and label
    // there.
    ASSERT_EQ(shot.size(), window.size());
    // The filled gold button at the middle of its row.
    EXPECT_EQ(shot.pixel(confirm->mapTo(&window, QPoint(confirm->width() / 2 - 90, confirm->height() / 2))), VelmoraPalette::kAccent);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::optional<QString>(QStringLiteral("Встреча в 11")));
}

}  // namespace

namespace {

// Keys as the window delivers them: to whatever has the keyboard focus, through the application's
// filters (where the top layer keeps its focus).
void typeInto(const QString &text)
{
    for (const QChar ch : text) {
        // Asked again for each character, since a key may move the focus. A failed assertion here
        // leaves only this helper; the test goes on and fails at its next check of the text.
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // Blanks get their real key code because Space also presses a focused button. If the focus
        // were wrongly on one, the blank would click it and not reach the text. Other characters
        // need just their text to be inserted.
        const int key = ch == u' ' ? int(Qt::Key_Space) : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(ch));
        // sendEvent delivers before it returns, so callers can compare the text straight after
        // typing.
        QApplication::sendEvent(focus, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(focus, &release);
    }
}

// The events carry no text, so they act through the key and its modifiers alone.
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(focus, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(focus, &release);
}

// An edit chosen from a message's action sheet, in both forms the screens use (a dialog with
// "Отмена" and a sheet with one wide button): the keyboard is in the field, blanks and letters
// edit the text, and only Enter, Escape or the buttons end it.
TEST_F(DialogsTest, TypingIntoAnEditChangesItsTextAndOnlyEnterOrEscapeEndIt)
{
    VelmoraPalette::apply(&window, VelmoraPalette::blueGoldTheme());
    struct Case {
        const char *name;
        InputRequest request;
    };
    const QList<Case> cases{
        {"dialog with a cancel button",
         InputRequest{.title = "Редактировать сообщение", .hint = "Сообщение...", .initialText = "Встреча в 10",
                      .confirmLabel = "Сохранить", .cancelLabel = "Отмена", .multiline = true, .maxLines = 6,
                      .selectInitialText = true}},
        {"sheet with a wide button",
         InputRequest{.title = "Изменить сообщение", .hint = "Текст сообщения", .initialText = "Встреча в 10",
                      .confirmLabel = "Сохранить", .maxLength = 4000, .multiline = true, .maxLines = 5,
                      .selectInitialText = true, .requireChange = true,
                      .presentation = InputRequest::Presentation::Sheet, .titleIcon = "edit", .confirmIcon = "check",
                      .wideConfirm = true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both forms are opened twice, as one dialog can be ended in just one of the two ways.
        for (bool escape : {false, true}) {
            SCOPED_TRACE(escape ? "left with Escape" : "saved with Enter");
            // Puts the focus back on the page, so that each round starts from the same state as
            // the first.
            pageField->setFocus();
            // The action sheet's row is clicked (and so focused) and the edit opens as it closes.
            ModalLayer *menu = nullptr;
            auto chosen = run(showActionSheet(pageField, ActionSheetRequest{"", {SheetAction{"edit", "edit", "Изменить"}}}, &menu));
            ASSERT_NE(menu, nullptr);
            auto *row = menu->findChild<QPushButton *>("sheetAction_edit");
            ASSERT_NE(row, nullptr);
            ModalLayer *layer = nullptr;
            std::shared_ptr<std::optional<std::optional<QString>>> answer;
            // The edit opens inside the menu's finished signal, while the menu is still closing.
            // This is the hard case for the focus: the menu gives it back just as the new layer
            // wants it. The captured locals stay alive because the wait below doesn't move on
            // until both are done.
            QObject::connect(menu, &ModalLayer::finished, menu, [&](const QVariant &) {
                answer = run(showInputDialog(pageField, c.request, &layer));
            });
            QTest::mouseClick(row, Qt::LeftButton);
            // answer is set in the same handler as layer, so from here on it isn't null either.
            ASSERT_TRUE(waitUntil([&] { return chosen->has_value() && layer != nullptr; }));
            auto *field = part<QPlainTextEdit>(layer, dialog_parts::kField);
            ASSERT_NE(field, nullptr);
            ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == field; }))
                << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
            EXPECT_EQ(field->textCursor().selectedText(), "Встреча в 10");

            // End drops the selection and goes behind the old text. Without it the first typed
            // character would replace the whole selected text.
            pressKey(Qt::Key_End);
            typeInto(" и в 11");
            EXPECT_EQ(field->toPlainText(), "Встреча в 10 и в 11") << "every letter and blank lands in the field";
            // Shift makes the difference: the plain Return further down saves, even though the
            // field takes several lines.
            pressKey(Qt::Key_Return, Qt::ShiftModifier);
            typeInto("ок");
            EXPECT_EQ(field->toPlainText(), "Встреча в 10 и в 11\nок") << "Shift+Enter breaks the line";
            EXPECT_FALSE(answer->has_value()) << "still open";
            pressKey(escape ? Qt::Key_Escape : Qt::Key_Return);
            // Escape gives an empty inner optional although the text was changed, so the edits are
            // dropped.
            ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
            if (escape)
                EXPECT_EQ(**answer, std::nullopt);
            else
                EXPECT_EQ(**answer, std::optional<QString>(QStringLiteral("Встреча в 10 и в 11\nок")));
            // Both the menu and the edit must be off the list before the next round opens its own.
            ASSERT_TRUE(waitUntil([&] { return ModalLayer::openLayers().isEmpty(); }));
        }
    }
}

}  // namespace

namespace {

// A short question (leaving a group call, as a member or as its host) shows whole, without an
// inner scroll bar, down to a small window.
TEST_F(DialogsTest, AShortConfirmFitsWithoutScrollingInASmallWindow)
{
    VelmoraPalette::apply(&window, VelmoraPalette::blueGoldTheme());
    const QList<ConfirmRequest> requests{
        {"Выйти из звонка?", "Вы действительно хотите покинуть групповой звонок?", "Отмена", "Выйти", true},
        {"Завершить звонок?", "Вы создатель звонка. Звонок завершится для всех участников.", "Отмена",
         "Завершить для всех", true},
    };
    // A narrow window, a low one and the usual size: the first makes the text wrap into more
    // lines, the second leaves the least height for them.
    for (const QSize size : {QSize(360, 480), QSize(480, 360), QSize(900, 700)}) {
        window.resize(size);
        // The root follows the window through its layout, and the panel is sized from the root, so
        // the dialog must not open earlier.
        ASSERT_TRUE(waitUntil([&] { return root->size() == size; }));
        for (const ConfirmRequest &request : requests) {
            SCOPED_TRACE(QStringLiteral("%1 at %2x%3").arg(request.confirmLabel).arg(size.width()).arg(size.height()).toStdString());
            ModalLayer *layer = nullptr;
            auto answer = run(showConfirmDialog(pageField, request, &layer));
            ASSERT_NE(layer, nullptr);
            // A confirm dialog also sits in a scroll area, so its presence is expected; what must
            // not appear is its bar.
            auto *scroll = layer->panel()->findChild<QScrollArea *>("modalScroll");
            ASSERT_NE(scroll, nullptr);
            QPushButton *confirm = part<QPushButton>(layer, dialog_parts::kConfirm);
            QPushButton *cancel = part<QPushButton>(layer, dialog_parts::kCancel);
            // Once laid out: both buttons within the visible part of the panel.
            ASSERT_TRUE(waitUntil([&] {
                // Delivers pending layout requests, so that the sizes read next aren't those from
                // before the last layout.
                QCoreApplication::sendPostedEvents();
                // A hidden bar alone isn't enough, as content could be cut off without one. The
                // buttons' boxes are therefore mapped into the viewport and must lie fully inside
                // it.
                return !scroll->verticalScrollBar()->isVisible()
                       && scroll->viewport()->rect().contains(QRect(confirm->mapTo(scroll->viewport(), QPoint(0, 0)), confirm->size()))
                       && scroll->viewport()->rect().contains(QRect(cancel->mapTo(scroll->viewport(), QPoint(0, 0)), cancel->size()));
            })) << "panel " << layer->panel()->width() << "x" << layer->panel()->height() << ", content "
                << scroll->widget()->width() << "x" << scroll->widget()->height() << ", viewport " << scroll->viewport()->height()
                << ", hfw " << scroll->widget()->heightForWidth(layer->panel()->width()) << ", scroll min "
                << scroll->minimumSizeHint().height() << ", min " << scroll->widget()->minimumSizeHint().height();
            // Ends the dialog without an answer, so that the next request opens on a free root.
            layer->dismiss();
            ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
        }
    }
    window.resize(900, 700);
}

}  // namespace
