// The view of a renderer's frames: cover cropping, mirroring, the empty picture, frames merged
// while the UI is busy, and the same frames on a QVideoSink.
#include "widgets/video_renderer_view.h"

#include "platform/media/module/renderer_video_sink.h"

#include "support/fake_webrtc_backend.h"
#include "support/wait_until.h"
#include "theme/velmora_palette.h"

#include <QApplication>
#include <QImage>
#include <QVideoFrame>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <cstring>

using namespace quelto;
using quelto::webrtc::VideoFrame;
using quelto::webrtc::VideoRenderer;

namespace {

const QColor kGreen(0, 200, 0);
const QColor kRed(220, 0, 0);
const QColor kBlue(0, 0, 220);
const QColor kYellow(230, 230, 0);

// A frame of vertical bands, each `bandWidth` pixels wide, with stride padding that must not show.
VideoFrame bands(const QList<QColor> &colours, int bandWidth, int height,
                 VideoFrame::Order order = VideoFrame::Order::rgbx)
{
    VideoFrame frame;
    frame.width = int(colours.size()) * bandWidth;
    frame.height = height;
    frame.stride = frame.width * 4 + 8;
    frame.order = order;
    frame.pixels = QByteArray(qsizetype(frame.stride) * height, char(0xff));
    const bool bgrx = order == VideoFrame::Order::bgrx;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const QColor c = colours[x / bandWidth];
            char *p = frame.pixels.data() + qsizetype(y) * frame.stride + x * 4;
            p[0] = char(bgrx ? c.blue() : c.red());
            p[1] = char(c.green());
            p[2] = char(bgrx ? c.red() : c.blue());
        }
    return frame;
}

