// The host's window and the application's side of the window channel together: the application
// follows the window as it is shown, minimised, hidden and restored; a message for the open chat
// raises a toast while the window is out of sight, and clicking the toast brings the window back.
#include "host_window.h"

#include "base/debug_log.h"
#include "services/notify/window_channel.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QWindow>

#include <functional>

using namespace quelto;
using namespace quelto::test;

namespace {

// The host window on the process-wide channel, as the program opens it, and a signed-in
// connection service whose foreground state and toasts listen on the same channel.
class HostChannel : public testing::Test {
protected:
    HostChannel() : harness(SocketServiceHarness::shortTimings(), {}, &WindowChannel::instance())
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
    std::unique_ptr<HostWindow> window = std::make_unique<HostWindow>();
    DebugLogCapture log;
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
