/*
 * Checks the dialog kit against tables of cases. The first test turns each described dialog into a
 * request, builds its body with a recording callback in place of a real layer, and clicks the
 * buttons one at a time to see which value comes back. The second fills a layout with widgets, a
 * nested row and a stretch, clears it, and follows the widgets' lifetimes through guarded
 * pointers. Each case carries a sentence that appears in the trace when it fails.
 */
#include "ui/dialog_kit.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "support/wait_until.h"

using namespace quelto;
using namespace quelto::dialog_kit;
using quelto::test::waitUntil;

namespace {

// A dialog description with what its built body must look like. buttonNames follows the order of
// dialog.buttons, because the test pairs the two lists by index.
struct ChoiceCase {
    const char *what;
    ChoiceDialog dialog;
    bool titleInBody;
    Qt::TextFormat textFormat;
    QStringList buttonNames;
    // 0 is a widget's own default, so it stands for buttons that are given no minimum height.
    int buttonMinHeight;
};

// The conversation's two-answer dialog and the group call's three-answer one, as their screens ask;
// both read their text as plain text (it names people).
QList<ChoiceCase> choiceCases()
{
    // The markup in the first text has to appear literally, tags included. In the second dialog
    // one button gives an invalid QVariant and another gives false, and these two answers must
    // stay distinct. Its buttons have no names of their own, so they are found as "choice:" and
    // the label.
    return {
        {"conversation: title and icon in the body, plain text that scrolls, named buttons",
         {QStringLiteral("keyChanged"), QStringLiteral("Ключ изменился"), QStringLiteral("<b>Проверьте</b> ключ"),
          {{QStringLiteral("Позже"), {}, false, false, QStringLiteral("panelNo")},
           {QStringLiteral("Проверить"), {}, true, true, QStringLiteral("panelYes")}},
          false, QStringLiteral("warning"), QColor(VelmoraPalette::kWarningOrange), QStringLiteral("panelText"), true,
          KitStyle::kPanelChoice},
         true, Qt::PlainText, {QStringLiteral("panelNo"), QStringLiteral("panelYes")}, 40},
        {"group call: title in the title bar, buttons named by their labels, one without a result",
         {QStringLiteral("stageInvite"), QStringLiteral("Приглашение"), QStringLiteral("Анна приглашает вас"),
          {{QStringLiteral("Отклонить"), {}, QVariant()},
           {QStringLiteral("Без камеры"), QStringLiteral("mic"), false},
           {QStringLiteral("С камерой"), QStringLiteral("videocam"), true, true}},
          true},
         false, Qt::PlainText,
         {QStringLiteral("choice:Отклонить"), QStringLiteral("choice:Без камеры"), QStringLiteral("choice:С камерой")}, 0},
    };
}

TEST(DialogKit, AChoiceDialogShowsItsPartsAndClosesWithTheChosenValue)
{
    for (const ChoiceCase &c : choiceCases()) {
        SCOPED_TRACE(c.what);
        const DialogRequest request = choiceDialog(c.dialog);
        EXPECT_EQ(request.name, c.dialog.name);
        EXPECT_EQ(request.dismissible, c.dialog.dismissible);
        // The title is either in the body or in the request, so that it isn't shown twice.
        EXPECT_EQ(request.title, c.titleInBody ? QString() : c.dialog.title);
        // A fresh body for each button, so that each click is the first answer of its dialog.
        for (int chosen = 0; chosen < c.dialog.buttons.size(); ++chosen) {
            QWidget host;
            QList<QVariant> results;
            // The callback takes the place of the layer's close and records each value it is
            // given.
            QWidget *body = request.build(&host, [&results](const QVariant &result) { results.append(result); });
            ASSERT_NE(body, nullptr);
            auto *title = body->findChild<QLabel *>(QStringLiteral("panelTitle"));
            EXPECT_EQ(title != nullptr, c.titleInBody);
            if (title) {
                EXPECT_EQ(title->text(), c.dialog.title);
                EXPECT_EQ(title->font().weight(), QFont::Bold);
            }
            auto *text = body->findChild<QLabel *>(c.dialog.textName);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->text(), c.dialog.text);
            EXPECT_EQ(text->textFormat(), c.textFormat);
            EXPECT_TRUE(text->wordWrap());
            EXPECT_EQ(body->findChild<QScrollArea *>() != nullptr, c.dialog.scrollText);
            QList<QPushButton *> buttons;
            for (const QString &name : c.buttonNames) {
                auto *button = body->findChild<QPushButton *>(name);
                ASSERT_NE(button, nullptr) << name.toStdString();
                EXPECT_EQ(button->minimumHeight(), c.buttonMinHeight);
                buttons.append(button);
            }
            for (int i = 0; i < buttons.size(); ++i) {
                EXPECT_EQ(buttons[i]->text(), c.dialog.buttons[i].label);
                EXPECT_EQ(buttons[i]->icon().isNull(), c.dialog.buttons[i].icon.isEmpty());
                // Compared with the kit's own sheet for that look, so a change of colours there
                // doesn't break this test, but a button with the wrong filled state does.
                EXPECT_EQ(buttons[i]->styleSheet(), KitStyle::buttonSheet(c.dialog.look.buttons, c.dialog.buttons[i].filled));
            }
            buttons[chosen]->click();
            // A second result from one click fails here, and an empty list stops before first() is
            // read.
            ASSERT_EQ(results.size(), 1);
            EXPECT_EQ(results.first(), c.dialog.buttons[chosen].value);
        }
    }
}

