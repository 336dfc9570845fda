#include "screens/chat/media_view_button.h"

#include <QToolButton>

namespace quelto {

QToolButton *mediaViewButton(QWidget *parent, ChatIcon icon, const QString &tip, const QString &name,
                             const QColor &iconColor, const QColor &fill, const QColor &hover)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(44, 44);
    button->setIconSize(QSize(22, 22));
    button->setIcon(chatIcon(icon, iconColor, 22));
    const QString background = fill.isValid() ? fill.name(QColor::HexArgb) : QStringLiteral("transparent");
    const QString over = hover.isValid() ? hover.name(QColor::HexArgb) : background;
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 22px; }"
                                         "QToolButton:hover { background: %2; }")
                              .arg(background, over));
    return button;
}

}  // namespace quelto
