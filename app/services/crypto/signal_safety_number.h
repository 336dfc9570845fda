#pragma once

#include "services/crypto/signal_keys.h"

#include <QString>

namespace quelto {

// The number two users compare to check that nobody sits between them.
struct E2eeSafetyNumber {
    // 60 digits in twelve groups of five, separated by single blanks.
    QString display;
    // "velmora-e2ee:v1:" and the URL-safe Base64 (with padding) of the scannable encoding; the QR
    // code carries exactly this text.
    QString scannable;

    bool operator==(const E2eeSafetyNumber &other) const = default;
};

constexpr int kSafetyNumberIterations = 5200;
constexpr int kScannableFingerprintVersion = 2;
inline const QString kScannableSafetyNumberPrefix = QStringLiteral("velmora-e2ee:v1:");

// The library's fingerprint of the pair: its display string (the same 60 digits on both sides) and
// its scannable encoding of version 2 (both sides' 32-byte fingerprints). Identifiers are the UTF-8
// bytes of the trimmed user names.
E2eeSafetyNumber computeSafetyNumber(const QString &localName, const PublicKey &localIdentity,
                                     const QString &remoteName, const PublicKey &remoteIdentity);

// Removes every blank and cuts the rest into groups of five joined by one blank.
QString groupSafetyNumberDigits(const QString &digits);

}  // namespace quelto