struct ClearCase {
    const char *what;
    Disposal disposal;
    // How many items to spare, counted from the end of the layout.
    int keep;
};

TEST(DialogKit, ClearLayoutEmptiesALayoutButForItsLastItems)
{
    const QList<ClearCase> cases{
        {"deleted at once", Disposal::now, 0},
        {"deleted later", Disposal::later, 0},
        {"the last one kept", Disposal::now, 1},
        {"deleted later, the last one kept", Disposal::later, 1},
    };
    for (const ClearCase &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        // A QPointer turns null when its label is deleted, which a plain pointer could not show.
        QList<QPointer<QLabel>> taken;
        for (int i = 0; i < 2; ++i) {
            auto *label = new QLabel(QStringLiteral("row"), &page);
            label->setObjectName(QStringLiteral("row%1").arg(i));
            column->addWidget(label);
            taken.append(label);
        }
        // A row of its own with a widget in it.
        auto *inner = new QHBoxLayout;
        // The label belongs to the page, not to the inner layout. Deleting the layout alone would
        // leave it behind, so clearing has to go down into nested layouts.
        auto *nested = new QLabel(QStringLiteral("nested"), &page);
        nested->setObjectName(QStringLiteral("nested"));
        inner->addWidget(nested);
        column->addLayout(inner);
        taken.append(nested);
        // An item without a widget, which clearing must cope with. The column now has four items
        // and gets its fifth below.
        column->addStretch(1);
        auto *last = new QLabel(QStringLiteral("last"), &page);
        last->setObjectName(QStringLiteral("last"));
        column->addWidget(last);
        QPointer<QLabel> kept = last;
        // On a page that isn't shown the labels would be invisible anyway, and the visibility
        // check below would mean nothing.
        page.show();

        clearLayout(column, c.disposal, c.keep);

        EXPECT_EQ(column->count(), c.keep);
        for (const QPointer<QLabel> &label : std::as_const(taken)) {
            // Already gone when clearLayout returns, before an event loop has run.
            if (c.disposal == Disposal::now) {
                EXPECT_TRUE(label.isNull());
                continue;
            }
            // Still alive for the event being handled, but off the page and not found by name.
            ASSERT_FALSE(label.isNull());
            EXPECT_FALSE(label->isVisible());
            EXPECT_TRUE(label->objectName().isEmpty());
            EXPECT_EQ(label->parentWidget(), nullptr);
        }
        // With the later disposal the label still exists here, but a page rebuilt under the same
        // names can't find it by mistake.
        EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("nested")), nullptr);
        // Deferred deletion needs the event loop, which the wait runs; after an immediate disposal
        // this holds at once.
        EXPECT_TRUE(waitUntil([&] { return std::all_of(taken.begin(), taken.end(), [](const auto &l) { return l.isNull(); }); }));
        // With keep 0 the last label goes with the others, with keep 1 it must survive as the only
        // item.
        EXPECT_EQ(kept.isNull(), c.keep == 0);
        if (c.keep) {
            EXPECT_EQ(column->itemAt(0)->widget(), kept.data());
        }
    }
}

}  // namespace
