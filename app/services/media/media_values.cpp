/*
 * Turns loosely typed record values into canonical text and reads integers back from that text, so
 * 5, 5.0 and "5" all give the same number.
 */
#include "services/media/media_values.h"

#include <cmath>

namespace quelto {

QString mediaTextForm(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    const int type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double number = value.toDouble();
        // Below 9.0e15, which is under 2^53, a double holds whole numbers exactly and the cast
        // loses nothing. NaN, infinities, fractions and larger values take the 17-digit form.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', 17);
    }
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantList || type == QMetaType::QVariantHash ||
        type == QMetaType::QStringList)
        return {};
    return value.toString();
}

std::optional<qint64> mediaIntegerValue(const QVariant &value)
{
    bool ok = false;
    // Empty text, "true" and "1.5" fail to parse, so absent values, booleans and fractions give
    // none, not 0.
    const qint64 number = mediaTextForm(value).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

}  // namespace quelto
