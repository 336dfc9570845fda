#pragma once

// The peer's key bundle as the server hands it out (one one-time and one Kyber pre-key picked).

#include <QByteArray>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>

namespace quelto {

struct RemoteKeyBundle {
    uint32_t registrationId = 0;
    int deviceId = 0;
    QByteArray identityKey;
    uint32_t signedPreKeyId = 0;
    QByteArray signedPreKeyPublic;
    QByteArray signedPreKeySignature;
    uint32_t preKeyId = 0;  // 0 and no key: the bundle came without a one-time pre-key
    QByteArray preKeyPublic;
    uint32_t kyberPreKeyId = 0;
    QByteArray kyberPreKeyPublic;
    QByteArray kyberPreKeySignature;

    // Reads "registrationId", "deviceId", "identityKey", "signedPreKey" {id, publicKey, signature},
    // "preKey" {id, publicKey} (may be absent or null) and "kyberPreKey" {id, publicKey, signature};
    // other keys are ignored.
    // The nested values must be objects (QueltoError (format)), every number a whole number above 0
    // in its text form (QueltoError (format) "Invalid E2EE key id"), every key field Base64 text
    // (QueltoError (format)). Whether the keys themselves are usable is the session builder's check.
    static RemoteKeyBundle fromMap(const QVariantMap &bundle);
};

// A whole number above 0 from the text form of `value` ("7" and 7 alike), at most `maximum`;
// otherwise QueltoError (format) "Invalid E2EE key id".
uint32_t signalPositiveInt(const QVariant &value, uint32_t maximum = UINT32_MAX);

}  // namespace quelto
