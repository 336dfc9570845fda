#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace quelto {

// One way of reading loosely typed values (records, frame data, settings) used everywhere, so that
// "is this flag set", "what is this as text" and "is this blank" get the same answer in every
// service and screen.

// True only for a boolean true: the text "true", 1 and a non-empty list are not true.
bool isTrue(const QVariant &value);

// The value as text: a text as it is; integers in decimal; reals in their shortest form (a whole
// real without a fraction, 1.0 -> "1"); booleans as "true"/"false"; lists and maps as compact JSON;
// an absent or null value as the empty text.
QString asText(const QVariant &value);

// asText, trimmed of white space at both ends.
QString trimmed(const QVariant &value);

// Whether the value holds an integer type (not a real, not a text of digits).
bool isIntegerValue(const QVariant &value);

// The value as an integer: integers as they are, whole reals, and texts holding a decimal integer
// (white space around it allowed); nullopt for anything else.
std::optional<qint64> asInteger(const QVariant &value);
qint64 asIntegerOr(const QVariant &value, qint64 fallback);

// The value as a map; an empty map when it is not one.
QVariantMap asMap(const QVariant &value);
// The value as a list; an empty list when it is not one.
QVariantList asList(const QVariant &value);
// Every entry of a list as text (see asText); an empty list when the value is not a list.
QStringList asTextList(const QVariant &value);

// Writes every key of `source` over `target`.
void writeOverMap(QVariantMap &target, const QVariantMap &source);

// JSON to records. Integral numbers (also 1.0) become qint64, other numbers double, objects
// QVariantMap, arrays QVariantList, null an invalid QVariant.
QVariant jsonToVariant(const QJsonValue &value);
QVariantMap jsonToMap(const QJsonObject &object);

// Records to JSON. Maps, lists, text lists, texts, booleans, integers and reals keep their JSON
// form; an invalid QVariant becomes null; anything else is written as its text.
QJsonValue variantToJson(const QVariant &value);
QJsonObject mapToJson(const QVariantMap &map);

// Appends `text` to `out` as a JSON string literal (quotes included).
void appendJsonString(QByteArray &out, QStringView text);

}  // namespace quelto
