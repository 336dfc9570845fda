// The group call page offscreen over the fake engine, frames fed in: what each phase shows, the
// grid and the featured layout, the host-away stage, the chat layers, type-to-chat through the
// keyboard, and screenshots of the main states.
#include "base/detach.h"
#include "screens/group_call/group_call_screen.h"

#include "group_call_fixture.h"
#include "screens/group_call/group_call_moderation.h"
#include "screens/group_call/group_call_panels.h"
#include "support/fake_webrtc_backend.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "theme/call_style.h"
#include "theme/group_call_style.h"
#include "theme/velmora_palette.h"
#include "ui/dialogs.h"
#include "ui/modal_layer.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>
#include <QWindow>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace quelto;
using namespace quelto::test;

namespace {

class ScreenPage : public GroupCallPage {
public:
    explicit ScreenPage(QSize size = {1280, 720}) : m_size(size) {}
    GroupCallScreen &show()
    {
        screen = std::make_unique<GroupCallScreen>(environment(), &host);
        // The application's colours, which the page inherits from its window.
        VelmoraPalette::apply(screen.get(), VelmoraPalette::blueGoldTheme());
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

// A picture of one colour as PNG in Base64, as the local store keeps avatars.
QString avatarPng(QColor colour)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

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
    EXPECT_EQ(screen.featuredChip(), nullptr);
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

    // A tap beside the grid, or on a tile, brings the controls back, once.
    f.engine.operations.clear();
    QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(2, 400));
    QTest::mouseClick(screen.findChild<VideoTile *>("tile:bob"), Qt::LeftButton);
    EXPECT_EQ(f.engine.operations, (QStringList{"revealControls", "revealControls"}));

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
    // A double tap by the host features a member.
    QTest::mouseDClick(alice, Qt::LeftButton);
    EXPECT_TRUE(f.engine.operations.contains("feature:alice"));

    // The chip in front names him and his role; the grid had none.
    FeaturedUserChip *chip = screen.featuredChip();
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->pos(), QPoint(14, 58));
    EXPECT_EQ(chip->user(), "dan");
    EXPECT_EQ(chip->role(), "Участник");
    const QImage spotlight = f.shot("group_call_spotlight_1280x720");
    // The chip's dark plate over the featured tile, its initial in gold.
    int gold = 0;
    for (int y = chip->y(); y < chip->y() + chip->height(); ++y)
        for (int x = chip->x(); x < chip->x() + 60; ++x) {
            const QColor c = spotlight.pixelColor(x, y);
            gold += c.red() > 180 && c.green() > 140 && c.blue() < 110;
        }
    EXPECT_GT(gold, 20);
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !f.host.sheets.isEmpty(); }));
    EXPECT_EQ(screen.state().cardUser(), "dan");
    f.host.sheetAnswers.answer(QVariant());
    // In the stage layout the starter is in front, with the host's role line.
    f.engine.currentLayout = GroupCallLayout::stage;
    Q_EMIT f.engine.changed();
    ASSERT_TRUE(waitUntil([&] { return screen.featuredChip() && screen.featuredChip()->user() == "alice"; }));
    EXPECT_EQ(screen.featuredChip()->role(), "Ведущий");
}

