// A page that spells its colours: the check names each line that does, and no other.
#include "theme/velmora_palette.h"

void paintProbe(QPainter &painter, QWidget *label)
{
    painter.setPen(QColor(12, 34, 56));
    painter.setBrush(Qt::white);
    label->setStyleSheet(QStringLiteral("QLabel#probeTitle { color: #c7a65c; background: rgba(0, 0, 0, 40); }"));
    QColor shade(0, 0, 0, 40);
    painter.setBrush(QColor::fromRgbF(0.5, 0.5, 0.5));
    label->setStyleSheet(QStringLiteral("QLabel { border: 1px solid white; }"));
    // Named in the palette: not a literal, nor is a transparent ground, nor a colour in a comment (white).
    label->setStyleSheet(QStringLiteral("QLabel { background: transparent; color: %1; }"));
    painter.setPen(QColor::fromRgba(quelto::VelmoraPalette::kAccent));
}
