// Every description the backend writes, offers and answers, passes the checks a standard peer
// applies, whatever the timing and whatever formats the far end offers.
#include "platform/webrtc/gst/gst_webrtc_backend.h"

#include "support/await_task.h"
#include "support/sdp_checks.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace quelto::webrtc {
namespace {

using test::runTask;
using test::spinFor;

// One end of a call, driven only through the backend's interface. The constructor leaves it with a
// local stream and a connection that already holds the stream's tracks, so a test only has to call
// offer() or answer(). Members are destroyed in reverse order, so the backend outlives this
// struct's hold on the stream and the connection it made.
struct Party {
    std::unique_ptr<WebRtcBackend> backend;
    StreamPtr local;
    PeerConnectionPtr connection;

    // `microphone` has three states. Without a value the backend runs on its test sources. With
    // true or false those stay off and the backend is told whether a microphone exists, which is
    // how a call without one is staged.
    explicit Party(bool video, std::optional<bool> microphone = std::nullopt)
    {
        GstBackendOptions options;
        options.forceTestSources = !microphone.has_value();
        options.microphonePresent = microphone;
        // The camera is declared present too, so that between such cases only the microphone
        // varies.
        if (microphone)
            options.cameraPresent = true;
        options.addLoopbackAddress = true;
        options.silentPlayback = true;
        backend = createGstWebRtcBackend(options);
        // Audio is asked for in each case. For video, an empty map asks without constraints, while
        // false asks for none.
        const QVariantMap constraints{
            {QStringLiteral("audio"), QVariantMap{{QStringLiteral("echoCancellation"), true}}},
            {QStringLiteral("video"), video ? QVariant(QVariantMap{}) : QVariant(false)}};
        local = runTask(backend->getUserMedia(constraints));
        connection = runTask(backend->createPeerConnection({{QStringLiteral("sdpSemantics"), QStringLiteral("unified-plan")}}));
        // Each addTrack is awaited before the next starts, so the tracks are added in the stream's
        // order and all are in place when the constructor returns.
        for (const TrackPtr &track : local->tracks())
            runTask(connection->addTrack(track, local));
    }
    ~Party()
    {
        // The connection is closed before the tracks are stopped, so that no track ends under a
        // connection that is still open.
        runTask(connection->close());
        for (const TrackPtr &track : local->tracks())
            runTask(track->stop());
    }
    // The offer also becomes the local description, so the connection then expects an answer; the
    // refusal test depends on that. The text returned is what createOffer wrote, not a copy read
    // back afterwards.
    QString offer()
    {
        const SessionDescription offer = runTask(connection->createOffer());
        runTask(connection->setLocalDescription(offer));
        return offer.sdp;
    }
    // `waitMs`: between applying the offer (which links the tracks) and the answer, so that the
    // encoders' own caps may reach webrtcbin first.
    QString answer(const QString &offer, int waitMs = 0)
    {
        // createAnswer needs the remote offer in place, so this call must come first. Each step is
        // awaited, so a failure shows at the step that caused it.
        runTask(connection->setRemoteDescription({QStringLiteral("offer"), offer}));
        spinFor(waitMs);
        const SessionDescription answer = runTask(connection->createAnswer());
        runTask(connection->setLocalDescription(answer));
        return answer.sdp;
    }
};

// A browser's offer, as a current Chromium writes it, with the audio and video formats asked for:
// `opus` the Opus payload type (0: no audio section), `video` the encodings of the video
// section in order (empty: none); an H.264 entry may name its profile-level-id and packetisation
// mode ("H264/42001f", "H264/64001f/0"; plain "H264" is 42e01f in mode 1).
QString browserOffer(int opus, const QStringList &video)
{
    // Both sections share these transport lines because they are bundled. The text is appended
    // outside the arg() calls, which fill only the literal they are attached to.
    const QString common = QStringLiteral(
        "c=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:Qw3r\r\na=ice-pwd:Zk8d1mN0pQ3rS6tU9vW2xY5z\r\n"
        "a=ice-options:trickle\r\n"
        "a=fingerprint:sha-256 4A:22:B1:10:A4:DA:AD:EF:52:B0:01:74:5D:83:2B:EC:72:19:E1:2D:79:89:E0:A8:E6:FC:28:C3:3D:74:09:76\r\n"
        "a=setup:actpass\r\n");
    QStringList mids;
    QString media;
    if (opus > 0) {
        // The mid is the section's position, as the size is read before the append: audio gets 0
        // and video 1, or video gets 0 when there is no audio.
        mids << QString::number(mids.size());
        media += QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF %1 63 9 0 8 13 110 126\r\n").arg(opus) + common
                 + QStringLiteral("a=mid:%1\r\n").arg(mids.last())
                 + QStringLiteral(
                       "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
                       "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
                       "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
                       "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
                       "a=sendrecv\r\na=msid:browser atrack\r\na=rtcp-mux\r\na=rtcp-rsize\r\n"
                       "a=rtpmap:%1 opus/48000/2\r\na=rtcp-fb:%1 transport-cc\r\na=fmtp:%1 minptime=10;useinbandfec=1\r\n"
                       "a=rtpmap:63 red/48000/2\r\na=fmtp:63 %1/%1\r\na=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\n"
                       "a=rtpmap:8 PCMA/8000\r\na=rtpmap:13 CN/8000\r\na=rtpmap:110 telephone-event/48000\r\n"
                       "a=rtpmap:126 telephone-event/8000\r\na=ssrc:1111 cname:browsercname\r\n"
                       "a=ssrc:1111 msid:browser atrack\r\n")
                       .arg(opus);
    }
    if (!video.isEmpty()) {
        mids << QString::number(mids.size());
        QStringList pts;
        QString formats;
        // Entry n (from 0) gets payload type 96 + 6n and its retransmission format the number
        // after it, so the second entry is 102 with 103. The payload types the tests expect are
        // derived from this step.
        int pt = 96;
        for (const QString &entry : video) {
            const QStringList parts = entry.split(QLatin1Char('/'));
            const QString encoding = parts.first();
            // Missing parts fall back to the defaults: "H264/42001f" has two parts, so its mode
            // stays 1. For other encodings both values go unused, since only H264 writes them out.
            const QString profile = parts.size() > 1 ? parts.at(1) : QStringLiteral("42e01f");
            const QString mode = parts.size() > 2 ? parts.at(2) : QStringLiteral("1");
            pts << QString::number(pt) << QString::number(pt + 1);
            // The first arg() fills every %1 with the payload type and the next puts the encoding
            // into %2, so the order of the two calls matters.
            formats += QStringLiteral("a=rtpmap:%1 %2/90000\r\na=rtcp-fb:%1 goog-remb\r\na=rtcp-fb:%1 transport-cc\r\n"
                                      "a=rtcp-fb:%1 ccm fir\r\na=rtcp-fb:%1 nack\r\na=rtcp-fb:%1 nack pli\r\n")
                           .arg(pt)
                           .arg(encoding);
            if (encoding == QLatin1String("H264"))
                formats += QStringLiteral("a=fmtp:%1 level-asymmetry-allowed=1;packetization-mode=%2;profile-level-id=%3\r\n")
                               .arg(pt)
                               .arg(mode, profile);
            if (encoding == QLatin1String("VP9"))
                formats += QStringLiteral("a=fmtp:%1 profile-id=0\r\n").arg(pt);
            // The apt parameter ties each rtx format to the one it repeats: 97 carries apt=96.
            formats += QStringLiteral("a=rtpmap:%1 rtx/90000\r\na=fmtp:%1 apt=%2\r\n").arg(pt + 1).arg(pt);
            pt += 6;
        }
        // The m= line lists the formats in the caller's order, which in SDP is the order of
        // preference: two entries give "96 97 102 103".
        media += QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF %1\r\n").arg(pts.join(QLatin1Char(' '))) + common
                 + QStringLiteral("a=mid:%1\r\n").arg(mids.last())
                 + QStringLiteral(
                       "a=extmap:14 urn:ietf:params:rtp-hdrext:toffset\r\n"
                       "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
                       "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
                       "a=sendrecv\r\na=msid:browser vtrack\r\na=rtcp-mux\r\na=rtcp-rsize\r\n")
                 + formats
                 + QStringLiteral("a=ssrc-group:FID 2222 3333\r\na=ssrc:2222 cname:browsercname\r\na=ssrc:2222 msid:browser vtrack\r\n"
                                  "a=ssrc:3333 cname:browsercname\r\na=ssrc:3333 msid:browser vtrack\r\n");
    }
    // The header is put together last because the BUNDLE line must name the mids of all sections
    // written above: "0 1" with both kinds, "0" with one.
    return QStringLiteral("v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE %1\r\n"
                          "a=extmap-allow-mixed\r\na=msid-semantic: WMS browser\r\n")
               .arg(mids.join(QLatin1Char(' ')))
           + media;
}

// The pause falls after the constructor has added the tracks and before the offer is made, so the
// same checks run on offers written at once and on offers written after the media has had time to
// start. The payload types, 111 for Opus and 96 for VP8, must not depend on it.
TEST(SdpConformance, OffersPassWhateverTheTiming)
{
    struct Case {
        const char *name;
        bool video;
        std::optional<bool> microphone;
        int waitMs;  // between linking the tracks and the offer
    };
    const Case cases[] = {
        {"audio at once", false, std::nullopt, 0},
        {"audio after 300 ms", false, std::nullopt, 300},
        {"video at once", true, std::nullopt, 0},
        {"video after 300 ms", true, std::nullopt, 300},
        {"video without a microphone", true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Party party(c.video, c.microphone);
        spinFor(c.waitMs);
        const QString offer = party.offer();
        // Each problem found becomes one line, so comparing the joined text with "" makes a
        // failure print the problems themselves, followed by the whole offer.
        EXPECT_EQ(test::sdpProblems(offer).join(QLatin1Char('\n')).toStdString(), "") << offer.toStdString();
        // This holds for the case without a microphone as well: a missing device must not remove
        // Opus from the offer.
        EXPECT_TRUE(offer.contains(QLatin1String("a=rtpmap:111 OPUS/48000/2"))) << offer.toStdString();
        if (c.video)
            EXPECT_TRUE(offer.contains(QLatin1String("a=rtpmap:96 VP8/90000"))) << offer.toStdString();
    }
}

// An answer must use the offer's numbering, not the backend's own: Opus offered as 109 is answered
// as 109, although our offers use 111. Each kind listed in `sends` must also be answered as
// sendrecv in its own section.
TEST(SdpConformance, AnswersKeepTheOffersFormatsAndSend)
{
    // Without these elements H.264 cannot be sent, so the H.264 case then expects only audio in
    // `sends`. Its rtpmap line is expected either way, because the section is still answered with
    // that format.
    const bool h264 = gstElementsAvailable({QStringLiteral("openh264enc"), QStringLiteral("h264parse"), QStringLiteral("rtph264pay")});
    struct Case {
        const char *name;
        int opus;
        QStringList video;
        bool answererVideo;
        QStringList sends;  // kinds the answer must send
        QStringList expected;  // lines the answer must hold
    };
    const Case cases[] = {
        {"Opus 111 and VP8", 111, {QStringLiteral("VP8")}, true, {"audio", "video"}, {"a=rtpmap:111 OPUS/48000/2", "a=rtpmap:96 VP8/90000"}},
        {"Opus 109", 109, {QStringLiteral("VP8"), QStringLiteral("H264")}, true, {"audio", "video"}, {"a=rtpmap:109 OPUS/48000/2"}},
        {"VP9 only", 111, {QStringLiteral("VP9")}, true, {"audio", "video"}, {"a=rtpmap:96 VP9/90000"}},
        {"H.264 only", 111, {QStringLiteral("H264")}, true,
         h264 ? QStringList{"audio", "video"} : QStringList{"audio"}, {"a=rtpmap:96 H264/90000"}},
        {"no audio", 0, {QStringLiteral("VP8")}, true, {"video"}, {"a=rtpmap:96 VP8/90000"}},
        {"audio call answering video", 109, {QStringLiteral("VP8")}, false, {"audio"}, {"a=rtpmap:109 OPUS/48000/2", "a=recvonly"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Party party(c.answererVideo);
        const QString offer = browserOffer(c.opus, c.video);
        const QString answer = party.answer(offer);
        EXPECT_EQ(test::answerProblems(offer, answer, c.sends).join(QLatin1Char('\n')).toStdString(), "") << answer.toStdString();
        // The lines are looked for in the whole answer, so a=recvonly may stand in any section.
        for (const QString &line : c.expected)
            EXPECT_TRUE(answer.contains(line)) << line.toStdString() << "\n" << answer.toStdString();
        for (const QString &kind : c.sends) {
            // Audio, when offered, is section 0 and pushes video to 1; in the case without audio,
            // video itself is section 0.
            const int index = c.opus > 0 && kind == QLatin1String("video") ? 1 : 0;
            EXPECT_TRUE(test::sectionLines(answer, index).contains(QStringLiteral("a=sendrecv")))
                << kind.toStdString() << "\n" << answer.toStdString();
        }
    }
    // Quelto answering Quelto.
    Party caller(true);
    // The answer is only checked as text and is not handed back to the caller, so this exchange
    // stops before any media flows between the two.
    Party callee(true);
    const QString offer = caller.offer();
    const QString answer = callee.answer(offer);
    EXPECT_EQ(test::answerProblems(offer, answer, {"audio", "video"}).join(QLatin1Char('\n')).toStdString(), "") << answer.toStdString();
}

// The fmtp line of payload type `payload` in `sdp` ("" without one).
QString fmtpOf(const QString &sdp, int payload)
{
    // The trailing blank makes the number match as a whole: a search for 10 does not hit
    // "a=fmtp:102 ". What follows the blank is returned.
    const QString prefix = QStringLiteral("a=fmtp:%1 ").arg(payload);
    for (const QString &line : sdp.split(QStringLiteral("\r\n")))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

// Constrained baseline in packetisation mode 1 must win even when plain baseline comes first: with
// 42001f at 96 and 42e01f at 102, the answer sends on 102. Plain baseline is taken when it is the
// only choice, while an offer of only high profile or only mode 0 leaves video unsent.
TEST(SdpConformance, AnH264AnswerTakesTheProfileTheEncoderMakes)
{
    if (!gstElementsAvailable({QStringLiteral("openh264enc"), QStringLiteral("h264parse"), QStringLiteral("rtph264pay"),
                               QStringLiteral("capssetter")}))
        GTEST_SKIP() << "no H.264 encoder";
    struct Case {
        const char *name;
        QStringList video;  // the offer's video formats in order (payload types 96, 102, 108, …)
        int payload;  // the one the answer must send on; -1: video is not sent
        const char *profile;  // the answer's profile-level-id for it
    };
    // In the mixed case 96 and 102 are mode 0, 108 is 4d001f, 114 is 64001f and 120 is plain
    // baseline. The sixth entry, 96 + 5 * 6 = 126, is the first with 42e01f in mode 1.
    const Case cases[] = {
        {"baseline first, constrained baseline after", {"H264/42001f", "H264/42e01f"}, 102, "42e01f"},
        {"constrained baseline only", {"H264/42e01f"}, 96, "42e01f"},
        {"baseline only", {"H264/42001f"}, 96, "42001f"},
        {"high only", {"H264/64001f"}, -1, ""},
        {"mode 0 only", {"H264/42e01f/0"}, -1, ""},
        {"mixed as a browser lists them",
         {"H264/42001f/0", "H264/42e01f/0", "H264/4d001f", "H264/64001f", "H264/42001f", "H264/42e01f", "H264/4d001f/0"},
         126, "42e01f"},
    };
    // The encoder's caps reach webrtcbin at some moment after the offer is applied: before the
    // answer or after it, the answer must be the same.
    for (int waitMs : {0, 700}) {
        // Each pair of case and wait gets a new Party, since a connection that has already
        // answered would bring its negotiated state into the next case.
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", answered after " + std::to_string(waitMs) + " ms");
            Party party(true);
            const QString offer = browserOffer(111, c.video);
            const QString answer = party.answer(offer, waitMs);
            // The offer has Opus at 111, so audio is section 0 and video section 1.
            const QStringList video = test::sectionLines(answer, 1);
            const QStringList sends = c.payload < 0 ? QStringList{"audio"} : QStringList{"audio", "video"};
            EXPECT_EQ(test::answerProblems(offer, answer, sends).join(QLatin1Char('\n')).toStdString(), "") << answer.toStdString();
            // The connection's own account of what it sends must agree with the text of its
            // answer.
            EXPECT_EQ(party.connection->sends(QStringLiteral("video")), c.payload >= 0) << answer.toStdString();
            if (c.payload < 0) {
                // With video unsent there is no chosen payload type, so the checks on format and
                // fmtp below do not apply.
                EXPECT_FALSE(video.contains(QStringLiteral("a=sendrecv"))) << answer.toStdString();
                continue;
            }
            EXPECT_TRUE(video.contains(QStringLiteral("a=sendrecv"))) << answer.toStdString();
            // The payload type to send on must lead the m= line, as the first format listed is the
            // preferred one.
            EXPECT_TRUE(video.first().startsWith(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF %1").arg(c.payload)))
                << answer.toStdString();
            const QString fmtp = fmtpOf(answer, c.payload);
            EXPECT_TRUE(fmtp.contains(QStringLiteral("profile-level-id=%1").arg(QLatin1String(c.profile))))
                << fmtp.toStdString() << "\n" << answer.toStdString();
            EXPECT_TRUE(fmtp.contains(QStringLiteral("packetization-mode=1"))) << fmtp.toStdString();
        }
    }
}

// An answer that rejects audio, video or both must make setRemoteDescription fail with a reason
// naming what was refused, instead of leaving a call that lacks it.
TEST(SdpConformance, AnAnswerThatRefusesOurMediaEndsTheAttempt)
{
    Party party(true);
    const QString offer = party.offer();
    // The offer turned into an answer that rejects `sections`: port 0 and out of the bundle.
    const auto refused = [&](const QList<int> &sections) {
        QStringList lines;
        QStringList bundle;
        // Starts at -1 so that the first m= line moves it to 0. The increment inside contains()
        // runs once per m= line, and the a=mid check further down relies on the value it leaves.
        int section = -1;
        for (QString line : offer.split(QStringLiteral("\r\n"))) {
            if (line.startsWith(QLatin1String("m=")))
                line.replace(QRegularExpression(QStringLiteral("^(m=\\w+) \\d+ ")),
                             sections.contains(++section) ? QStringLiteral("\\1 0 ") : QStringLiteral("\\1 9 "));
            // The old group line names every section, so it is dropped and rebuilt from the
            // accepted ones. a=bundle-only marks a port 0 section as still wanted, which would
            // contradict a real rejection.
            if (line == QLatin1String("a=bundle-only") || line.startsWith(QLatin1String("a=group:")))
                continue;
            // Six is the length of "a=mid:". A rejected section keeps its own mid line and only
            // loses its place in the bundle.
            if (line.startsWith(QLatin1String("a=mid:")) && !sections.contains(section))
                bundle.append(line.mid(6));
            // An answer has to settle the DTLS role; actpass is allowed only in an offer.
            lines.append(line.replace(QStringLiteral("a=setup:actpass"), QStringLiteral("a=setup:active")));
        }
        // Index 4 follows the v=, o=, s= and t= lines, which keeps the group at session level,
        // ahead of the first m= line.
        lines.insert(4, QStringLiteral("a=group:BUNDLE ") + bundle.join(QLatin1Char(' ')));
        return lines.join(QStringLiteral("\r\n"));
    };
    struct Case {
        QList<int> sections;
        QString reason;
    };
    // The reasons show the order of sections in our offer: 0 is audio and 1 is video. The texts
    // are compared in full, so rewording them in the backend breaks this test.
    const Case cases[] = {
        {{0, 1}, QStringLiteral("Собеседник не принял ни звук, ни видео")},
        {{0}, QStringLiteral("Собеседник не принял звук звонка")},
        {{1}, QStringLiteral("Собеседник не принял видео звонка")},
    };
    // All cases go to the same connection and the same pending offer, so a refused answer must
    // leave it able to judge the next one.
    for (const Case &c : cases) {
        QString error;
        try {
            runTask(party.connection->setRemoteDescription({QStringLiteral("answer"), refused(c.sections)}));
        } catch (const std::exception &failure) {
            error = QString::fromUtf8(failure.what());
        }
        // If nothing is thrown, `error` stays empty and the comparison fails, so an accepted
        // refusal cannot pass unnoticed.
        EXPECT_EQ(error, c.reason);
    }
}

}  // namespace
}  // namespace quelto::webrtc
