#include "screens/conversation/header_bar_button.h"

#include <QToolButton>

#include "theme/velmora_palette.h"

namespace quelto {

QToolButton *headerBarButton(QWidget *parent, const QIcon &icon, const QString &tip, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(40, 40);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; }"
                                         "QToolButton:hover { background: %1; }")
                              .arg(VelmoraPalette::css(VelmoraPalette::kContainer)));
    return button;
}

}  // namespace quelto
