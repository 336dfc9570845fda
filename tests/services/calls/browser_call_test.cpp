// Calls between Quelto and a standard WebRTC peer nobody here wrote: headless Chromium with its
// fake camera and microphone, signed in to the stand-in server and speaking the call frames.
// Both directions, audio and video, connect every time; media flows both ways; the browser's
// variations (Opus under another payload type, one video codec only, no audio, mute, hold and
// resume) keep the call; every description Quelto writes passes the RFC checks.
#include "base/debug_log.h"
#include "core/server.h"
#include "features/accounts.h"
#include "support/browser_peer.h"
#include "support/devserver_fixture.h"
#include "support/gst_calling_client.h"
#include "support/sdp_checks.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace quelto;
using namespace quelto::test;

namespace {

struct Counters {
    double audioBytes = 0;
    double videoBytes = 0;
    double framesDecoded = 0;
};

Counters countersOf(const QJsonObject &status)
{
    return {status.value("audioBytes").toDouble(), status.value("videoBytes").toDouble(),
            status.value("framesDecoded").toDouble()};
}

// Quelto's inbound packets by kind.
QMap<QString, qint64> inboundPackets(GstCallingClient &side)
{
    QMap<QString, qint64> packets;
    if (!side.calls->peerConnection())
        return packets;
    for (const webrtc::StatsReport &report : runTask(side.calls->peerConnection()->getStats()))
        if (report.type == QLatin1String("inbound-rtp"))
            packets[report.values.value("kind").toString()] += report.values.value("packetsReceived").toLongLong();
    return packets;
}

class BrowserCall : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString reason = BrowserPeer::unavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QString missing;
        if (!webrtc::gstElementsAvailable({"webrtcbin", "videotestsrc", "audiotestsrc", "vp8enc", "opusenc", "nicesrc"}, &missing))
            GTEST_SKIP() << missing.toStdString();
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        QString error;
        ASSERT_TRUE(browser.start(&error)) << error.toStdString();
        ASSERT_TRUE(quelto.live.signUpAndIn(dev.url(), "anna"));
        ASSERT_TRUE(browser.evaluate(QStringLiteral("peer.signIn(%1, 'boris')").arg(BrowserPeer::literal(dev.url()))).toBool());
    }

    // Every description Quelto wrote in this call (as the browser received it) passes the checks;
    // its answers keep the browser's formats and send what Quelto has.
    void expectConformingDescriptions(const QJsonObject &status, const QStringList &quelto_sends)
    {
        const QJsonArray remote = status.value("remoteSdps").toArray();
        const QJsonArray local = status.value("localSdps").toArray();
        ASSERT_FALSE(remote.isEmpty());
        for (const QJsonValue &entry : remote) {
            const QJsonObject description = entry.toObject();
            const QString sdp = description.value("sdp").toString();
            if (description.value("type").toString() == QLatin1String("answer") && !local.isEmpty())
                EXPECT_EQ(answerProblems(local.first().toString(), sdp, quelto_sends).join('\n').toStdString(), "") << sdp.toStdString();
            else
                EXPECT_EQ(sdpProblems(sdp).join('\n').toStdString(), "") << sdp.toStdString();
        }
    }

    // Waits until both ends are connected and media rises on both: the browser's inbound bytes
    // (and decoded pictures) and Quelto's inbound packets (and remote frames).
    void expectMediaBothWays(bool video, bool audioToBrowser = true)
    {
        ASSERT_TRUE(waitUntil([&] { return quelto.calls->phase() == CallPhase::active; }, 45000))
            << quelto.calls->statusText().toStdString();
        ASSERT_TRUE(waitUntil([&] { return browser.status().value("connectionState").toString() == "connected"; }, 30000));
        EXPECT_EQ(browser.status().value("text").toString(), "connected");
        const Counters first = countersOf(browser.status());
        const QMap<QString, qint64> firstPackets = inboundPackets(quelto);
        const int frames = quelto.calls->remoteRenderer().frameCount();
        EXPECT_TRUE(waitUntil([&] {
            const Counters now = countersOf(browser.status());
            return (!audioToBrowser || now.audioBytes > first.audioBytes + 1000)
                   && (!video || (now.videoBytes > first.videoBytes + 10000 && now.framesDecoded > first.framesDecoded + 10));
        }, 30000)) << QJsonDocument(browser.status()).toJson().toStdString();
        // Quelto's side: the remote view's frames rise in a video call; in an audio call the
        // inbound packets (the statistics may name a bundle's streams after one kind, so the total
        // counts).
        const auto total = [](const QMap<QString, qint64> &packets) {
            qint64 sum = 0;
            for (qint64 value : packets)
                sum += value;
            return sum;
        };
        EXPECT_TRUE(waitUntil([&] {
            return video ? quelto.calls->remoteRenderer().frameCount() > frames + 10
                         : total(inboundPackets(quelto)) > total(firstPackets) + 20;
        }, 30000)) << quelto.calls->remoteRenderer().frameCount() << " frames (" << frames << " before), packets "
                    << total(inboundPackets(quelto)) << " (" << total(firstPackets) << ")";
    }

    void hangUpFromQuelto()
    {
        runTask(quelto.calls->hangUp(), kLiveWaitMs);
        EXPECT_TRUE(waitUntil([&] { return !browser.status().value("ended").isNull(); }, kLiveWaitMs));
        EXPECT_TRUE(waitUntil([&] { return quelto.calls->phase() == CallPhase::idle; }, kLiveWaitMs));
    }

    InProcessDevServer dev;
    GstCallingClient quelto;
    BrowserPeer browser;
};

