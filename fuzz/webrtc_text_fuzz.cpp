// Arbitrary text as a session description and, when it is JSON, as statistics reports: the readers
// never crash, what they find is consistent, and the mapped statistics keep their promises.
#include "platform/webrtc/gst/sdp_text.h"
#include "platform/webrtc/gst/stats_mapping.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

using namespace quelto::webrtc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    for (int index = -1; index < 6; ++index) {
        const auto mid = sdp::midOfMedia(text, index);
        if (mid) {
            // The first section with this mid is this one or an earlier one.
            const auto found = sdp::mediaOfMid(text, *mid);
            if (!found || *found > index || *found < 0)
                std::abort();
            if (!sdp::kindOfMedia(text, index))
                std::abort();
        }
        if (const auto msid = sdp::msidOfMedia(text, index); msid && msid->stream.isEmpty())
            std::abort();
    }

    // A source's kind is the kind of some media section.
    for (const quint32 ssrc : {0u, 1u, 2u, 4294967295u}) {
        if (const auto kind = sdp::kindOfSsrc(text, ssrc)) {
            bool named = false;
            for (int index = 0; index < 64 && !named; ++index)
                named = sdp::kindOfMedia(text, index) == kind;
            if (!named && text.count(QStringLiteral("m=")) < 64)
                std::abort();
        }
    }

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    QList<RawStatsReport> raw;
    const QJsonArray reports = document.array();
    for (const QJsonValue &entry : reports) {
        const QJsonObject report = entry.toObject();
        raw.append({report.value(QStringLiteral("id")).toString(), report.value(QStringLiteral("type")).toString(),
                    report.value(QStringLiteral("fields")).toObject().toVariantMap()});
    }
    int pairs = 0;
    const AudioLevels levels{size > 0 ? data[0] / 200.0 : 0.0, size > 1 ? std::optional<double>(data[1] / 200.0) : std::nullopt};
    for (const StatsReport &report : mapStatsReports(raw, levels)) {
        if (report.values.contains(QStringLiteral("audioLevel"))) {
            const double level = report.values.value(QStringLiteral("audioLevel")).toDouble();
            if (!(level >= 0.0 && level <= 1.0))
                std::abort();
        }
        if (report.type == QLatin1String("candidate-pair"))
            ++pairs;
        if (report.type == QLatin1String("inbound-rtp")
            && (report.values.value(QStringLiteral("isRemote")).toBool()
                || report.values.value(QStringLiteral("packetsLost"), 0).toLongLong() < 0))
            std::abort();
    }
    if (pairs > 1)
        std::abort();
    return 0;
}
