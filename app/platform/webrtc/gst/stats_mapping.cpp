/*
 * Builds the mapped reports in one pass over the raw ones, after indexing them by id so that an
 * inbound stream can find its codec. Each inbound stream is written out as it is met. The round
 * trip time and the pair's id sit in different reports that may come in either order, so the loop
 * only collects them and one pair report is made afterwards. Sound levels come from the caller, on
 * the 0 to 1 scale that audioLevelFromRmsDb() produces.
 */
#include "platform/webrtc/gst/stats_mapping.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace quelto::webrtc {

namespace {

// Tests the stored type instead of trying a conversion, because a QVariant would also turn the
// string "12" into a number. A missing field is an invalid QVariant and fails here too, so it is
// left out instead of being reported as 0.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// The kind of an inbound stream: its own field, else its codec's media type, else the clock rate
// (90 kHz is video's).
QString kindOf(const RawStatsReport &report, const QHash<QString, const RawStatsReport *> &byId)
{
    const QString own = report.fields.value(QStringLiteral("kind")).toString();
    if (own == QLatin1String("audio") || own == QLatin1String("video"))
        return own;
    // A missing or unknown codec id normally gives null; the stream's own fields are then searched
    // for the same names.
    const RawStatsReport *codec = byId.value(report.fields.value(QStringLiteral("codec-id")).toString());
    const QVariantMap &source = codec ? codec->fields : report.fields;
    const QString mime = source.value(QStringLiteral("mime-type")).toString().toLower();
    if (mime.startsWith(QLatin1String("audio/")))
        return QStringLiteral("audio");
    if (mime.startsWith(QLatin1String("video/")))
        return QStringLiteral("video");
    const QVariant rate = source.value(QStringLiteral("clock-rate"));
    // A rate of 48000 gives audio and 90000 gives video. Without a numeric rate the kind stays
    // empty and the mapped report has none.
    if (isNumber(rate))
        return rate.toLongLong() == 90000 ? QStringLiteral("video") : QStringLiteral("audio");
    return QString();
}

}  // namespace

QList<StatsReport> mapStatsReports(const QList<RawStatsReport> &raw, const AudioLevels &levels)
{
    // The pointers lead into `raw`, which must stay unchanged while the index is in use. Of two
    // reports with the same id, the later one is found.
    QHash<QString, const RawStatsReport *> byId;
    for (const RawStatsReport &report : raw)
        byId.insert(report.id, &report);

    QList<StatsReport> mapped;
    std::optional<double> roundTrip;
    QString pairId;
    for (const RawStatsReport &report : raw) {
        if (report.type == QLatin1String("inbound-rtp")) {
            StatsReport out{report.id, report.type, {{QStringLiteral("isRemote"), false}}};
            const QVariant received = report.fields.value(QStringLiteral("packets-received"));
            const QVariant lost = report.fields.value(QStringLiteral("packets-lost"));
            const QVariant jitter = report.fields.value(QStringLiteral("jitter"));
            if (isNumber(received))
                out.values.insert(QStringLiteral("packetsReceived"), received.toLongLong());
            // RTP's loss count goes below zero when duplicates arrive, so -3 is reported as 0.
            if (isNumber(lost))
                out.values.insert(QStringLiteral("packetsLost"), std::max<qint64>(0, lost.toLongLong()));
            if (isNumber(jitter) && std::isfinite(jitter.toDouble()))
                out.values.insert(QStringLiteral("jitter"), jitter.toDouble());
            const QString kind = kindOf(report, byId);
            if (!kind.isEmpty())
                out.values.insert(QStringLiteral("kind"), kind);
            // There is one received level for the whole connection, so every audio stream gets the
            // same value.
            if (kind == QLatin1String("audio") && levels.received)
                out.values.insert(QStringLiteral("audioLevel"), std::clamp(*levels.received, 0.0, 1.0));
            mapped.append(out);
        } else if (report.type == QLatin1String("remote-inbound-rtp")) {
            const QVariant rtt = report.fields.value(QStringLiteral("round-trip-time"));
            // With several remote reports the last usable time wins, whereas the pair's id below
            // comes from the first pair that has one.
            if (isNumber(rtt) && std::isfinite(rtt.toDouble()) && rtt.toDouble() >= 0)
                roundTrip = rtt.toDouble();
        } else if (report.type == QLatin1String("candidate-pair") && pairId.isEmpty()) {
            pairId = report.id;
        }
    }
    // Either part is enough. A time without a pair goes under the made-up id "candidate-pair"; a
    // pair without a time lacks currentRoundTripTime. No field of the raw pair is copied.
    if (roundTrip || !pairId.isEmpty()) {
        StatsReport pair{pairId.isEmpty() ? QStringLiteral("candidate-pair") : pairId, QStringLiteral("candidate-pair"),
                         {{QStringLiteral("nominated"), true}, {QStringLiteral("selected"), true}}};
        if (roundTrip)
            pair.values.insert(QStringLiteral("currentRoundTripTime"), *roundTrip);
        mapped.append(pair);
    }
    // Depends on the caller's level alone, so it is added even when `raw` is empty.
    if (levels.sent)
        mapped.append({QStringLiteral("media-source-audio"), QStringLiteral("media-source"),
                       {{QStringLiteral("kind"), QStringLiteral("audio")},
                        {QStringLiteral("audioLevel"), std::clamp(*levels.sent, 0.0, 1.0)}}});
    return mapped;
}

// Decibels of an amplitude are 20 times its base-10 logarithm, so -20 dB gives 0.1 and 0 dB gives
// 1; anything above 0 dB is held at 1.
double audioLevelFromRmsDb(double rmsDb)
{
    // Digital silence reads as minus infinity. NaN must stop here as well, since std::clamp would
    // let it through.
    if (!std::isfinite(rmsDb))
        return 0.0;
    return std::clamp(std::pow(10.0, rmsDb / 20.0), 0.0, 1.0);
}

}  // namespace quelto::webrtc
