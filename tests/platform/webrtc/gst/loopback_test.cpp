#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "platform/webrtc/frame_renderer.h"

#include "base/debug_log.h"
#include "base/detach.h"
#include "platform/pipeline_teardowns.h"
#include "support/await_task.h"
#include "support/turn_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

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
    QStringList candidates;  // every candidate it announced
    std::optional<PeerConnectionState> state;
    bool remoteDescribed = false;
    GstBackendOptions options;
    QVariantList iceServers;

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
                  frame.order == VideoFrame::Order::bgrx ? QImage::Format_RGB32 : QImage::Format_RGBX8888);
}

// Runs with QUELTO_MEDIA_SOURCE unset, so the backend looks for devices as on a user's machine.
struct NoSourceSwitch {
    NoSourceSwitch() : saved(qgetenv("QUELTO_MEDIA_SOURCE")), had(qEnvironmentVariableIsSet("QUELTO_MEDIA_SOURCE"))
    {
        qunsetenv("QUELTO_MEDIA_SOURCE");
    }
    ~NoSourceSwitch()
    {
        if (had)
            qputenv("QUELTO_MEDIA_SOURCE", saved);
    }
    QByteArray saved;
    bool had;
};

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

    // Closing is bounded and, with the captures stopped, leaves no pipeline behind.
    void closeAll()
    {
        for (Side *side : {&a, &b}) {
            if (side->connection)
                runTask(side->connection->close());
            if (side->local)
                for (const TrackPtr &track : side->local->tracks())
                    runTask(track->stop());
        }
        EXPECT_TRUE(waitUntil([] { return gstLivePipelineCount() == 0; }, 10000))
            << gstLivePipelineCount() << " pipelines left";
    }

    void prepare(Side &side, bool video, bool midOnly, bool sends = true)
    {
        GstBackendOptions options = side.options;
        // A side told it has no microphone looks for devices; every other side uses the virtual ones.
        options.forceTestSources = !options.microphonePresent.has_value();
        options.addLoopbackAddress = true;
        options.silentPlayback = true;
        side.backend = createGstWebRtcBackend(options);
        side.preview = side.backend->createRenderer();
        side.remote = side.backend->createRenderer();
        side.local = runTask(side.backend->getUserMedia(constraints(video)));
        side.preview->setSource(side.local);
        side.connection = runTask(side.backend->createPeerConnection(
            {{QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")}, {QStringLiteral("iceServers"), side.iceServers}}));
        Side &other = &side == &a ? b : a;
        PeerConnectionHandlers handlers;
        handlers.onIceCandidate = [&side, &other, midOnly](const IceCandidate &candidate) {
            IceCandidate sent = candidate;
            side.candidates.append(candidate.candidate);
            if (midOnly) {
                ASSERT_TRUE(sent.sdpMid.has_value());
                sent.sdpMLineIndex.reset();
            }
            if (other.remoteDescribed)
                detach(other.connection->addCandidate(sent));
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
        if (sends)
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

// The loudest "audioLevel" of the reports of `type` (-1 when none carries one).
double levelOf(const QList<StatsReport> &reports, const char *type)
{
    double level = -1;
    for (const StatsReport &report : reports)
        if (report.type == QLatin1String(type) && report.values.contains(QStringLiteral("audioLevel")))
            level = std::max(level, report.values.value(QStringLiteral("audioLevel")).toDouble());
    return level;
}

TEST_F(Loopback, ConnectsWithMediaBothWays)
{
    struct Case {
        const char *name;
        bool offerVideo;
        bool answerVideo;
        bool midOnly;
        bool answerSends = true;
    } cases[] = {
        {"video call, candidates by index", true, true, false},
        {"video call, candidates by mid only", true, true, true},
        {"audio call", false, false, false},
        {"receive-only answer to a video offer", true, false, false, false},
        {"audio-only offer to a side with a camera", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        prepare(a, c.offerVideo, c.midOnly);
        prepare(b, c.answerVideo, c.midOnly, c.answerSends);
        negotiate();
        ASSERT_TRUE(waitUntil([&] {
            return a.state == PeerConnectionState::connected && b.state == PeerConnectionState::connected;
        }, 30000));
        const bool videoToB = c.offerVideo;
        const bool videoToA = c.offerVideo && c.answerVideo && c.answerSends;
        if (videoToB) {
            EXPECT_TRUE(waitUntil([&] { return b.remoteView().frameCount() > 2; }, 30000)) << b.remoteView().frameCount();
            if (videoToA) {
                EXPECT_TRUE(waitUntil([&] { return a.remoteView().frameCount() > 2; }, 30000)) << a.remoteView().frameCount();
            }
            EXPECT_GT(a.previewView().frameCount(), 0);
            EXPECT_EQ(imageOf(b.remoteView().latestFrame()).size(), QSize(640, 360));
            EXPECT_TRUE(waitUntil([&] { return brightest(b.remoteView().latestFrame()) > 128; }, 30000));
            EXPECT_TRUE(waitUntil([&] { return b.remoteView().showsPicture(); }, 30000));
            // A disabled camera sends black frames, which read as no picture; enabled again, the
            // picture returns.
            a.local->videoTracks().first()->setEnabled(false);
            EXPECT_TRUE(waitUntil([&] { return brightest(b.remoteView().latestFrame()) < 40; }, 30000));
            // A null frame (the stream settling after the switch) also hides the picture: the wait is
            // for the black frames themselves.
            EXPECT_TRUE(waitUntil([&] { return !b.remoteView().showsPicture() && b.remoteView().latestFrame().blank; }, 30000));
            a.local->videoTracks().first()->setEnabled(true);
            EXPECT_TRUE(waitUntil([&] { return brightest(b.remoteView().latestFrame()) > 128; }, 30000))
                << b.remoteView().frameCount() << " frames, brightest " << brightest(b.remoteView().latestFrame())
                << ", preview " << brightest(a.previewView().latestFrame());
            EXPECT_TRUE(waitUntil([&] { return b.remoteView().showsPicture(); }, 30000));
        }
        // A stream is announced before each of its tracks: wait for the tracks it should end with.
        const auto tracksArrived = [&] {
            if (!b.remoteStream || b.remoteStream->audioTracks().size() != 1 ||
                b.remoteStream->videoTracks().size() != (videoToB ? 1 : 0))
                return false;
            return !c.answerSends || (a.remoteStream && a.remoteStream->audioTracks().size() == 1 &&
                                      a.remoteStream->videoTracks().size() == (videoToA ? 1 : 0));
        };
        EXPECT_TRUE(waitUntil(tracksArrived, 30000));
        ASSERT_TRUE(b.remoteStream && (a.remoteStream || !c.answerSends));
        EXPECT_EQ(b.remoteStream->audioTracks().size(), 1);
        EXPECT_EQ(b.remoteStream->videoTracks().size(), videoToB ? 1 : 0);
        if (c.answerSends) {
            EXPECT_EQ(a.remoteStream->audioTracks().size(), 1);
            EXPECT_EQ(a.remoteStream->videoTracks().size(), videoToA ? 1 : 0);
        } else {
            EXPECT_FALSE(a.remoteStream) << "a receive-only answer sent media";
        }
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
        // Each inbound stream is named by its own kind: one of sound, and one of pictures when
        // pictures come, each with packets of its own.
        const auto kinds = [](Side &side) {
            QMap<QString, qint64> packets;
            for (const StatsReport &report : runTask(side.connection->getStats()))
                if (report.type == QLatin1String("inbound-rtp"))
                    packets[report.values.value(QStringLiteral("kind")).toString()] +=
                        report.values.value(QStringLiteral("packetsReceived")).toLongLong();
            return packets;
        };
        EXPECT_TRUE(waitUntil([&] {
            const QMap<QString, qint64> packets = kinds(b);
            return packets.keys() == (videoToB ? QStringList{"audio", "video"} : QStringList{"audio"})
                   && packets.value("audio") > 0 && (!videoToB || packets.value("video") > 0);
        }, 10000)) << [&] {
            std::string all;
            for (const StatsReport &report : runTask(b.connection->getStats()))
                if (report.type == QLatin1String("inbound-rtp"))
                    all += report.id.toStdString() + " " + QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(report.values)).toJson(QJsonDocument::Compact)).toStdString() + "\n";
            return all;
        }();
        EXPECT_TRUE(waitUntil([&] { return received(b) > first; }, 10000));
        const auto hasRoundTrip = [](Side &side) {
            for (const StatsReport &report : runTask(side.connection->getStats()))
                if (report.type == QLatin1String("candidate-pair") && report.values.contains(QStringLiteral("currentRoundTripTime")))
                    return true;
            return false;
        };
        EXPECT_TRUE(waitUntil([&] { return hasRoundTrip(a); }, 20000));
        // The ticks read as speech on both ends; muted, as silence.
        const auto heard = [&] { return levelOf(runTask(b.connection->getStats()), "inbound-rtp"); };
        const auto spoken = [&] { return levelOf(runTask(a.connection->getStats()), "media-source"); };
        EXPECT_TRUE(waitUntil([&] { return heard() > 0.015; }, 10000)) << heard() << [&] {
            std::string all;
            for (const StatsReport &report : runTask(b.connection->getStats()))
                all += report.type.toStdString() + " " + QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(report.values)).toJson(QJsonDocument::Compact)).toStdString() + "\n";
            return all;
        }();
        EXPECT_TRUE(waitUntil([&] { return spoken() > 0.015; }, 10000)) << spoken();
        a.local->audioTracks().first()->setEnabled(false);
        EXPECT_TRUE(waitUntil([&] { return heard() >= 0 && heard() < 0.015; }, 10000)) << heard();
        EXPECT_TRUE(waitUntil([&] { return spoken() >= 0 && spoken() < 0.015; }, 10000)) << spoken();
        closeAll();
        a = {};
        b = {};
    }
}

TEST_F(Loopback, AVideoCallWithoutAMicrophoneConnectsWithPictures)
{
    NoSourceSwitch unset;
    // The side without a microphone offers (its camera is the virtual one) and answers.
    for (bool offers : {true, false}) {
        SCOPED_TRACE(offers ? "offers" : "answers");
        Side &silent = offers ? a : b;
        Side &other = offers ? b : a;
        silent.options.microphonePresent = false;
        silent.options.cameraPresent = true;
        prepare(a, true, false);
        prepare(b, true, false);
        EXPECT_TRUE(silent.local->audioTracks().isEmpty());
        ASSERT_EQ(silent.local->videoTracks().size(), 1);
        EXPECT_EQ(silent.local->missingReason(QStringLiteral("audio")),
                  QStringLiteral("Ваш микрофон недоступен: на этом компьютере нет ни одного микрофона"));
        EXPECT_TRUE(other.local->missingReason(QStringLiteral("audio")).isEmpty());
        negotiate();
        ASSERT_TRUE(waitUntil([&] {
            return a.state == PeerConnectionState::connected && b.state == PeerConnectionState::connected;
        }, 30000));
        // Pictures both ways.
        EXPECT_TRUE(waitUntil([&] { return other.remoteView().showsPicture(); }, 30000)) << other.remoteView().frameCount();
        EXPECT_TRUE(waitUntil([&] { return silent.remoteView().showsPicture(); }, 30000)) << silent.remoteView().frameCount();
        ASSERT_TRUE(other.remoteStream);
        EXPECT_TRUE(other.remoteStream->audioTracks().isEmpty());
        // The side without a microphone still hears the other, whichever offered.
        EXPECT_TRUE(waitUntil([&] { return silent.remoteStream && silent.remoteStream->audioTracks().size() == 1; }, 30000));
        closeAll();
        a = {};
        b = {};
    }
}

TEST_F(Loopback, AVideoCallWithoutACameraSendsSoundAndReceivesPictures)
{
    NoSourceSwitch unset;
    for (bool offers : {true, false}) {
        SCOPED_TRACE(offers ? "offers" : "answers");
        Side &blind = offers ? a : b;
        Side &other = offers ? b : a;
        blind.options.microphonePresent = true;
        blind.options.cameraPresent = false;
        prepare(a, true, false);
        prepare(b, true, false);
        ASSERT_TRUE(blind.local->videoTracks().isEmpty());
        negotiate();
        ASSERT_TRUE(waitUntil([&] {
            return a.state == PeerConnectionState::connected && b.state == PeerConnectionState::connected;
        }, 30000));
        // The side without a camera sees the other's pictures, whichever offered; the other gets
        // its sound and no pictures at all.
        EXPECT_TRUE(waitUntil([&] { return blind.remoteView().showsPicture(); }, 30000)) << blind.remoteView().frameCount();
        EXPECT_TRUE(waitUntil([&] { return other.remoteStream && other.remoteStream->audioTracks().size() == 1; }, 30000));
        ASSERT_TRUE(other.remoteStream);
        EXPECT_TRUE(other.remoteStream->videoTracks().isEmpty());
        EXPECT_EQ(other.remoteView().frameCount(), 0);
        closeAll();
        a = {};
        b = {};
    }
}

TEST_F(Loopback, PicturesComeScaledToTheSizeTheViewsPaint)
{
    prepare(a, true, false);
    prepare(b, true, false);
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return b.remoteView().frameCount() > 2 && a.previewView().frameCount() > 2; }, 30000));
    EXPECT_EQ(imageOf(b.remoteView().latestFrame()).size(), QSize(640, 360));
    QObject page, square, preview;
    struct Step {
        const char *name;
        QObject *view;
        QSize size;   // what the view tells
        QSize frames; // the received frames after it
    } steps[] = {
        {"a page twice the size", &page, {1280, 720}, {1280, 720}},
        {"a square beside it changes nothing", &square, {300, 300}, {1280, 720}},
        {"the page gone, the square remains", &page, {}, {534, 300}},
        {"no view: as they come", &square, {}, {640, 360}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        b.remoteView().setViewSize(step.view, step.size);
        EXPECT_TRUE(waitUntil([&] { return imageOf(b.remoteView().latestFrame()).size() == step.frames; }, 10000))
            << imageOf(b.remoteView().latestFrame()).width() << "x" << imageOf(b.remoteView().latestFrame()).height();
    }
    // The own camera's preview too, and the pictures sent are not touched by it.
    a.previewView().setViewSize(&preview, QSize(144, 202));
    EXPECT_TRUE(waitUntil([&] { return imageOf(a.previewView().latestFrame()).size() == QSize(360, 202); }, 10000));
    const int seen = b.remoteView().frameCount();
    EXPECT_TRUE(waitUntil([&] { return b.remoteView().frameCount() > seen + 5; }, 10000));
    EXPECT_EQ(imageOf(b.remoteView().latestFrame()).size(), QSize(640, 360));
    a.previewView().setViewSize(&preview, {});
}

// A window dragged to another size tells the views a new size many times a second while pictures
// stream in: every picture still reaches the view, the link stays up, no branch stops refusing
// a size, and the pictures end at the last size told.
TEST_F(Loopback, AViewResizedManyTimesASecondKeepsItsPictures)
{
    DebugLogCapture lines;
    prepare(a, true, false);
    prepare(b, true, false);
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return b.remoteView().frameCount() > 2 && a.previewView().frameCount() > 2; }, 30000));
    QObject page, preview;
    for (int step = 0; step < 240; ++step) {
        const QSize size(200 + (step * 37) % 900, 120 + (step * 53) % 500);
        b.remoteView().setViewSize(&page, size);
        a.previewView().setViewSize(&preview, size / 2);
        spinFor(step % 3 == 0 ? 1 : 12);
    }
    b.remoteView().setViewSize(&page, QSize(1280, 720));
    const int seen = b.remoteView().frameCount();
    EXPECT_TRUE(waitUntil([&] {
        return b.remoteView().frameCount() > seen + 10 && imageOf(b.remoteView().latestFrame()).size() == QSize(1280, 720);
    }, 30000)) << b.remoteView().frameCount() - seen << " pictures since";
    EXPECT_EQ(a.state, PeerConnectionState::connected);
    EXPECT_EQ(b.state, PeerConnectionState::connected);
    EXPECT_FALSE(lines.contains(QStringLiteral("pipeline error"))) << lines.lines().join('\n').toStdString();
    a.previewView().setViewSize(&preview, {});
}

