#include "app_entry.h"

#include <gtest/gtest.h>

#include <QMainWindow>

#include "support/screenshot.h"
#include "support/wait_until.h"
#include "ui/navigator.h"
#include "ui/start_page.h"
#include "ui/velmora_chat_app.h"

TEST(AppEntry, RunsTheStartUpAndShowsTheRootScreen)
{
    QMainWindow window;
    window.resize(1280, 720);
    quelto::appMain(window, {});
    window.show();
    // Until the sequence has run, the window shows the themed waiting page.
    ASSERT_NE(window.centralWidget(), nullptr);

    quelto::VelmoraChatApp *root = nullptr;
    ASSERT_TRUE(quelto::test::waitUntil([&] {
        root = qobject_cast<quelto::VelmoraChatApp *>(window.centralWidget());
        return root != nullptr;
    }));
    EXPECT_EQ(root->objectName(), QStringLiteral("rootPage"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("QUELTO"));
    EXPECT_TRUE(quelto::test::waitUntil([&] { return root->isVisible(); }));
    ASSERT_EQ(root->navigator()->depth(), 1);
    EXPECT_NE(qobject_cast<quelto::StartPage *>(root->navigator()->top()), nullptr);
    quelto::test::saveScreenshot(&window, QStringLiteral("app_start"));
}
