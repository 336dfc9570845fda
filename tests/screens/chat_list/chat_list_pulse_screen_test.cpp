// The conversation list offscreen with a pulse service: the strip under the filters, the unread
// badge on the calls rail button, and the calls section in place of the list.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QMainWindow>

#include <memory>

#include "chat_list_fixture.h"
#include "screens/chat_list/calls_pane.h"
#include "screens/chat_list/chat_list_pane.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/chat_list/chat_list_tile.h"
#include "screens/chat_list/pulse_dock.h"
#include "support/recording_pulses.h"
#include "support/screenshot.h"
#include "theme/velmora_palette.h"
#include "ui/navigator.h"
#include "ui/velmora_chat_app.h"

#include <QPushButton>
#include <QToolButton>

using namespace quelto;
using namespace quelto::test;

namespace {

// Puts the whole chat list in a window, feeds it pulses and reads the outcome from widget text,
// counters and screenshot pixels. show() builds the window and keeps the screen; invite() adds a
// pulse to the recording service; settle() then brings drawing up to date, and has to run before a
// screenshot or a visibility check can rely on the change. shoot() and inkIn() turn one widget's
// area into a count of pixels in one colour, so a badge is proved by comparing counts before and
// after.
class ChatListPulseScreen : public ::testing::Test, public ChatListFixture {
protected:
    ChatListScreen *show(int width)
    {
        window = std::make_unique<QMainWindow>();
        window->resize(width, 760);
        // The screen gets a bare pointer to the fixture's service, so that service has to outlive
        // the window.
        root = new VelmoraChatApp(signIn.language, [this] {
            ChatListEnvironment env = environment();
            env.pulses = &recording.service;
            return new ChatListScreen(env);
        });
        window->setCentralWidget(root);
        window->show();
        screen = qobject_cast<ChatListScreen *>(root->navigator()->top());
        if (screen) {
            shownState = &screen->state();
            waitUntil([&] { return screen->width() == width; });
        }
        settle();
        return screen;
    }
    void settle()
    {
        QCoreApplication::processEvents();
        if (screen) {
            screen->renderNow();
            EXPECT_TRUE(waitUntil([&] { return !screen->renderPending(); }));
        }
        QCoreApplication::sendPostedEvents();
        // With no event loop running, processEvents() leaves deleteLater() objects alive;
        // delivering their events here keeps replaced widgets out of later lookups.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QImage shoot(const QString &name) { return QImage(saveScreenshot(window.get(), name)); }
    int inkIn(const QImage &picture, QWidget *widget, QRgb rgb) const
    {
        int pixels = 0;
        // Widget coordinates are used directly as picture pixels, and the clip keeps pixelColor()
        // inside the image. QRect's bottom and right are inclusive: a button 40 wide at x = 10
        // covers 10 to 49. Only exact matches count, so blended edge pixels add nothing.
        const QRect box = QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()) & picture.rect();
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                pixels += picture.pixelColor(x, y) == QColor::fromRgba(rgb);
        return pixels;
    }
    void invite(const QString &id, const QString &from)
    {
        // An expiry 600'000 ms after now is what the strip later shows as 10 minutes left.
        const qint64 now = clock.nowMillis();
        recording.withPulse("pulse_invite", {{"id", id}, {"from", from}, {"to", "alice"}, {"video", false},
                                              {"createdAt", double(now)}, {"expiresAt", double(now + 600'000)}});
    }
    void TearDown() override
    {
        // The window owns the screen and its state, so shownState dangles from here until the next
        // line clears it.
        window.reset();
        shownState = nullptr;
    }

    // Declared before recording, which is built from it: members are constructed in declaration
    // order.
    ManualClock clock;
    RecordingPulses recording{clock};
    std::unique_ptr<QMainWindow> window;
    VelmoraChatApp *root = nullptr;
    ChatListScreen *screen = nullptr;
};

}  // namespace

TEST_F(ChatListPulseScreen, TheStripAndTheBadgeFollowThePulses)
{
    ASSERT_TRUE(show(1100));
    PulseDock *dock = screen->listPane()->pulseDock();
    ASSERT_TRUE(dock);
    EXPECT_FALSE(dock->isVisible());
    const QImage before = shoot("chat_list_no_pulse");
    EXPECT_EQ(inkIn(before, screen->railButton(1), VelmoraPalette::kAccent), 0) << "no badge without unread pulses";

    invite("p1", "bob");
    settle();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_EQ(dock->peerLine()->text(), "bob · аудиозвонок");
    EXPECT_EQ(dock->statusLine()->text(), "Входящий · осталось 10 мин. · новых: 1");
    const QImage strip = shoot("chat_list_pulse_strip");
    EXPECT_GT(inkIn(strip, screen->railButton(1), VelmoraPalette::kAccent), 20) << "the gold unread badge";
    EXPECT_GT(inkIn(strip, dock->acceptButton(), VelmoraPalette::kAccent), 100) << "«Я готов» filled in gold";
    // The strip sits between the filters and the rows.
    EXPECT_GT(dock->mapTo(screen, QPoint(0, 0)).y(), screen->listPane()->filterButton(0)->mapTo(screen, QPoint(0, 0)).y());

    recording.service.markAllSeen();
    settle();
    EXPECT_EQ(inkIn(shoot("chat_list_pulse_seen"), screen->railButton(1), VelmoraPalette::kAccent), 0) << "seen: no badge";
}

TEST_F(ChatListPulseScreen, TheCallsSectionShowsThePane)
{
    // At 700 wide the section buttons are looked up on the deck; at 1100 the other tests use the
    // rail.
    ASSERT_TRUE(show(700));
    screen->state().selectSection(1);
    settle();
    ASSERT_TRUE(qobject_cast<CallsPane *>(screen->sectionPage()));
    const auto empty = screen->sectionPage()->findChild<QLabel *>("callsEmpty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "История появится после новых звонков.");
    const QImage picture = shoot("chat_list_calls_narrow");
    EXPECT_GT(inkIn(picture, screen->deckButton(1), VelmoraPalette::kAccent), 30) << "the calls deck button selected";
}

TEST_F(ChatListPulseScreen, APulseBurstRedrawsTheBadgesNotTheRows)
{
    store("bob", {{{"id", "m1"}, {"from", "bob"}, {"to", "alice"}, {"text", "привет"}, {"time", "2026-01-01T10:00:00.000"}}});
    ASSERT_TRUE(show(1100));
    ASSERT_TRUE(waitUntil([&] { return !screen->listPane()->tiles().isEmpty(); }));
    // Kept to compare pointers after the burst: equal lists mean the very same tiles, not rebuilt
    // ones.
    const QList<ChatListTile *> tiles = screen->listPane()->tiles();
    PulseDock *dock = screen->listPane()->pulseDock();
    const int dockRenders = dock->renderCount();

    // No event loop turn passes between the 500 invitations, so their redraws can merge into one.
    for (int i = 0; i < 500; ++i)
        invite(QStringLiteral("p%1").arg(i), QStringLiteral("sender%1").arg(i));
    // Not settle(): that would draw the whole screen; the burst's own redraw is what is looked at.
    ASSERT_TRUE(waitUntil([&] { return screen->railButton(1)->property("pulseBadge").toInt() > 0; }));
    ASSERT_TRUE(waitUntil([&] { return dock->isVisible(); }));
    // Gives a surplus second layout time to happen before the count is checked.
    spinFor(20);
    EXPECT_EQ(screen->listPane()->tiles(), tiles) << "the rows' tiles were made again for a pulse change";
    EXPECT_EQ(dock->renderCount(), dockRenders + 1) << "one layout of the strip for the burst";
    EXPECT_EQ(screen->railButton(1)->property("pulseBadge").toInt(), recording.service.unreadCount());
    EXPECT_LE(recording.service.pulseCount(), PulseLimits{}.total);
}
