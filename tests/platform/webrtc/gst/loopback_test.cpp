#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "platform/webrtc/gst/frame_renderer.h"

#include "support/await_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QImage>

namespace quelto::webrtc {
namespace {

using test::runTask;
using test::spinFor;
using test::waitUntil;

// One end of a loopback call: its backend, captured stream, connection, both renderers and the
// candidates it gathered before the other side could take them.
struct Side {
    std::unique_ptr<WebRtcBackend> backend;
    StreamPtr local;
    PeerConnectionPtr connection;
    std::unique_ptr<VideoRenderer> preview;
    std::unique_ptr<VideoRenderer> remote;
    StreamPtr remoteStream;
    QList<IceCandidate> gathered;
    std::optional<PeerConnectionState> state;
    bool remoteDescribed = false;
    GstBackendOptions options;

    FrameRenderer &remoteView() { return static_cast<FrameRenderer &>(*remote); }
    FrameRenderer &previewView() { return static_cast<FrameRenderer &>(*preview); }
};

QVariantMap constraints(bool video)
{
    return {{QStringLiteral("audio"), QVariantMap{{QStringLiteral("echoCancellation"), true}}},
            {QStringLiteral("video"), video ? QVariant(QVariantMap{{QStringLiteral("facingMode"), QStringLiteral("user")}})
                                            : QVariant(false)}};
}

// The frame as the views see it.
QImage imageOf(const VideoFrame &frame)
{
    return QImage(reinterpret_cast<const uchar *>(frame.pixels.constData()), frame.width, frame.height, frame.stride,
                  QImage::Format_RGBX8888);
}

// The brightest grey value on a coarse grid of the frame (0 for none).
int brightest(const VideoFrame &videoFrame)
{
    const QImage frame = imageOf(videoFrame);
    int best = 0;
    for (int y = 0; y < frame.height(); y += 8)
        for (int x = 0; x < frame.width(); x += 8)
            best = std::max(best, qGray(frame.pixel(x, y)));
    return best;
}

class Loopback : public ::testing::Test {
protected:
    void TearDown() override { closeAll(); }

    // Closing is bounded and leaves no pipeline behind.
    void closeAll()
    {
        for (Side *side : {&a, &b})
            if (side->connection)
                runTask(side->connection->close());
        EXPECT_TRUE(waitUntil([] { return gstLivePipelineCount() == 0; }, 10000))
            << gstLivePipelineCount() << " pipelines left";
    }

