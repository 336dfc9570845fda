/*
 * Draws the conversation's icons as strokes and fills laid out on a small fixed grid, which a
 * painter transform stretches to the requested box. paintChatIcon saves the painter, maps the
 * grid, sets a round pen and no brush, then lets one switch branch draw the shape, with helpers
 * for outlines that several icons use. chatIcon runs the same drawing on a pixmap of twice the
 * asked size and wraps it as a QIcon. Nothing is kept between calls, and the painter is handed
 * back with the settings it came with.
 */
#include "screens/conversation/chat_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

#include "theme/shade_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

namespace {

// Coordinates below are on a 24 x 24 grid.
QPainterPath heartPath()
{
    // The outline starts and ends at the bottom tip. The right half mirrors the left about x = 12,
    // so a point at x has its partner at 24 - x (9.3 and 14.7); a change to one side needs the
    // same change on the other.
    QPainterPath path;
    path.moveTo(12, 20.5);
    path.cubicTo(4, 14.5, 2.5, 11, 2.5, 8);
    path.cubicTo(2.5, 5, 5, 3.5, 7.2, 3.5);
    path.cubicTo(9.3, 3.5, 11, 5, 12, 6.6);
    path.cubicTo(13, 5, 14.7, 3.5, 16.8, 3.5);
    path.cubicTo(19, 3.5, 21.5, 5, 21.5, 8);
    path.cubicTo(21.5, 11, 20, 14.5, 12, 20.5);
    return path;
}

// dx moves the whole mark sideways in grid units: 1 makes it span x 5 to 19, while -2 makes it
// span 2 to 16 and leaves room for the second mark of doubleTick.
void tick(QPainter &p, qreal dx)
{
    p.drawPolyline(QPolygonF({{4 + dx, 12.5}, {8.5 + dx, 17}, {18 + dx, 7}}));
}

// The arrow of reply (pointing left) and forward (pointing right, the mirror image).
void curvedArrow(QPainter &p, bool pointsRight)
{
    p.save();
    if (pointsRight) {
        // Together these two calls map x to 24 - x, so the tip at 3.5 lands at 20.5. Qt applies
        // the later call to the points first; with the calls swapped x would become -24 - x, left
        // of the grid.
        p.translate(24, 0);
        p.scale(-1, 1);
    }
    p.drawPolyline(QPolygonF({{9, 5}, {3.5, 10.5}, {9, 16}}));
    QPainterPath path;
    path.moveTo(3.5, 10.5);
    path.lineTo(13, 10.5);
    path.cubicTo(18, 10.5, 20.5, 13.5, 20.5, 19);
    p.drawPath(path);
    p.restore();
}

// Leaves the brush set to c, so a closed shape drawn afterwards is filled as well unless the
// caller changes the brush.
void lockBody(QPainter &p, const QColor &c)
{
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
    // this is the upper half of the ellipse. It ends at y = 8 on both sides, where the two
    // straight lines carry it down to the body at 10.5.
    p.drawArc(QRectF(7.5, 3, 9, 10), 0, 180 * 16);
    p.drawLine(QPointF(7.5, 8), QPointF(7.5, 10.5));
    p.drawLine(QPointF(16.5, 8), QPointF(16.5, 10.5));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
}

}  // namespace