TEST_F(Loopback, ACameraThatFailsStartsAgainAndFeedsItsLinksOrSaysItStopped)
{
    DebugLogCapture lines;
    // The camera's pipeline fails after every 45 pictures (about 1.5 s), as a device that drops
    // out does.
    a.options.cameraFilter = QStringLiteral("identity error-after=45");
    prepare(a, true, false);
    prepare(b, true, false);
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return b.remoteView().frameCount() > 2 && a.state == PeerConnectionState::connected; }, 30000));
    const TrackPtr camera = a.local->videoTracks().first();
    // The first failure is logged with the element and its message and the capture starts again:
    // the far end and the preview get pictures again.
    ASSERT_TRUE(waitUntil([&] { return lines.contains(QStringLiteral("it starts again")); }, 30000));
    EXPECT_TRUE(lines.contains(QStringLiteral("Camera pipeline error in /GstPipeline:"))) << lines.lines().join('\n').toStdString();
    const int farFrames = b.remoteView().frameCount();
    const int previewFrames = a.previewView().frameCount();
    EXPECT_TRUE(waitUntil([&] {
        return b.remoteView().frameCount() > farFrames + 10 && a.previewView().frameCount() > previewFrames + 10;
    }, 30000)) << b.remoteView().frameCount() - farFrames << " far pictures, " << a.previewView().frameCount() - previewFrames
               << " preview pictures since the restart";
    EXPECT_TRUE(camera->failure().isEmpty());
    // Failing again and again, it is given up: the track says so and sends black pictures, which
    // the far end reads as no picture (it shows the avatar), while its pictures keep coming.
    ASSERT_TRUE(waitUntil([&] { return !camera->failure().isEmpty(); }, 60000));
    EXPECT_TRUE(camera->failure().startsWith(QStringLiteral("Камера остановилась: "))) << camera->failure().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("is given up")));
    const int givenUpFrames = b.remoteView().frameCount();
    EXPECT_TRUE(waitUntil([&] {
        return b.remoteView().frameCount() > givenUpFrames + 3 && !b.remoteView().showsPicture() && b.remoteView().latestFrame().blank;
    }, 30000));
    // The link itself never faltered, and the microphone went on.
    EXPECT_EQ(a.state, PeerConnectionState::connected);
    EXPECT_EQ(b.state, PeerConnectionState::connected);
    EXPECT_TRUE(a.local->audioTracks().first()->failure().isEmpty());
}

