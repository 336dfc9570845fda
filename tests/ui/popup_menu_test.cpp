// The menus that open at a point (the header's ⋮, a message's menu, the group composer's emoji):
// kept inside the window they open from, and emoji entries drawn in colour.
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>

#include "screens/conversation/conversation_samples.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "ui/popup_menu.h"

using namespace quelto;
using namespace quelto::test;

TEST(PopupMenuPlace, StaysInsideTheWindow)
{
    const QRect window(100, 50, 800, 600);  // x 100..899, y 50..649
    const QSize menu(220, 160);
    struct Case {
        const char *name;
        QPoint wanted;
        QPoint placed;
    };
    const QList<Case> cases{
        {"room on every side", {300, 200}, {300, 200}},
        {"near the right edge: leftwards", {850, 200}, {630, 200}},
        {"near the bottom: upwards", {300, 620}, {300, 460}},
        {"in the bottom right corner", {895, 645}, {675, 485}},
        {"left of the window", {20, 200}, {100, 200}},
        {"above the window", {300, 10}, {300, 50}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keptInside(window, c.wanted, menu), c.placed) << c.name;
    // A menu larger than the window starts at its top-left corner.
    EXPECT_EQ(keptInside(window, {850, 640}, {1000, 700}), QPoint(100, 50));
}

// A real menu opened at the window's bottom right corner opens inside the window; its emoji
// entries are in colour.
TEST(PopupMenuPlace, ARealMenuOpensInsideItsWindowWithEmojiInColour)
{
    QWidget window;
    window.resize(640, 480);
    window.move(0, 0);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    PopupMenuRequest request;
    request.name = "emojiMenu";
    request.globalPosition = window.mapToGlobal(QPoint(630, 470));
    request.emojiLabels = true;
    for (const QString &emoji : {"😂", "👍", "❤", "⭐"})
        request.items.append(PopupMenuItem{.value = emoji, .label = emoji});
    QMenu *menu = nullptr;
    QCoro::Task<std::optional<QString>> chosen = showPopupMenu(&window, request, &menu);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(inside.contains(menu->geometry())) << "the menu at " << menu->geometry().x() << "," << menu->geometry().y();
    const QImage shot(saveScreenshot(menu, "popup_menu_emoji"));
    for (QPushButton *row : menu->findChildren<QPushButton *>()) {
        const QRect area(row->mapTo(menu, QPoint(0, 0)), row->size());
        EXPECT_TRUE(showsColour(shot.copy(area))) << row->objectName().toStdString();
    }
    menu->close();
}
