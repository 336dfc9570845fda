#pragma once

#include <QHash>
#include <QStringView>
#include <QTimeZone>
#include <QtGlobal>

#include <optional>

namespace quelto {

// The fields of a "time" text in one of the forms the server and this client write
// ("…T10:20:30.123Z", "…+03:00", the local "…T10:20:30.123456"), read without QDateTime; nullopt
// for anything else (other precisions, odd values, microseconds that round to a half or into the
// next second), which is left to QDateTime. Where it answers, QDateTime reads the same fields.
struct IsoTimeFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
    std::optional<int> offsetMinutes;  // east of UTC; none for a local time
    // The fields as if they were UTC, in ms since the epoch.
    qint64 naiveMsecs() const;
};
std::optional<IsoTimeFields> readIsoTimeFields(QStringView text);

// Reads "time" texts as milliseconds since the epoch without going through QDateTime, for the
// forms readIsoTimeFields takes; a local time is read in the reader's zone, whose offset from UTC
// is worked out once per wall-clock hour. Where it answers, the answer is QDateTime's; nullopt
// leaves the text to QDateTime (other forms, an hour with a clock change). The offsets follow the
// zone's rules as they were when worked out: a reader serves one pass over a list, or one list
// that keeps its zone while it is shown.
class IsoTimeReader {
public:
    // Local times in the process's local time (Qt::LocalTime).
    IsoTimeReader() = default;
    explicit IsoTimeReader(const QTimeZone &zone) : m_zone(zone) {}

    std::optional<qint64> quickMsecs(QStringView text) { return _read(text, true); }
    // Only the forms that carry their zone; needs no reader kept.
    static std::optional<qint64> quickZoneMsecs(QStringView text) { return IsoTimeReader()._read(text, false); }
    // The zone given at construction; none for the process's local time.
    const std::optional<QTimeZone> &zone() const { return m_zone; }

private:
    static constexpr qsizetype kOffsetsKept = 4096;
    std::optional<qint64> _read(QStringView text, bool local);
    std::optional<qint64> _offsetForHour(const IsoTimeFields &fields, qint64 naiveHourMsecs);

    std::optional<QTimeZone> m_zone;
    QHash<qint64, std::optional<qint64>> m_offsets;  // naive start of an hour -> its offset
};

}  // namespace quelto