// The destinations of the UDP packets that left through `link` to a multicast or broadcast address
// since the capture began (IPv4 and IPv6).
QStringList localNetworkDestinations(int capture)
{
    QStringList found;
    unsigned char packet[2048];
    for (;;) {
        const ssize_t size = ::recv(capture, packet, sizeof packet, 0);
        if (size <= 0)
            break;
        if (size < 14)
            continue;
        const int etherType = (packet[12] << 8) | packet[13];
        if (etherType == 0x0800 && size >= 34 && packet[23] == 17) {
            const QHostAddress to(quint32((packet[30] << 24) | (packet[31] << 16) | (packet[32] << 8) | packet[33]));
            if (to.isMulticast() || to.isBroadcast() || to == QHostAddress(QStringLiteral("10.9.0.255")))
                found.append(to.toString());
        } else if (etherType == 0x86DD && size >= 54 && packet[20] == 17 && packet[38] == 0xff) {
            found.append(QHostAddress(packet + 38).toString());
        }
    }
    return found;
}

// Run by the test "platform.webrtc.gst.no_local_network_discovery" in a network namespace of its
// own with one local link beside the loopback one (tests/support/in_network_namespace), and skipped
// elsewhere: a loopback call, handed candidates that name broadcast and multicast addresses as
// well, sends nothing to the local network's multicast or broadcast addresses through that link
// (no UPnP search, no checks of those candidates).
TEST_F(Loopback, NoPacketOfACallGoesToTheLocalNetworksMulticastOrBroadcastAddresses)
{
    const QByteArray link = qgetenv("QUELTO_WATCHED_LINK");
    if (link.isEmpty())
        GTEST_SKIP() << "runs in a network namespace of its own";
    const int capture = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    ASSERT_GE(capture, 0) << std::strerror(errno);
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = int(if_nametoindex(link.constData()));
    ASSERT_GT(where.sll_ifindex, 0);
    ASSERT_EQ(::bind(capture, reinterpret_cast<const sockaddr *>(&where), sizeof where), 0) << std::strerror(errno);

    prepare(a, false, false);
    prepare(b, false, false);
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return a.state == PeerConnectionState::connected && b.state == PeerConnectionState::connected; }, 30000));
    for (const char *address : {"255.255.255.255 9", "224.0.0.251 5353", "239.255.255.250 1900", "10.9.0.255 9"})
        for (Side *side : {&a, &b})
            runTask(side->connection->addCandidate(
                {QStringLiteral("candidate:99 1 udp 2122260223 %1 typ host").arg(QLatin1String(address)), std::nullopt, 0}));
    // Long enough for the searches that start with the gathering and the checks of new candidates.
    spinFor(3000);
    const QStringList sent = localNetworkDestinations(capture);
    ::close(capture);
    EXPECT_TRUE(sent.isEmpty()) << sent.join(", ").toStdString();
    EXPECT_EQ(a.state, PeerConnectionState::connected);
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

