#pragma once

// Key bundles as a client publishes them to the stand-in server, with made-up key texts.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace quelto::test {

// `count` pre-key entries with ids from `first`; signed ones carry a signature, as Kyber keys do.
inline QJsonArray keyList(int first, int count, bool signedKeys)
{
    QJsonArray out;
    for (int id = first; id < first + count; ++id) {
        QJsonObject entry{{"id", id}, {"publicKey", QStringLiteral("pk%1").arg(id)}};
        if (signedKeys)
            entry.insert("signature", QStringLiteral("sig%1").arg(id));
        out.append(entry);
    }
    return out;
}

// A bundle with `count` one-time pre-keys from `firstPreKey` and as many Kyber pre-keys (or
// `kyberCount`) from `firstPreKey + 1000`.
inline QJsonObject bundle(int firstPreKey, int count, int kyberCount = -1)
{
    return QJsonObject{{"protocol", "signal-pqxdh-double-ratchet"},
                       {"version", 2},
                       {"deviceId", 1},
                       {"registrationId", 4242},
                       {"identityKey", "IK"},
                       {"signedPreKey", QJsonObject{{"id", 1}, {"publicKey", "SPK"}, {"signature", "SIG"}}},
                       {"preKeys", keyList(firstPreKey, count, false)},
                       {"kyberPreKeys", keyList(firstPreKey + 1000, kyberCount < 0 ? count : kyberCount, true)}};
}

}  // namespace quelto::test