TEST(GroupCallScreen, AMemberWithoutPicturesIsShownByTheirAvatar)
{
    // Names of this test's own: the avatar cache lives as long as the process.
    ScreenPage f;
    f.avatars.insert("camoff-erin", avatarPng(QColor(230, 120, 20)));
    f.engine.setCall(groupCallMap({callMember("alice", "host"), callMember("camoff-erin")}));
    f.engine.currentLayout = GroupCallLayout::grid;
    webrtc::VideoRenderer erin;
    erin.setSource(std::make_shared<FakeStream>("erin"));
    f.engine.remotes.insert("camoff-erin", &erin);
    GroupCallScreen &screen = f.show();
    VideoTile *tile = screen.findChild<VideoTile *>("tile:camoff-erin");
    ASSERT_NE(tile, nullptr);
    const QPoint centre = tile->mapTo(&screen, tile->rect().center());
    const auto colourAtCentre = [&](const char *name) { return f.shot(name).pixelColor(centre); };

    // A stream but no picture yet (no camera): the avatar.
    EXPECT_FALSE(tile->showsVideo());
    // (The tile's shade darkens everything towards its bottom.)
    const auto orange = [](QColor c) { return c.red() > 100 && c.red() > c.green() + 30 && c.green() > c.blue() + 20; };
    const auto blue = [](QColor c) { return c.blue() > 80 && c.red() < 40 && c.green() < 40; };
    EXPECT_TRUE(orange(colourAtCentre("group_call_member_without_video_1280x720")));
    // Pictures: the video.
    erin.acceptFrame(solidFrame(QColor(0, 0, 200), 64, 80));
    EXPECT_TRUE(tile->showsVideo());
    EXPECT_TRUE(blue(colourAtCentre("group_call_member_video_1280x720")));
    // The camera switched off sends black pictures: the avatar again, not a black tile.
    for (int i = 0; i < webrtc::VideoRenderer::kBlankFramesToHide; ++i)
        erin.acceptFrame(solidFrame(Qt::black, 64, 80));
    EXPECT_FALSE(tile->showsVideo());
    const QColor off = colourAtCentre("group_call_member_camera_off_1280x720");
    EXPECT_TRUE(orange(off)) << off.name().toStdString();
    f.engine.remotes.clear();
}

