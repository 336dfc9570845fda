#include "app_entry.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QStackedWidget>

#include "support/wait_until.h"

TEST(AppEntry, FillsTheWindowWithTheRootPage)
{
    QMainWindow window;
    quelto::appMain(window, {});
    window.show();

    auto *root = qobject_cast<QStackedWidget *>(window.centralWidget());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->objectName(), QStringLiteral("rootPage"));
    EXPECT_TRUE(quelto::test::waitUntil([&] { return root->isVisible(); }));
}