TEST_F(Loopback, AnOutageReadsDisconnectedSoonAndResumedMediaConnectedAgain)
{
    // Nothing reaches either side for ten times the silence limit (a network cut that ICE's own
    // checks ride out); then the media flows again.
    const auto cut = std::make_shared<std::atomic<bool>>(false);
    for (Side *side : {&a, &b}) {
        side->options.silenceLimitMs = 1000;
        side->options.inboundCut = cut;
    }
    prepare(a, true, false);
    prepare(b, true, false);
    QList<PeerConnectionState> seen;
    PeerConnectionHandlers handlers = a.connection->handlers();
    handlers.onConnectionState = [&](PeerConnectionState state) {
        a.state = state;
        seen.append(state);
    };
    a.connection->setHandlers(handlers);
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return a.state == PeerConnectionState::connected && a.remoteView().frameCount() > 2; }, 30000));
    seen.clear();
    cut->store(true);
    EXPECT_TRUE(waitUntil([&] { return a.state == PeerConnectionState::disconnected; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return b.state == PeerConnectionState::disconnected; }, 30000));
    spinFor(10 * 1000);
    const int frames = a.remoteView().frameCount();
    cut->store(false);
    EXPECT_TRUE(waitUntil([&] {
        return a.state == PeerConnectionState::connected && b.state == PeerConnectionState::connected
               && a.remoteView().frameCount() > frames + 5;
    }, 30000)) << a.remoteView().frameCount() - frames << " pictures since";
    EXPECT_EQ(seen, (QList<PeerConnectionState>{PeerConnectionState::disconnected, PeerConnectionState::connected}));
}

