// A group video plays inside its bubble: the box while it is prepared, then the card with the
// picture, the fading play mark, the progress bar and the save button; the player goes with the
// message. Screenshots are checked for what they must show.
#include "group_media_fixture.h"

#include "screens/conversation/animated_values.h"
#include "screens/conversation/conversation_samples.h"
#include "screens/conversation/message_list_view.h"
#include "screens/group_chat/group_bubble_painter.h"
#include "screens/group_chat/group_chat_screen.h"
#include "screens/conversation/inline_video_state.h"
#include "theme/velmora_palette.h"

#include <QTest>

using namespace quelto;
using namespace quelto::test;

namespace {

bool near(const QColor &a, const QColor &b, int tolerance = 30)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class GroupVideoRow : public GroupMediaFixture {
protected:
    void TearDown() override
    {
        screen.reset();
        GroupMediaFixture::TearDown();
    }
    GroupChatScreen &show(const QList<QVariantMap> &messages)
    {
        openMedia(messages);
        screen = std::make_unique<GroupChatScreen>(*state, environment(), host, true);
        screen->resize(480, 820);
        screen->show();
        return *screen;
    }
    // The message's video body in the list's viewport coordinates.
    QRect bodyOf(const QString &id)
    {
        screen->list()->ensureLayout();
        const BubbleLayout *layout = screen->list()->layoutOf(id);
        const std::optional<QRect> row = screen->list()->rowRect(id);
        return layout && row ? layout->bodyRect.translated(row->topLeft()) : QRect();
    }
    QColor shownAt(const QImage &shot, const QPoint &inViewport)
    {
        return pixelAt(shot, screen.get(), screen->list()->viewport()->mapTo(screen.get(), inViewport));
    }
    void click(const QPoint &inViewport) { QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, inViewport); }

    std::unique_ptr<GroupChatScreen> screen;
};

TEST_F(GroupVideoRow, AVideoPlaysInsideItsBubbleAndGoesWithTheMessage)
{
    QList<FakeVideoPlayer *> players;
    int destroyed = 0;
    QImage green(320, 240, QImage::Format_RGB32);
    green.fill(QColor(20, 200, 60));
    videoPlayers = [&] {
        auto player = std::make_unique<FakeVideoPlayer>();
        player->aspect = 4.0 / 3.0;
        player->length = 2000;
        player->frame = green;
        player->destroyed = &destroyed;
        players.append(player.get());
        return player;
    };
    QVariantMap video = message("v1", "bob", "🎥 Видео", "2026-12-01T10:00:00.000");
    video.insert("messageType", "video");
    video.insert("fileName", "clip.mp4");
    video.insert("fileSize", 1536);
    // Listed records never carry a local path: the video comes through the media cache.
    video.insert("mediaId", putOnServer("video bytes", "clip.mp4", "bob"));
    GroupChatScreen &s = show({video});

    // Prepared once laid out; the card then takes the video's 4:3 with the bar below it.
    ASSERT_TRUE(waitUntil([&] { return players.size() == 1 && players.first()->isOpen(); }));
    const InlineVideoLook &look = GroupBubblePainter::videoLook();
    ASSERT_TRUE(waitUntil([&] { return bodyOf("v1").height() > look.loadingBox.height(); }));
    QRect card = bodyOf("v1");
    EXPECT_GE(card.width(), look.minWidth);
    EXPECT_LE(card.width(), look.maxWidth);
    EXPECT_NEAR(double(card.width()) / (card.height() - look.bar), 4.0 / 3.0, 0.02);
    ASSERT_TRUE(waitUntil([&] { return s.list()->offset() == s.list()->maxOffset(); }));
    card = bodyOf("v1");

    const QPoint middle(card.center().x(), card.top() + (card.height() - look.bar) / 2);
    const QImage paused = savedScreenshot(&s, "group_chat_video");
    EXPECT_TRUE(near(shownAt(paused, card.topLeft() + QPoint(20, 20)), QColor(20, 200, 60)));
    EXPECT_FALSE(near(shownAt(paused, middle), QColor(20, 200, 60))) << "the play mark covers the middle";
    EXPECT_TRUE(near(shownAt(paused, QPoint(card.left() + 3, card.bottom() - look.bar / 2)), QColor::fromRgba(VelmoraPalette::kRail)));

    // A tap on the picture plays it; the mark fades out over 160 ms and the picture shows through.
    click(middle);
    ASSERT_TRUE(players.first()->isPlaying());
    InlineVideoState *inline_ = state->media().inlineVideo(video);
    ASSERT_NE(inline_, nullptr);
    ASSERT_NE(inline_->playMarkMotion(), nullptr);
    EXPECT_EQ(inline_->playMarkMotion()->duration(), std::chrono::milliseconds(160));
    EXPECT_TRUE(inline_->playMarkMotion()->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !inline_->playMarkMotion()->isRunning(); }));
    EXPECT_EQ(inline_->playMarkMotion()->value(), 0.0);
    const QImage playing = savedScreenshot(&s, "group_chat_video_playing");
    EXPECT_TRUE(near(shownAt(playing, middle), QColor(20, 200, 60)));

    // The bar along the picture's bottom seeks; the save button saves.
    const QPoint seek(card.left() + 8 + (card.width() - 16) * 3 / 4, card.top() + (card.height() - look.bar) - 6 - 4);
    QTest::mousePress(s.list()->viewport(), Qt::LeftButton, {}, seek);
    QTest::mouseRelease(s.list()->viewport(), Qt::LeftButton, {}, seek);
    ASSERT_FALSE(players.first()->seeks.isEmpty());
    EXPECT_NEAR(double(players.first()->seeks.last()), 1500.0, 60.0);
    click(QPoint(card.right() - 22, card.bottom() - look.bar / 2));
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText().startsWith("Сохранено в Quelto: "); }));

    // The message goes: its player goes with it.
    frame("group_message_deleted", {{"groupId", kGroupId}, {"messageId", "v1"}});
    ASSERT_TRUE(waitUntil([&] { return destroyed == 1; }));
}

