#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace quelto {

// A rounded answer button: filled in gold with dark ink when `filled`, else outlined with light
// ink; its icon (an icon-font name, optional) takes the ink's colour. The `selected` property
// says which, for choice rows.
QPushButton *pillButton(const QString &name, const QString &icon, const QString &text, bool filled, QWidget *parent);

}  // namespace quelto
