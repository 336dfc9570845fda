#pragma once

// The encrypted form of a private payload as it travels between peers, and the wire form of the
// library's messages inside it.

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
    // Throws SignalFormatError "Incomplete Signal envelope" when the type does not parse or the
    // text is empty, SignalFormatError for bad Base64 and SignalProtocolError for a message type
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

// A pre-key message names the peer's Kyber pre-key its session was built with; the library's own
// pre-key message has no field for it, so it travels in front: 0x01, the Kyber pre-key id (4 bytes,
// big-endian), then the library's serialised pre-key message.
struct PreKeyWireMessage {
    uint32_t kyberPreKeyId = 0;
    QByteArray signalMessage;

    QByteArray pack() const;
    // Throws SignalProtocolError (invalid message) for bytes that do not have this form.
    static PreKeyWireMessage unpack(const QByteArray &bytes);
};

}  // namespace quelto
