#pragma once

// A one-to-one call between Quelto (the real GStreamer backend with test sources, signed in as
// anna) and a standard WebRTC peer nobody here wrote (headless Chromium signed in as boris), both
// on the stand-in server, with the checks the browser call tests share.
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
#include <QJsonDocument>

namespace quelto::test {

class BrowserCall : public ::testing::Test {
protected:
    struct Counters {
        double audioBytes = 0;
        double videoBytes = 0;
        double framesDecoded = 0;
    };

    static Counters countersOf(const QJsonObject &status)
    {
        return {status.value("audioBytes").toDouble(), status.value("videoBytes").toDouble(),
                status.value("framesDecoded").toDouble()};
    }

    // Quelto's inbound packets by kind.
    static QMap<QString, qint64> inboundPackets(GstCallingClient &side)
    {
        QMap<QString, qint64> packets;
        if (!side.calls->peerConnection())
            return packets;
        for (const webrtc::StatsReport &report : runTask(side.calls->peerConnection()->getStats()))
            if (report.type == QLatin1String("inbound-rtp"))
                packets[report.values.value("kind").toString()] += report.values.value("packetsReceived").toLongLong();
        return packets;
    }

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

}  // namespace quelto::test
