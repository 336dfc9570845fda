/*
 * Turns a peer's loosely typed key bundle into a RemoteKeyBundle, or throws QueltoError (format)
 * at the first value that does not fit. fromMap unpacks the nested objects first, then reads the
 * numbers, then decodes the Base64 fields, so a caller gets a complete result or none. Key lengths
 * and signatures are not checked here.
 */
#include "services/crypto/signal_bundle.h"

#include "services/crypto/signal_errors.h"

#include <QJsonObject>
#include <QVariantHash>

#include <climits>

namespace quelto {

namespace {

// An absent name yields an invalid QVariant, which lands in the default case and throws like any
// other non-object.
QVariantMap objectAt(const QVariantMap &bundle, const QString &name)
{
    const QVariant value = bundle.value(name);
    switch (value.typeId()) {
    case QMetaType::QVariantMap: return value.toMap();
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    case QMetaType::QJsonObject: return value.toJsonObject().toVariantMap();
    default: throw QueltoError(ErrorKind::format, "Invalid E2EE key bundle: " + name.toStdString() + " is not an object");
    }
}

QByteArray base64Field(const QVariantMap &object, const QString &name)
{
    // toLatin1 turns characters outside Latin-1 into '?', which is not in the Base64 alphabet, so
    // such text is refused too.
    const QString text = object.value(name).toString();
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw QueltoError(ErrorKind::format, "Invalid E2EE key bundle: " + name.toStdString() + " is not Base64");
    return std::move(decoded.decoded);
}

}  // namespace

uint32_t signalPositiveInt(const QVariant &value, uint32_t maximum)
{
    bool ok = false;
    // Going through text admits 7, 7.0 and "7" alike, while 7.5 becomes "7.5" and fails to parse.
    const qlonglong number = value.toString().toLongLong(&ok);
    // Numbers beyond the library's field widths would be cut silently, so they are refused too.
    if (!ok || number <= 0 || qulonglong(number) > maximum)
        throw QueltoError(ErrorKind::format, "Invalid E2EE key id");
    return uint32_t(number);
}

RemoteKeyBundle RemoteKeyBundle::fromMap(const QVariantMap &bundle)
{
    const QVariantMap signedPreKey = objectAt(bundle, QStringLiteral("signedPreKey"));
    // A server whose one-time pre-keys of the peer ran out answers without one: the signed and the
    // Kyber pre-key still make a session.
    const QVariant preKeyValue = bundle.value(QStringLiteral("preKey"));
    // Absent and null both count as no pre-key. preKeyId then stays 0, which no given id can be,
    // since signalPositiveInt refuses 0.
    const bool hasPreKey = preKeyValue.isValid() && !preKeyValue.isNull();
    const QVariantMap preKey = hasPreKey ? objectAt(bundle, QStringLiteral("preKey")) : QVariantMap{};
    const QVariantMap kyberPreKey = objectAt(bundle, QStringLiteral("kyberPreKey"));

    const QString id = QStringLiteral("id");
    const QString publicKey = QStringLiteral("publicKey");
    const QString signature = QStringLiteral("signature");

    RemoteKeyBundle result;
    result.registrationId = signalPositiveInt(bundle.value(QStringLiteral("registrationId")));
    // deviceId is a signed int: 2147483648 would fit uint32_t but not int, hence the lower
    // maximum.
    result.deviceId = int(signalPositiveInt(bundle.value(QStringLiteral("deviceId")), INT32_MAX));
    result.signedPreKeyId = signalPositiveInt(signedPreKey.value(id));
    if (hasPreKey)
        result.preKeyId = signalPositiveInt(preKey.value(id));
    result.kyberPreKeyId = signalPositiveInt(kyberPreKey.value(id));

    result.identityKey = base64Field(bundle, QStringLiteral("identityKey"));
    result.signedPreKeyPublic = base64Field(signedPreKey, publicKey);
    result.signedPreKeySignature = base64Field(signedPreKey, signature);
    if (hasPreKey)
        result.preKeyPublic = base64Field(preKey, publicKey);
    result.kyberPreKeyPublic = base64Field(kyberPreKey, publicKey);
    result.kyberPreKeySignature = base64Field(kyberPreKey, signature);
    return result;
}

}  // namespace quelto
