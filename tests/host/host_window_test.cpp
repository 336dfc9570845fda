// The host's window and the application's side of the window channel together: the application
// follows the window as it is shown, minimised, hidden and restored; a message for the open chat
// raises a toast while the window is out of sight, and clicking the toast brings the window back.
#include "host_window.h"

#include "base/debug_log.h"
#include "services/notify/window_channel.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <vector>

using namespace quelto;
using namespace quelto::test;

namespace {

// A notification area that exists or not, and what the window asked of it.
struct FakeTray : HostTray {
    explicit FakeTray(bool available) : available(available) {}
    bool add() override
    {
        added = available;
        return available;
    }
    void remove() override
    {
        added = false;
        ++removals;
    }
    void showBalloon(const QString &title, const QString &text) override { balloons.push_back({title, text}); }

    bool available;
    bool added = false;
    int removals = 0;
    std::vector<std::pair<QString, QString>> balloons;
};

// The host window on the process-wide channel, as the program opens it, and a signed-in
// connection service whose foreground state and toasts listen on the same channel.
class HostChannel : public testing::Test {
protected:
    HostChannel() : HostChannel(nullptr) {}
    explicit HostChannel(std::unique_ptr<FakeTray> fakeTray)
        : harness(SocketServiceHarness::shortTimings(), {}, &WindowChannel::instance()), tray(fakeTray.get()),
          window(std::make_unique<HostWindow>(std::move(fakeTray)))
    {
        window->resize(640, 400);
        window->openWindowChannel();
    }

    ~HostChannel() override
    {
        // The channel outlives the test: leave it without handlers for the next one.
        window.reset();
        WindowChannel::instance().setMethodCallHandler({});
    }

    bool foreground() { return harness.visibility.isForeground(); }
    bool waitForeground(bool expected)
    {
        return waitUntil([&] { return foreground() == expected; });
    }
    void showAndWait()
    {
        host().show();
        ASSERT_TRUE(waitUntil([&] { return host().isVisible() && !host().isMinimized(); }));
    }
    void receiveMessage(const QString &from, const QString &text, const QString &id)
    {
        harness.channel()->receiveFrame(QStringLiteral("message"), {{"id", id},
                                                                   {"from", from},
                                                                   {"to", "alice"},
                                                                   {"text", text},
                                                                   {"time", "2024-01-01T10:00:00.000"}});
    }

    HostWindow &host() { return *window; }

    SocketServiceHarness harness;
    FakeTray *tray = nullptr;
    std::unique_ptr<HostWindow> window;
    DebugLogCapture log;
};

class HostTrayWindow : public HostChannel {
protected:
    explicit HostTrayWindow(bool trayAvailable = true) : HostChannel(std::make_unique<FakeTray>(trayAvailable)) {}
};

class HostWithoutTray : public HostTrayWindow {
protected:
    HostWithoutTray() : HostTrayWindow(false) {}
};

// How the window leaves the user's sight: by the program or as a window manager does it, through
// the native window's state.
struct Leaving {
    const char *name;
    std::function<void(HostWindow &)> leave;
};

const Leaving leavings[] = {
    {"minimised", [](HostWindow &w) { w.showMinimized(); }},
    {"minimised by the window manager", [](HostWindow &w) { w.windowHandle()->setWindowState(Qt::WindowMinimized); }},
    {"hidden", [](HostWindow &w) { w.hide(); }},
};

}  // namespace

