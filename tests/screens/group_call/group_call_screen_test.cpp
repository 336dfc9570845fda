// The group call page offscreen over the fake engine, frames fed in: what each phase shows, the
// grid and the featured layout, the host-away stage, the chat layers, type-to-chat through the
// keyboard, and screenshots of the main states.
#include "screens/group_call/group_call_screen.h"

#include "group_call_fixture.h"
#include "support/fake_webrtc_backend.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "theme/call_style.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

class ScreenPage : public GroupCallPage {
public:
    explicit ScreenPage(QSize size = {1280, 720}) : m_size(size) {}
    GroupCallScreen &show()
    {
        screen = std::make_unique<GroupCallScreen>(environment(), &host);
        screen->resize(m_size);
        screen->show();
        return *screen;
    }
    QImage shot(const QString &name)
    {
        const QString path = saveScreenshot(screen.get(), name);
        return QImage(path);
    }
    std::unique_ptr<GroupCallScreen> screen;

private:
    QSize m_size;
};

QVariantMap chatMessage(const QString &id, const QString &from, const QString &text)
{
    return {{"id", id}, {"groupId", "g1"}, {"from", from}, {"text", text}, {"time", "2026-01-01T10:0" + id},
            {"scope", "group_call"}, {"callId", "call-1"}};
}

}  // namespace

TEST(GroupCallScreen, EachPhaseShowsItsLayers)
{
    struct Case {
        GroupCallPhase phase;
        const char *status;
        bool invite, composer, incomingRow;
    };
    for (const Case &c : {Case{GroupCallPhase::invited, "Входящий групповой звонок", true, false, true},
                          Case{GroupCallPhase::joining, "Подключение...", false, false, false},
                          Case{GroupCallPhase::leaving, "Выход из звонка...", false, false, false},
                          Case{GroupCallPhase::active, "2/4 · смотрят 1 · 00:00", false, true, false}}) {
        SCOPED_TRACE(c.status);
        ScreenPage f;
        f.engine.currentPhase = c.phase;
        GroupCallScreen &screen = f.show();
        EXPECT_EQ(screen.statusLabel()->text(), c.status);
        EXPECT_EQ(screen.inviteCard()->isVisible(), c.invite);
        EXPECT_EQ(screen.composerRow()->isVisible(), c.composer);
        EXPECT_FALSE(screen.chrome()->isHidden());
        EXPECT_EQ(screen.findChild<QWidget *>("callIncomingRow")->isVisible(), c.incomingRow);
        EXPECT_EQ(screen.findChild<QToolButton *>("callLeave")->toolTip(),
                  c.phase == GroupCallPhase::active ? "Завершить звонок" : "Выйти");
        if (c.phase == GroupCallPhase::invited) {
            const QImage image = f.shot("group_call_invited_1280x720");
            ASSERT_EQ(image.size(), QSize(1280, 720));
            EXPECT_EQ(screen.findChild<QLabel *>("inviteName")->text(), "Team");
            // The card's dark blue over the dimmed stage.
            const QRect card = screen.findChild<QWidget *>("callInviteCard")->geometry();
            const QColor middle = image.pixelColor(card.left() + 8, card.center().y());
            EXPECT_GT(middle.blue(), middle.red());
        }
        if (c.phase == GroupCallPhase::joining)
            f.shot("group_call_joining_500x700");
    }
}

TEST(GroupCallScreen, AGridOfFourAndTheFeaturedLayoutWithItsStrip)
{
    ScreenPage f;
    f.engine.setCall(groupCallMap({callMember("alice", "host"), callMember("bob", "guest", {{"muted", true}}),
                                   callMember("carol", "moderator"), callMember("dan")}));
    f.engine.currentLayout = GroupCallLayout::grid;
    f.engine.speaker = QString("carol");
    GroupCallScreen &screen = f.show();
    QList<VideoTile *> tiles = screen.tiles();
    ASSERT_EQ(tiles.size(), 4);
    for (VideoTile *tile : tiles)
        EXPECT_FALSE(tile->featured());
    // Two columns, 0.78 wide per high, 8 apart.
    const QRect first = screen.findChild<VideoTile *>("tile:alice")->geometry();
    const QRect second = screen.findChild<VideoTile *>("tile:bob")->geometry();
    const QRect third = screen.findChild<VideoTile *>("tile:carol")->geometry();
    EXPECT_EQ(first.top(), second.top());
    EXPECT_EQ(second.left() - first.right() - 1, 8);
    EXPECT_EQ(third.left(), first.left());
    EXPECT_NEAR(double(first.width()) / first.height(), 0.78, 0.02);
    EXPECT_TRUE(screen.findChild<VideoTile *>("tile:carol")->speaking());
    EXPECT_FALSE(screen.findChild<VideoTile *>("tile:bob")->speaking());
    const QImage grid = f.shot("group_call_grid_1280x720");
    ASSERT_EQ(grid.size(), QSize(1280, 720));
    EXPECT_EQ(grid.pixelColor(2, 400), QColor(Qt::black));  // the page is black beside the grid
    EXPECT_EQ((first.left() + second.right()) / 2, 640 - 1);  // the grid is centred
    const QColor border = grid.pixelColor(third.left() + third.width() / 2, third.top() + 1);
    EXPECT_GT(border.red(), 150);  // the speaking tile's gold border
    EXPECT_GT(border.green(), 110);

    // Spotlight on dan: he fills the stage, the others sit in the strip on the right.
    f.engine.currentLayout = GroupCallLayout::spotlight;
    f.engine.spotlight = QString("dan");
    Q_EMIT f.engine.changed();
    ASSERT_TRUE(waitUntil([&] { return screen.findChild<VideoTile *>("tile:dan") && screen.findChild<VideoTile *>("tile:dan")->featured(); }));
    VideoTile *dan = screen.findChild<VideoTile *>("tile:dan");
    EXPECT_EQ(dan->geometry(), screen.rect());
    VideoTile *alice = screen.findChild<VideoTile *>("tile:alice");
    ASSERT_NE(alice, nullptr);
    EXPECT_EQ(alice->geometry(), QRect(1280 - 12 - 112, 86, 112, 92));
    f.shot("group_call_spotlight_1280x720");

    // A double tap by the host features a member.
    QTest::mouseDClick(alice, Qt::LeftButton);
    EXPECT_TRUE(f.engine.operations.contains("feature:alice"));
}

