#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quelto {

// The phase of the one-to-one call engine.
enum class CallPhase { idle, outgoing, incoming, connecting, active, ended };

// How a call ended. The call history stores the value name alone ("completed", …).
enum class CallOutcome { completed, missed, declined, cancelled, failed };

// The link quality of a connected call.
enum class CallConnectionQuality { unknown, good, poor, reconnecting };

// Text forms: the type name, a point and the value name ("CallPhase.active").
QString toString(CallPhase phase);
QString toString(CallOutcome outcome);
QString toString(CallConnectionQuality quality);

// The stored name of an outcome ("missed"), and back (none for any other text).
QString callOutcomeName(CallOutcome outcome);
std::optional<CallOutcome> callOutcomeFromName(const QString &name);

// The record of one finished call.
struct CallResult {
    QString callId;
    QString peer;
    CallOutcome outcome = CallOutcome::failed;
    // The final status the engine showed ("Нет ответа", "Пропущенный звонок", …).
    QString message;
};

// The final texts of a call whose connection was lost: the one to the server, or the one to the
// peer for good. Such an end is told on the call page and in the call's history row even when
// the call had connected.
inline const QString kServerConnectionLostText = QStringLiteral("Потеряна связь с сервером");
inline const QString kPeerConnectionLostText = QStringLiteral("Соединение потеряно");
bool endedByLostConnection(const QString &finalText);

// The connected time of the current call: runs from the first connection until the call
// finishes; a call that reconnects keeps counting from its first connection.
class CallClock {
public:
    // Monotonic microseconds; the steady clock unless a test gives its own.
    using MonotonicSource = std::function<qint64()>;
    explicit CallClock(MonotonicSource now = {});

    void connect();
    void stop();
    void reset();

    bool connected() const { return m_connected; }
    std::chrono::microseconds elapsed() const;
    QString label() const { return format(elapsed()); }

    // "mm:ss" under one hour, else "hh:mm:ss" (at least two hour digits, never cut).
    static QString format(std::chrono::microseconds duration);
    static QString formatSeconds(qint64 seconds) { return format(std::chrono::seconds(seconds)); }

private:
    MonotonicSource m_now;
    bool m_connected = false;
    bool m_running = false;
    qint64 m_startedAt = 0;
    qint64 m_accumulated = 0;
};

}  // namespace quelto
