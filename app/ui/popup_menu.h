#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "ui/requests.h"

class QMenu;
class QWidget;

namespace quelto {

// Opens a menu with the request's entries at its global position (QMenu::popup, no nested event
// loop) and completes with the chosen entry's value, or nullopt when the menu closed without a
// choice. `opened`, when given, receives the menu at once (for tests). The menu deletes itself.
QCoro::Task<std::optional<QString>> showPopupMenu(QWidget *parent, PopupMenuRequest request, QMenu **opened = nullptr);

// Where a menu of `size` wanted at `wanted` opens so that it stays inside `area` (global
// coordinates of the window): moved left or up only as far as needed, never past the left or top.
QPoint keptInside(const QRect &area, const QPoint &wanted, const QSize &size);

}  // namespace quelto
