// The view of a renderer's frames: cover cropping, mirroring, the empty picture, frames merged
// while the UI is busy, and the same frames on a QVideoSink.
#include "widgets/video_renderer_view.h"

#include "support/fake_webrtc_backend.h"
#include "support/wait_until.h"
#include "theme/velmora_palette.h"

#include <QApplication>
#include <QImage>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

using namespace quelto;
using quelto::webrtc::VideoFrame;
using quelto::webrtc::VideoRenderer;

namespace {

const QColor kGreen(0, 200, 0);
const QColor kRed(220, 0, 0);
const QColor kBlue(0, 0, 220);
const QColor kYellow(230, 230, 0);

// A frame of vertical bands, each `bandWidth` pixels wide, with stride padding that must not show.
VideoFrame bands(const QList<QColor> &colours, int bandWidth, int height)
{
    VideoFrame frame;
    frame.width = int(colours.size()) * bandWidth;
    frame.height = height;
    frame.stride = frame.width * 4 + 8;
    frame.pixels = QByteArray(qsizetype(frame.stride) * height, char(0xff));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const QColor c = colours[x / bandWidth];
            char *p = frame.pixels.data() + qsizetype(y) * frame.stride + x * 4;
            p[0] = char(c.red());
            p[1] = char(c.green());
            p[2] = char(c.blue());
        }
    return frame;
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

TEST(CoverSourceRect, CutsEvenlyOnTheSidesThatStickOut)
{
    struct Case {
        QSize frame;
        QSizeF target;
        QRectF expected;
    } cases[] = {
        {{640, 360}, {100, 100}, {140, 0, 360, 360}},   // wide frame, square view: sides cut
        {{360, 640}, {160, 90}, {0, 218.75, 360, 202.5}},  // tall frame, wide view: top and bottom cut
        {{640, 360}, {1280, 720}, {0, 0, 640, 360}},     // same shape: nothing cut
        {{0, 0}, {100, 100}, {}},
        {{640, 360}, {0, 50}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(coverSourceRect(c.frame, c.target), c.expected) << c.frame.width() << "x" << c.frame.height();
}

TEST(VideoRendererView, PaintsTheFrameCroppedToCoverAndMirroredOnRequest)
{
    VideoRenderer renderer;
    VideoRendererView view(&renderer);
    view.resize(120, 120);
    // Without a frame: the background colour.
    EXPECT_FALSE(view.hasFrame());
    EXPECT_EQ(view.grab().toImage().pixelColor(60, 60), QColor(VelmoraPalette::kCallBackground));

    // Four bands on a 4:1 frame; a square view shows the middle two only.
    renderer.acceptFrame(bands({kGreen, kRed, kBlue, kYellow}, 16, 16));
    EXPECT_TRUE(view.hasFrame());
    struct Case {
        bool mirrored;
        QColor left;
        QColor right;
    } cases[] = {{false, kRed, kBlue}, {true, kBlue, kRed}};
    for (const Case &c : cases) {
        view.setMirrored(c.mirrored);
        const QImage shot = view.grab().toImage();
        ASSERT_EQ(shot.size(), QSize(120, 120));
        EXPECT_TRUE(near(shot.pixelColor(20, 60), c.left)) << c.mirrored << " " << shot.pixelColor(20, 60).name().toStdString();
        EXPECT_TRUE(near(shot.pixelColor(100, 60), c.right)) << c.mirrored;
        for (int x : {0, 119})  // the outer bands are cut off
            EXPECT_FALSE(near(shot.pixelColor(x, 5), kGreen) || near(shot.pixelColor(x, 5), kYellow)) << x;
    }

    // A new source starts empty; so does a renderer that goes away.
    renderer.setSource(std::make_shared<test::FakeStream>("next"));
    EXPECT_FALSE(view.hasFrame());
    auto gone = std::make_unique<VideoRenderer>();
    view.setRenderer(gone.get());
    gone->acceptFrame(bands({kRed}, 8, 8));
    EXPECT_TRUE(view.hasFrame());
    gone.reset();
    EXPECT_FALSE(view.hasFrame());
    EXPECT_EQ(view.grab().toImage().pixelColor(60, 60), QColor(VelmoraPalette::kCallBackground));
}

TEST(VideoRendererView, FramesArrivingWhileTheUiIsBusyArePaintedOnce)
{
    VideoRenderer renderer;
    VideoRendererView view(&renderer);
    view.resize(64, 64);
    view.show();
    ASSERT_TRUE(test::waitUntil([&] { return view.paintCount() > 0; }));
    const int before = view.paintCount();
    // Fifty frames without the event loop running: only the last is shown.
    for (int i = 0; i < 50; ++i)
        renderer.acceptFrame(bands({i == 49 ? kBlue : kRed}, 8, 8));
    ASSERT_TRUE(test::waitUntil([&] { return view.paintCount() > before; }));
    test::spinFor(50);
    EXPECT_LE(view.paintCount() - before, 2);
    EXPECT_EQ(renderer.frameCount(), 50);
    EXPECT_TRUE(near(view.grab().toImage().pixelColor(32, 32), kBlue));
}

TEST(VideoRendererView, TheSinkReceivesTheSameFrames)
{
    VideoRenderer renderer;
    VideoRendererView view(&renderer);
    QVideoSink *sink = view.videoSink();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(view.videoSink(), sink);
    EXPECT_FALSE(sink->videoFrame().isValid());

    renderer.acceptFrame(bands({kGreen, kRed}, 4, 3));
    QVideoFrame frame = sink->videoFrame();
    ASSERT_TRUE(frame.isValid());
    EXPECT_EQ(frame.size(), QSize(8, 3));
    const QImage image = frame.toImage();
    EXPECT_TRUE(near(image.pixelColor(1, 1), kGreen));
    EXPECT_TRUE(near(image.pixelColor(6, 2), kRed));

    // A sink beside no view follows a renderer set later, and empties when it has no frame.
    QVideoSink standalone;
    RendererVideoSink feed(nullptr, &standalone);
    feed.setRenderer(&renderer);
    EXPECT_EQ(standalone.videoFrame().size(), QSize(8, 3));
    renderer.acceptFrame({});
    EXPECT_FALSE(standalone.videoFrame().isValid());
    EXPECT_FALSE(sink->videoFrame().isValid());
}

}  // namespace
