// Videos of every container and codec pair that GStreamer's installed plug-ins encode, made here
// at test time: each plays to its end on the real player, and its picture keeps its shape inline
// (also in a box of another shape, as a row laid out before the shape was known) and on the
// full-screen page. The clips show a green disc moving over black; the disc must stay round.
// Run once as it is, and once by `with_audio_device` with a sound server and a (null) output.
#include "platform/media/video_player.h"
#include "screens/chat/private_video_page.h"
#include "screens/conversation/inline_video_row.h"
#include "screens/conversation/inline_video_state.h"
#include "widgets/video_renderer_view.h"

#include "support/await_task.h"
#include "support/gst_test_pipeline.h"
#include "support/wait_until.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gst/gst.h>

#include <gtest/gtest.h>

namespace quelto {
namespace {

using test::runTask;
using test::waitUntil;

struct Clip {
    const char *name;
    const char *extension;
    int width;
    int height;
    // The encoders by element name; "h264" and "aac" take the first installed of their kind.
    const char *videoEncoder;
    const char *audioEncoder;  // none: a clip without sound
    const char *mux;
};

void PrintTo(const Clip &clip, std::ostream *os) { *os << clip.name; }

bool hasElement(const char *name)
{
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

QString firstPresent(std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (hasElement(name))
            return QString::fromLatin1(name);
    return {};
}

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
    QString makeClip(const Clip &clip, QString *skip)
    {
        QString video = QString::fromLatin1(clip.videoEncoder);
        QString audio = clip.audioEncoder ? QString::fromLatin1(clip.audioEncoder) : QString();
        if (video == QLatin1String("h264")) {
            video = firstPresent({"x264enc", "openh264enc"});
            if (video.isEmpty()) {
                *skip = QStringLiteral("no H.264 encoder (x264enc: gstreamer1.0-plugins-ugly, openh264enc: -bad)");
                return {};
            }
        }
        if (audio == QLatin1String("aac")) {
            audio = firstPresent({"voaacenc", "avenc_aac"});
            if (audio.isEmpty()) {
                *skip = QStringLiteral("no AAC encoder (voaacenc: gstreamer1.0-plugins-bad, avenc_aac: -libav)");
                return {};
            }
        }
        for (const QString &element : {video, audio, QString::fromLatin1(clip.mux)}) {
            if (!element.isEmpty() && !hasElement(element.toLatin1().constData())) {
                *skip = QStringLiteral("GStreamer element %1 is not installed").arg(element);
                return {};
            }
        }
        // H.264 goes into MP4 and MOV as access units with its headers, which the parser makes.
        const QString videoChain = video.endsWith(QLatin1String("264enc")) ? video + QStringLiteral(" ! h264parse") : video;
        const QString path = m_dir.filePath(QStringLiteral("clip.") + QString::fromLatin1(clip.extension));
        // Two seconds: a green disc moving over black, and a tone.
        QString description = QStringLiteral("videotestsrc num-buffers=60 pattern=ball foreground-color=0xff00ff00 "
                                             "! video/x-raw,width=%1,height=%2,framerate=30/1 ! videoconvert ! %3 ! queue "
                                             "! mux. ")
                                  .arg(clip.width)
                                  .arg(clip.height)
                                  .arg(videoChain);
        if (!audio.isEmpty())
            description += QStringLiteral("audiotestsrc num-buffers=94 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 "
                                          "! audioconvert ! audioresample ! %1 ! queue ! mux. ")
                               .arg(audio);
        description += QStringLiteral("%1 name=mux ! filesink location=\"%2\"").arg(QString::fromLatin1(clip.mux), path);
        QString error;
        if (!test::runTestPipeline(description, &error)) {
            ADD_FAILURE() << "the clip could not be made: " << error.toStdString();
            return {};
        }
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

INSTANTIATE_TEST_SUITE_P(
    Formats, VideoPlayback,
    ::testing::Values(Clip{"Mp4H264Aac", "mp4", 320, 240, "h264", "aac", "mp4mux"},
                      Clip{"Mp4H264Only", "mp4", 240, 240, "h264", nullptr, "mp4mux"},
                      Clip{"WebmVp8Opus", "webm", 320, 180, "vp8enc", "opusenc", "webmmux"},
                      Clip{"WebmVp9Opus", "webm", 320, 240, "vp9enc", "opusenc", "webmmux"},
                      Clip{"MovH264Aac", "mov", 240, 320, "h264", "aac", "qtmux"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelto
