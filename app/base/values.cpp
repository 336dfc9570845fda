/*
 * Converts loosely typed QVariants to text, integers, maps and lists, and carries them to and from
 * JSON. The readers look at the stored type first and answer a mismatch with an empty result,
 * nullopt or the caller's fallback instead of failing. Text and JSON lean on each other: asText
 * renders containers through variantToJson, which recurses with mapToJson, while jsonToVariant and
 * jsonToMap recurse the other way. Whole reals are recognised by one helper, so 1.0 reads as the
 * integer 1 in text, in integers and from JSON. Nothing here keeps state between calls.
 */
#include "base/values.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace quelto {
namespace {

// Reals that hold a whole number in the range where doubles are exact read as integers.
std::optional<qint64> wholeReal(double d)
{
    // Past this magnitude neighbouring doubles are more than 1 apart, so a whole value there may
    // already be a rounded one.
    constexpr double kLimit = 9007199254740992.0;  // 2^53
    // NaN, infinities and fractions drop out here, and the range test keeps the cast below
    // defined: 1e19 would not fit a qint64.
    if (!std::isfinite(d) || std::trunc(d) != d || d > kLimit || d < -kLimit)
        return std::nullopt;
    return static_cast<qint64>(d);
}

// Bool is left out on purpose of the callers: asInteger(true) gives nullopt and asText(true) gives
// "true", not "1".
bool isIntegerType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isRealType(int typeId)
{
    return typeId == QMetaType::Double || typeId == QMetaType::Float;
}

// Whole reals print as integers, so 1e6 gives "1000000" and -0.0 gives "0"; 1e300 is whole but out
// of range and takes the shortest form, "1e+300".
QString realText(double d)
{
    if (const auto whole = wholeReal(d))
        return QString::number(*whole);
    if (std::isnan(d))
        return QStringLiteral("NaN");
    if (std::isinf(d))
        return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

}  // namespace

bool isTrue(const QVariant &value)
{
    // The type test is needed because toBool alone would also convert numbers and texts.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString asText(const QVariant &value)
{
    const int typeId = value.typeId();
    if (typeId == QMetaType::QString)
        return value.toString();
    if (!value.isValid() || value.isNull())
        return {};
    if (typeId == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (isIntegerType(typeId)) {
        // Unsigned 64-bit values need their own path: read as signed, 18446744073709551615 would
        // print as "-1".
        if (typeId == QMetaType::ULongLong || typeId == QMetaType::ULong)
            return QString::number(value.toULongLong());
        return QString::number(value.toLongLong());
    }
    if (isRealType(typeId))
        return realText(value.toDouble());
    if (typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantList || typeId == QMetaType::QStringList
        || typeId == QMetaType::QVariantHash) {
        // Maps and hashes come back as a JSON object and both list types as an array, so the two
        // branches below cover every type let in here.
        const QJsonValue json = variantToJson(value);
        const QJsonDocument document = json.isObject() ? QJsonDocument(json.toObject()) : QJsonDocument(json.toArray());
        return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    }
    return value.toString();
}

QString trimmed(const QVariant &value)
{
    return asText(value).trimmed();
}

bool isIntegerValue(const QVariant &value)
{
    return isIntegerType(value.typeId());
}

std::optional<qint64> asInteger(const QVariant &value)
{
    const int typeId = value.typeId();
    if (isIntegerType(typeId)) {
        if (typeId == QMetaType::ULongLong || typeId == QMetaType::ULong) {
            const qulonglong u = value.toULongLong();
            // Values above 9223372036854775807 are refused, since the cast would turn them
            // negative.
            if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return static_cast<qint64>(u);
        }
        return value.toLongLong();
    }
    if (isRealType(typeId))
        return wholeReal(value.toDouble());
    if (typeId == QMetaType::QString) {
        bool ok = false;
        // A failed parse returns 0, so only the flag tells "0" from "abc". " 42 " gives 42, while
        // "42.0" and "0x2A" fail and end in nullopt.
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

qint64 asIntegerOr(const QVariant &value, qint64 fallback)
{
    return asInteger(value).value_or(fallback);
}

QVariantMap asMap(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        // Copying into a QVariantMap puts the keys in sorted order, whatever order the hash
        // yields.
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return {};
}

QVariantList asList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList();
    if (value.typeId() == QMetaType::QStringList) {
        QVariantList list;
        for (const QString &entry : value.toStringList())
            list.append(entry);
        return list;
    }
    return {};
}

QStringList asTextList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    // Entries that are absent or null still add an empty text, so positions match those of the
    // source list.
    QStringList out;
    for (const QVariant &entry : asList(value))
        out.append(asText(entry));
    return out;
}

QVariant jsonToVariant(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const QVariant raw = value.toVariant();  // qlonglong when the parser kept an integer
        // An integer the parser kept is returned before any trip through double, which would round
        // 9007199254740993 to 9007199254740992.
        if (raw.typeId() == QMetaType::LongLong)
            return raw;
        const double d = value.toDouble();
        if (const auto whole = wholeReal(d))
            return QVariant::fromValue<qint64>(*whole);
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        QVariantList list;
        list.reserve(array.size());
        for (const QJsonValue &entry : array)
            list.append(jsonToVariant(entry));
        return list;
    }
    case QJsonValue::Object:
        return jsonToMap(value.toObject());
    }
    return {};
}

QVariantMap jsonToMap(const QJsonObject &object)
{
    QVariantMap map;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        map.insert(it.key(), jsonToVariant(it.value()));
    return map;
}

QJsonValue variantToJson(const QVariant &value)
{
    const int typeId = value.typeId();
    // A null text is let through and written as "", while null values of other types become JSON
    // null.
    if (!value.isValid() || (value.isNull() && typeId != QMetaType::QString))
        return QJsonValue(QJsonValue::Null);
    switch (typeId) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QVariantMap:
        return mapToJson(value.toMap());
    case QMetaType::QVariantHash:
        // Going through asMap lets hashes share the map path and its sorted keys.
        return mapToJson(asMap(value));
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &entry : value.toList())
            array.append(variantToJson(entry));
        return array;
    }
    case QMetaType::QStringList:
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QJsonValue:
        return value.toJsonValue();
    case QMetaType::QJsonObject:
        return value.toJsonObject();
    case QMetaType::QJsonArray:
        return value.toJsonArray();
    default:
        break;
    }
    if (isIntegerType(typeId)) {
        // asInteger refuses only unsigned values beyond the qint64 range here; those go out as a
        // double, which may round them: 18446744073709551615 becomes 18446744073709551616.
        if (const auto integer = asInteger(value))
            return QJsonValue(*integer);
        return QJsonValue(value.toDouble());
    }
    if (isRealType(typeId))
        return value.toDouble();
    return value.toString();
}

QJsonObject mapToJson(const QVariantMap &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), variantToJson(it.value()));
    return object;
}

void appendJsonString(QByteArray &out, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Room for the quotes and one byte per UTF-16 unit, a lower estimate: escapes and non-ASCII
    // text make the array grow further.
    out.reserve(out.size() + text.size() + 2);
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the
        // control-character test below; unsigned, they are copied unchanged.
        const auto u = static_cast<unsigned char>(c);
        switch (u) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20) {
                out.append("\\u00");
                out.append(kHex[u >> 4]);
                out.append(kHex[u & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

// Keys found only in the target stay. A nested map is replaced whole, not merged.
void writeOverMap(QVariantMap &target, const QVariantMap &source)
{
    for (auto it = source.cbegin(); it != source.cend(); ++it)
        target.insert(it.key(), it.value());
}

}  // namespace quelto
