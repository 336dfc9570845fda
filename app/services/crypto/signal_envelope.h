#pragma once

// The encrypted form of a private payload as it travels between peers. The message inside is a
// version-4 Signal message (signal_session.h).

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace quelto {

// The map {"e2ee": true, "e2eeVersion": 2, "e2eeProtocol": "signal", "cipherType": 2 or 3,
// "ciphertext": standard Base64 of the message bytes}.
struct SignalEnvelope {
    static constexpr int kPreKeyMessage = 3;  // sent until the peer has answered in the session
    static constexpr int kNormalMessage = 2;
    static constexpr int kVersion = 2;
    static inline const QString kProtocol = QStringLiteral("signal");

    int cipherType = kNormalMessage;
    QByteArray message;

    QVariantMap toMap() const;
    // The same keys as a JSON object, ready to go into a frame.
    QJsonObject toJson() const;
    // Reads only "cipherType" (its text form, as an integer) and "ciphertext" (its text form).
    // Throws QueltoError (format) "Incomplete Signal envelope" when the type does not parse or the
    // text is empty, QueltoError (format) for bad Base64 and QueltoError (protocol) for a message type
    // other than 2 and 3.
    static SignalEnvelope fromMap(const QVariantMap &envelope);
    // The same from an envelope as a frame carries it.
    static SignalEnvelope fromJson(const QJsonObject &envelope);

private:
    // The same from the two values themselves.
    static SignalEnvelope fromValues(const QVariant &cipherType, const QVariant &ciphertext);
    // The type as a number (nullopt when it is not one) and the ciphertext's text.
    static SignalEnvelope fromParts(std::optional<double> cipherType, const QString &ciphertext);
};

}  // namespace quelto
