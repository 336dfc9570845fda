#pragma once

// Key bundles of the stand-in server: one published bundle per user, whose one-time pre-keys and
// Kyber pre-keys are handed out one of each per request and never handed out twice.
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
};

struct KeyBundles {
    QHash<QString, StoredBundle> byUser;  // lower-cased account name
    // Pre-key ids already handed out per user: a bundle published again does not bring them back.
    QHash<QString, QSet<qint64>> handedOutPreKeys;
    QHash<QString, QSet<qint64>> handedOutKyberPreKeys;

    static constexpr int maxPreKeys = 200;
    static constexpr int maxKeyLength = 4096;
};

}  // namespace devserver
