#include "services/crypto/signal_envelope.h"

#include <cmath>
#include <limits>

#include "services/crypto/signal_errors.h"
#include "services/crypto/wiped_bytes.h"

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
    // The fixed keys are built once; each envelope adds its own two to a copy.
    static const QJsonObject fixed{{QStringLiteral("e2ee"), true},
                                   {QStringLiteral("e2eeVersion"), kVersion},
                                   {QStringLiteral("e2eeProtocol"), kProtocol}};
    QJsonObject object = fixed;
    object.insert(QLatin1String("cipherType"), cipherType);
    object.insert(QLatin1String("ciphertext"), base64Text(message));
    return object;
}

SignalEnvelope SignalEnvelope::fromMap(const QVariantMap &envelope)
{
    return fromValues(envelope.value(QStringLiteral("cipherType")), envelope.value(QStringLiteral("ciphertext")));
}

SignalEnvelope SignalEnvelope::fromValues(const QVariant &cipherType, const QVariant &ciphertext)
{
    bool typeParses = false;
    int type = 0;
    const int typeId = cipherType.typeId();
    if (typeId == QMetaType::Double || typeId == QMetaType::Int || typeId == QMetaType::LongLong) {
        // A number as frames carry it: only a whole one names a type. (Printing it to read it back
        // as text cost more than the rest of the envelope.)
        const double number = cipherType.toDouble();
        typeParses = number == std::trunc(number) && std::abs(number) <= double(std::numeric_limits<int>::max());
        type = typeParses ? int(number) : 0;
    } else {
        type = cipherType.toString().toInt(&typeParses);
    }
    const QString text = ciphertext.toString();
    if (!typeParses || text.isEmpty())
        throw SignalFormatError("Incomplete Signal envelope");
    if (type != kPreKeyMessage && type != kNormalMessage)
        throw SignalProtocolError(SG_ERR_INVALID_MESSAGE, "unsupported message type");
    std::optional<QByteArray> decoded = decodeBase64Text(text);
    if (!decoded)
        throw SignalFormatError("Invalid Base64 in Signal envelope");
    return {type, std::move(*decoded)};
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
