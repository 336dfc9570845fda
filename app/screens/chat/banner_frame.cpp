/*
 * Draws a banner's background as one rounded rectangle whose fill and outline share a colour and
 * differ in alpha.
 */
#include "screens/chat/banner_frame.h"

#include <QPainter>
#include <QWidget>

namespace quelto {

void paintBannerFrame(QWidget &banner, QRgb colour, float fillAlpha, float edgeAlpha, double edgeWidth, double radius)
{
    QPainter p(&banner);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixels let a 1-wide edge cover whole pixels, on the left from 12 to 13.
    const QRectF frame = QRectF(banner.rect()).adjusted(12.5, 6.5, -12.5, -2.5);
    QColor fill = QColor::fromRgba(colour);
    fill.setAlphaF(fillAlpha);
    QColor edge = QColor::fromRgba(colour);
    edge.setAlphaF(edgeAlpha);
    p.setPen(QPen(edge, edgeWidth));
    p.setBrush(fill);
    p.drawRoundedRect(frame, radius, radius);
}

}  // namespace quelto