TEST(GroupCallScreen, TheHostAwayStageAndWaitingText)
{
    ScreenPage f;
    f.engine.setCall(groupCallMap({}));
    GroupCallScreen &screen = f.show();
    EXPECT_EQ(screen.stageText()->text(), "Ожидание участников...");
    EXPECT_EQ(screen.hostGraceStage(), nullptr);

    // The owner bob has gone: 61.2 s of grace left, seen by alice, a guest.
    f.engine.host = f.engine.owner = false;
    const qint64 now = f.harness.clock.nowMillis();
    QVariantMap away = groupCallMap({callMember("alice")}, "bob");
    away.insert("owner", "bob");
    away.insert("awaitingHost", true);
    away.insert("hostGraceUntil", now + 61'200);
    f.engine.setCall(away);
    ASSERT_TRUE(waitUntil([&] { return screen.hostGraceStage() != nullptr; }));
    HostGraceStage *stage = screen.hostGraceStage();
    EXPECT_FALSE(screen.stageText()->isVisible());
    EXPECT_TRUE(screen.tiles().isEmpty());
    EXPECT_EQ(stage->geometry(), screen.rect());
    EXPECT_EQ(stage->findChild<QLabel *>("hostGraceName")->text(), "bob");
    EXPECT_EQ(stage->countdownLabel()->text(), "01:02");
    EXPECT_EQ(stage->initial(), "B");
    EXPECT_FALSE(stage->returnButton()->isVisible());  // a guest may not bring the broadcast back
    EXPECT_EQ(stage->chip()->pos(), QPoint(14, 58));
    EXPECT_EQ(stage->timer().interval(), 1000);

    // The one-second timer moves the countdown without a rebuild; past the end it stays at 00:00.
    f.harness.clock.advanceMillis(2'000);
    ASSERT_TRUE(waitUntil([&] { return stage->countdownLabel()->text() == "01:00"; }));
    f.harness.clock.advanceMillis(120'000);
    ASSERT_TRUE(waitUntil([&] { return stage->countdownLabel()->text() == "00:00"; }));

    // A moderator on stage sees the return, which confirms that the broadcast goes on.
    f.engine.moderator = true;
    f.engine.viewer = true;
    Q_EMIT f.engine.changed();
    EXPECT_EQ(screen.placeRequest()->isVisible(), false);  // no place request while the call awaits its host
    EXPECT_EQ(screen.hostGraceStage(), stage);  // the same stage, its timer still running
    ASSERT_TRUE(stage->returnButton()->isVisible());
    EXPECT_EQ(stage->returnButton()->text(), "Вернуться в эфир");
    f.engine.operations.clear();
    stage->returnButton()->click();
    EXPECT_EQ(f.engine.operations, QStringList{"returnToStage"});  // watching: back on stage
    f.engine.viewer = false;
    stage->returnButton()->click();
    EXPECT_EQ(f.engine.operations.last(), "takeHostRole");

    // The chip opens the host's card.
    QTest::mouseClick(stage->chip(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !f.host.sheets.isEmpty(); }));
    EXPECT_EQ(f.host.sheets.last().name, group_call_panels::kCard);
    EXPECT_EQ(screen.state().cardUser(), "bob");

    const QImage image = f.shot("group_call_host_away_1280x720");
    ASSERT_EQ(image.size(), QSize(1280, 720));
    // Without a picture: the near-black ground under the gradient, the gold countdown in the middle.
    EXPECT_LT(qGray(image.pixel(4, 700)), 20);
    const QRect digits(stage->countdownLabel()->mapTo(&screen, QPoint(0, 0)), stage->countdownLabel()->size());
    int gold = 0;
    for (int y = digits.top(); y <= digits.bottom(); ++y)
        for (int x = digits.left(); x <= digits.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            gold += c.red() > 180 && c.green() > 140 && c.blue() < 110;
        }
    EXPECT_GT(gold, 100);
    EXPECT_LT(digits.center().x() - 640, 3);

    // The host is back: the stage and its timer go.
    f.engine.setCall(groupCallMap({callMember("alice"), callMember("bob", "host")}, "bob"));
    ASSERT_TRUE(waitUntil([&] { return screen.hostGraceStage() == nullptr && screen.tiles().size() == 2; }));
}

TEST(GroupCallScreen, TileMenusByRoleAndTheModerationSheetOnALongPress)
{
    struct Case {
        const char *name;
        bool host, moderator, controls;
        QStringList withMenu;
    };
    const QList<Case> cases{
        {"the host: every other tile", true, false, true, {"bob", "mia"}},
        {"a moderator: every other tile", false, true, true, {"alice", "bob"}},
        {"a guest: none", false, false, true, {}},
        {"controls hidden: none", true, false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScreenPage f;
        const bool meModerator = c.moderator;
        f.engine.me = meModerator ? "mia" : "alice";
        f.engine.setCall(groupCallMap({callMember("alice", "host"), callMember("bob"), callMember("mia", "moderator")}));
        f.engine.host = f.engine.owner = c.host;
        f.engine.moderator = c.moderator;
        f.engine.controls = c.controls;
        f.engine.currentLayout = GroupCallLayout::grid;
        GroupCallScreen &screen = f.show();
        QStringList withMenu;
        for (VideoTile *tile : screen.tiles())
            if (tile->menu())
                withMenu.append(tile->member().user);
        withMenu.sort();
        EXPECT_EQ(withMenu, c.withMenu);
        if (c.withMenu.isEmpty())
            continue;
        VideoTile *bob = screen.findChild<VideoTile *>("tile:bob");
        ASSERT_TRUE(bob && bob->menu());
        EXPECT_EQ(bob->menu()->geometry().topRight(), QPoint(bob->width() - 8 - 1, 8));
        EXPECT_EQ(bob->menu()->toolTip(), "Действия с участником");
        bob->menu()->click();
        ASSERT_EQ(f.host.popupMenus.size(), 1);
        EXPECT_EQ(f.host.popupMenus[0].globalPosition, bob->menu()->mapToGlobal(QPoint(0, bob->menu()->height())));
        f.host.popupAnswers.answer(QString("feature"));
        ASSERT_TRUE(waitUntil([&] { return f.engine.operations.contains("feature:bob"); }));

        // A long press on a tile whose member I may moderate opens the moderation sheet.
        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(20, 20), QPoint(20, 20));
        QApplication::sendEvent(screen.findChild<VideoTile *>("tile:bob"), &press);
        ASSERT_EQ(f.host.sheets.size(), 1);
        EXPECT_EQ(f.host.sheets[0].name, group_call_panels::kModeration);
        if (c.moderator) {
            // A moderator may not moderate the host: no sheet there.
            QApplication::sendEvent(screen.findChild<VideoTile *>("tile:alice"), &press);
            EXPECT_EQ(f.host.sheets.size(), 1);
        }
    }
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

TEST(GroupCallScreen, SheetsAndDialogsOverThePageAtBothSizes)
{
    // Each request the page's state made, opened by the real layers over the page, saved and
    // checked: the panel in its own colour, the page dimmed around it, and its content drawn.
    struct Shot {
        const char *name;
        std::function<void(GroupCallScreenState &, const GroupCallMember &bob)> ask;
        QRgb panel;
        const char *content;  // an object whose box must hold ink
    };
    const QList<Shot> shots{
        {"actions_sheet", [](GroupCallScreenState &s, const GroupCallMember &) { detach(s.showActions()); },
         VelmoraPalette::kSurface, "sheetAction_microphone"},
        {"participants_sheet",
         [](GroupCallScreenState &s, const GroupCallMember &) {
             detach(s.showParticipants(s.engine().currentCall()->participants()));
         },
         CallStyle::kPortraitDisc, "participant:vic"},
        {"card", [](GroupCallScreenState &s, const GroupCallMember &) { detach(s.showCallUserCard("bob")); },
         CallStyle::kPortraitDisc, "cardName"},
        {"moderation_sheet", [](GroupCallScreenState &s, const GroupCallMember &bob) { detach(s.showModeration(bob)); },
         VelmoraPalette::kSurface, "moderation:kick"},
        {"promote_dialog",
         [](GroupCallScreenState &s, const GroupCallMember &bob) { detach(s.runModerationAction(bob, "promote")); },
         VelmoraPalette::kSurface, "promoteNote"},
    };
    for (const QSize size : {QSize(1280, 720), QSize(500, 700)}) {
        for (const Shot &shot : shots) {
            const QString name = QStringLiteral("group_call_%1_%2x%3").arg(shot.name).arg(size.width()).arg(size.height());
            SCOPED_TRACE(name.toStdString());
            ScreenPage f(size);
            GroupCallScreen &screen = f.show();
            shot.ask(screen.state(), *f.engine.currentCall()->member("bob"));
            ModalLayer *layer = nullptr;
            if (!f.host.actionSheets.isEmpty()) {
                detach(showActionSheet(&screen, f.host.actionSheets.last(), &layer));
            } else if (!f.host.sheets.isEmpty()) {
                detach(showSheet(&screen, f.host.sheets.last(), &layer));
            } else {
                ASSERT_FALSE(f.host.dialogs.isEmpty());
                detach(showDialog(&screen, f.host.dialogs.last(), &layer));
            }
            ASSERT_NE(layer, nullptr);
            ASSERT_TRUE(waitUntil([&] { return !layer->isPoppingIn() && layer->panel()->isVisible(); }));
            QWidget *content = layer->findChild<QWidget *>(shot.content);
            ASSERT_NE(content, nullptr);
            ASSERT_TRUE(content->isVisible());
            const QImage image = f.shot(name);
            ASSERT_EQ(image.size(), size);
            const QRect panel(layer->panel()->mapTo(&screen, QPoint(0, 0)), layer->panel()->size());
            EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(panel));
            EXPECT_EQ(image.pixel(panel.topLeft() + QPoint(32, 4)), shot.panel);
            EXPECT_LT(qGray(image.pixel(2, 2)), 30);  // the dimmed black page
            const QRect box(content->mapTo(&screen, QPoint(0, 0)), content->size());
            int ink = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    ink += std::abs(qGray(image.pixel(x, y)) - qGray(shot.panel)) > 60;
            EXPECT_GT(ink, 20);
            layer->dismiss();
        }
        // The invitation card at this size too.
        ScreenPage f(size);
        f.engine.currentPhase = GroupCallPhase::invited;
        GroupCallScreen &screen = f.show();
        const QImage image = f.shot(QStringLiteral("group_call_invited_%1x%2").arg(size.width()).arg(size.height()));
        const QRect card = screen.findChild<QWidget *>("callInviteCard")->geometry();
        EXPECT_TRUE(screen.rect().contains(card));
        EXPECT_NEAR(card.center().x(), size.width() / 2, 2);  // centred
        const QColor middle = image.pixelColor(card.left() + 8, card.center().y());
        EXPECT_EQ(middle.rgb(), QColor(VelmoraPalette::kSurface).rgb());
        EXPECT_LT(qGray(image.pixel(2, 2)), qGray(CallStyle::kButtonGrey) - 8);  // the stage dimmed behind the card
    }
}

TEST(GroupCallScreen, ATapOnACallChatMessageOpensTheGroupChat)
{
    ScreenPage f({500, 700});
    f.engine.setCall(groupCallMap({callMember("alice", "host"), callMember("bob")}));
    GroupCallScreen &screen = f.show();
    ASSERT_TRUE(waitUntil([&] { return screen.windowHandle() && screen.windowHandle()->isExposed(); }));
    f.server().receiveFrame("group_message", chatMessage("1", "bob", "hello team, see you in the chat"));
    ASSERT_TRUE(waitUntil([&] { return screen.chatOverlay()->isVisible(); }));
    auto *text = screen.chatOverlay()->findChild<QLabel *>("chatText");
    ASSERT_NE(text, nullptr);
    // On the message's own words, through the window as a pointer would.
    const QPoint onText = text->mapTo(&screen, text->rect().center());
    QTest::mouseClick(screen.windowHandle(), Qt::LeftButton, Qt::NoModifier, onText);
    ASSERT_TRUE(waitUntil([&] { return !f.host.pushedPages.isEmpty(); }));
    EXPECT_EQ(f.host.pushedPages.last().name, "groupChat");
}

// A viewer's "Запросить место" floats over the stage under the top bar at the right: the stage still
// fills the page and lays its tiles out as it does for anyone on stage, in the grid and beside a
// featured member alike; the button is drawn over them.
TEST(GroupCallScreen, AViewersStageFillsThePageUnderThePlaceRequest)
{
    for (const GroupCallLayout layout : {GroupCallLayout::grid, GroupCallLayout::spotlight}) {
        const char *name = layout == GroupCallLayout::grid ? "grid" : "spotlight";
        SCOPED_TRACE(name);
        ScreenPage f({720, 900});
        f.engine.setCall(groupCallMap({callMember("alice", "host"), callMember("bob", "guest")}));
        f.engine.currentPhase = GroupCallPhase::active;
        f.engine.controls = false;  // the top bar hidden: nothing but the stage at the page's top
        f.engine.currentLayout = layout;
        f.engine.spotlight = QString("alice");
        GroupCallScreen &screen = f.show();
        ASSERT_TRUE(waitUntil([&] { return screen.tiles().size() == 2; }));
        QHash<QString, QRect> onStage;
        for (VideoTile *tile : screen.tiles())
            onStage.insert(tile->objectName(), QRect(tile->mapTo(&screen, QPoint(0, 0)), tile->size()));

        f.engine.viewer = true;
        Q_EMIT f.engine.changed();
        ASSERT_TRUE(waitUntil([&] { return screen.placeRequest()->isVisible() && screen.tiles().size() == 2; }));
        EXPECT_EQ(screen.placeRequest()->text(), "Запросить место");
        EXPECT_EQ(screen.stage()->geometry(), screen.rect());
        for (VideoTile *tile : screen.tiles())
            EXPECT_EQ(QRect(tile->mapTo(&screen, QPoint(0, 0)), tile->size()), onStage.value(tile->objectName()))
                << tile->objectName().toStdString();
        const QRect request = screen.placeRequest()->geometry();
        EXPECT_EQ(request.top(), 72);
        EXPECT_EQ(request.right(), 720 - 12 - 1);
        // The button is the top layer where it stands.
        QWidget *top = screen.childAt(request.center());
        EXPECT_TRUE(top == screen.placeRequest() || screen.placeRequest()->isAncestorOf(top));

        const QImage picture = f.shot(QString("group_call_viewer_stage_") + name + "_720x900");
        ASSERT_EQ(picture.size(), QSize(720, 900));
        const QColor face = picture.pixelColor(request.left() + 6, request.center().y());
        EXPECT_GT(face.red(), 150) << face.name().toStdString();  // the button's gold
        // Beside the button the stage's tile shows, not the page's black ground a lowered stage
        // would leave there; with a featured member it reaches the very top of the page.
        const QColor beside = picture.pixelColor(request.left() - 12, request.center().y());
        EXPECT_GT(qGray(beside.rgb()), 20) << beside.name().toStdString();
        if (layout == GroupCallLayout::spotlight) {
            const QColor topEdge = picture.pixelColor(360, 3);
            EXPECT_GT(qGray(topEdge.rgb()), 20) << topEdge.name().toStdString();
        }
    }
}

// The member card's "В сети" line: a green dot before the words, over the card's dark ground.
TEST(GroupCallScreen, TheMemberCardShowsAGreenOnlineDot)
{
    for (const QSize size : {QSize(1280, 720), QSize(500, 700)}) {
        SCOPED_TRACE(size.width());
        ScreenPage f(size);
        GroupCallScreen &screen = f.show();
        detach(screen.state().showCallUserCard("bob"));
        ASSERT_FALSE(f.host.sheets.isEmpty());
        ModalLayer *layer = nullptr;
        detach(showSheet(&screen, f.host.sheets.last(), &layer));
        ASSERT_NE(layer, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !layer->isPoppingIn() && layer->panel()->isVisible(); }));
        auto *dot = layer->findChild<QLabel *>("cardOnlineDot");
        auto *words = layer->findChild<QLabel *>("cardOnline");
        ASSERT_TRUE(dot && words);
        EXPECT_EQ(dot->text(), "●");
        EXPECT_EQ(words->text(), "В сети");
        const QImage image = f.shot(QStringLiteral("group_call_card_online_%1x%2").arg(size.width()).arg(size.height()));
        const auto inkIn = [&](QWidget *label, const std::function<bool(QColor)> &kind) {
            const QRect box(label->mapTo(&screen, QPoint(0, 0)), label->size());
            int count = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    count += kind(image.pixelColor(x, y));
            return count;
        };
        const auto green = [](QColor c) { return c.green() > 120 && c.green() > c.red() + 50 && c.green() > c.blue() + 25; };
        const auto light = [](QColor c) { return qGray(c.rgb()) > 150; };
        EXPECT_GT(inkIn(dot, green), 12);
        EXPECT_EQ(inkIn(dot, light), 0);  // no white dot
        EXPECT_GT(inkIn(words, light), 12);
        EXPECT_EQ(inkIn(words, green), 0);
        // Beside the dot the card's own ground.
        EXPECT_EQ(image.pixel(layer->panel()->mapTo(&screen, QPoint(32, 4))), QColor(CallStyle::kPortraitDisc).rgb());
        layer->dismiss();
    }
}

