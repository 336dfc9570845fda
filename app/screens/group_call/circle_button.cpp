/*
 * Sets up a round tool button of fixed size, with its icon, tooltip and style sheet taken from the
 * group call theme.
 */
#include "screens/group_call/circle_button.h"

#include "theme/group_call_style.h"
#include "theme/icon_font.h"
#include "widgets/plain_text.h"

namespace quelto {

CircleButton::CircleButton(const QString &icon, const QString &tooltip, QWidget *parent) : QToolButton(parent)
{
    setToolTip(plainToolTip(tooltip));
    setIcon(materialIcon(icon, GroupCallStyle::kCircleIconSize, QColor(GroupCallStyle::kIcon)));
    // Matches the size the icon is made at; otherwise the style's default icon size would apply.
    setIconSize(QSize(GroupCallStyle::kCircleIconSize, GroupCallStyle::kCircleIconSize));
    setFixedSize(GroupCallStyle::kCircleButtonSize, GroupCallStyle::kCircleButtonSize);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(GroupCallStyle::circleButtonSheet());
}

}  // namespace quelto
