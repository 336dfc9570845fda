#include "widgets/pill_button.h"

#include "theme/icon_font.h"
#include "theme/velmora_palette.h"

#include <QPushButton>

namespace quelto {

QPushButton *pillButton(const QString &name, const QString &icon, const QString &text, bool filled, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("selected", filled);
    const QRgb ink = filled ? VelmoraPalette::kOnAccent : VelmoraPalette::kOnSurface;
    if (!icon.isEmpty())
        button->setIcon(materialIcon(icon, 18, QColor::fromRgba(ink)));
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: 14px; padding: 6px 12px; font-weight: 700; }")
                              .arg(filled ? VelmoraPalette::css(VelmoraPalette::kAccent) : QStringLiteral("transparent"),
                                   VelmoraPalette::css(ink),
                                   VelmoraPalette::css(filled ? VelmoraPalette::kAccent : VelmoraPalette::kOutline)));
    return button;
}

}  // namespace quelto
