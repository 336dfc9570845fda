// A page that spells its colours: the check names each line that does, and no other.
#include "theme/velmora_palette.h"

void paintProbe(QPainter &painter, QWidget *label)
{
    painter.setPen(QColor(12, 34, 56));
    painter.setBrush(Qt::white);
    label->setStyleSheet(QStringLiteral("QLabel#probeTitle { color: #c7a65c; background: rgba(0, 0, 0, 40); }"));
    QColor shade(0, 0, 0, 40);
    painter.setBrush(QColor::fromRgbF(0.5, 0.5, 0.5));
    // Named in the palette: not a literal.
    painter.setPen(QColor::fromRgba(quelto::VelmoraPalette::kAccent));
}
