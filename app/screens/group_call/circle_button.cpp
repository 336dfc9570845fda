#include "screens/group_call/circle_button.h"

#include "theme/icon_font.h"

namespace quelto {

CircleButton::CircleButton(const QString &icon, const QString &tooltip, QWidget *parent) : QToolButton(parent)
{
    setToolTip(tooltip);
    setIcon(materialIcon(icon, 22, Qt::white));
    setIconSize(QSize(22, 22));
    setFixedSize(44, 44);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,0.52); border: none; border-radius: 22px; }"
                                 " QToolButton:disabled { background: rgba(0,0,0,0.3); }"));
}

}  // namespace quelto