TEST_F(Loopback, AReceiveOnlyFarEndIsNotTakenForSilence)
{
    // b only watches: it answers receive-only and sends a's end nothing at all.
    a.options.silenceLimitMs = 1000;
    prepare(a, true, false);
    prepare(b, false, false, false);
    QList<PeerConnectionState> seen;
    PeerConnectionHandlers handlers = a.connection->handlers();
    handlers.onConnectionState = [&](PeerConnectionState state) {
        a.state = state;
        seen.append(state);
    };
    a.connection->setHandlers(handlers);
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return a.state == PeerConnectionState::connected && b.remote->frameCount() > 0; }, 30000));
    // Several silence limits go by while b keeps receiving pictures.
    QElapsedTimer running;
    running.start();
    const int frames = b.remote->frameCount();
    ASSERT_TRUE(waitUntil([&] { return running.elapsed() > 4 * a.options.silenceLimitMs && b.remote->frameCount() > frames + 10; }, 60000));
    EXPECT_EQ(a.state, PeerConnectionState::connected);
    EXPECT_FALSE(seen.contains(PeerConnectionState::disconnected));
}

TEST_F(Loopback, CloseIsBoundedWithAStuckElement)
{
    // Each frame holds the connection's camera branch for 40 s, so stopping its pipeline waits that
    // long; the capture it shares runs on. The hold is far longer than any step below takes on a
    // loaded machine, so only a close that waited for the element can see the pipeline gone.
    a.options.videoFilter = QStringLiteral("identity sleep-time=40000000");
    prepare(a, true, false);
    // The tracks are linked as the first description is made.
    runTask(a.connection->createOffer());
    // The capture's frames reach the preview and, through its own appsrc, the connection's branch:
    // a few of them in the preview mean the first is inside the sleeping element.
    ASSERT_TRUE(waitUntil([&] { return a.previewView().frameCount() > 3; }, test::kLiveWaitMs));
    spinFor(500);
    const int previewFrames = a.previewView().frameCount();
    runTask(a.connection->close());
    a.connection.reset();
    // The preview went on while the connection was stuck, and stopping the capture leaves exactly
    // the stuck pipeline behind.
    EXPECT_TRUE(waitUntil([&] { return a.previewView().frameCount() > previewFrames + 5; }));
    for (const TrackPtr &track : a.local->tracks())
        runTask(track->stop());
    EXPECT_TRUE(waitUntil([] { return gstLivePipelineCount() == 1; })) << gstLivePipelineCount();
    // Quitting now gives up on the stuck teardown at the bound it is told, and once the element
    // lets go the pipeline is dropped.
    EXPECT_FALSE(waitForPipelineTeardowns(std::chrono::milliseconds(300)));
    EXPECT_EQ(gstLivePipelineCount(), 1);
    EXPECT_TRUE(waitForPipelineTeardowns(std::chrono::seconds(90)));
    EXPECT_EQ(gstLivePipelineCount(), 0);
}

