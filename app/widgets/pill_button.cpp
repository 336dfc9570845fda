/*
 * Builds a ready push button in one call: `filled` picks both the style sheet and the icon's ink,
 * and `parent`, when given, takes ownership.
 */
#include "widgets/pill_button.h"

#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "theme/widgets_style.h"

#include <QPushButton>

namespace quelto {

QPushButton *pillButton(const QString &name, const QString &icon, const QString &text, bool filled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("selected", filled);
    const QRgb ink = filled ? VelmoraPalette::kOnAccent : VelmoraPalette::kOnSurface;
    // Without an icon name the button shows its text alone.
    if (!icon.isEmpty())
        button->setIcon(materialIcon(icon, 18, QColor::fromRgba(ink)));
    button->setStyleSheet(WidgetsStyle::pillButton(filled));
    return button;
}

}  // namespace quelto