    void prepare(Side &side, bool video, bool midOnly)
    {
        GstBackendOptions options = side.options;
        options.forceTestSources = true;
        options.addLoopbackAddress = true;
        options.silentPlayback = true;
        side.backend = createGstWebRtcBackend(options);
        side.preview = side.backend->createRenderer();
        side.remote = side.backend->createRenderer();
        side.local = runTask(side.backend->getUserMedia(constraints(video)));
        side.preview->setSource(side.local);
        side.connection = runTask(side.backend->createPeerConnection(
            {{QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")}, {QStringLiteral("iceServers"), QVariantList{}}}));
        Side &other = &side == &a ? b : a;
        PeerConnectionHandlers handlers;
        handlers.onIceCandidate = [&side, &other, midOnly](const IceCandidate &candidate) {
            IceCandidate sent = candidate;
            if (midOnly) {
                ASSERT_TRUE(sent.sdpMid.has_value());
                sent.sdpMLineIndex.reset();
            }
            if (other.remoteDescribed)
                (void)other.connection->addCandidate(sent);
            else
                side.gathered.append(sent);
        };
        handlers.onTrack = [&side](const TrackEvent &event) {
            if (!event.streams.isEmpty()) {
                side.remoteStream = event.streams.first();
            } else {
                if (!side.remoteStream)
                    side.remoteStream = runTask(side.backend->createLocalMediaStream(QStringLiteral("remote")));
                runTask(side.remoteStream->addTrack(event.track));
            }
            side.remote->setSource(nullptr);
            side.remote->setSource(side.remoteStream);
        };
        handlers.onConnectionState = [&side](PeerConnectionState state) { side.state = state; };
        side.connection->setHandlers(handlers);
        for (const TrackPtr &track : side.local->tracks())
            runTask(side.connection->addTrack(track, side.local));
    }

    void describeRemote(Side &side, SessionDescription description)
    {
        runTask(side.connection->setRemoteDescription(std::move(description)));
        side.remoteDescribed = true;
        Side &other = &side == &a ? b : a;
        for (const IceCandidate &candidate : std::exchange(other.gathered, {}))
            runTask(side.connection->addCandidate(candidate));
    }

    void negotiate()
    {
        const SessionDescription offer = runTask(a.connection->createOffer());
        runTask(a.connection->setLocalDescription(offer));
        describeRemote(b, offer);
        const SessionDescription answer = runTask(b.connection->createAnswer());
        runTask(b.connection->setLocalDescription(answer));
        describeRemote(a, answer);
    }

    Side a;
    Side b;
};

TEST_F(Loopback, ConnectsWithMediaBothWays)
{
    struct Case {
        const char *name;
        bool offerVideo;
        bool answerVideo;
        bool midOnly;
    } cases[] = {
        {"video call, candidates by index", true, true, false},
        {"video call, candidates by mid only", true, true, true},
        {"audio call", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(a, c.offerVideo, c.midOnly);
        prepare(b, c.answerVideo, c.midOnly);
        negotiate();
        ASSERT_TRUE(waitUntil([&] {
            return a.state == PeerConnectionState::connected && b.state == PeerConnectionState::connected;
        }, 30000));
        if (c.offerVideo && c.answerVideo) {
            EXPECT_TRUE(waitUntil([&] { return a.remoteView().frameCount() > 2 && b.remoteView().frameCount() > 2; }, 30000))
                << a.remoteView().frameCount() << " / " << b.remoteView().frameCount();
            EXPECT_GT(a.previewView().frameCount(), 0);
            EXPECT_EQ(imageOf(b.remoteView().latestFrame()).size(), QSize(640, 360));
            EXPECT_TRUE(waitUntil([&] { return brightest(b.remoteView().latestFrame()) > 128; }, 10000));
            // A disabled camera sends black frames; enabled again, the picture returns.
            a.local->videoTracks().first()->setEnabled(false);
            EXPECT_TRUE(waitUntil([&] { return brightest(b.remoteView().latestFrame()) < 40; }, 10000));
            a.local->videoTracks().first()->setEnabled(true);
            EXPECT_TRUE(waitUntil([&] { return brightest(b.remoteView().latestFrame()) > 128; }, 10000));
        }
        ASSERT_TRUE(waitUntil([&] { return a.remoteStream && b.remoteStream; }, 10000));
        EXPECT_EQ(a.remoteStream->audioTracks().size(), 1);
        EXPECT_EQ(b.remoteStream->audioTracks().size(), 1);
        const int videoTracks = c.offerVideo && c.answerVideo ? 1 : 0;
        EXPECT_EQ(b.remoteStream->videoTracks().size(), videoTracks);
        EXPECT_EQ(a.remoteStream->videoTracks().size(), videoTracks);
        // Statistics: inbound packets grow between two readings and a round-trip time appears.
        const auto received = [](Side &side) {
            qint64 total = 0;
            for (const StatsReport &report : runTask(side.connection->getStats()))
                if (report.type == QLatin1String("inbound-rtp"))
                    total += report.values.value(QStringLiteral("packetsReceived")).toLongLong();
            return total;
        };
        const qint64 first = received(b);
        EXPECT_GT(first, 0);
        EXPECT_TRUE(waitUntil([&] { return received(b) > first; }, 10000));
        const auto hasRoundTrip = [](Side &side) {
            for (const StatsReport &report : runTask(side.connection->getStats()))
                if (report.type == QLatin1String("candidate-pair") && report.values.contains(QStringLiteral("currentRoundTripTime")))
                    return true;
            return false;
        };
        EXPECT_TRUE(waitUntil([&] { return hasRoundTrip(a); }, 20000));
        closeAll();
        a = {};
        b = {};
    }
}

TEST_F(Loopback, VanishedPeerReadsDisconnectedAfterSilence)
{
    a.options.silenceLimitMs = 1500;
    prepare(a, false, false);
    prepare(b, false, false);
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return a.state == PeerConnectionState::connected; }, 30000));
    // The far end's pipeline stops without a word; ICE alone may take much longer to notice.
    runTask(b.connection->dispose());
    EXPECT_TRUE(waitUntil([&] { return a.state == PeerConnectionState::disconnected; }, 15000));
}

TEST_F(Loopback, CloseIsBoundedWithAStuckElement)
{
    // Each frame holds the camera branch's thread for 6 s, so stopping the pipeline waits that long.
    a.options.videoFilter = QStringLiteral("identity sleep-time=6000000");
    prepare(a, true, false);
    ASSERT_TRUE(waitUntil([&] { return a.previewView().frameCount() > 0 || gstLivePipelineCount() > 0; }));
    // The live source's first frame must be inside the sleeping element before the close; on a busy
    // machine the pipeline can take over a second to start. The element sleeps far longer than this.
    spinFor(1500);
    runTask(a.connection->close(), 4500);
    EXPECT_GT(gstLivePipelineCount(), 0) << "close waited for the stuck element";
    a.connection.reset();
    // TearDown: the pipeline is still dropped once the element lets go.
}

}  // namespace
}  // namespace quelto::webrtc
