/*
 * Centres a square in the given area, fills it with the light colour and draws each dark module as
 * a filled rectangle; the image version runs the same painting on a fresh image.
 */
#include "widgets/qr_code_painter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr int quietZone = 4;
}

void paintQrCode(QPainter &painter, const QRectF &area, const QrMatrix &matrix, const QColor &dark,
                 const QColor &light)
{
    const qreal side = std::min(area.width(), area.height());
    const QRectF square(area.x() + (area.width() - side) / 2, area.y() + (area.height() - side) / 2,
                        side, side);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(square, light);
    // A null matrix leaves the plain light square.
    if (!matrix.isNull()) {
        const int modules = matrix.width() + 2 * quietZone;
        // Rounding down keeps the modules equal and turns the rest into extra margin: 21 modules
        // make 29 with the quiet zone, so a side of 200 gives modules of 6, a used part of 174 and
        // a first module at 13 + 24 = 37.
        const qreal module = std::max<qreal>(1.0, std::floor(side / modules));
        const qreal used = module * modules;
        const QPointF origin(std::round(square.x() + (side - used) / 2) + module * quietZone,
                             std::round(square.y() + (side - used) / 2) + module * quietZone);
        for (int y = 0; y < matrix.width(); ++y)
            for (int x = 0; x < matrix.width(); ++x)
                if (matrix.dark(x, y))
                    painter.fillRect(QRectF(origin.x() + x * module, origin.y() + y * module, module,
                                            module),
                                     dark);
    }
    painter.restore();
}

QImage renderQrCode(const QrMatrix &matrix, int side, const QColor &dark, const QColor &light)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(light);
    QPainter painter(&image);
    paintQrCode(painter, QRectF(0, 0, side, side), matrix, dark, light);
    return image;
}