// A frame of one colour with a bright square of `side` pixels at (x, y).
VideoFrame withSquare(QColor ground, int x, int y, int side)
{
    VideoFrame frame = bands({ground}, 64, 48);
    for (int row = y; row < y + side; ++row)
        for (int column = x; column < x + side; ++column)
            std::memset(frame.pixels.data() + qsizetype(row) * frame.stride + column * 4, 0xf0, 3);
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

    // Four bands on a 4:1 frame; a square view shows the middle two only, in either byte order.
    struct Case {
        VideoFrame::Order order;
        bool mirrored;
        QColor left;
        QColor right;
    } cases[] = {{VideoFrame::Order::rgbx, false, kRed, kBlue}, {VideoFrame::Order::rgbx, true, kBlue, kRed},
                 {VideoFrame::Order::bgrx, false, kRed, kBlue}, {VideoFrame::Order::bgrx, true, kBlue, kRed}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.order == VideoFrame::Order::bgrx ? "bgrx" : "rgbx");
        renderer.acceptFrame(bands({kGreen, kRed, kBlue, kYellow}, 16, 16, c.order));
        EXPECT_TRUE(view.hasFrame());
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

TEST(LooksBlank, OnlyAPictureBlackAllOverIsBlank)
{
    struct Case {
        const char *name;
        VideoFrame frame;
        bool blank;
    } cases[] = {
        {"black", bands({Qt::black}, 64, 48), true},
        {"the noise of a coded black picture", bands({QColor(12, 16, 9)}, 64, 48), true},
        {"dark grey", bands({QColor(60, 60, 60)}, 64, 48), false},
        {"one dark-red band", bands({Qt::black, QColor(90, 0, 0), Qt::black}, 16, 48), false},
        // Any bright shape of the grid's size shows wherever it lies (the virtual camera's ball).
        {"a 10 px square at the top left", withSquare(Qt::black, 0, 0, 10), false},
        {"a 10 px square between grid points", withSquare(Qt::black, 45, 29, 10), false},
        {"a 10 px square at the bottom right", withSquare(Qt::black, 54, 38, 10), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looksBlank(reinterpret_cast<const unsigned char *>(c.frame.pixels.constData()), c.frame.width,
                             c.frame.height, c.frame.stride),
                  c.blank);
    }
}

TEST(VideoRenderer, ShowsAPictureUntilBlackFramesLast)
{
    VideoRenderer renderer;
    QList<bool> changes;
    QObject::connect(&renderer, &VideoRenderer::pictureChanged, [&](bool shows) { changes.append(shows); });
    VideoFrame black = bands({Qt::black}, 8, 8);
    black.blank = true;
    const VideoFrame picture = bands({kRed}, 8, 8);

    // Black from the start: nothing to show.
    renderer.acceptFrame(black);
    EXPECT_FALSE(renderer.showsPicture());
    renderer.acceptFrame(picture);
    EXPECT_TRUE(renderer.showsPicture());
    // A short run of dark frames does not flicker; a camera switched off does go.
    for (int i = 1; i < VideoRenderer::kBlankFramesToHide; ++i)
        renderer.acceptFrame(black);
    EXPECT_TRUE(renderer.showsPicture());
    renderer.acceptFrame(black);
    EXPECT_FALSE(renderer.showsPicture());
    // Back on, the first picture shows; a cleared renderer shows nothing.
    renderer.acceptFrame(picture);
    EXPECT_TRUE(renderer.showsPicture());
    renderer.acceptFrame({});
    EXPECT_FALSE(renderer.showsPicture());
    EXPECT_EQ(changes, (QList<bool>{true, false, true, false}));
    // A new source starts without a picture.
    renderer.acceptFrame(picture);
    renderer.setSource(std::make_shared<test::FakeStream>("next"));
    EXPECT_FALSE(renderer.showsPicture());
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

TEST(VideoRendererView, TellsItsSizeWhileShownAndCopiesAFrameOfThatSize)
{
    VideoRenderer renderer;
    QWidget window;
    window.resize(200, 100);
    auto *view = new VideoRendererView(&renderer, &window);
    view->setGeometry(0, 0, 120, 90);
    EXPECT_TRUE(renderer.wantedSize().isEmpty()) << "a view not shown asked for pictures";
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return view->isVisible(); }));
    EXPECT_EQ(renderer.wantedSize(), QSize(120, 90));
    view->resize(100, 50);
    EXPECT_EQ(renderer.wantedSize(), QSize(100, 50));
    // A second view of the same renderer: the largest width and height count.
    auto *tall = new VideoRendererView(&renderer, &window);
    tall->setGeometry(100, 0, 40, 80);
    tall->show();
    EXPECT_EQ(renderer.wantedSize(), QSize(100, 80));
    delete tall;
    EXPECT_EQ(renderer.wantedSize(), QSize(100, 50));

    // A frame that covers the view exactly (160 × 50) shows its middle 100 columns pixel for
    // pixel: the first shown is red, the last blue.
    VideoFrame frame = bands({kGreen}, 160, 50);
    for (int y = 0; y < 50; ++y) {
        std::memcpy(frame.pixels.data() + qsizetype(y) * frame.stride + 30 * 4, "\xdc\x00\x00", 3);
        std::memcpy(frame.pixels.data() + qsizetype(y) * frame.stride + 129 * 4, "\x00\x00\xdc", 3);
    }
    renderer.acceptFrame(frame);
    const QImage shot = view->grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 25), kRed);
    EXPECT_EQ(shot.pixelColor(99, 25), kBlue);
    EXPECT_EQ(shot.pixelColor(1, 25), kGreen);
    EXPECT_EQ(shot.pixelColor(98, 25), kGreen);

    // Hidden, or gone, it wants nothing.
    view->hide();
    EXPECT_TRUE(renderer.wantedSize().isEmpty());
    view->show();
    EXPECT_EQ(renderer.wantedSize(), QSize(100, 50));
    view->setRenderer(nullptr);
    EXPECT_TRUE(renderer.wantedSize().isEmpty());
    view->setRenderer(&renderer);
    EXPECT_FALSE(renderer.wantedSize().isEmpty());
    delete view;
    EXPECT_TRUE(renderer.wantedSize().isEmpty());
}

}  // namespace