TEST_F(Loopback, ASlowViewingSideShowsFewerPicturesNotOlderOnes)
{
    // Each received picture takes 250 ms to reach the view, far slower than the camera's rate.
    b.options.receivedVideoFilter = QStringLiteral("identity sleep-time=250000");
    prepare(a, true, false);
    prepare(b, false, false, false);
    negotiate();
    ASSERT_TRUE(waitUntil([&] { return brightest(b.remoteView().latestFrame()) > 128; }, 30000));
    // Long enough for a backlog of over a hundred pictures, were they all kept.
    const int shown = b.remoteView().frameCount();
    ASSERT_TRUE(waitUntil([&] { return b.remoteView().frameCount() >= shown + 20; }, 60000));
    a.local->videoTracks().first()->setEnabled(false);
    const int atSwitch = b.remoteView().frameCount();
    ASSERT_TRUE(waitUntil([&] { return brightest(b.remoteView().latestFrame()) < 40; }, 60000));
    // Only the pictures already on their way come before the black ones.
    EXPECT_LT(b.remoteView().frameCount() - atSwitch, 40);
}

// Every Qt message while it lives (the backend's warnings go there).
struct QtMessages {
    QtMessages() { s_current = this, m_previous = qInstallMessageHandler(handler); }
    ~QtMessages() { qInstallMessageHandler(m_previous), s_current = nullptr; }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        if (s_current)
            s_current->lines.append(text);
    }
    QStringList lines;
    QtMessageHandler m_previous;
    static inline QtMessages *s_current = nullptr;
};

