// A dialog that a frame of the server opens over an open chat, on a real X display (xcb under Xvfb
// with a window manager, see CMakeLists.txt): its pixels must reach the X server by themselves,
// with no input event, as a user who just looks at the window sees it. The picture is read back
// from the server (the window's contents there) over a connection of the test's own, as another
// program (a screenshot tool) would, not rendered by Qt for the test. Elsewhere (the
// offscreen platform) there is no server to read from and the suite is skipped.
#include "screens/chat/chat_fixture.h"

#include <QCursor>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <functional>

#include <xcb/xcb.h>

#include "screens/chat/chat_screen.h"
#include "screens/chat_list/chat_list_screen.h"
#include "features/accounts.h"
#include "support/app_run.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/screenshot.h"
#include "ui/modal_layer.h"
#include "theme/velmora_palette.h"
#include "ui/velmora_chat_app.h"

namespace quelto::test {
namespace {

constexpr int kWaitMs = 10000;
// The panel is mostly its own colour; its texts and buttons take the rest.
constexpr double kPanelShare = 0.6;

// Runs the event loop as the application does (exec, nothing but the application's own timers
// and the connection waking it) until the top dialog's panel is on the X server, or the time-out;
// `arrive` runs first, inside the loop. Nothing here renders a widget, so nothing but the
// application's own painting can bring the panel to the server. Gives the share of the panel's
// area that the server shows in the panel's colour, and saves what the server held as `name`.
// The window's contents as the X server holds them, read over a connection of the test's own:
// a request on the application's connection would flush what the application left unsent, and
// so hide the very fault the test looks for.
class ServerPictures {
public:
    ServerPictures() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~ServerPictures() { xcb_disconnect(m_connection); }
    bool ok() const { return m_connection && !xcb_connection_has_error(m_connection); }

    QImage of(WId window) const
    {
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, xcb_drawable_t(window)), nullptr);
        if (!geometry)
            return {};
        const int width = geometry->width, height = geometry->height;
        free(geometry);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            m_connection, xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(window), 0, 0, uint16_t(width), uint16_t(height), ~0u),
            nullptr);
        if (!reply)
            return {};
        QImage image;
        // The 24-bit visual of Xvfb's screen: four bytes a pixel, blue first.
        if (xcb_get_image_data_length(reply) >= width * height * 4)
            image = QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32).copy();
        free(reply);
        return image;
    }

private:
    xcb_connection_t *m_connection;
};

double waitForDialogOnServer(QWidget *window, const std::function<void()> &arrive, ModalLayer **opened,
                             const QString &name)
{
    ServerPictures server;
    EXPECT_TRUE(server.ok()) << "a connection of the test's own to the X server";
    const WId id = window->winId();
    const auto onServer = [&server, id] { return server.of(id); };
    const QColor surface = QColor::fromRgba(VelmoraPalette::kSurface);
    const auto panelShare = [&](const QImage &server, const QRect &area) {
        int same = 0, all = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2) {
                if (!server.valid(x, y))
                    continue;
                const QColor a = server.pixelColor(x, y);
                ++all;
                if (std::abs(a.red() - surface.red()) + std::abs(a.green() - surface.green()) + std::abs(a.blue() - surface.blue()) <= 12)
                    ++same;
            }
        return all ? double(same) / all : 0.0;
    };
    QEventLoop loop;
    double share = 0.0;
    QImage lastServer;
    QTimer::singleShot(0, &loop, arrive);
    QTimer poll;
    poll.setInterval(250);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        ModalLayer *layer = ModalLayer::topLayer();
        *opened = layer;
        if (!layer || !layer->isVisible())
            return;
        const QRect panel(layer->panel()->mapTo(window, QPoint(0, 0)), layer->panel()->size());
        lastServer = onServer();
        share = panelShare(lastServer, panel);
        if (share >= kPanelShare)
            loop.quit();
    });
    poll.start();
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (!lastServer.isNull())
        lastServer.save(screenshotDir() + "/" + name + ".png");
    return share;
}

class DialogOnXDisplay : public ChatFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (runs under tests/support/on_x_display)";
        ChatFixture::SetUp();
        // The pointer far from where the windows will be: its arrival over one would be input.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    }
    void TearDown() override
    {
        root.reset();
        ChatFixture::TearDown();
    }

    std::unique_ptr<VelmoraChatApp> root;
};

// The peer's invitation arrives over the connection while the chat is open as a page.
TEST_F(DialogOnXDisplay, TheInvitationReachesTheScreenWithoutInput)
{
    ASSERT_TRUE(signIn());
    root = std::make_unique<VelmoraChatApp>(*language, [this] { return new ChatScreen(kPeer, environment(), true); });
    root->move(0, 0);
    root->resize(900, 640);
    root->show();
    ASSERT_TRUE(waitUntil([&] { return root->windowHandle() && root->windowHandle()->isExposed(); }));
    auto *chat = root->findChild<ChatScreen *>();
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->state().isShown(); }));
    spinFor(500);  // the chat as it first shows, settled on the server

    ModalLayer *layer = nullptr;
    const double share = waitForDialogOnServer(
        root.get(), [&] { harness.channel()->receiveFrame("e2ee_invite", {{"from", kPeer}}); }, &layer,
        "x_display_e2ee_invite_page");
    ASSERT_NE(layer, nullptr) << "the invitation's dialog opened";
    EXPECT_EQ(layer->objectName(), "dialog:e2eeInvite");
    EXPECT_GE(share, kPanelShare) << "the dialog's panel is on the X server";
}

// The application as it runs: signed in against the stand-in server in a main window of the
// default size (the chat beside the list), the chat with bob open; the server sends bob's
// invitation over the real connection.
TEST(DialogOnXDisplayLive, TheInvitationReachesTheScreenWithoutInput)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display (runs under tests/support/on_x_display)";
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    InProcessDevServer dev;
    dev.server().state<devserver::Accounts>().hashIterations = 1000;
    FrameClient bob(dev.url());
    ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
    FrameClient setup(dev.url());
    ASSERT_TRUE(setup.registerAndLogin("alice", "secret1"));
    Device device;
    {
        PreferencesStore preferences(device.preferencesPath());
        preferences.setString("username", "alice");
        preferences.setBool("logged_in", true);
        device.secrets.values.insert(CredentialStorageService::passwordKey, "secret1");
    }
    AppRun run(device, dev.url(), true, QSize(1280, 720));
    run.window.move(0, 0);
    ChatListScreen *list = run.waitForPage<ChatListScreen>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return run.service.isAuthenticated() && !list->state().isLoading(); }, kLiveWaitMs));
    [[maybe_unused]] QCoro::Task<void> opening = list->state().openChat("bob");
    ChatScreen *chat = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (chat = run.window.findChild<ChatScreen *>()) && chat->isVisible() && chat->state().isShown(); },
                          kLiveWaitMs));
    spinFor(1000);

    ModalLayer *layer = nullptr;
    const double share = waitForDialogOnServer(
        &run.window, [&] { dev.server().sendToUser("alice", "e2ee_invite", {{"from", "bob"}, {"to", "alice"}}); }, &layer,
        "x_display_e2ee_invite_live");
    ASSERT_NE(layer, nullptr) << "the invitation's dialog opened";
    EXPECT_EQ(layer->objectName(), "dialog:e2eeInvite");
    EXPECT_GE(share, kPanelShare) << "the dialog's panel is on the X server";
}

}  // namespace
}  // namespace quelto::test
