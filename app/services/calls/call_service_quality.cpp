// Link quality of a connected call: a statistics sample every few seconds turns packet loss,
// round-trip time and jitter into good or poor.
#include "services/calls/call_service.h"

#include "base/debug_log.h"
#include "base/detach.h"
#include "base/values.h"

#include <QPointer>

#include <algorithm>

namespace quelto {
namespace {

// Most that one report can add to either sum per sample, so a wild jump in a counter stays
// bounded.
constexpr qint64 kMaxCounterStep = 2'147'483'648LL;

// A counter as reported: a number truncated, a text parsed as an integer, anything else 0.
qint64 counter(const QVariant &value)
{
    // The cast drops the fraction, so 12.9 counts as 12 packets.
    if (value.typeId() == QMetaType::Double)
        return qint64(value.toDouble());
    if (value.typeId() == QMetaType::QString)
        return asInteger(value).value_or(0);
    if (isIntegerValue(value))
        return value.toLongLong();
    return 0;
}

// A number, or a text holding a decimal number.
std::optional<double> decimal(const QVariant &value)
{
    // Integers count as numbers here too, so a round-trip time reported as a whole 1 is read as
    // 1.0.
    if (value.typeId() == QMetaType::Double || isIntegerValue(value))
        return value.toDouble();
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

}  // namespace

// Starts sampling afresh for one call. Dropping the old timeout connection matters because its
// lambda holds the previous call's id, and clearing the samples makes the first tick a baseline.
void CallService::_startQualityMonitoring(const QString &id)
{
    m_qualityTimer.stop();
    m_qualityTimer.disconnect();
    m_inboundSamples.clear();
    connect(&m_qualityTimer, &QTimer::timeout, this, [this, id] {
        detach(_sampleQuality(id));
    });
    m_qualityTimer.start(m_deps.timings.quality);
}

// The id is taken by value because the coroutine outlives the timer callback that started it.
QCoro::Task<void> CallService::_sampleQuality(QString id)
{
    QPointer<CallService> self(this);
    if (!m_peerConnection || !_isCurrent(id) || m_phase != CallPhase::active)
        co_return;
    // A camera that stopped for good sends black pictures, which the peer shows as no picture;
    // the page reads it as off, as it is.
    if (m_cameraEnabled && m_localStream) {
        for (const webrtc::TrackPtr &track : m_localStream->videoTracks()) {
            if (track->failure().isEmpty())
                continue;
            QUELTO_LOG(QStringLiteral("Call camera stopped: ") + track->failure());
            m_cameraEnabled = false;
            _notify();
            break;
        }
    }
    // The local copy stays on the connection being measured even if the member changes during the
    // wait.
    const webrtc::PeerConnectionPtr connection = m_peerConnection;
    QList<webrtc::StatsReport> reports;
    try {
        reports = co_await connection->getStats();
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("Call quality stats are unavailable: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    // The call may have ended or given way to another while the statistics were fetched, so the
    // entry checks are repeated before any member is touched.
    if (!self || !_isCurrent(id) || m_phase != CallPhase::active)
        co_return;

    qint64 lost = 0;
    qint64 received = 0;
    std::optional<double> jitterMs;
    std::optional<double> roundTripMs;
    for (const webrtc::StatsReport &report : reports) {
        if (report.type == QLatin1String("inbound-rtp") && !isTrue(report.values.value(QStringLiteral("isRemote")))) {
            const qint64 nowReceived = counter(report.values.value(QStringLiteral("packetsReceived")));
            const qint64 nowLost = counter(report.values.value(QStringLiteral("packetsLost")));
            const auto previous = m_inboundSamples.constFind(report.id);
            // A stream seen for the first time has nothing to be compared with and adds nothing to
            // the sums.
            if (previous != m_inboundSamples.constEnd()) {
                // Counters are running totals, so the growth since the last sample is what counts.
                // From 500 received and 10 lost to 592 and 18, this adds 92 and 8. A counter that
                // went back adds 0.
                received += std::clamp<qint64>(nowReceived - previous->second, 0, kMaxCounterStep);
                lost += std::clamp<qint64>(nowLost - previous->first, 0, kMaxCounterStep);
            }
            m_inboundSamples.insert(report.id, {nowLost, nowReceived});
            // Seconds become milliseconds, 0.085 giving 85. With several inbound streams the last
            // one that reports a jitter wins.
            if (const std::optional<double> jitter = decimal(report.values.value(QStringLiteral("jitter"))))
                jitterMs = *jitter * 1000;
        } else if (report.type == QLatin1String("candidate-pair")
                   && (isTrue(report.values.value(QStringLiteral("nominated")))
                       || isTrue(report.values.value(QStringLiteral("selected"))))) {
            if (const std::optional<double> rtt = decimal(report.values.value(QStringLiteral("currentRoundTripTime"))))
                roundTripMs = *rtt * 1000;
        }
    }
    std::optional<double> lossPercent;
    // Without packets in this interval the loss stays unknown, which also avoids dividing by zero.
    if (lost + received >= 1)
        lossPercent = double(lost) * 100.0 / double(lost + received);
    // With nothing measured the earlier quality stands.
    if (!lossPercent && !roundTripMs && !jitterMs)
        co_return;
    // One bad value is enough, the limits themselves count as poor, and a missing value counts as
    // 0. The 8 lost of 100 above make 8 percent, hence poor.
    const bool poor = lossPercent.value_or(0) >= 8 || roundTripMs.value_or(0) >= 800 || jitterMs.value_or(0) >= 80;
    const CallConnectionQuality quality = poor ? CallConnectionQuality::poor : CallConnectionQuality::good;
    if (quality != m_quality) {
        m_quality = quality;
        _notify();
    }
}

}  // namespace quelto
