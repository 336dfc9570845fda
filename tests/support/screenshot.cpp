/*
 * Renders a widget into a PNG beside the test executable, applying style, layout and pending
 * events before the grab so that they show in the picture.
 */
#include "support/screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>
#include <QWidget>

namespace quelto::test {

QString screenshotDir()
{
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(dir);
    return dir;
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    if (!widget)
        return {};
    widget->ensurePolished();
    if (widget->layout())
        widget->layout()->activate();
    // Delivers events already posted, which may still change what is painted.
    QCoreApplication::processEvents();
    const QString path = QDir(screenshotDir()).filePath(name + QStringLiteral(".png"));
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace quelto::test
