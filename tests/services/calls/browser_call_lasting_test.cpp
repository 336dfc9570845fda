// Calls with a standard WebRTC peer (headless Chromium) that last through what a browser does to
// them: a long hold that stops its media but not its reports, an outage of the network shorter
// than the browser's own give-up, and H.264 offers whose first format is a profile the encoder
// does not make. The call stays, says the truth, and its media come back both ways.
#include "support/browser_call_fixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

using namespace quelto;
using namespace quelto::test;

namespace {

// The H.264 formats of a description's video section, in the order its m-line lists them: the
// payload type and the profile-level-id (lower case; empty when the fmtp names none).
struct H264Format {
    QString payloadType;
    QString profile;
};

QString videoSection(const QString &sdp)
{
    const qsizetype start = sdp.indexOf(QStringLiteral("m=video "));
    if (start < 0)
        return {};
    const qsizetype end = sdp.indexOf(QStringLiteral("\nm="), start);
    return sdp.mid(start, end < 0 ? -1 : end - start);
}

QList<H264Format> h264Formats(const QString &sdp)
{
    const QString section = videoSection(sdp);
    const QStringList lines = section.split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return {};
    QList<H264Format> formats;
    for (const QString &pt : lines.first().split(' ').mid(3)) {
        if (!section.contains(QStringLiteral("a=rtpmap:%1 H264/90000").arg(pt), Qt::CaseInsensitive))
            continue;
        H264Format format{pt, {}};
        for (const QString &line : lines)
            if (line.startsWith(QStringLiteral("a=fmtp:%1 ").arg(pt))) {
                const auto match = QRegularExpression(QStringLiteral("profile-level-id=([0-9a-fA-F]{6})")).match(line);
                if (match.hasMatch())
                    format.profile = match.captured(1).toLower();
            }
        formats.append(format);
    }
    return formats;
}

// The direction attribute of the video section ("sendrecv" when it names none).
QString videoDirection(const QString &sdp)
{
    for (const char *direction : {"sendrecv", "sendonly", "recvonly", "inactive"})
        if (videoSection(sdp).contains(QStringLiteral("a=%1").arg(QLatin1String(direction))))
            return QLatin1String(direction);
    return QStringLiteral("sendrecv");
}

class BrowserCallLasting : public BrowserCall {
protected:
    void browserCallsAndQueltoAccepts(const QString &options = QStringLiteral("{}"))
    {
        browser.evaluate(QStringLiteral("peer.call('anna', true, %1)").arg(options));
        ASSERT_TRUE(waitUntil([&] { return quelto.calls->phase() == CallPhase::incoming; }, kLiveWaitMs));
        runTask(quelto.calls->acceptIncoming(), 30000);
    }

    // Every status text the call shows while `until` does not hold, in order of first showing.
    QStringList statusesUntil(const std::function<bool()> &until, int timeoutMs)
    {
        QStringList seen;
        waitUntil([&] {
            if (!seen.contains(quelto.calls->statusText()))
                seen.append(quelto.calls->statusText());
            return until() || quelto.calls->phase() == CallPhase::idle;
        }, timeoutMs);
        return seen;
    }
};

// Both of the browser's senders replaced by nothing for half a minute (several times the link's
// silence limit): no RTP comes, but its RTCP and STUN go on, so the link is alive throughout. The
// call stays connected and says so the whole time; when the tracks come back, media flow both
// ways again.
TEST_F(BrowserCallLasting, AHoldOfHalfAMinuteKeepsTheCallAndMediaResumeBothWays)
{
    browserCallsAndQueltoAccepts();
    expectMediaBothWays(true);
    browser.evaluate(QStringLiteral("peer.hold()"));
    QElapsedTimer held;
    held.start();
    // Once the hold has taken hold, no picture reaches Quelto until the resume: the hold is real.
    int framesWhenHeld = -1;
    const QStringList seen = statusesUntil([&] {
        if (framesWhenHeld < 0 && held.elapsed() > 3000)
            framesWhenHeld = quelto.calls->remoteRenderer().frameCount();
        return held.elapsed() > 30000;
    }, 60000);
    EXPECT_EQ(quelto.calls->phase(), CallPhase::active);
    EXPECT_EQ(seen, QStringList{QStringLiteral("Соединено")});
    EXPECT_EQ(quelto.calls->remoteRenderer().frameCount(), framesWhenHeld);
    EXPECT_EQ(browser.status().value("connectionState").toString(), "connected");
    browser.evaluate(QStringLiteral("peer.resume()"));
    expectMediaBothWays(true);
    EXPECT_EQ(quelto.calls->statusText(), QStringLiteral("Соединено"));
    hangUpFromQuelto();
    ASSERT_TRUE(quelto.calls->lastResult());
    EXPECT_EQ(quelto.calls->lastResult()->outcome, CallOutcome::completed);
}

// An H.264-only offer whose first format is Baseline (42001f) and whose second is Constrained
// Baseline (42e01f), which is what the encoder makes: Quelto answers with the format its stream
// fits, naming that format's own profile-level-id, and sends its camera; pictures go both ways in
// every call. (Ten calls: the wrong choice showed in a few calls of fifteen.)
TEST_F(BrowserCallLasting, H264OffersLedByBaselineGetVideoBothWaysEveryTime)
{
    QString missing;
    if (!webrtc::gstElementsAvailable({"rtph264pay", "rtph264depay"}, &missing))
        GTEST_SKIP() << missing.toStdString();
    constexpr int kCalls = 10;
    int withVideoBothWays = 0;
    for (int call = 0; call < kCalls; ++call) {
        SCOPED_TRACE("call " + std::to_string(call + 1));
        const int failuresBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        browserCallsAndQueltoAccepts(QStringLiteral("{codec: 'H264', profiles: ['42001f', '42e01f']}"));
        expectMediaBothWays(true);
        const QJsonObject status = browser.status();
        ASSERT_FALSE(status.value("localSdps").toArray().isEmpty());
        ASSERT_FALSE(status.value("remoteSdps").toArray().isEmpty());
        const QString offer = status.value("localSdps").toArray().first().toString();
        const QString answer = status.value("remoteSdps").toArray().first().toObject().value("sdp").toString();
        const QList<H264Format> offered = h264Formats(offer);
        ASSERT_GE(offered.size(), 2) << offer.toStdString();
        EXPECT_EQ(offered.at(0).profile.toStdString(), "42001f") << offer.toStdString();
        EXPECT_EQ(offered.at(1).profile.toStdString(), "42e01f") << offer.toStdString();
        const QList<H264Format> answered = h264Formats(answer);
        ASSERT_FALSE(answered.isEmpty()) << answer.toStdString();
        const auto inOffer = std::find_if(offered.cbegin(), offered.cend(), [&](const H264Format &format) {
            return format.payloadType == answered.first().payloadType;
        });
        ASSERT_NE(inOffer, offered.cend()) << answer.toStdString();
        // The encoder makes constrained baseline: that format, whatever its place in the offer,
        // under its own profile-level-id (an fmtp without one reads as baseline level 1.0).
        EXPECT_EQ(answered.first().profile.toStdString(), "42e01f") << answer.toStdString();
        EXPECT_EQ(answered.first().profile.toStdString(), inOffer->profile.toStdString()) << answer.toStdString();
        EXPECT_EQ(videoDirection(answer).toStdString(), "sendrecv") << answer.toStdString();
        EXPECT_TRUE(quelto.calls->cameraSent());
        expectConformingDescriptions(status, {"audio", "video"});
        hangUpFromQuelto();
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failuresBefore)
            ++withVideoBothWays;
    }
    EXPECT_EQ(withVideoBothWays, kCalls);
}

