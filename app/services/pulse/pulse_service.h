#pragma once

#include "services/connection/frame_envelope.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

namespace quelto {

class Clock;
class SocketService;

// One mutual "ready to talk" invitation as the server keeps it. Immutable: a change is a new value.
struct VelmoraPulse {
    QString id;
    QString from;
    QString to;
    bool video = false;
    qint64 createdAt = 0;
    qint64 expiresAt = 0;
    QString state = QStringLiteral("pending");
    std::optional<qint64> startsAt;

    // The pulse of a wire map; none when the value is not a map, or lacks an id, a sender, an
    // invitee, a creation or an expiry time.
    static std::optional<VelmoraPulse> parse(const QVariant &value);
    // The other party, seen from `me`.
    QString peerFor(const QString &me) const { return from == me ? to : from; }
    // The same pulse, accepted by its invitee.
    VelmoraPulse copyWith(const QString &newState = QStringLiteral("accepted")) const;

    bool operator==(const VelmoraPulse &) const = default;
};

enum class VelmoraPulsePhase { idle, outgoing, incoming, matched };
// "VelmoraPulsePhase." and the value's name.
QString toString(VelmoraPulsePhase phase);

struct PulseTimings {
    // How often a waiting pulse's remaining minutes are redrawn, and a countdown's seconds.
    std::chrono::milliseconds idleTick{30'000};
    std::chrono::milliseconds matchTick{250};
    // A match without an agreed start calls this long after it arrives; no start lies further out.
    std::chrono::milliseconds defaultStartDelay{4'000};
    std::chrono::milliseconds maxStartDelay{10'000};
};

// The client side of pulses: the known pulses, the user's current one and its phase, the
// countdown to a match's start, and short notices for the interface. The server decides matches;
// the sender's client places the call when the countdown ends, and only for a pulse this device
// asked for: a server frame naming the user as sender is not enough.
class PulseService : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        // Whether a call is running, so a match must not start another one.
        std::function<bool()> isBusy;
        // The signed-in user, empty when none.
        std::function<QString()> currentUser;
        // The raw send; false when the frame could not go out.
        std::function<bool(const QString &type, const QVariantMap &data)> send;
        std::function<QCoro::Task<void>(QString peer, bool video)> startCall;
        const Clock &clock;
        PulseTimings timings{};
    };

    explicit PulseService(Dependencies dependencies, QObject *parent = nullptr);
    ~PulseService() override;
    // The process-wide service over the connection and the call engine.
    static PulseService &instance();

    // Registers the frame handler once (on the process's connection when none is given).
    void initialize();
    void initialize(SocketService &socket);
    void dispose();
    void handleMessage(const FrameEnvelope &frame);

    void sync();
    void request(const QString &peer, bool video, int windowMinutes);
    void accept();
    void decline();
    void cancel();
    void acceptPulse(const QString &id);
    void declinePulse(const QString &id);
    void cancelPulse(const QString &id);
    void markAllSeen();

    int unreadCount() const;
    QList<VelmoraPulse> pulses() const { return m_pulseList; }
    int remainingMinutes(const VelmoraPulse &pulse) const;
    int countdownSeconds() const;
    std::optional<VelmoraPulse> activeFor(const QString &peer) const;

    VelmoraPulsePhase phase() const { return m_phase; }
    std::optional<VelmoraPulse> currentPulse() const { return m_currentPulse; }
    std::optional<QString> notice() const { return m_notice; }
    int noticeCount() const { return m_noticeCount; }
    bool isSeen(const QString &id) const { return m_seenIds.contains(id); }
    // The delay the start timer was armed with while it waits; none when no call is due.
    std::optional<std::chrono::milliseconds> startDelay() const;
    bool tickerRunning() const { return m_ticker.isActive(); }
    std::chrono::milliseconds tickerInterval() const { return m_ticker.intervalAsDuration(); }

    static inline const QString kNoConnection = QStringLiteral("Нет соединения с сервером");

Q_SIGNALS:
    void changed();

private:
    qint64 _now() const;
    QString _me() const;
    bool _send(const QString &type, const QVariantMap &data);
    void _applyPulse(const VelmoraPulse &pulse, bool incoming = false);
    void _applyMatch(const VelmoraPulse &pulse);
    void _handleSync(const QVariantMap &data);
    void _handleClosed(const QVariantMap &data);
    void _upsertPulse(const VelmoraPulse &pulse);
    void _sortPulses(QList<VelmoraPulse> &list) const;
    VelmoraPulsePhase _phaseFor(const VelmoraPulse &pulse) const;
    void _removePulse(const QString &id);
    void _clear();
    void _stopTimers();
    void _startIdleTicker();
    void _showNotice(const QString &text);
    void _rememberSent(const VelmoraPulse &pulse);
    // Whether a match frame must only be listed: a countdown for another pulse is running.
    bool _holdsOtherMatch(const QString &id) const;
    // Whether a match names a listed pulse between this user and someone else.
    bool _isKnownMatch(const VelmoraPulse &pulse) const;
    int _indexOf(const QString &id) const;
    QCoro::Task<void> _startMatchedCall(QString id);

    Dependencies m_deps;
    SocketService *m_socket = nullptr;
    bool m_handlerRegistered = false;
    VelmoraPulsePhase m_phase = VelmoraPulsePhase::idle;
    std::optional<VelmoraPulse> m_currentPulse;
    QList<VelmoraPulse> m_pulseList;
    QSet<QString> m_seenIds;
    // Requests this device sent (after a user action) that no pulse has answered yet.
    struct Requested {
        QString to;
        bool video = false;
        qint64 until = 0;
    };
    QList<Requested> m_requested;
    // Pulses that answered one of those requests while pending, with the camera the user asked
    // for: only these start a call at their match, and never with more camera than was asked.
    QHash<QString, bool> m_sentByMe;
    std::optional<QString> m_notice;
    int m_noticeCount = 0;
    QTimer m_startTimer;
    std::chrono::milliseconds m_startDelay{0};
    QTimer m_ticker;
};

}  // namespace quelto
