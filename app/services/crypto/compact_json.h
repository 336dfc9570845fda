#pragma once

#include <QByteArray>
#include <QJsonObject>

namespace quelto {

// The object as compact JSON: the same bytes as QJsonDocument(object).toJson(Compact), written in
// one pass into one buffer. When the buffer has to grow, the bytes written so far are overwritten
// before the old buffer is freed, so a secret payload leaves no copy behind in freed memory.
QByteArray compactJson(const QJsonObject &object);

}  // namespace quelto
