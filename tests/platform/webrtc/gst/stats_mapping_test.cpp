/*
 * Checks how raw reports, with hyphenated names as GStreamer gives them, become the reports and
 * camel-case names of the WebRTC statistics standard. Each mapping test builds a list of raw
 * reports by hand, passes it through mapStatsReports, with audio levels in one of them, and looks
 * the results up with find(). An absent value is expected as an invalid QVariant, which is also
 * what a lookup of a missing key returns. The last test covers the conversion from decibels to a
 * linear level.
 */
#include "platform/webrtc/gst/stats_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quelto::webrtc {
namespace {

// Returns the first report of the type, or of the type and id when an id is given. The pointer
// leads into `reports`, so that list must outlive its use.
const StatsReport *find(const QList<StatsReport> &reports, const QString &type, const QString &id = {})
{
    for (const StatsReport &report : reports)
        if (report.type == type && (id.isEmpty() || report.id == id))
            return &report;
    return nullptr;
}

// These raw inbound reports carry no kind, so it has to come from the codec report that codec-id
// points to: a clock rate of 48000 gives audio, 90000 video. Without a codec, as in in-x, the kind
// stays unset.
TEST(StatsMapping, InboundReportsUnderStandardNames)
{
    const QList<RawStatsReport> raw = {
        {QStringLiteral("codec-audio"), QStringLiteral("codec"), {{QStringLiteral("clock-rate"), 48000u}}},
        {QStringLiteral("codec-video"), QStringLiteral("codec"), {{QStringLiteral("clock-rate"), 90000u}}},
        {QStringLiteral("in-a"), QStringLiteral("inbound-rtp"),
         {{QStringLiteral("packets-received"), quint64(90)}, {QStringLiteral("packets-lost"), qint64(10)},
          {QStringLiteral("jitter"), 0.02}, {QStringLiteral("codec-id"), QStringLiteral("codec-audio")}}},
        // A negative loss (duplicates) reads as none; a jitter that is no number is left out.
        {QStringLiteral("in-v"), QStringLiteral("inbound-rtp"),
         {{QStringLiteral("packets-received"), 5u}, {QStringLiteral("packets-lost"), qint64(-3)},
          {QStringLiteral("jitter"), QStringLiteral("soon")}, {QStringLiteral("codec-id"), QStringLiteral("codec-video")}}},
        {QStringLiteral("in-x"), QStringLiteral("inbound-rtp"), {}},
        {QStringLiteral("out"), QStringLiteral("outbound-rtp"), {{QStringLiteral("packets-sent"), 7u}}},
    };
    const QList<StatsReport> mapped = mapStatsReports(raw);
    struct Case {
        QString id;
        QVariant received, lost, jitter, kind;
    } cases[] = {
        {QStringLiteral("in-a"), qint64(90), qint64(10), 0.02, QStringLiteral("audio")},
        {QStringLiteral("in-v"), qint64(5), qint64(0), QVariant(), QStringLiteral("video")},
        {QStringLiteral("in-x"), QVariant(), QVariant(), QVariant(), QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const StatsReport *report = find(mapped, QStringLiteral("inbound-rtp"), c.id);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->values.value(QStringLiteral("packetsReceived")), c.received);
        EXPECT_EQ(report->values.value(QStringLiteral("packetsLost")), c.lost);
        EXPECT_EQ(report->values.value(QStringLiteral("jitter")), c.jitter);
        EXPECT_EQ(report->values.value(QStringLiteral("kind")), c.kind);
        // The raw reports hold no such field; the mapping must add it to each inbound report, even
        // the empty one.
        EXPECT_EQ(report->values.value(QStringLiteral("isRemote")), QVariant(false));
    }
    // The outbound report is not passed on, and without a round-trip time or a raw pair no
    // candidate pair may be made up.
    EXPECT_EQ(find(mapped, QStringLiteral("outbound-rtp")), nullptr);
    EXPECT_EQ(find(mapped, QStringLiteral("candidate-pair")), nullptr);
}

// The time arrives on remote-inbound-rtp but is expected on a candidate pair, so the mapping
// creates one. A raw pair without a time is kept and marked nominated, while an infinite time
// counts as absent and creates no pair.
TEST(StatsMapping, RoundTripTimeOnTheNominatedPair)
{
    struct Case {
        const char *name;
        QList<RawStatsReport> raw;
        bool pair;
        QVariant rtt;
    } cases[] = {
        {"from remote-inbound-rtp", {{QStringLiteral("r"), QStringLiteral("remote-inbound-rtp"), {{QStringLiteral("round-trip-time"), 0.05}}}},
         true, 0.05},
        {"pair without rtt", {{QStringLiteral("p"), QStringLiteral("candidate-pair"), {}}}, true, QVariant()},
        {"infinite rtt ignored",
         {{QStringLiteral("r"), QStringLiteral("remote-inbound-rtp"),
           {{QStringLiteral("round-trip-time"), std::numeric_limits<double>::infinity()}}}},
         false, QVariant()},
        {"nothing", {}, false, QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<StatsReport> mapped = mapStatsReports(c.raw);
        const StatsReport *pair = find(mapped, QStringLiteral("candidate-pair"));
        // The assertion stops the test on a mismatch; the values are read only where a pair is
        // expected.
        ASSERT_EQ(pair != nullptr, c.pair);
        if (pair) {
            EXPECT_TRUE(pair->values.value(QStringLiteral("nominated")).toBool());
            EXPECT_EQ(pair->values.value(QStringLiteral("currentRoundTripTime")), c.rtt);
        }
    }
}

// The levels are measured apart from the raw reports and passed in beside them. The received one,
// first in AudioLevels, goes to the audio inbound report, and the sent one to a separate
// media-source report.
TEST(StatsMapping, AudioLevelsOnTheAudioReports)
{
    const QList<RawStatsReport> raw = {
        {QStringLiteral("in-a"), QStringLiteral("inbound-rtp"), {{QStringLiteral("kind"), QStringLiteral("audio")}}},
        {QStringLiteral("in-v"), QStringLiteral("inbound-rtp"), {{QStringLiteral("kind"), QStringLiteral("video")}}},
    };
    struct Case {
        const char *name;
        AudioLevels levels;
        QVariant heard;   // on the audio inbound-rtp
        QVariant spoken;  // on the media-source, which exists only with a sent level
    } cases[] = {
        {"no levels", {}, QVariant(), QVariant()},
        {"both", {0.2, 0.03}, 0.2, 0.03},
        {"silence is a level too", {0.0, 0.0}, 0.0, 0.0},
        {"out of range is clamped", {1.5, -0.5}, 1.0, 0.0},
        {"only received", {0.4, std::nullopt}, 0.4, QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<StatsReport> mapped = mapStatsReports(raw, c.levels);
        EXPECT_EQ(find(mapped, QStringLiteral("inbound-rtp"), QStringLiteral("in-a"))->values.value(QStringLiteral("audioLevel")),
                  c.heard);
        // The key itself must be missing on video, not merely hold an invalid value.
        EXPECT_FALSE(find(mapped, QStringLiteral("inbound-rtp"), QStringLiteral("in-v"))->values.contains(QStringLiteral("audioLevel")));
        const StatsReport *source = find(mapped, QStringLiteral("media-source"));
        // A sent level of 0.0 is still a valid value and needs its media-source; only a missing
        // level leaves the report out.
        ASSERT_EQ(source != nullptr, c.spoken.isValid());
        if (source) {
            EXPECT_EQ(source->values.value(QStringLiteral("kind")), QStringLiteral("audio"));
            EXPECT_EQ(source->values.value(QStringLiteral("audioLevel")), c.spoken);
        }
    }
}

// The level is 10^(dB / 20), held between 0 and 1: -20 dB gives 0.1, and +6 dB would give about 2
// and is cut to 1. Minus infinity, which is digital silence, and NaN both give 0.
TEST(StatsMapping, AudioLevelFromDecibels)
{
    const struct {
        double db, level;
    } cases[] = {{0.0, 1.0}, {-20.0, 0.1}, {-40.0, 0.01}, {6.0, 1.0}, {-std::numeric_limits<double>::infinity(), 0.0},
                 {std::numeric_limits<double>::quiet_NaN(), 0.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(audioLevelFromRmsDb(c.db), c.level, 1e-9) << c.db;
}

}  // namespace
}  // namespace quelto::webrtc
