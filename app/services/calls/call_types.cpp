/*
 * Turns call phases, outcomes and link qualities into text, reads an outcome back from its stored
 * name, and times a call. The clock adds up finished stretches and, while running, the time since
 * its start; stopping folds the current stretch into the sum. It must be reset before it can time
 * another call.
 */
#include "services/calls/call_types.h"

#include <algorithm>
#include <array>

namespace quelto {
namespace {

// These tables are indexed by the enum value, so their order must match the declarations; at()
// throws for a value beyond the table.
constexpr std::array kPhaseNames{"idle", "outgoing", "incoming", "connecting", "active", "ended"};
constexpr std::array kOutcomeNames{"completed", "missed", "declined", "cancelled", "failed"};
constexpr std::array kQualityNames{"unknown", "good", "poor", "reconnecting"};

qint64 steadyMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

QString toString(CallPhase phase)
{
    return QStringLiteral("CallPhase.") + QLatin1String(kPhaseNames.at(size_t(phase)));
}

QString toString(CallOutcome outcome)
{
    return QStringLiteral("CallOutcome.") + callOutcomeName(outcome);
}

QString toString(CallConnectionQuality quality)
{
    return QStringLiteral("CallConnectionQuality.") + QLatin1String(kQualityNames.at(size_t(quality)));
}

QString callOutcomeName(CallOutcome outcome)
{
    return QLatin1String(kOutcomeNames.at(size_t(outcome)));
}

// The match is exact and case-sensitive, so "Missed" gives none.
std::optional<CallOutcome> callOutcomeFromName(const QString &name)
{
    for (size_t i = 0; i < kOutcomeNames.size(); ++i)
        if (name == QLatin1String(kOutcomeNames[i]))
            return CallOutcome(i);
    return std::nullopt;
}

bool endedByLostConnection(const QString &finalText)
{
    return finalText == kServerConnectionLostText || finalText == kPeerConnectionLostText;
}

CallClock::CallClock(MonotonicSource now) : m_now(now ? std::move(now) : MonotonicSource(steadyMicros)) {}

void CallClock::connect()
{
    // Still set after stop(), so a late connect cannot restart a finished call's clock.
    if (m_connected)
        return;
    m_connected = true;
    m_running = true;
    m_startedAt = m_now();
}

void CallClock::stop()
{
    if (!m_running)
        return;
    // A source that steps back adds 0 instead of shortening the time.
    m_accumulated += std::max<qint64>(0, m_now() - m_startedAt);
    m_running = false;
}

void CallClock::reset()
{
    m_running = false;
    m_connected = false;
    m_accumulated = 0;
    m_startedAt = 0;
}

std::chrono::microseconds CallClock::elapsed() const
{
    qint64 total = m_accumulated;
    if (m_running)
        total += std::max<qint64>(0, m_now() - m_startedAt);
    return std::chrono::microseconds(total);
}

QString CallClock::format(std::chrono::microseconds duration)
{
    // Fractions of a second are cut and negative durations show as "00:00".
    const qint64 seconds = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    const QString mmss = QStringLiteral("%1:%2")
                             .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return mmss;
    // For 3725 seconds mmss is "02:05" and the result "01:02:05"; 100 hours give three hour
    // digits.
    return QStringLiteral("%1:").arg(seconds / 3600, 2, 10, QLatin1Char('0')) + mmss;
}

}  // namespace quelto
