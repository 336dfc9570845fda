// A dialog that a frame of the server opens over an open chat, on a real X display (xcb under Xvfb
// with a window manager, see CMakeLists.txt): its pixels must reach the X server by themselves,
// with no input event, as a user who just looks at the window sees it. The picture is read back
// from the server (the window's contents there), not rendered by Qt for the test. Elsewhere (the
// offscreen platform) there is no server to read from and the suite is skipped.
#include "screens/chat/chat_fixture.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "screens/chat/chat_screen.h"
#include "support/screenshot.h"
#include "ui/modal_layer.h"
#include "ui/velmora_chat_app.h"

namespace quelto::test {
namespace {

constexpr int kWaitMs = 10000;

class DialogOnXDisplay : public ChatFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display (runs under tests/support/on_x_display)";
        ChatFixture::SetUp();
    }
    void TearDown() override
    {
        root.reset();
        ChatFixture::TearDown();
    }

    // The window's contents as the X server holds them.
    QImage onServer() const
    {
        QScreen *screen = root->screen();
        return screen ? screen->grabWindow(root->winId()).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    }

    // The share of the pixels of `area` (window coordinates) that are the same on the server as
    // in Qt's own picture of the window.
    static double sameShare(const QImage &server, const QImage &own, const QRect &area)
    {
        int same = 0, all = 0;
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2) {
                if (!server.valid(x, y) || !own.valid(x, y))
                    continue;
                const QColor a = server.pixelColor(x, y), b = own.pixelColor(x, y);
                ++all;
                if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 24)
                    ++same;
            }
        return all ? double(same) / all : 0.0;
    }

    std::unique_ptr<VelmoraChatApp> root;
};

// The peer's invitation arrives while the chat is open; the event loop runs as the application's
// does (exec, woken by nothing but its own timers and the server's frames) and nothing touches
// the mouse or the keyboard until the dialog is on the server's screen.
TEST_F(DialogOnXDisplay, TheInvitationReachesTheScreenWithoutInput)
{
    ASSERT_TRUE(signIn());
    // The pointer far from where the window will be: its arrival over the window would be input.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    root = std::make_unique<VelmoraChatApp>(*language, [this] { return new ChatScreen(kPeer, environment(), true); });
    root->move(0, 0);
    root->resize(900, 640);
    root->show();
    ASSERT_TRUE(waitUntil([&] { return root->windowHandle() && root->windowHandle()->isExposed(); }));
    auto *chat = root->findChild<ChatScreen *>();
    ASSERT_NE(chat, nullptr);
    ASSERT_TRUE(waitUntil([&] { return chat->state().isShown(); }));
    // The chat as it first shows, settled on the server.
    spinFor(500);
    ASSERT_FALSE(onServer().isNull());

    QEventLoop loop;
    ModalLayer *layer = nullptr;
    double share = 0.0;
    QImage lastServer, lastOwn;
    QTimer::singleShot(0, &loop, [&] { harness.channel()->receiveFrame("e2ee_invite", {{"from", kPeer}}); });
    QTimer poll;
    poll.setInterval(200);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        layer = ModalLayer::topLayer();
        if (!layer || layer->isPoppingIn())
            return;
        const QRect panel(layer->panel()->mapTo(root.get(), QPoint(0, 0)), layer->panel()->size());
        lastServer = onServer();
        lastOwn = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
        share = sameShare(lastServer, lastOwn, panel);
        if (share >= 0.95)
            loop.quit();
    });
    poll.start();
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    loop.exec();
    poll.stop();

    ASSERT_NE(layer, nullptr) << "the invitation's dialog opened";
    EXPECT_EQ(layer->objectName(), "dialog:e2eeInvite");
    lastServer.save(screenshotDir() + "/x_display_e2ee_invite_server.png");
    EXPECT_GE(share, 0.95) << "the dialog's pixels on the X server match Qt's picture of it";
}

}  // namespace
}  // namespace quelto::test
