#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace quelto {

// Every reading of the time goes through a Clock so that tests can set it.
class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since the Unix epoch.
    virtual qint64 nowMicros() const = 0;
    qint64 nowMillis() const { return nowMicros() / 1000; }
    // Local time with millisecond precision (QDateTime holds no microseconds; use nowMicros for those).
    QDateTime nowLocal() const { return QDateTime::fromMSecsSinceEpoch(nowMillis()); }
};

class SystemClock final : public Clock {
public:
    qint64 nowMicros() const override;
    static SystemClock &instance();
};

// A clock that moves only when told; for tests.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 micros = 1'700'000'000'000'000) : m_micros(micros) {}
    qint64 nowMicros() const override { return m_micros; }
    void setMicros(qint64 micros) { m_micros = micros; }
    void advanceMillis(qint64 ms) { m_micros += ms * 1000; }

private:
    qint64 m_micros;
};

}  // namespace quelto