// Thirty call chat messages: the column stops at 190 px and scrolls; it opens on the newest, a
// scroll up shows older ones instead, and a message arriving meanwhile leaves the reader there.
TEST(GroupCallScreen, TheInCallChatScrollsThroughThirtyMessages)
{
    ScreenPage f({500, 700});
    f.engine.setCall(groupCallMap({callMember("alice", "host"), callMember("bob")}));
    GroupCallScreen &screen = f.show();
    // One of them far too long for a row: three lines of it show.
    const QString longText = QString("message number 15 ") + QString("word ").repeated(20000);
    for (int i = 1; i <= 30; ++i)
        f.server().receiveFrame("group_message", chatMessage(QString::number(i).rightJustified(2, '0'), i % 2 ? "bob" : "carol",
                                                             i == 15 ? longText : QString("message number %1").arg(i)));
    ASSERT_TRUE(waitUntil([&] { return screen.chatOverlay()->isVisible() && screen.state().callMessages().size() == 30; }));
    QScrollArea *overlay = screen.chatOverlay();
    QScrollBar *scroll = overlay->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return scroll->maximum() > 0 && scroll->value() == scroll->maximum(); }));
    const QList<QLabel *> rows = overlay->widget()->findChildren<QLabel *>("chatText");
    ASSERT_EQ(rows.size(), 30);  // every message is a row, not only the newest few
    EXPECT_EQ(overlay->height(), 190);
    QLabel *longRow = rows.at(14);
    EXPECT_TRUE(longRow->text().startsWith(GroupCallStyle::chatSenderHtml("bob") + "message number 15 word"));
    EXPECT_TRUE(longRow->text().endsWith("…"));
    EXPECT_LT(longRow->text().size(), 400);
    EXPECT_LE(longRow->height(), 3 * longRow->fontMetrics().lineSpacing() + 4);
    EXPECT_GT(longRow->height(), 2 * longRow->fontMetrics().lineSpacing());
    EXPECT_EQ(overlay->geometry().bottom(), 700 - 70 - 1);
    EXPECT_EQ(overlay->x(), 12);

    // Which rows the column shows now, by their text.
    const auto visibleRows = [&] {
        QStringList shown;
        const QRect view(overlay->viewport()->mapTo(&screen, QPoint(0, 0)), overlay->viewport()->size());
        for (QLabel *row : overlay->widget()->findChildren<QLabel *>("chatText")) {
            const QRect box(row->mapTo(&screen, QPoint(0, 0)), row->size());
            if (view.contains(box))
                shown.append(row->text().section("message number ", 1));
        }
        return shown;
    };
    const QRect view(overlay->mapTo(&screen, QPoint(0, 0)), overlay->size());
    const QImage newest = f.shot("group_call_chat_30_newest_500x700").copy(view);
    QStringList shown = visibleRows();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.last(), "30");
    EXPECT_FALSE(shown.contains("1"));
    // The newest row's words are on the picture: light ink at its place.
    QLabel *last = rows.last();
    const QRect lastBox(last->mapTo(overlay, QPoint(0, 0)), last->size());
    int ink = 0;
    for (int y = lastBox.top(); y <= lastBox.bottom(); ++y)
        for (int x = lastBox.left(); x <= std::min(lastBox.right(), newest.width() - 1); ++x)
            ink += qGray(newest.pixel(x, y)) > 150;
    EXPECT_GT(ink, 30);

    // A turn of the wheel up, as a user scrolls.
    const QPoint at = overlay->viewport()->rect().center();
    for (int i = 0; i < 60 && scroll->value() > 0; ++i) {
        QWheelEvent wheel(at, overlay->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(overlay->viewport(), &wheel);
    }
    EXPECT_EQ(scroll->value(), 0);
    const QImage oldest = f.shot("group_call_chat_30_scrolled_500x700").copy(view);
    EXPECT_NE(oldest, newest);
    shown = visibleRows();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), "1");
    EXPECT_FALSE(shown.contains("30"));

    // The call's tick renders the page again: the reader stays where they are.
    Q_EMIT f.engine.changed();
    QApplication::processEvents();
    EXPECT_EQ(visibleRows(), shown);
    // A new message while scrolled up keeps the same distance from the newest; back at the bottom
    // the next one shows at once.
    f.server().receiveFrame("group_message", chatMessage("31", "bob", "message number 31"));
    ASSERT_TRUE(waitUntil([&] { return overlay->widget()->findChildren<QLabel *>("chatText").size() == 31; }));
    QApplication::processEvents();
    EXPECT_FALSE(visibleRows().contains("31"));
    scroll->setValue(scroll->maximum());
    f.server().receiveFrame("group_message", chatMessage("32", "bob", "message number 32"));
    ASSERT_TRUE(waitUntil([&] { return visibleRows().contains("32"); }));
    EXPECT_EQ(visibleRows().last(), "32");
}
