#pragma once

#include <QRectF>
#include <QString>

class QPainter;

namespace quelto {

// The box of a picture that is not shown: the media well with the broken-picture icon and, when
// given, a short reason under it (one line, elided). Every conversation draws it alike.
void paintPicturePlaceholder(QPainter &painter, const QRectF &box, qreal radius, const QString &reason);

}  // namespace quelto