// The same call in a network namespace of its own, where the loopback link can be cut: every
// packet but the server's connection is held back. Only there can the cut be made; elsewhere the
// suite skips (the test list runs it once more under support/in_network_namespace).
class BrowserCallOutage : public BrowserCallLasting {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QUELTO_WATCHED_LINK"))
            GTEST_SKIP() << "needs a network namespace of its own (support/in_network_namespace)";
        BrowserCallLasting::SetUp();
    }
    void TearDown() override
    {
        if (m_cut)
            heal();
    }

    static bool tc(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("tc"), arguments);
        const bool ran = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit;
        if (!ran || process.exitCode() != 0)
            ADD_FAILURE() << "tc " << arguments.join(' ').toStdString() << ": " << process.readAll().toStdString();
        return ran && process.exitCode() == 0;
    }

    // Everything on the loopback link but the server's connection goes into a class of eight bits
    // a second behind a queue of one packet: after the first packet nothing more gets through.
    // (Only the queueing disciplines are at hand in a namespace of a container, no drop action.)
    bool cut()
    {
        const QString port = QString::number(QUrl(dev.url()).port());
        m_cut = tc({"qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "20"})
                && tc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:10", "htb", "rate", "1gbit"})
                && tc({"class", "add", "dev", "lo", "parent", "1:", "classid", "1:20", "htb", "rate", "8bit", "ceil", "8bit",
                       "burst", "1", "cburst", "1"})
                && tc({"qdisc", "add", "dev", "lo", "parent", "1:20", "handle", "20:", "pfifo", "limit", "1"})
                && tc({"filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip", "dport",
                       port, "0xffff", "flowid", "1:10"})
                && tc({"filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32", "match", "ip", "sport",
                       port, "0xffff", "flowid", "1:10"});
        return m_cut;
    }
    void heal()
    {
        m_cut = false;
        tc({"qdisc", "del", "dev", "lo", "root"});
    }

    bool m_cut = false;
};

// Twelve seconds without a packet either way: longer than both ends' silence limits (the browser
// reads its link as disconnected, Quelto says it is reconnecting), shorter than either's give-up.
// When the network is back the browser's media come back by themselves, and Quelto notices: the
// call is connected again, never lost, and media flow both ways.
TEST_F(BrowserCallOutage, AnOutageShorterThanTheBrowsersGiveUpIsRecoveredAndTheCallGoesOn)
{
    browserCallsAndQueltoAccepts();
    expectMediaBothWays(true);
    ASSERT_TRUE(cut());
    QElapsedTimer cutFor;
    cutFor.start();
    QStringList seen = statusesUntil([&] { return cutFor.elapsed() > 12000; }, 60000);
    const QJsonObject during = browser.status();
    EXPECT_EQ(during.value("iceState").toString(), "disconnected") << QJsonDocument(during).toJson().toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("Восстановление соединения…"))) << seen.join(", ").toStdString();
    heal();
    ASSERT_TRUE(waitUntil([&] { return quelto.calls->phase() == CallPhase::active || quelto.calls->phase() == CallPhase::idle; }, 30000));
    seen += statusesUntil([&] { return quelto.calls->phase() == CallPhase::active; }, 1);
    ASSERT_EQ(quelto.calls->phase(), CallPhase::active) << seen.join(", ").toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("Соединение потеряно"))) << seen.join(", ").toStdString();
    expectMediaBothWays(true);
    EXPECT_EQ(quelto.calls->statusText(), QStringLiteral("Соединено"));
    hangUpFromQuelto();
    ASSERT_TRUE(quelto.calls->lastResult());
    EXPECT_EQ(quelto.calls->lastResult()->outcome, CallOutcome::completed);
}

}  // namespace
