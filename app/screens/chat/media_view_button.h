#pragma once

#include <QColor>
#include <QString>

#include "screens/conversation/chat_icons.h"

class QToolButton;
class QWidget;

namespace quelto {

// A round 44 px button of the full-screen media views: the icon in `iconColor` on `fill` (none
// when invalid), `hover` under the pointer.
QToolButton *mediaViewButton(QWidget *parent, ChatIcon icon, const QString &tip, const QString &name,
                             const QColor &iconColor, const QColor &fill = {}, const QColor &hover = {});

}  // namespace quelto
