/*
 * Draws the gradient, the turning ring and the glyphs of the sign-in pages by hand. The ring is
 * driven by a timer that runs from showEvent to hideEvent: each tick moves the angle on and asks
 * for a repaint, and paintEvent draws whatever angle it finds. The glyphs are drawn in fractions
 * of their side, so one set of numbers serves every size.
 */
#include "screens/auth/sign_in_widgets.h"

#include <QPainter>
#include <QPainterPath>

#include "theme/kit_style.h"
#include "theme/velmora_palette.h"

namespace quelto {
namespace {

constexpr int kFrameMs = 16;
// At 6 degrees every 16 ms a full turn takes 60 ticks, about 960 ms.
constexpr int kDegreesPerFrame = 6;

}  // namespace

void paintSignInGradient(QWidget *widget)
{
    // A painter on a widget works only during its paint event, so this must be called from the
    // widget's paintEvent.
    QPainter painter(widget);
    QLinearGradient gradient(QPointF(0, 0), QPointF(widget->width(), widget->height()));
    gradient.setColorAt(0, QColor::fromRgba(VelmoraPalette::kSignInGradientTop));
    gradient.setColorAt(1, QColor::fromRgba(VelmoraPalette::kBackground));
    painter.fillRect(widget->rect(), gradient);
}

BusyIndicator::BusyIndicator(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setObjectName(QStringLiteral("busyIndicator"));
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("progress"));
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + kDegreesPerFrame) % 360;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(3.0, m_diameter / 10.0);
    // A pen is centred on its line, so the ring moves in by half the pen's width to stay whole: a
    // diameter of 36 gives a pen of 3.6 and an inset of 1.8.
    const QRectF ring = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    QColor track = QColor::fromRgba(VelmoraPalette::kAccent);
    track.setAlphaF(0.18);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(ring);
    painter.setPen(QPen(QColor::fromRgba(VelmoraPalette::kAccent), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock.
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    // Tied to visibility, so a hidden indicator causes no ticks or repaints.
    m_timer.start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

QPixmap signInGlyph(SignInGlyph glyph, int size, const QColor &color, qreal devicePixelRatio)
{
    // The pixmap is sized in device pixels but painted in logical ones: size 24 at a ratio of 1.5
    // makes 36 pixels, while s stays 24.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(QColor::fromRgba(KitStyle::kClear));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    switch (glyph) {
    case SignInGlyph::Person: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(s * 0.32, s * 0.1, s * 0.36, s * 0.36));
        QPainterPath body;
        body.moveTo(s * 0.12, s * 0.92);
        body.cubicTo(s * 0.12, s * 0.56, s * 0.88, s * 0.56, s * 0.88, s * 0.92);
        body.closeSubpath();
        painter.drawPath(body);
        break;
    }
    case SignInGlyph::Lock: {
        painter.setPen(QPen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // The upper half of an ellipse, ending at a height of 0.32 where the two straight legs
        // take over. The legs run to 0.46, just inside the body that starts at 0.44, so no gap
        // shows.
        painter.drawArc(QRectF(s * 0.3, s * 0.1, s * 0.4, s * 0.44), 0, 180 * 16);
        painter.drawLine(QPointF(s * 0.3, s * 0.32), QPointF(s * 0.3, s * 0.46));
        painter.drawLine(QPointF(s * 0.7, s * 0.32), QPointF(s * 0.7, s * 0.46));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(s * 0.18, s * 0.44, s * 0.64, s * 0.48), s * 0.08, s * 0.08);
        break;
    }
    case SignInGlyph::Shield: {
        QPainterPath shield;
        shield.moveTo(s * 0.5, s * 0.06);
        shield.lineTo(s * 0.86, s * 0.2);
        shield.cubicTo(s * 0.86, s * 0.58, s * 0.72, s * 0.8, s * 0.5, s * 0.94);
        shield.cubicTo(s * 0.28, s * 0.8, s * 0.14, s * 0.58, s * 0.14, s * 0.2);
        shield.closeSubpath();
        painter.setPen(QPen(color, s * 0.05, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QColor fill = color;
        fill.setAlphaF(0.16);
        painter.setBrush(fill);
        painter.drawPath(shield);
        // A tick inside.
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(s * 0.36, s * 0.5), QPointF(s * 0.47, s * 0.61), QPointF(s * 0.66, s * 0.4)}));
        break;
    }
    }
    return pixmap;
}

}  // namespace quelto
