#pragma once

#include <QString>

class QWidget;

namespace quelto::test {

// The folder beside the test programs where screenshots go (created on first use).
QString screenshotDir();
// Lays `widget` out, renders it and saves it as <screenshotDir>/<name>.png; gives the path, or an
// empty text when it could not be written.
QString saveScreenshot(QWidget *widget, const QString &name);

}  // namespace quelto::test