TEST_F(Loopback, RelayOnlyPeersConnectThroughTurn)
{
    if (!test::TurnServer::installed())
        GTEST_SKIP() << "turnserver (coturn) is not installed";
    test::TurnServer turn;
    QString error;
    ASSERT_TRUE(turn.start(&error)) << error.toStdString();
    DebugLogCapture debugLines;
    QtMessages messages;
    for (Side *side : {&a, &b}) {
        side->options.iceTransportPolicy = QStringLiteral("relay");
        // The unreachable public STUN server beside it must not hold anything up.
        side->iceServers = {QVariantMap{{QStringLiteral("urls"), QStringList{QStringLiteral("stun:stun.invalid:19302")}}},
                            turn.iceServer()};
    }
    prepare(a, false, false);
    prepare(b, false, false);
    negotiate();
    ASSERT_TRUE(waitUntil([&] {
        return a.state == PeerConnectionState::connected && b.state == PeerConnectionState::connected;
    }, 90000)) << "relay-only peers did not connect";
    ASSERT_TRUE(waitUntil([&] { return b.remoteStream && !b.remoteStream->audioTracks().isEmpty(); }, 30000));
    for (Side *side : {&a, &b}) {
        EXPECT_FALSE(side->candidates.isEmpty());
        for (const QString &candidate : std::as_const(side->candidates))
            EXPECT_TRUE(candidate.contains(QStringLiteral(" typ relay"))) << candidate.toStdString();
    }
    const QStringList lines = debugLines.lines() + messages.lines;
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(test::TurnServer::kCredential)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("s3cr"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("qu%3Aelto"))) << line.toStdString();
    }
}

TEST(GstCapture, PreviewRunsBeforeAnyConnectionAndStopsWithItsTrack)
{
    GstBackendOptions options;
    options.forceTestSources = true;
    auto backend = createGstWebRtcBackend(options);
    auto preview = backend->createRenderer();
    const StreamPtr local = runTask(backend->getUserMedia(constraints(true)));
    preview->setSource(local);
    EXPECT_TRUE(waitUntil([&] { return preview->frameCount() > 2; })) << preview->frameCount();
    EXPECT_EQ(imageOf(preview->latestFrame()).size(), QSize(640, 360));
    EXPECT_EQ(gstLivePipelineCount(), 2);  // the microphone's and the camera's
    for (const TrackPtr &track : local->tracks())
        runTask(track->stop());
    EXPECT_TRUE(waitUntil([] { return gstLivePipelineCount() == 0; }));
}

