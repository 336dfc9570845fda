#include "base/iso_time.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace quelto {

namespace {

int digits(QStringView text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

// Days from 1970-01-01 to a proleptic Gregorian date (the well-known civil-days computation).
qint64 daysFromCivil(int year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return qint64(era) * 146097 + dayOfEra - 719468;
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// The stored forms, "2024-05-01T10:20:30.123Z", "…+03:00", and the local "2024-05-01T10:20:30.123456"
// this client writes, read without parsing through QDateTime, which is the cost of opening a long
// conversation. Anything else (other precisions, odd values, an exact half millisecond) returns
// nullopt and goes through QDateTime, so both readings agree wherever this one answers.
std::optional<IsoTimeFields> readIsoTimeFields(QStringView text)
{
    if (text.size() < 19 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    IsoTimeFields f;
    f.year = digits(text, 0, 4), f.month = digits(text, 5, 2), f.day = digits(text, 8, 2);
    f.hour = digits(text, 11, 2), f.minute = digits(text, 14, 2), f.second = digits(text, 17, 2);
    if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 || f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59
        || f.second < 0 || f.second > 59)
        return std::nullopt;
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (f.day > kMonthDays[f.month - 1] + (f.month == 2 && leapYear(f.year) ? 1 : 0))
        return std::nullopt;
    qsizetype at = 19;
    if (at < text.size() && text[at] == u'.') {
        if (text.size() >= at + 7 && digits(text, at + 1, 6) >= 0) {
            // Microseconds round to the nearest millisecond, half up, as QDateTime reads them;
            // an exact half is left to it.
            const int micros = digits(text, at + 1, 6);
            // A rounding into the next second (which may not exist locally) too.
            if (micros % 1000 == 500 || micros >= 999'500)
                return std::nullopt;
            f.millis = (micros + 500) / 1000;
            at += 7;
        } else if (text.size() >= at + 4 && (f.millis = digits(text, at + 1, 3)) >= 0) {
            at += 4;
        } else {
            return std::nullopt;
        }
        if (at < text.size() && text[at].isDigit())
            return std::nullopt;
    }
    if (at == text.size())
        return f;
    if (text.size() == at + 1 && text[at] == u'Z') {
        f.offsetMinutes = 0;
    } else if (text.size() == at + 6 && (text[at] == u'+' || text[at] == u'-') && text[at + 3] == u':') {
        const int h = digits(text, at + 1, 2), m = digits(text, at + 4, 2);
        if (h < 0 || h > 14 || m < 0 || m > 59)
            return std::nullopt;
        f.offsetMinutes = (h * 60 + m) * (text[at] == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    return f;
}

qint64 IsoTimeFields::naiveMsecs() const
{
    return (daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) * 1000 + millis;
}

// An hour with a zone change inside it, or one that does not exist there, is marked irregular and
// left to QDateTime.
std::optional<qint64> IsoTimeReader::_offsetForHour(const IsoTimeFields &f, qint64 naiveHourMsecs)
{
    const auto found = m_offsets.constFind(naiveHourMsecs);
    if (found != m_offsets.constEnd())
        return *found;
    // A reader kept for long meets many hours; what it worked out before is cheap to work out again.
    if (m_offsets.size() >= kOffsetsKept)
        m_offsets.clear();
    std::optional<qint64> offset;
    const QDate date(f.year, f.month, f.day);
    const QTime start(f.hour, 0), end(f.hour, 59, 59, 999);
    const QDateTime first = m_zone ? QDateTime(date, start, *m_zone) : QDateTime(date, start);
    const QDateTime last = m_zone ? QDateTime(date, end, *m_zone) : QDateTime(date, end);
    if (first.isValid() && last.isValid() && first.time() == start && last.time() == end) {
        const qint64 a = naiveHourMsecs - first.toMSecsSinceEpoch();
        const qint64 b = naiveHourMsecs + 3'599'999 - last.toMSecsSinceEpoch();
        if (a == b)
            offset = a;
    }
    m_offsets.insert(naiveHourMsecs, offset);
    return offset;
}

std::optional<qint64> IsoTimeReader::_read(QStringView text, bool local)
{
    const std::optional<IsoTimeFields> f = readIsoTimeFields(text);
    if (!f)
        return std::nullopt;
    const qint64 naive = f->naiveMsecs();
    if (f->offsetMinutes)
        return naive - qint64(*f->offsetMinutes) * 60'000;
    if (!local)
        return std::nullopt;
    const qint64 hourStart = naive - f->millis - (f->minute * 60 + f->second) * 1000;
    const std::optional<qint64> offset = _offsetForHour(*f, hourStart);
    if (!offset)
        return std::nullopt;
    return naive - *offset;
}

}  // namespace quelto
