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
#include <set>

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

// How many pulses are kept: a handful per person is all a user can answer, and the list stays
// small whatever the server sends. Past either bound the pulse last in the list's order goes.
struct PulseLimits {
    int total = 100;
    int perPeer = 3;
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
        PulseLimits limits{};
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
    QList<VelmoraPulse> pulses() const;
    int pulseCount() const { return int(m_byId.size()); }
    // Order comparisons made while placing pulses in the list since the service was made: the
    // work a stream of frames costs, which stays logarithmic in the (bounded) list.
    qint64 orderComparisons() const { return m_comparisons; }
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
    // Lists or replaces the pulse; false when the limits leave it out.
    bool _upsertPulse(const VelmoraPulse &pulse);
    int _priority(const VelmoraPulse &pulse) const;
    // Whether a match of this listed pulse is the user's agreement: one this device asked for or
    // accepted. Only such a match is counted down and called.
    bool _counts(const QString &id) const;
    bool _isProtected(const QString &id) const;
    void _evict(const QString &id);
    void _evictBeyondLimits(const QString &peerKey);
    void _resetList();
    void _reorderIfUserChanged();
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
    bool _isListed(const QString &id) const { return m_byId.contains(id); }
    std::optional<VelmoraPulse> _first() const;
    QCoro::Task<void> _startMatchedCall(QString id);

    Dependencies m_deps;
    SocketService *m_socket = nullptr;
    bool m_handlerRegistered = false;
    VelmoraPulsePhase m_phase = VelmoraPulsePhase::idle;
    std::optional<VelmoraPulse> m_currentPulse;
    // The list in its order (priority, then newest first), each pulse found by id and by peer.
    struct OrderKey {
        int priority = 2;
        qint64 createdAt = 0;
        QString id;
    };
    struct OrderLess {
        qint64 *comparisons;
        bool operator()(const OrderKey &a, const OrderKey &b) const;
    };
    struct Listed {
        VelmoraPulse pulse;
        OrderKey key;
        QString peerKey;
    };
    qint64 m_comparisons = 0;
    std::set<OrderKey, OrderLess> m_order{OrderLess{&m_comparisons}};
    QHash<QString, Listed> m_byId;
    QHash<QString, QStringList> m_byPeer;
    QString m_orderedFor;
    QSet<QString> m_seenIds;
    // Pulses the user accepted on this device.
    QSet<QString> m_acceptedByMe;
    // When a running countdown has nothing left to redraw.
    qint64 m_countdownEndsAt = 0;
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
