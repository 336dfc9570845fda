// Calls between Quelto and a standard WebRTC peer nobody here wrote: headless Chromium with its
// fake camera and microphone, signed in to the stand-in server and speaking the call frames.
// Both directions, audio and video, connect every time; media flows both ways; the browser's
// variations (Opus under another payload type, one video codec only, no audio, mute, hold and
// resume) keep the call; every description Quelto writes passes the RFC checks.
#include "support/browser_call_fixture.h"

using namespace quelto;
using namespace quelto::test;

namespace {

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
