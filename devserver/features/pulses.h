#pragma once

// Pulses of the stand-in server: a signed-in user invites another to a call "when both are ready";
// the invitee accepts or declines, the server matches the two and names the start, and closes
// what is declined, cancelled, expired or started. Kept in memory only.
#include <QHash>
#include <QJsonObject>
#include <QString>

namespace devserver {

struct Pulses {
    struct Pulse {
        QString id;
        QString from;  // account names
        QString to;
        bool video = false;
        qint64 createdAt = 0;
        qint64 expiresAt = 0;
        QString state = QStringLiteral("pending");  // "accepted" while the sender is away, "matched"
        qint64 acceptedAt = 0;
        qint64 startsAt = 0;

        QJsonObject wire() const;
    };

    static constexpr int minWindowMinutes = 1;
    static constexpr int maxWindowMinutes = 240;

    // Tests shorten these: one window minute, the time from a match to its start, and how long a
    // started pulse stays open.
    qint64 minuteMs = 60'000;
    qint64 startDelayMs = 5'000;
    qint64 closeAfterStartMs = 30'000;

    QHash<QString, Pulse> byId;
    quint64 nextNumber = 1;

    // The open pulse between the two users, in either direction; null when none.
    Pulse *between(const QString &a, const QString &b);
};

}  // namespace devserver