// Width and height are scaled separately, so a box that is not square stretches the icon. Line
// widths scale too: the 2-unit pen comes out 4 units wide in a 48 x 48 box.
void paintChatIcon(QPainter &p, ChatIcon icon, const QRectF &box, const QColor &color)
{
    // The branches change pen and brush without putting them back; the restore at the end undoes
    // that along with the transform and the render hint.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Moving before scaling keeps the box offset in the caller's units. The other way round, an
    // offset of 10 would become 20 for a 48-unit box.
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    // Shapes are outlines unless a branch sets the brush; a brush left by the caller would
    // otherwise fill the closed ones.
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case ChatIcon::back:
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({{11, 5}, {4, 12}, {11, 19}}));
        break;
    case ChatIcon::phone: {
        QPainterPath path;
        path.moveTo(6, 3.5);
        path.lineTo(9.5, 3.5);
        path.lineTo(11, 8);
        path.lineTo(8.5, 10);
        path.cubicTo(9.8, 12.8, 11.2, 14.2, 14, 15.5);
        path.lineTo(16, 13);
        path.lineTo(20.5, 14.5);
        path.lineTo(20.5, 18);
        path.cubicTo(20.5, 19.5, 19.5, 20.5, 18, 20.5);
        path.cubicTo(10, 20, 4, 14, 3.5, 6);
        path.cubicTo(3.5, 4.5, 4.5, 3.5, 6, 3.5);
        p.drawPath(path);
        break;
    }
    case ChatIcon::videoCamera:
        p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
        p.drawPolygon(QPolygonF({{15.5, 10.5}, {21.5, 7}, {21.5, 17}, {15.5, 13.5}}));
        break;
    case ChatIcon::more:
        // Without a pen the dots keep their radius of 1.8; the 2-unit outline would make it 2.8.
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        for (qreal y : {5.0, 12.0, 19.0})
            p.drawEllipse(QPointF(12, y), 1.8, 1.8);
        break;
    case ChatIcon::plusCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
        p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
        break;
    case ChatIcon::smile:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        // A negative span runs clockwise: from 20 to 160 degrees below three o'clock, which is the
        // lower side of the ellipse.
        p.drawArc(QRectF(7.5, 8, 9, 8), -20 * 16, -140 * 16);
        p.setBrush(color);
        p.drawEllipse(QPointF(9, 9.5), 0.8, 0.8);
        p.drawEllipse(QPointF(15, 9.5), 0.8, 0.8);
        break;
    case ChatIcon::send:
        p.setBrush(color);
        p.drawPolygon(QPolygonF({{3.5, 4}, {21, 12}, {3.5, 20}, {6, 12}}));
        break;
    case ChatIcon::microphone:
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        // Counter-clockwise from 200 to 340 degrees, through the bottom of the ellipse at y = 17,
        // where the stem begins.
        p.drawArc(QRectF(5.5, 6, 13, 11), 200 * 16, 140 * 16);
        p.drawLine(QPointF(12, 17), QPointF(12, 21));
        break;
    case ChatIcon::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case ChatIcon::reply:
        curvedArrow(p, false);
        break;
    case ChatIcon::copy:
        p.drawRoundedRect(QRectF(8.5, 8.5, 12, 12), 2, 2);
        // The rear sheet is left open, stopping 3 units short of the front one, so no line shows
        // through the unfilled front sheet.
        p.drawPolyline(QPolygonF({{15.5, 5.5}, {15.5, 3.5}, {3.5, 3.5}, {3.5, 15.5}, {5.5, 15.5}}));
        break;
    case ChatIcon::forward:
        curvedArrow(p, true);
        break;
    case ChatIcon::edit:
    case ChatIcon::pencil:
        p.drawPolygon(QPolygonF({{4, 20}, {5, 15.5}, {16, 4.5}, {19.5, 8}, {8.5, 19}}));
        p.drawLine(QPointF(13.5, 7), QPointF(17, 10.5));
        break;
    case ChatIcon::heart:
        p.setBrush(color);
        p.drawPath(heartPath());
        break;
    case ChatIcon::heartOutline:
        p.drawPath(heartPath());
        break;
    case ChatIcon::lock:
        lockBody(p, color);
        break;
    case ChatIcon::lockReset:
        lockBody(p, color);
        // The mark lies on the body that lockBody has just filled with `color`, so it needs a pen
        // of another colour and has to be drawn second.
        p.setPen(QPen(QColor(VelmoraPalette::kWhite), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 13), QPointF(12, 16));
        // With a round cap a point becomes a dot as wide as the pen.
        p.drawPoint(QPointF(12, 18.5));
        break;
    case ChatIcon::robot:
        p.drawRoundedRect(QRectF(4, 8, 16, 12), 3, 3);
        p.drawLine(QPointF(12, 8), QPointF(12, 4));
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 3.5), 1.2, 1.2);
        p.drawEllipse(QPointF(9, 13.5), 1.2, 1.2);
        p.drawEllipse(QPointF(15, 13.5), 1.2, 1.2);
        break;
    case ChatIcon::arrowDown:
        p.drawLine(QPointF(12, 4), QPointF(12, 19));
        p.drawPolyline(QPolygonF({{5.5, 12.5}, {12, 19}, {18.5, 12.5}}));
        break;
    case ChatIcon::verified: {
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        QPolygonF star;
        for (int i = 0; i < 16; ++i) {
            // Even steps lie on the outer radius and odd ones on the inner, 22.5 degrees apart, so
            // 16 points make eight tips: i = 0 gives (22.5, 12) and i = 1 about (19.85, 15.25).
            const qreal r = i % 2 ? 8.5 : 10.5;
            const qreal a = i * 3.14159265 / 8;
            star << QPointF(12 + r * std::cos(a), 12 + r * std::sin(a));
        }
        p.drawPolygon(star);
        // The star was filled without a pen, so the check mark on top needs one of its own.
        p.setPen(QPen(QColor(VelmoraPalette::kOnAccent), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({{7.5, 12}, {10.5, 15}, {16.5, 9}}));
        break;
    }
    case ChatIcon::clock:
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        p.drawPolyline(QPolygonF({{12, 7}, {12, 12}, {15.5, 14}}));
        break;
    case ChatIcon::circularArrows:
        // The arcs cover 30 to 180 and 210 to 360 degrees, leaving two gaps of 30 degrees near the
        // arrowheads.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 150 * 16);
        p.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 150 * 16);
        p.drawPolyline(QPolygonF({{16, 3.5}, {19, 7}, {15, 8.5}}));
        p.drawPolyline(QPolygonF({{8, 20.5}, {5, 17}, {9, 15.5}}));
        break;
    case ChatIcon::errorOutline:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.5));
        break;
    case ChatIcon::tick:
        tick(p, 1);
        break;
    case ChatIcon::doubleTick:
        tick(p, -2);
        // The long stroke runs parallel to that of the first mark, 7 units to its right; the short
        // one is cut down to keep the two apart.
        p.drawPolyline(QPolygonF({{11.5, 15}, {13.5, 17}, {23, 7}}));
        break;
    case ChatIcon::arrowIn:
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        p.drawPolyline(QPolygonF({{6, 10}, {6, 18}, {14, 18}}));
        break;
    case ChatIcon::arrowOut:
        p.drawLine(QPointF(6, 18), QPointF(18, 6));
        p.drawPolyline(QPolygonF({{10, 6}, {18, 6}, {18, 14}}));
        break;
    case ChatIcon::speechBubble:
        p.drawRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
        p.drawPolyline(QPolygonF({{8, 17}, {7, 21}, {12, 17}}));
        break;
    case ChatIcon::play:
        p.setBrush(color);
        p.drawPolygon(QPolygonF({{8, 5}, {19, 12}, {8, 19}}));
        break;
    case ChatIcon::pause:
        p.setBrush(color);
        p.drawRoundedRect(QRectF(7, 5, 3, 14), 1, 1);
        p.drawRoundedRect(QRectF(14, 5, 3, 14), 1, 1);
        break;
    case ChatIcon::download:
        p.drawLine(QPointF(12, 4), QPointF(12, 15));
        p.drawPolyline(QPolygonF({{7.5, 10.5}, {12, 15}, {16.5, 10.5}}));
        p.drawLine(QPointF(5, 19.5), QPointF(19, 19.5));
        break;
    case ChatIcon::file:
        p.drawPolygon(QPolygonF({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}}));
        p.drawPolyline(QPolygonF({{14, 3}, {14, 8}, {19, 8}}));
        break;
    case ChatIcon::brokenImage:
        p.drawPolyline(QPolygonF({{4, 13}, {4, 4}, {20, 4}, {20, 11}}));
        p.drawPolyline(QPolygonF({{4, 16}, {4, 20}, {20, 20}, {20, 15}}));
        p.drawPolyline(QPolygonF({{4, 13}, {8, 10}, {11, 13}, {14, 10}, {20, 15}}));
        break;
    case ChatIcon::fullScreen:
        p.drawPolyline(QPolygonF({{4, 9}, {4, 4}, {9, 4}}));
        p.drawPolyline(QPolygonF({{15, 4}, {20, 4}, {20, 9}}));
        p.drawPolyline(QPolygonF({{20, 15}, {20, 20}, {15, 20}}));
        p.drawPolyline(QPolygonF({{9, 20}, {4, 20}, {4, 15}}));
        break;
    case ChatIcon::refresh:
        // The arc runs from 40 to 330 degrees; the 70-degree gap on the right leaves space by the
        // arrowhead.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 40 * 16, 290 * 16);
        p.drawPolyline(QPolygonF({{19.5, 4}, {19.5, 8.5}, {15, 8.5}}));
        break;
    case ChatIcon::bin:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(QPolygonF({{9, 6.5}, {9, 3.5}, {15, 3.5}, {15, 6.5}}));
        p.drawPolygon(QPolygonF({{6, 6.5}, {7.5, 20.5}, {16.5, 20.5}, {18, 6.5}}));
        break;
    }
    p.restore();
}

QIcon chatIcon(ChatIcon icon, const QColor &color, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    // A new QPixmap has undefined pixels, so it must be filled before painting.
    pixmap.fill(ShadeStyle::colour(ShadeStyle::kClear));
    {
        // The inner block ends the painter before the pixmap is altered and copied into the icon.
        QPainter painter(&pixmap);
        paintChatIcon(painter, icon, QRectF(0, 0, size * 2, size * 2), color);
    }
    // Set only after painting: with the ratio in place a painter works in logical units, and the
    // size * 2 box would overrun the pixmap. A size of 24 gives 48 pixels shown as 24 units.
    pixmap.setDevicePixelRatio(2.0);
    return QIcon(pixmap);
}

}  // namespace quelto
