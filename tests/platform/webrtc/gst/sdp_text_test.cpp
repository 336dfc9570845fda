/*
 * Table-driven checks of the backend's helper functions, which need no call or connection. Most of
 * them feed short hand-written SDP texts to the sdp readers and compare what comes back, with
 * std::nullopt standing for "nothing to read". The rest cover the choice of virtual sources, the
 * size a frame is scaled to and the report of missing GStreamer elements. The cases share no
 * changing state, so they can run in any order.
 */
#include "platform/webrtc/frame_renderer.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "platform/webrtc/gst/sdp_text.h"

#include <gtest/gtest.h>

namespace quelto::webrtc {
namespace {

// The sections differ on purpose: video has its mid before its msid, audio has them reversed and
// names no stream ("-"), and the data section has neither.
const QString kSdp = QStringLiteral(
    "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE video0 audio1\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:video0\r\na=msid:stream-a track-v\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=msid:- track-x\r\na=mid:audio1\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n");

// An empty optional means that the reader must return nothing for that section, not an empty
// string.
struct SdpCase {
    const char *name;
    QString sdp;
    int index;
    std::optional<QString> mid;
    std::optional<QString> stream;
    std::optional<QString> kind;
};

// Sections are counted from 0 in the order of their m= lines. A line without a kind still takes up
// an index, so in the last case the real audio section is number 1.
TEST(SdpText, ReadsEachMediaSection)
{
    const SdpCase cases[] = {
        {"first section", kSdp, 0, QStringLiteral("video0"), QStringLiteral("stream-a"), QStringLiteral("video")},
        {"a=mid after a=msid, no stream", kSdp, 1, QStringLiteral("audio1"), std::nullopt, QStringLiteral("audio")},
        {"section without mid", kSdp, 2, std::nullopt, std::nullopt, QStringLiteral("application")},
        {"past the end", kSdp, 3, std::nullopt, std::nullopt, std::nullopt},
        {"negative index", kSdp, -1, std::nullopt, std::nullopt, std::nullopt},
        {"bare newlines", QStringLiteral("v=0\nm=audio 9 X 0\na=mid:0\n"), 0, QStringLiteral("0"), std::nullopt,
         QStringLiteral("audio")},
        {"garbage", QStringLiteral("m=\na=mid:\na=msid:\n\r\r"), 0, std::nullopt, std::nullopt, std::nullopt},
        // A section whose "m=" line names no kind is malformed: nothing of it is read.
        {"section without kind", QStringLiteral("m=\na=mid:v"), 0, std::nullopt, std::nullopt, std::nullopt},
        {"kind after a blank", QStringLiteral("m= audio 9\na=mid:v\na=msid:s t"), 0, std::nullopt, std::nullopt,
         std::nullopt},
        {"kindless section before a real one with the same mid",
         QStringLiteral("m=\na=mid:v\na=msid:s t\nm=audio 9 X 0\na=mid:v\n"), 1, QStringLiteral("v"), std::nullopt,
         QStringLiteral("audio")},
    };
    for (const SdpCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sdp::midOfMedia(c.sdp, c.index), c.mid);
        const auto msid = sdp::msidOfMedia(c.sdp, c.index);
        // The "-" of the audio section must make the whole msid come back empty, since a present
        // msid with a blank stream would not equal std::nullopt.
        EXPECT_EQ(msid ? std::optional<QString>(msid->stream) : std::nullopt, c.stream);
        EXPECT_EQ(sdp::kindOfMedia(c.sdp, c.index), c.kind);
        // Looking the mid up again must lead back to the same section. In the last case this
        // proves that the kindless section with the same mid is passed over.
        if (c.mid) {
            EXPECT_EQ(sdp::mediaOfMid(c.sdp, *c.mid), c.index);
        }
    }
    EXPECT_EQ(sdp::msidOfMedia(kSdp, 0)->track, QStringLiteral("track-v"));
    EXPECT_EQ(sdp::mediaOfMid(kSdp, QStringLiteral("nothing")), std::nullopt);
    EXPECT_EQ(sdp::mediaOfMid(kSdp, QString()), std::nullopt);
    EXPECT_EQ(sdp::mediaOfMid(QStringLiteral("m=\na=mid:v"), QStringLiteral("v")), std::nullopt);
}

// The number must be compared as a whole and read as unsigned: 4000000000 exceeds the signed
// 32-bit range, 2 must not match the 22 of the video section, and 40 must not match 4000000000.
TEST(SdpText, KindOfASynchronisationSource)
{
    const QString sdp = QStringLiteral(
        "v=0\r\na=ssrc:1 cname:session\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=ssrc:4000000000 msid:s v\r\na=ssrc:22 cname:x\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ssrc:2 cname:x\r\n");
    const struct {
        quint32 ssrc;
        std::optional<QString> kind;
    } cases[] = {
        {4000000000u, QStringLiteral("video")}, {22, QStringLiteral("video")}, {2, QStringLiteral("audio")},
        {1, std::nullopt},  // before any media section
        {40, std::nullopt},  // only a prefix of one announced
        {3, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sdp::kindOfSsrc(sdp, c.ssrc), c.kind) << c.ssrc;
}

// The result is true as soon as one audio or video section sends. A section's own direction
// outranks the session's, sendrecv applies when neither is given, and port 0 rules a section out
// whatever its direction says.
TEST(SdpText, WhetherTheWriterSendsMedia)
{
    const QString head = QStringLiteral("v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
    const struct {
        const char *name;
        QString sdp;
        bool sends;
    } cases[] = {
        {"receive-only answer", head + "m=video 9 X 96\r\na=recvonly\r\nm=audio 9 X 111\r\na=recvonly\r\n", false},
        {"one section sends", head + "m=video 9 X 96\r\na=recvonly\r\nm=audio 9 X 111\r\na=sendrecv\r\n", true},
        {"send-only", head + "m=audio 9 X 111\r\na=sendonly\r\n", true},
        {"no direction means both ways", head + "m=audio 9 X 111\r\na=mid:0\r\n", true},
        {"the session's direction", head + "a=recvonly\r\nm=audio 9 X 111\r\nm=video 9 X 96\r\n", false},
        {"a section overrides the session", head + "a=inactive\r\nm=audio 9 X 111\r\na=sendrecv\r\n", true},
        {"a rejected section", head + "m=audio 0 X 111\r\na=sendrecv\r\n", false},
        {"only data", head + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", false},
        {"inactive", head + "m=audio 9 X 111\r\na=inactive\r\n", false},
        {"no media at all", head, false},
        {"empty text", QString(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sdp::sendsMedia(c.sdp), c.sends) << c.name;
}

// Either the option or the environment is enough. The environment's text is compared without
// regard to case or surrounding blanks, so " TEST " counts and "camera" does not.
TEST(SourceChoice, VirtualOnlyWhenAsked)
{
    struct Case {
        const char *name;
        bool force;
        QString environment;
        bool requested;
    } cases[] = {
        {"nothing asked", false, QString(), false},
        {"environment asks", false, QStringLiteral("test"), true},
        {"environment asks, in capitals and blanks", false, QStringLiteral(" TEST "), true},
        {"environment other value", false, QStringLiteral("camera"), false},
        {"option asks", true, QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(virtualSourcesRequested(c.force, c.environment), c.requested);
    }
}

// The larger of the two ratios is used, so the result covers the wanted size, and fractions are
// rounded up. For 640x360 into 300x300 the ratios are 0.47 and 0.83, which gives 533.3 by 300,
// hence 534x300.
TEST(FrameScaling, CoversTheWantedSizeKeepingTheShape)
{
    struct Case {
        const char *name;
        QSize input, wanted, out;
        // A result above this area shrinks in both directions: 1280x720 is four times 640 * 360,
        // so each side is halved.
        qint64 maxArea = kMaxScaledArea;
    } cases[] = {
        {"nothing wanted", {640, 360}, {}, {640, 360}},
        {"twice, same shape", {640, 360}, {1280, 720}, {1280, 720}},
        {"a square cuts the sides", {640, 360}, {300, 300}, {534, 300}},
        {"a tall view cuts the sides", {640, 360}, {144, 202}, {360, 202}},
        {"a wide view cuts top and bottom", {640, 360}, {1280, 400}, {1280, 720}},
        {"an odd size", {320, 240}, {101, 75}, {101, 76}},
        {"bounded", {640, 360}, {3840, 2160}, {1920, 1080}},
        {"bounded smaller", {640, 360}, {1280, 720}, {640, 360}, 640 * 360},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scaledToCover(c.input, c.wanted, c.maxArea), c.out);
    }
}

// The machine must have webrtcbin and videotestsrc installed. The second list mixes a present
// element with a missing one, so the message has to name the right one.
TEST(GstElements, MissingElementIsNamed)
{
    QString error;
    EXPECT_TRUE(gstElementsAvailable({QStringLiteral("webrtcbin"), QStringLiteral("videotestsrc")}, &error));
    EXPECT_FALSE(gstElementsAvailable({QStringLiteral("webrtcbin"), QStringLiteral("quelto-no-such-element")}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("quelto-no-such-element"))) << error.toStdString();
}

}  // namespace
}  // namespace quelto::webrtc
