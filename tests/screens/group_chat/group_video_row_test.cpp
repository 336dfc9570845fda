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

#include "platform/media/video_player.h"
#include "support/sound_server.h"
#include "support/test_clips.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

// A group opened on a 1280×720 window with twenty portrait videos: the list shows its newest
// message although the cards grow from their loading boxes after it went to the end, and no card
// is taller than the list.
TEST_F(GroupVideoRow, AGroupOfTwentyPortraitVideosOpensAtItsNewestMessage)
{
    QList<FakeVideoPlayer *> players;
    QImage upright(180, 320, QImage::Format_RGB32);
    upright.fill(QColor(200, 40, 200));
    videoPlayers = [&] {
        auto player = std::make_unique<FakeVideoPlayer>();
        player->aspect = 9.0 / 16.0;
        player->length = 2000;
        player->frame = upright;
        players.append(player.get());
        return player;
    };
    QList<QVariantMap> messages;
    for (int i = 0; i < 20; ++i) {
        QVariantMap video = message(QStringLiteral("v%1").arg(i), "bob", "🎥 Видео",
                                    QStringLiteral("2026-12-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')));
        video.insert("messageType", "video");
        video.insert("fileName", QStringLiteral("clip%1.mp4").arg(i));
        video.insert("mediaId", putOnServer("video bytes", QStringLiteral("clip%1.mp4").arg(i), "bob"));
        messages.append(video);
    }
    // The page comes from the server once the screen is up, as when the group is opened.
    openMedia({});
    screen = std::make_unique<GroupChatScreen>(*state, environment(), host, true);
    screen->resize(1280, 720);
    screen->show();
    frame("group_messages", page(messages));
    MessageListView *list = screen->list();
    const InlineVideoLook &look = GroupBubblePainter::videoLook();
    const auto prepared = [&](const QString &id) {
        for (const QVariantMap &m : messages)
            if (m.value("id") == id) {
                InlineVideoState *video = state->media().inlineVideo(m);
                return video && video->isPrepared();
            }
        return false;
    };
    // Every card on screen prepared, the newest among them.
    ASSERT_TRUE(waitUntil([&] {
        list->ensureLayout();
        if (!prepared("v19"))
            return false;
        for (const QVariantMap &m : messages) {
            const std::optional<QRect> row = list->rowRect(m.value("id").toString());
            if (row && row->intersects(list->viewport()->rect()) && !prepared(m.value("id").toString()))
                return false;
        }
        return true;
    }, 30000));
    spinFor(200);
    list->ensureLayout();
    const int pane = list->viewport()->height();
    const std::optional<QRect> newest = list->rowRect("v19");
    ASSERT_TRUE(newest.has_value()) << "the newest message is not laid out at offset " << list->offset() << " of " << list->maxOffset();
    EXPECT_LE(newest->bottom(), pane) << "the newest message is below the fold";
    EXPECT_GE(newest->top(), 0) << "the newest message does not fit the list";
    const QRect card = bodyOf("v19");
    EXPECT_GT(card.height(), look.loadingBox.height()) << "the card keeps its loading box";
    EXPECT_GT(card.height() - look.bar, card.width()) << "a portrait video is shown upright";
    EXPECT_LE(newest->height(), pane);
    const QImage shot = savedScreenshot(screen.get(), "group_chat_twenty_portrait_videos_1280");
    EXPECT_TRUE(near(shownAt(shot, card.topLeft() + QPoint(card.width() / 2, 20)), QColor(200, 40, 200)))
        << "the newest card shows its picture";
}

// Twenty videos with sound in a group chat, scrolled through from the newest to the oldest and
// back, then six of them pressed in turn: the bubbles show their first frames without holding a
// pipeline or a sound stream, only the few videos played last keep one, and none is left once
// the chat closes. Counted on the real player (pipelines) and on the sound server (the streams
// that say they are a video's).
TEST_F(GroupVideoRow, TwentyVideosScrolledThroughHoldOnlyAFewPipelinesAndSoundStreams)
{
    QTemporaryDir dir;
    const Clip clip{"WebmVp8Opus", "webm", 320, 180, "vp8enc", "opusenc", "webmmux"};
    QString skip, error;
    const QString path = makeTestClip(dir.path(), clip, 6, &skip, &error);
    if (path.isEmpty() && !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    QList<QVariantMap> messages;
    for (int i = 0; i < 20; ++i) {
        QVariantMap video = message(QStringLiteral("v%1").arg(i), "bob", "🎥 Видео",
                                    QStringLiteral("2026-12-01T10:%1:00.000").arg(i, 2, 10, QLatin1Char('0')));
        video.insert("messageType", "video");
        video.insert("fileName", "clip.webm");
        video.insert("fileSize", bytes.size());
        video.insert("mediaId", putOnServer(bytes, "clip.webm", "bob"));
        messages.append(video);
    }
    int peakPipelines = 0;
    int peakStreams = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peakPipelines = std::max(peakPipelines, videoPipelineCount());
        peakStreams = std::max(peakStreams, videoSoundStreamCount());
    });
    sampler.start(100);
    GroupChatScreen &s = show(messages);
    const auto prepared = [&](const QString &id) {
        for (const QVariantMap &m : messages)
            if (m.value("id") == id) {
                InlineVideoState *video = state->media().inlineVideo(m);
                return video && video->isPrepared();
            }
        return false;
    };

    // Down to the oldest and back, half a screen at a time, each row's video prepared on the way.
    ASSERT_TRUE(waitUntil([&] { return s.list()->maxOffset() > 0; }));
    const qreal step = s.list()->viewport()->height() / 2.0;
    QStringList seen;
    const auto scrollTo = [&](qreal offset) {
        s.list()->setOffset(offset);
        s.list()->ensureLayout();
        for (const QVariantMap &m : messages) {
            const QString id = m.value("id").toString();
            const std::optional<QRect> row = s.list()->rowRect(id);
            if (row && row->intersects(s.list()->viewport()->rect())) {
                ASSERT_TRUE(waitUntil([&] { return prepared(id); }, 30000)) << id.toStdString() << " is not prepared";
                if (!seen.contains(id))
                    seen.append(id);
            }
        }
    };
    for (qreal offset = 0; offset < s.list()->maxOffset() + step; offset += step)
        scrollTo(std::min(offset, s.list()->maxOffset()));
    for (qreal offset = s.list()->maxOffset(); offset > -step; offset -= step)
        scrollTo(std::max<qreal>(offset, 0));
    EXPECT_EQ(seen.size(), 20) << "every bubble was on screen once";
    // Shown, first frames and all, without a pipeline or a sound stream.
    EXPECT_TRUE(waitUntil([&] { return videoPipelineCount() == 0; })) << videoPipelineCount() << " pipelines held";
    if (haveSoundServer()) {
        EXPECT_EQ(videoSoundStreamCount(), 0);
    }
    EXPECT_LE(peakPipelines, 4) << "first frames are prepared a few at a time";
    EXPECT_LE(peakStreams, 0);

    // Six pressed in turn (the newest at the bottom of the screen): a few keep playing.
    for (int i = 19; i >= 14; --i) {
        InlineVideoState *video = state->media().inlineVideo(messages.at(i));
        ASSERT_NE(video, nullptr);
        ASSERT_TRUE(waitUntil([&] { return video->isPrepared(); }, 30000));
        video->toggle();
        ASSERT_TRUE(video->player()->isPlaying());
        QTest::qWait(300);
    }
    QTest::qWait(500);
    EXPECT_LE(videoPipelineCount(), 3);
    EXPECT_LE(peakPipelines, 5) << "played pipelines beside the ones being let go";
    if (haveSoundServer()) {
        EXPECT_GE(peakStreams, 1) << "the pressed videos play their sound";
        EXPECT_LE(peakStreams, 4);
    }

    // The first one pressed was let go while playing: pressed again, it goes on from where it was.
    InlineVideoState *first = state->media().inlineVideo(messages.at(19));
    ASSERT_FALSE(first->player()->isPlaying()) << "the least recently played lets its pipeline go";
    const qint64 stoppedAt = first->player()->position();
    EXPECT_GT(stoppedAt, 0);
    QSignalSpy frames(first->player(), &VideoPlayer::frameChanged);
    first->toggle();
    ASSERT_TRUE(waitUntil([&] { return frames.count() >= 3; }, 10000)) << "does not play again";
    EXPECT_GE(first->player()->position(), stoppedAt) << "started over instead of going on";
    EXPECT_LE(videoPipelineCount(), 4);

    // Closed: every pipeline and sound stream goes.
    screen.reset();
    rows.reset();
    viewport.reset();
    state.reset();
    EXPECT_TRUE(waitUntil([&] { return videoPipelineCount() == 0; })) << videoPipelineCount() << " pipelines left";
    if (haveSoundServer()) {
        EXPECT_TRUE(waitUntil([&] { return videoSoundStreamCount() == 0; })) << videoSoundStreamCount() << " sound streams left";
    }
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