TEST_F(HostChannel, TheApplicationFollowsTheWindowOutOfSightAndBack)
{
    struct Step {
        const char *name;
        std::function<void(HostWindow &)> act;
        bool foreground;
    };
    const Step steps[] = {
        {"shown", [](HostWindow &w) { w.show(); }, true},
        {"minimised", [](HostWindow &w) { w.showMinimized(); }, false},
        {"restored", [](HostWindow &w) { w.showNormal(); }, true},
        {"minimised by the window manager",
         [](HostWindow &w) { w.windowHandle()->setWindowState(Qt::WindowMinimized); }, false},
        {"restored by the window manager", [](HostWindow &w) { w.windowHandle()->setWindowState(Qt::WindowNoState); },
         true},
        {"hidden", [](HostWindow &w) { w.hide(); }, false},
        {"shown again", [](HostWindow &w) { w.show(); }, true},
        {"maximised", [](HostWindow &w) { w.showMaximized(); }, true},
        {"minimised from maximised", [](HostWindow &w) { w.setWindowState(w.windowState() | Qt::WindowMinimized); },
         false},
    };
    for (const Step &step : steps) {
        step.act(host());
        EXPECT_TRUE(waitForeground(step.foreground)) << step.name;
    }

    // The application's "show" restores the window as it was before it was minimised.
    runTask(harness.visibility.show());
    EXPECT_TRUE(waitForeground(true));
    EXPECT_FALSE(host().windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(host().windowState() & Qt::WindowMaximized);
    EXPECT_TRUE(host().isVisible());
}

TEST_F(HostChannel, AMessageForTheOpenChatRaisesAToastOutOfSightAndItsClickRestoresTheWindow)
{
    ASSERT_TRUE(harness.signIn());
    harness.service().setActiveChatUser(QStringLiteral("bob"));
    int id = 0;
    for (const Leaving &way : leavings) {
        SCOPED_TRACE(way.name);
        showAndWait();
        ASSERT_TRUE(waitForeground(true));
        // In front with the chat open: the message needs no toast.
        log.clear();
        receiveMessage("bob", "seen", QString::number(++id));
        ASSERT_TRUE(waitUntil([&] { return log.contains("💬 Чат с bob открыт — уведомление не показываем"); }));
        const int before = static_cast<int>(harness.toasts.shown.size());

        way.leave(host());
        ASSERT_TRUE(waitForeground(false));
        receiveMessage("bob", "while away", QString::number(++id));
        ASSERT_TRUE(waitUntil([&] { return harness.toasts.shown.size() == before + 1; }));
        EXPECT_EQ(harness.toasts.last()->payload, "message:bob");
        EXPECT_EQ(harness.toasts.last()->body, "while away");

        harness.toasts.click(harness.toasts.last()->payload);
        EXPECT_TRUE(waitUntil([&] { return host().isVisible() && !(host().windowState() & Qt::WindowMinimized); }));
        EXPECT_TRUE(waitForeground(true));
    }
}

TEST_F(HostChannel, TheHostAnswersShowAndFlashAndNothingElse)
{
    showAndWait();
    WindowChannel &channel = WindowChannel::instance();
    EXPECT_NO_THROW(runTask(channel.invokeMethod(QStringLiteral("flash"))));
    EXPECT_NO_THROW(runTask(channel.invokeMethod(QStringLiteral("show"), QStringLiteral("ignored"))));
    for (const char *method : {"close", "Show", "visibilityChanged", ""}) {
        try {
            runTask(channel.invokeMethod(QString::fromLatin1(method)));
            ADD_FAILURE() << "answered: " << method;
        } catch (const std::exception &error) {
            EXPECT_NE(std::string(error.what()).find("not implemented"), std::string::npos) << method;
        }
    }
    EXPECT_TRUE(host().isVisible());
}

TEST_F(HostChannel, AShowWithoutAHostWindowIsLogged)
{
    runTask(harness.visibility.show());
    EXPECT_FALSE(log.contains("🪟 Окно не показано"));

    // The window is gone, and with it the host's side of the channel.
    window.reset();
    EXPECT_NO_THROW(runTask(harness.visibility.show()));
    EXPECT_TRUE(log.contains("🪟 Окно не показано: No handler for method show on channel velmora_chat/window"));
}

TEST_F(HostTrayWindow, OpensAsTheProgramsWindowWithItsIconAndTrayIcon)
{
    HostWindow fresh(std::make_unique<FakeTray>(true));
    EXPECT_EQ(fresh.windowTitle(), "QUELTO");
    EXPECT_EQ(fresh.pos(), QPoint(10, 10));
    EXPECT_EQ(fresh.size(), QSize(1280, 720));
    // Every image of the program file's icon reaches the window (and the tray, which uses the
    // same icon).
    QList<QSize> sizes = fresh.windowIcon().availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    const QImage large = fresh.windowIcon().pixmap(QSize(256, 256)).toImage();
    EXPECT_EQ(large.size(), QSize(256, 256));
    EXPECT_EQ(large.pixelColor(0, 0).alpha(), 0) << "the rounded corner is transparent";
    EXPECT_EQ(large.pixelColor(128, 40).alpha(), 255);
    EXPECT_TRUE(fresh.controller().trayIconAdded());
}

TEST_F(HostTrayWindow, CloseHidesToTheTrayWithTheBalloonOnlyTheFirstTime)
{
    showAndWait();
    ASSERT_TRUE(waitForeground(true));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(host().close() == false) << "the close is refused: the window only hides";
        EXPECT_FALSE(host().isVisible());
        EXPECT_TRUE(waitForeground(false));
        ASSERT_EQ(tray->balloons.size(), 1u);
        EXPECT_EQ(tray->balloons[0].first, "QUELTO работает в фоне");
        EXPECT_EQ(tray->balloons[0].second,
                  "Сообщения и звонки будут приходить. Для полного выхода откройте меню значка.");

        runTask(harness.visibility.show());
        EXPECT_TRUE(waitUntil([&] { return host().isVisible(); }));
        EXPECT_TRUE(waitForeground(true));
    }
}

TEST_F(HostWithoutTray, CloseHidesWithoutABalloonAndTheApplicationsShowBringsItBack)
{
    EXPECT_FALSE(host().controller().trayIconAdded());
    showAndWait();
    ASSERT_TRUE(waitForeground(true));
    host().close();
    EXPECT_FALSE(host().isVisible());
    EXPECT_TRUE(waitForeground(false));
    EXPECT_TRUE(tray->balloons.empty());
    EXPECT_EQ(host().controller().state(), HostController::State::hidden);

    // A second start of the program restores it the same way.
    host().restoreWindow();
    EXPECT_TRUE(waitUntil([&] { return host().isVisible(); }));
    EXPECT_TRUE(waitForeground(true));
}

TEST_F(HostTrayWindow, QuitRemovesTheTrayIconAndEndsTheProgram)
{
    showAndWait();
    QSignalSpy quitRequested(&host(), &HostWindow::quitRequested);
    host().quit();
    EXPECT_EQ(quitRequested.count(), 1);
    EXPECT_FALSE(tray->added);
    EXPECT_EQ(tray->removals, 1);
    EXPECT_FALSE(host().isVisible());
    EXPECT_TRUE(tray->balloons.empty()) << "quitting is no close to the tray";
    EXPECT_EQ(host().controller().state(), HostController::State::quitting);

    // Nothing brings a quitting window back.
    runTask(harness.visibility.show());
    spinFor(100);
    EXPECT_FALSE(host().isVisible());
}
