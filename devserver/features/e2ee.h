#pragma once

// Key bundles of the stand-in server: one published bundle per user, whose one-time pre-keys and
// Kyber pre-keys are handed out one of each per request and never handed out twice. Once the
// one-time pre-keys are gone a bundle goes out without one (the signed and a Kyber pre-key still
// make a session), and once the one-time Kyber pre-keys are gone with the owner's last-resort
// Kyber pre-key; when the stock runs low the owner is asked to publish fresh keys; and one user
// may fetch another's bundle only so often.
#include "core/server.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace devserver {

struct StoredBundle {
    // Everything of the published bundle except the two pre-key lists.
    QJsonObject base;
    QList<QJsonObject> preKeys;       // oldest first
    QList<QJsonObject> kyberPreKeys;
    // The owner's last-resort Kyber pre-key, which its device keeps after use: handed out, and
    // kept, once the one-time Kyber pre-keys are gone, so a drained stock never stops a session.
    QJsonObject lastResortKyberPreKey;
    // The owner was told the stock runs low and has not published since.
    bool refillAsked = false;
};

// Fetches one user may still make of another's bundle: a bucket that refills over time.
struct FetchAllowance {
    double left = 0;
    qint64 updatedMs = 0;
};

struct KeyBundles {
    QHash<QString, StoredBundle> byUser;  // lower-cased account name
    // Pre-key ids already handed out per user: a bundle published again does not bring them back.
    QHash<QString, QSet<qint64>> handedOutPreKeys;
    QHash<QString, QSet<qint64>> handedOutKyberPreKeys;

    // By requester and owner (lower-cased, joined by a newline).
    QHash<QString, FetchAllowance> fetchAllowances;
    // Invitations delivered and not yet answered, by inviter and invitee (lower-cased, joined by a
    // newline): an answer is passed on only for one of these.
    QSet<QString> pendingInvitations;

    static constexpr int maxPreKeys = 200;
    static constexpr int maxKeyLength = 4096;
    // At or below this many keys of either kind the owner is asked to refill.
    static constexpr int lowStock = 5;
    // Allowances kept before full ones are forgotten.
    static constexpr int maxAllowances = 4096;
    // A requester may fetch one owner's bundle this many times at once, and once more per
    // fetchRefillMs after that. Tests change them.
    int fetchBurst = 5;
    qint64 fetchRefillMs = 12'000;
};

}  // namespace devserver