TEST_F(GroupVideoRow, AVideoThatCannotOpenSaysSoAndStillSaves)
{
    videoPlayers = [] {
        auto player = std::make_unique<FakeVideoPlayer>();
        player->openError = "no decoder";
        return player;
    };
    QVariantMap video = message("v2", "bob", "🎥 Видео", "2026-12-01T10:00:00.000");
    video.insert("messageType", "file");  // a file with a video's name plays as a video
    video.insert("fileName", "broken.mp4");
    video.insert("mediaId", putOnServer("video bytes", "broken.mp4", "bob"));
    GroupChatScreen &s = show({video});
    ASSERT_TRUE(waitUntil([&] {
        InlineVideoState *v = state->media().inlineVideo(video);
        return v && !v->loading() && v->error();
    }));
    const InlineVideoLook &look = GroupBubblePainter::videoLook();
    ASSERT_TRUE(waitUntil([&] { return bodyOf("v2").height() == look.tile.height(); }));
    ASSERT_TRUE(waitUntil([&] { return s.list()->offset() == s.list()->maxOffset(); }));
    const QRect row = bodyOf("v2");
    const QImage shot = savedScreenshot(&s, "group_chat_video_failed");
    // The crossed-out camera in grey on the left, the gold save button on the right.
    int grey = 0;
    for (int x = row.left() + 8; x < row.left() + 36; ++x)
        for (int y = row.center().y() - 14; y < row.center().y() + 14; ++y)
            grey += near(shownAt(shot, QPoint(x, y)), QColor::fromRgba(VelmoraPalette::kSecondaryText)) ? 1 : 0;
    EXPECT_GT(grey, 20);
    int gold = 0;
    for (int x = row.right() - 36; x < row.right() - 4; ++x)
        for (int y = row.center().y() - 14; y < row.center().y() + 14; ++y)
            gold += near(shownAt(shot, QPoint(x, y)), QColor::fromRgba(VelmoraPalette::kAccent)) ? 1 : 0;
    EXPECT_GT(gold, 10);
    click(QPoint(row.right() - 22, row.center().y()));
    ASSERT_TRUE(waitUntil([&] { return host.lastSnackBarText().startsWith("Сохранено в Quelto: "); }));
}

}  // namespace
