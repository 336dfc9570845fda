#pragma once

#include "platform/qr/qr_code.h"
#include "theme/widgets_style.h"

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

// Draws a QR symbol into a square inside `area` with the standard four-module quiet zone in
// `light`, snapping modules to whole device pixels so scanners see crisp edges.
void paintQrCode(QPainter &painter, const QRectF &area, const QrMatrix &matrix,
                 const QColor &dark = QColor(quelto::WidgetsStyle::kQrDark),
                 const QColor &light = QColor(quelto::WidgetsStyle::kQrLight));

// The symbol as an image of `side` × `side` pixels (quiet zone included).
QImage renderQrCode(const QrMatrix &matrix, int side, const QColor &dark = QColor(quelto::WidgetsStyle::kQrDark),
                    const QColor &light = QColor(quelto::WidgetsStyle::kQrLight));
