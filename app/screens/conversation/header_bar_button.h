#pragma once

#include <QIcon>
#include <QString>

class QToolButton;
class QWidget;

namespace quelto {

// The round 40 px icon button of a conversation's header and bars: borderless, with the container
// colour under the pointer. The tip is its accessible name too.
QToolButton *headerBarButton(QWidget *parent, const QIcon &icon, const QString &tip, const QString &name);

}  // namespace quelto