TEST(GroupCallScreen, TheHostAwayStageAndWaitingText)
{
    ScreenPage f;
    f.engine.setCall(groupCallMap({}));
    GroupCallScreen &screen = f.show();
    EXPECT_EQ(screen.stageText()->text(), "Ожидание участников...");
    QVariantMap away = groupCallMap({callMember("bob")});
    away.insert("awaitingHost", true);
    f.engine.setCall(away);
    ASSERT_TRUE(waitUntil([&] { return screen.stageText()->text().contains("Ведущий временно отсутствует"); }));
    EXPECT_TRUE(screen.stageText()->text().contains("--:--"));
    EXPECT_TRUE(screen.tiles().isEmpty());
    f.engine.viewer = true;
    Q_EMIT f.engine.changed();
    EXPECT_FALSE(screen.placeRequest()->isVisible());  // no place request while the call awaits its host
    f.shot("group_call_host_away_1280x720");
}

TEST(GroupCallScreen, TheChatOverlayPinnedBannerAndTypeToChat)
{
    ScreenPage f({500, 700});
    QVariantMap call = groupCallMap({callMember("alice", "host"), callMember("bob")});
    call.insert("pinnedMessage", QVariantMap{{"id", "m1"}, {"from", "bob"}, {"text", "hello team"}});
    f.engine.setCall(call);
    GroupCallScreen &screen = f.show();
    f.server().receiveFrame("group_message", chatMessage("1", "bob", "hello team"));
    f.server().receiveFrame("group_message", chatMessage("2", "carol", ""));
    ASSERT_TRUE(waitUntil([&] { return screen.chatOverlay()->isVisible(); }));
    const QList<QLabel *> rows = screen.chatOverlay()->findChildren<QLabel *>("chatText");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0]->text().contains("hello team"));
    EXPECT_TRUE(rows[1]->text().contains("Сообщение"));
    EXPECT_TRUE(screen.pinnedBanner()->isVisible());
    EXPECT_EQ(screen.pinnedBanner()->findChild<QLabel *>("pinnedText")->text(), "bob: hello team");
    EXPECT_TRUE(screen.pinnedBanner()->findChild<QToolButton *>("unpin")->isVisible());  // the host may unpin
    const QImage image = f.shot("group_call_chat_pinned_500x700");
    ASSERT_EQ(image.size(), QSize(500, 700));
    // The pinned banner's gold pin icon sits at its left.
    const QRect banner = screen.pinnedBanner()->geometry();
    EXPECT_GE(banner.bottom(), 700 - 266 - 2);
    EXPECT_LE(screen.chatOverlay()->geometry().bottom(), 700 - 70);
    EXPECT_GE(screen.chatOverlay()->height(), 2 * 32);  // both rows are on screen
    const QPoint row = screen.chatOverlay()->mapTo(&screen, rows[0]->geometry().center());
    EXPECT_NE(image.pixelColor(row), image.pixelColor(2, row.y()));

    // A letter typed with nothing focused goes into the composer.
    QApplication::setActiveWindow(&screen);
    screen.setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(&screen, &press);
    ASSERT_TRUE(waitUntil([&] { return screen.composer()->text() == "a"; }));
    EXPECT_TRUE(f.state == nullptr);  // the page's own state, not the fixture's
    EXPECT_EQ(screen.state().composerText(), "a");
    EXPECT_TRUE(screen.findChild<QToolButton *>("callSend")->isVisible());

    // The emoji strip inserts at the caret and closes.
    screen.findChild<QToolButton *>("callEmoji")->click();
    ASSERT_TRUE(screen.emojiStrip()->isVisible());
    screen.findChild<QToolButton *>("emoji:🔥")->click();
    EXPECT_EQ(screen.composer()->text(), "a🔥");
    EXPECT_FALSE(screen.emojiStrip()->isVisible());
    screen.findChild<QToolButton *>("callSend")->click();
    EXPECT_EQ(f.server().lastSent("group_message").value("text").toString(), "a🔥");
}