TEST_F(BrowserCall, TenCallsEachWayConnectWithMediaBothWays)
{
    struct Case {
        const char *name;
        bool browserCalls;
        bool video;
    } cases[] = {
        {"browser calls Quelto, audio", true, false},
        {"browser calls Quelto, video", true, true},
        {"Quelto calls the browser, audio", false, false},
        {"Quelto calls the browser, video", false, true},
    };
    int connected = 0;
    for (const Case &c : cases) {
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(round + 1));
            if (c.browserCalls) {
                browser.evaluate(QStringLiteral("peer.call('anna', %1)").arg(c.video ? "true" : "false"));
                ASSERT_TRUE(waitUntil([&] { return quelto.calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
                runTask(quelto.calls->acceptIncoming(), 30000);
            } else {
                browser.evaluate(QStringLiteral("peer.configure({autoAnswer: {}})"));
                runTask(quelto.calls->startCall("boris", c.video), kLiveWaitMs);
            }
            expectMediaBothWays(c.video);
            if (quelto.calls->phase() == CallPhase::active)
                ++connected;
            expectConformingDescriptions(browser.status(), c.video ? QStringList{"audio", "video"} : QStringList{"audio"});
            hangUpFromQuelto();
            EXPECT_EQ(quelto.calls->lastResult()->outcome, CallOutcome::completed);
        }
    }
    EXPECT_EQ(connected, 20);
}

TEST_F(BrowserCall, TheBrowsersVariationsKeepTheCall)
{
    struct Case {
        const char *name;
        const char *options;  // for peer.call
        bool video;
        bool audioToQuelto;
        QStringList expected;  // lines of Quelto's answer
    } cases[] = {
        {"Opus at payload type 109", "{opusPt: 109}", true, true, {"a=rtpmap:109 OPUS/48000/2"}},
        {"H.264 only", "{codec: 'H264'}", true, true, {"H264/90000"}},
        // Led by a Baseline entry: the answer takes the constrained baseline entry the encoder's
        // stream is, names its profile, and sends pictures, every time.
        {"H.264 led by Baseline, 1", "{codec: 'H264', first: 'profile-level-id=42001f'}", true, true, {"profile-level-id=42e01f"}},
        {"H.264 led by Baseline, 2", "{codec: 'H264', first: 'profile-level-id=42001f'}", true, true, {"profile-level-id=42e01f"}},
        {"H.264 led by Baseline, 3", "{codec: 'H264', first: 'profile-level-id=42001f'}", true, true, {"profile-level-id=42e01f"}},
        {"VP9 only", "{codec: 'VP9'}", true, true, {"VP9/90000"}},
        {"no audio", "{audio: false}", true, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        browser.evaluate(QStringLiteral("peer.call('anna', %1, %2)").arg(c.video ? "true" : "false", c.options));
        ASSERT_TRUE(waitUntil([&] { return quelto.calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
        runTask(quelto.calls->acceptIncoming(), 30000);
        expectMediaBothWays(c.video, c.audioToQuelto);
        const QJsonObject status = browser.status();
        const QString answer = status.value("remoteSdps").toArray().first().toObject().value("sdp").toString();
        for (const QString &line : c.expected)
            EXPECT_TRUE(answer.contains(line)) << line.toStdString() << "\n" << answer.toStdString();
        QStringList sends{"video"};
        if (c.audioToQuelto)
            sends.prepend("audio");
        expectConformingDescriptions(status, sends);
        // The page shows what is sent: without the browser's audio section Quelto's microphone
        // goes nowhere.
        EXPECT_EQ(quelto.calls->microphoneSent(), c.audioToQuelto);
        EXPECT_TRUE(quelto.calls->cameraSent());
        hangUpFromQuelto();
    }
}

TEST_F(BrowserCall, MuteHoldAndResumeKeepTheCall)
{
    browser.evaluate(QStringLiteral("peer.call('anna', true)"));
    ASSERT_TRUE(waitUntil([&] { return quelto.calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
    runTask(quelto.calls->acceptIncoming(), 30000);
    expectMediaBothWays(true);
    // Muted and then held (both senders replaced by nothing: ICE and DTLS stay up), the browser
    // sends no media for 30 s, several times the link's silence limit and longer than a lost
    // link is kept; it goes on reporting, so the call stays and says so.
    browser.evaluate(QStringLiteral("peer.mute(true)"));
    browser.evaluate(QStringLiteral("peer.hold()"));
    QStringList seen;
    QElapsedTimer held;
    held.start();
    waitUntil([&] {
        if (!seen.contains(quelto.calls->statusText()))
            seen.append(quelto.calls->statusText());
        return held.elapsed() > 30000 || quelto.calls->phase() != CallPhase::active;
    }, 45000);
    EXPECT_EQ(quelto.calls->phase(), CallPhase::active);
    EXPECT_EQ(seen, QStringList{QStringLiteral("Соединено")});
    EXPECT_EQ(browser.status().value("connectionState").toString(), "connected");
    browser.evaluate(QStringLiteral("peer.resume()"));
    browser.evaluate(QStringLiteral("peer.mute(false)"));
    expectMediaBothWays(true);
    hangUpFromQuelto();
}

}  // namespace
