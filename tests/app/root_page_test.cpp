/*
 * Runs the application's entry in a real window and follows it from the waiting page to the
 * sign-in screen. Each stage is polled for, because the start-up goes on after the entry has
 * returned. The final screen is then checked twice, through its widgets and in the pixels of a
 * saved screenshot.
 */
#include "app_entry.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include "support/screenshot.h"
#include "support/wait_until.h"
#include "ui/navigator.h"
#include "screens/auth/auth_screen.h"
#include "screens/splash/splash_screen.h"
#include "theme/velmora_palette.h"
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
        // The cast gives null while the waiting page is still the central widget, so the wait ends
        // when the root takes its place.
        root = qobject_cast<quelto::VelmoraChatApp *>(window.centralWidget());
        return root != nullptr;
    }));
    EXPECT_EQ(root->objectName(), QStringLiteral("rootPage"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("QUELTO"));
    EXPECT_TRUE(quelto::test::waitUntil([&] { return root->isVisible(); }));
    ASSERT_EQ(root->navigator()->depth(), 1);
    // The first page is the splash screen; with nothing stored it gives way to the sign-in screen.
    QWidget *first = root->navigator()->pages().first();
    // Either screen is accepted, since the splash screen may already be gone when the wait above
    // returns.
    EXPECT_TRUE(qobject_cast<quelto::SplashScreen *>(first) || qobject_cast<quelto::AuthScreen *>(first));
    ASSERT_TRUE(quelto::test::waitUntil(
        [&] { return qobject_cast<quelto::AuthScreen *>(root->navigator()->top()) != nullptr; }));
    // Still 1: the sign-in screen takes the splash screen's place and is not stacked on it.
    EXPECT_EQ(root->navigator()->depth(), 1);

    auto *auth = qobject_cast<quelto::AuthScreen *>(root->navigator()->top());
    const QString path = quelto::test::saveScreenshot(&window, QStringLiteral("app_start"));
    ASSERT_FALSE(path.isEmpty());
    const QImage shot(path);
    // The picture is in device pixels: at a ratio of 2, a 1280 by 720 window gives 2560 by 1440.
    EXPECT_EQ(shot.size(), window.size() * window.devicePixelRatio());
    // The sign-in form with its heading and the gold main button.
    EXPECT_TRUE(auth->heading()->isVisible());
    EXPECT_EQ(auth->heading()->text(), auth->state().text(auth->state().headingKey()));
    QPushButton *button = auth->mainButton();
    ASSERT_TRUE(button->isVisible());
    const QPoint inButton = button->mapTo(&window, QPoint(16, button->height() / 2));
    EXPECT_EQ(shot.pixel(inButton), quelto::VelmoraPalette::kAccent);
}
