#include "screens/probe/probe_badge.h"

// A widget that paints a colour of its own instead of naming one of the theme's.
void ProbeBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 152, 0));
}
