#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace quelto {

// The text a record value reads as in the media code: empty for an absent or null value, a whole
// real without its fraction ("1", not "1.0": numbers that went through JSON may arrive as reals),
// "true"/"false" for booleans, else QVariant's own text (empty for maps and lists).
QString mediaTextForm(const QVariant &value);

// The value's text form read as a whole number, or none.
std::optional<qint64> mediaIntegerValue(const QVariant &value);

}  // namespace quelto
