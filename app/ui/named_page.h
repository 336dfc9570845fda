#pragma once

#include <QString>

class QWidget;

namespace quelto {

// A plain page that names what it stands for: a round avatar with the initial, the title and an
// optional grey line under it. With `backButton` it has a back button at the top left that closes
// the page in the root navigator (for a page pushed over another one).
QWidget *buildNamedPage(const QString &objectName, const QString &title, const QString &subtitle, bool backButton,
                        QWidget *parent = nullptr);

}  // namespace quelto
