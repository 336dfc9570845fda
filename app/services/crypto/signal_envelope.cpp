#include "services/crypto/signal_envelope.h"

#include <cmath>
#include <limits>

#include "services/crypto/signal_errors.h"
#include "services/crypto/wiped_bytes.h"

#include <signal/signal_protocol.h>


namespace quelto {

namespace {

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
    // Every key is in the form already: a copy whose two own values are replaced in place costs
    // less than one that grows by two keys.
    static const QJsonObject form{{QStringLiteral("e2ee"), true},
                                  {QStringLiteral("e2eeVersion"), kVersion},
                                  {QStringLiteral("e2eeProtocol"), kProtocol},
                                  {QStringLiteral("cipherType"), 0},
                                  {QStringLiteral("ciphertext"), QString()}};
    QJsonObject object = form;
    object.insert(QLatin1String("cipherType"), cipherType);
    object.insert(QLatin1String("ciphertext"), base64Text(message));
    return object;
}

SignalEnvelope SignalEnvelope::fromMap(const QVariantMap &envelope)
{
    return fromValues(envelope.value(QStringLiteral("cipherType")), envelope.value(QStringLiteral("ciphertext")));
}

SignalEnvelope SignalEnvelope::fromJson(const QJsonObject &envelope)
{
    const QJsonValue cipherType = envelope.value(QLatin1String("cipherType"));
    const QJsonValue ciphertext = envelope.value(QLatin1String("ciphertext"));
    // A number and a text, as every sender writes them, are read without boxing them; any other
    // form gets the general reading.
    if (!cipherType.isDouble() || !ciphertext.isString())
        return fromValues(cipherType.toVariant(), ciphertext.toVariant());
    return fromParts(cipherType.toDouble(), ciphertext.toString());
}

SignalEnvelope SignalEnvelope::fromValues(const QVariant &cipherType, const QVariant &ciphertext)
{
    const int typeId = cipherType.typeId();
    if (typeId == QMetaType::Double || typeId == QMetaType::Int || typeId == QMetaType::LongLong)
        return fromParts(cipherType.toDouble(), ciphertext.toString());
    bool typeParses = false;
    const int type = cipherType.toString().toInt(&typeParses);
    return fromParts(typeParses ? std::optional<double>(type) : std::nullopt, ciphertext.toString());
}

SignalEnvelope SignalEnvelope::fromParts(std::optional<double> cipherType, const QString &text)
{
    // A number as frames carry it: only a whole one names a type. (Printing it to read it back
    // as text cost more than the rest of the envelope.)
    const bool typeParses = cipherType && *cipherType == std::trunc(*cipherType)
                            && std::abs(*cipherType) <= double(std::numeric_limits<int>::max());
    if (!typeParses || text.isEmpty())
        throw QueltoError(ErrorKind::format, "Incomplete Signal envelope");
    const int type = int(*cipherType);
    if (type != kPreKeyMessage && type != kNormalMessage)
        throw signalProtocolError(SG_ERR_INVALID_MESSAGE, "unsupported message type");
    std::optional<QByteArray> decoded = decodeBase64Text(text);
    if (!decoded)
        throw QueltoError(ErrorKind::format, "Invalid Base64 in Signal envelope");
    return {type, std::move(*decoded)};
}

}  // namespace quelto