TEST(GstCapture, ConstraintsAndDeviceErrors)
{
    // The "ideal" size and rate are taken, within the largest picture allowed.
    struct Case {
        const char *name;
        QVariantMap video;
        QSize size;
    } cases[] = {
        {"no size asked", {}, QSize(640, 360)},
        {"ideal 320x240", {{"width", QVariantMap{{"ideal", 320}}}, {"height", QVariantMap{{"ideal", 240}}}}, QSize(320, 240)},
        {"ideal 1280x720 over a 640x480 bound",
         {{"width", QVariantMap{{"ideal", 1280}}}, {"height", QVariantMap{{"ideal", 720}}}}, QSize(640, 360)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GstBackendOptions options;
        options.forceTestSources = true;
        options.maxVideoWidth = 640;
        options.maxVideoHeight = 480;
        auto backend = createGstWebRtcBackend(options);
        auto preview = backend->createRenderer();
        const StreamPtr local = runTask(backend->getUserMedia({{"video", c.video}}));
        EXPECT_TRUE(local->audioTracks().isEmpty());
        preview->setSource(local);
        ASSERT_TRUE(waitUntil([&] { return preview->frameCount() > 0; }));
        EXPECT_EQ(imageOf(preview->latestFrame()).size(), c.size);
        for (const TrackPtr &track : local->tracks())
            runTask(track->stop());
    }
    // Without a microphone a video capture gives the camera alone and says why; a voice capture fails.
    {
        NoSourceSwitch unset;
        GstBackendOptions options;
        options.microphonePresent = false;
        options.cameraPresent = true;
        auto backend = createGstWebRtcBackend(options);
        const StreamPtr local = runTask(backend->getUserMedia(constraints(true)));
        EXPECT_TRUE(local->audioTracks().isEmpty());
        EXPECT_EQ(local->videoTracks().size(), 1);
        EXPECT_EQ(local->missingReason(QStringLiteral("audio")),
                  QStringLiteral("Ваш микрофон недоступен: на этом компьютере нет ни одного микрофона"));
        for (const TrackPtr &track : local->tracks())
            runTask(track->stop());
        try {
            runTask(backend->getUserMedia(constraints(false)));
            ADD_FAILURE() << "a voice capture without a microphone went on";
        } catch (const std::exception &error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Ваш микрофон недоступен: на этом компьютере нет ни одного микрофона"));
        }
        // Asked for the virtual sources, the same machine captures the virtual microphone.
        qputenv("QUELTO_MEDIA_SOURCE", "test");
        const StreamPtr virtualLocal = runTask(backend->getUserMedia(constraints(true)));
        EXPECT_EQ(virtualLocal->audioTracks().size(), 1);
        EXPECT_TRUE(virtualLocal->missingReason(QStringLiteral("audio")).isEmpty());
        for (const TrackPtr &track : virtualLocal->tracks())
            runTask(track->stop());
        qunsetenv("QUELTO_MEDIA_SOURCE");
    }
    // Without a camera a video capture gives the microphone alone and says why, never a made-up
    // picture; with neither device it fails.
    {
        NoSourceSwitch unset;
        GstBackendOptions options;
        options.microphonePresent = true;
        options.cameraPresent = false;
        auto backend = createGstWebRtcBackend(options);
        const StreamPtr local = runTask(backend->getUserMedia(constraints(true)));
        EXPECT_EQ(local->audioTracks().size(), 1);
        EXPECT_TRUE(local->videoTracks().isEmpty());
        EXPECT_EQ(local->missingReason(QStringLiteral("video")), QStringLiteral("Ваша камера недоступна: на этом компьютере нет ни одной камеры"));
        for (const TrackPtr &track : local->tracks())
            runTask(track->stop());
        options.microphonePresent = false;
        auto bare = createGstWebRtcBackend(options);
        try {
            runTask(bare->getUserMedia(constraints(true)));
            ADD_FAILURE() << "a capture without any device went on";
        } catch (const std::exception &error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Ваш микрофон недоступен: на этом компьютере нет ни одного микрофона"));
        }
        // A call may ask to go on receiving only: it gets an empty stream saying why.
        QVariantMap receiving = constraints(true);
        receiving.insert(QStringLiteral("receiveOnlyWithoutDevices"), true);
        const StreamPtr empty = runTask(bare->getUserMedia(receiving));
        EXPECT_TRUE(empty->tracks().isEmpty());
        EXPECT_EQ(empty->missingReason(QStringLiteral("audio")),
                  QStringLiteral("Ваш микрофон недоступен: на этом компьютере нет ни одного микрофона"));
        EXPECT_EQ(empty->missingReason(QStringLiteral("video")), QStringLiteral("Ваша камера недоступна: на этом компьютере нет ни одной камеры"));
    }
    // A camera that cannot open fails the capture with its own words, and holds nothing.
    GstBackendOptions options;
    options.cameraDevice = QStringLiteral("/dev/quelto-no-camera");
    auto backend = createGstWebRtcBackend(options);
    try {
        runTask(backend->getUserMedia(constraints(true)));
        ADD_FAILURE() << "a missing camera was captured";
    } catch (const std::exception &error) {
        const QString text = QString::fromUtf8(error.what());
        EXPECT_TRUE(text.startsWith(QStringLiteral("Камера недоступна: "))) << error.what();
        EXPECT_TRUE(text.contains(QStringLiteral("/dev/quelto-no-camera"))) << error.what();
    }
    EXPECT_TRUE(waitUntil([] { return gstLivePipelineCount() == 0; }));
}

}  // namespace
}  // namespace quelto::webrtc
