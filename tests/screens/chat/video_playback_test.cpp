// Videos of every container and codec pair that GStreamer's installed plug-ins encode, made here
// at test time: each plays to its end on the real player, and its picture keeps its shape inline
// (also in a box of another shape, as a row laid out before the shape was known) and on the
// full-screen page. The clips show a green disc moving over black; the disc must stay round.
// Run once as it is, and once by `with_audio_device` with a sound server and a (null) output.
#include "platform/media/video_player.h"
#include "screens/chat/private_video_page.h"
#include "screens/conversation/inline_video_row.h"
#include "screens/conversation/inline_video_state.h"
#include "base/clock.h"
#include "base/detach.h"
#include "widgets/video_renderer_view.h"

#include "support/await_task.h"
#include "support/test_clips.h"
#include "support/wait_until.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPainter>
#include <QSet>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QUrl>

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>

namespace quelto {
namespace {

using test::runTask;
using test::waitUntil;

using test::Clip;

// The bounding box of the green disc in `image` (empty when none is seen).
QRect discIn(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int left = rgb.width(), top = rgb.height(), right = -1, bottom = -1;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = row[x];
            if (qGreen(c) > 150 && qRed(c) < 110 && qBlue(c) < 110) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

double roundness(const QRect &disc) { return disc.isEmpty() ? 0.0 : double(disc.width()) / disc.height(); }

// The card of the bubble in a body of `body` pixels, as the conversation paints it.
QImage paintedCard(const VideoPlayer &player, const QSize &body)
{
    QImage canvas(body, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    InlineVideoShown shown;
    shown.phase = InlineVideoShown::Phase::ready;
    shown.player = &player;
    shown.aspectRatio = player.aspectRatio();
    shown.title = QStringLiteral("clip");
    shown.playMarkOpacity = 0.0;
    inline_video::paint(painter, QRect(QPoint(0, 0), body), InlineVideoLook{}, shown);
    return canvas;
}

class VideoPlayback : public ::testing::TestWithParam<Clip> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // Makes the clip; an empty path (with the reason in `skip`) when this machine cannot.
    QString makeClip(const Clip &clip, QString *skip, int seconds = 2)
    {
        QString error;
        const QString path = test::makeTestClip(m_dir.path(), clip, seconds, skip, &error);
        if (path.isEmpty() && skip->isEmpty())
            ADD_FAILURE() << "the clip could not be made: " << error.toStdString();
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_P(VideoPlayback, PlaysToItsEndInlineAndFullScreenAtItsOwnShape)
{
    const Clip clip = GetParam();
    if (qEnvironmentVariableIsSet("QUELTO_TEST_AUDIO_DEVICE")) {
        ASSERT_FALSE(QMediaDevices::audioOutputs().isEmpty()) << "the run that has an audio device sees none";
    }
    QString skip;
    const QString path = makeClip(clip, &skip);
    if (path.isEmpty() && !skip.isEmpty())
        GTEST_SKIP() << skip.toStdString();
    ASSERT_FALSE(path.isEmpty());

    auto session = std::make_shared<VideoSession>(standardVideoPlayerFactory()(), QString());
    VideoPlayer &player = session->player();
    QSignalSpy finished(&player, &VideoPlayer::finished);
    runTask(player.open(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(player.isOpen());
    const double shape = double(clip.width) / clip.height;
    EXPECT_NEAR(player.aspectRatio(), shape, 0.01);

    // Where the disc is in each frame shown: a picture that moves shows it in many places.
    QSet<int> discPlaces;
    QObject::connect(&player, &VideoPlayer::frameChanged, &player, [&] {
        const VideoFrame frame = player.currentFrame();
        const QRect disc = discIn(imageOfFrame(frame));
        if (!disc.isEmpty())
            discPlaces.insert(disc.center().x() * 10000 + disc.center().y());
    });
    PrivateVideoPage page(session, QStringLiteral("clip"), {}, QStringLiteral("Скачать"));
    page.resize(900, 520);  // wider than any clip: the picture sits between black bars
    page.show();

    player.play();
    ASSERT_TRUE(waitUntil([&] { return discPlaces.size() >= 3; })) << "the picture does not move";

    // Inline, in the card laid out for the video's shape and in one of the default 16:9 shape.
    InlineVideoShown ready;
    ready.phase = InlineVideoShown::Phase::ready;
    ready.player = &player;
    ready.aspectRatio = shape;
    const QSize laidOut = inline_video::bodySize(InlineVideoLook{}, ready, 320);
    for (const QSize body : {laidOut, QSize(320, 180 + InlineVideoLook{}.bar)}) {
        SCOPED_TRACE(testing::Message() << "inline body " << body.width() << "x" << body.height());
        const QRect disc = discIn(paintedCard(player, body));
        ASSERT_FALSE(disc.isEmpty());
        EXPECT_NEAR(roundness(disc), 1.0, 0.15);
    }
    // Full screen.
    const QRect disc = discIn(page.grab().toImage());
    ASSERT_FALSE(disc.isEmpty());
    EXPECT_NEAR(roundness(disc), 1.0, 0.15);
    EXPECT_TRUE(page.videoRect().contains(disc.center()));

    // To its end, and once more from the start.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_NEAR(double(player.duration()), 2000.0, 150.0);
    EXPECT_GE(player.position(), player.duration() - 150);
    session->toggle();
    EXPECT_TRUE(waitUntil([&] { return finished.count() == 2; }));
}

// Counts the frames a player shows that differ from the one before (the disc moved), and
// tells whether a step made it move on: frames advance and the position passes where it started.
class MotionWatch {
public:
    explicit MotionWatch(VideoPlayer &player) : m_player(player)
    {
        QObject::connect(&player, &VideoPlayer::frameChanged, &m_context, [this] {
            const QRect disc = discIn(imageOfFrame(m_player.currentFrame()));
            if (!disc.isEmpty() && disc.center() != m_last) {
                m_last = disc.center();
                ++m_moves;
            }
        });
    }
    // Runs `step`, then waits (generously: a busy machine) for three new frames and the position
    // past `from` + 300 ms; an empty text when they came, else what was seen.
    std::string movesOn(const std::function<void()> &step, qint64 from)
    {
        const int before = m_moves;
        step();
        const bool moved = waitUntil([&] { return m_moves >= before + 3 && m_player.position() >= from + 300; }, 10000);
        if (moved)
            return {};
        return std::to_string(m_moves - before) + " new frames, position " + std::to_string(m_player.position()) + " ms";
    }

private:
    VideoPlayer &m_player;
    QObject m_context;
    QPoint m_last;
    int m_moves = 0;
};

InlineVideoState::Services clipServices()
{
    return InlineVideoState::Services{
        .cache = []() -> MediaCacheService & { throw std::logic_error("a local clip needs no cache"); },
        .folders = []() -> KnownFolders & { throw std::logic_error("a local clip needs no copy"); },
        .clock = SystemClock::instance(),
        .players = standardVideoPlayerFactory()};
}

// As a user has it: the chat shows every kind of clip, its bubbles prepare them and sit there for
// half a minute, then each is pressed, paused for longer than the wait allows, resumed, moved
// along the bar, played to its end and played again. Every step must start at once, however
// long the bubble sat: the waits below are generous time-outs, no bound on how long it takes.
TEST(VideoPlaybackAsUsed, EveryClipStartsWhenPressedAfterItsBubbleSatLoaded)
{
    if (qEnvironmentVariableIsSet("QUELTO_TEST_AUDIO_DEVICE")) {
        ASSERT_FALSE(QMediaDevices::audioOutputs().isEmpty()) << "the run that has an audio device sees none";
    }
    QTemporaryDir dir;
    std::vector<std::pair<Clip, std::unique_ptr<InlineVideoState>>> bubbles;
    for (const Clip &clip : test::kEveryClip) {
        QString skip, error;
        const QString path = test::makeTestClip(dir.path(), clip, 4, &skip, &error);
        if (path.isEmpty()) {
            ASSERT_FALSE(skip.isEmpty()) << clip.name << " could not be made: " << error.toStdString();
            std::cout << clip.name << " left out: " << skip.toStdString() << std::endl;
            continue;
        }
        InlineVideoState::Source source;
        source.localPath = path;
        source.title = QFileInfo(path).fileName();
        auto bubble = std::make_unique<InlineVideoState>(source, InlineVideoPolicy::privateChat(), clipServices());
        detach(bubble->prepare());  // as a bubble does once laid out
        bubbles.emplace_back(clip, std::move(bubble));
    }
    ASSERT_FALSE(bubbles.empty()) << "no clip could be made on this machine";
    for (auto &[clip, bubble] : bubbles) {
        ASSERT_TRUE(waitUntil([&] { return bubble->isPrepared() || bubble->error(); }, 60000)) << clip.name;
        ASSERT_TRUE(bubble->isPrepared()) << clip.name << ": " << bubble->error().value_or(QString()).toStdString();
        EXPECT_FALSE(bubble->player()->currentFrame().isNull()) << clip.name << ": the bubble shows the first frame";
    }
    QTest::qWait(30000);

    for (auto &[clip, bubble] : bubbles) {
        SCOPED_TRACE(clip.name);
        VideoPlayer &player = *bubble->player();
        QSignalSpy finished(&player, &VideoPlayer::finished);
        MotionWatch watch(player);
        EXPECT_EQ(watch.movesOn([&] { bubble->toggle(); }, 0), "") << "pressed after sitting loaded";
        ASSERT_TRUE(player.isPlaying());

        bubble->toggle();
        ASSERT_FALSE(player.isPlaying());
        QTest::qWait(12000);
        const qint64 paused = player.position();
        EXPECT_EQ(watch.movesOn([&] { bubble->toggle(); }, paused), "") << "resumed after a pause";

        EXPECT_EQ(watch.movesOn([&] { player.seek(2000); }, 2000), "") << "moved along the bar while playing";

        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 10000)) << "does not reach its end";
        EXPECT_FALSE(player.isPlaying());
        EXPECT_GE(player.position(), player.duration() - 150);
        EXPECT_EQ(watch.movesOn([&] { bubble->toggle(); }, 0), "") << "played again from its end";

        // Paused, moved along the bar and resumed: from there.
        bubble->toggle();
        ASSERT_FALSE(player.isPlaying());
        player.seek(1000);
        EXPECT_EQ(watch.movesOn([&] { bubble->toggle(); }, 1000), "") << "resumed after a seek while paused";
        bubble->toggle();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoPlayback, ::testing::ValuesIn(test::kEveryClip),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelto
