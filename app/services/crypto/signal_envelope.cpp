#include "services/crypto/signal_envelope.h"

#include "services/crypto/signal_errors.h"

#include <signal/signal_protocol.h>

#include <QtEndian>

namespace quelto {

namespace {

constexpr char kPreKeyWireFormat = 0x01;

}  // namespace

QVariantMap SignalEnvelope::toMap() const
{
    return {
        {QStringLiteral("e2ee"), true},
        {QStringLiteral("e2eeVersion"), kVersion},
        {QStringLiteral("e2eeProtocol"), kProtocol},
        {QStringLiteral("cipherType"), cipherType},
        {QStringLiteral("ciphertext"), QString::fromLatin1(message.toBase64())},
    };
}

QJsonObject SignalEnvelope::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1String("e2ee"), true);
    object.insert(QLatin1String("e2eeVersion"), kVersion);
    object.insert(QLatin1String("e2eeProtocol"), kProtocol);
    object.insert(QLatin1String("cipherType"), cipherType);
    object.insert(QLatin1String("ciphertext"), QString::fromLatin1(message.toBase64()));
    return object;
}

SignalEnvelope SignalEnvelope::fromMap(const QVariantMap &envelope)
{
    return fromValues(envelope.value(QStringLiteral("cipherType")), envelope.value(QStringLiteral("ciphertext")));
}

SignalEnvelope SignalEnvelope::fromValues(const QVariant &cipherType, const QVariant &ciphertext)
{
    bool typeParses = false;
    const int type = cipherType.toString().toInt(&typeParses);
    const QString text = ciphertext.toString();
    if (!typeParses || text.isEmpty())
        throw SignalFormatError("Incomplete Signal envelope");
    if (type != kPreKeyMessage && type != kNormalMessage)
        throw SignalProtocolError(SG_ERR_INVALID_MESSAGE, "unsupported message type");
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw SignalFormatError("Invalid Base64 in Signal envelope");
    return {type, std::move(decoded.decoded)};
}

QByteArray PreKeyWireMessage::pack() const
{
    QByteArray out;
    out.reserve(5 + signalMessage.size());
    out.append(kPreKeyWireFormat);
    char id[4];
    qToBigEndian(kyberPreKeyId, id);
    out.append(id, 4);
    out.append(signalMessage);
    return out;
}

PreKeyWireMessage PreKeyWireMessage::unpack(const QByteArray &bytes)
{
    if (bytes.size() < 6 || bytes.at(0) != kPreKeyWireFormat)
        throw SignalProtocolError(SG_ERR_INVALID_MESSAGE, "malformed pre-key message");
    return {qFromBigEndian<uint32_t>(bytes.constData() + 1), bytes.mid(5)};
}

}  // namespace quelto
