#include "app_entry.h"
#include "host_window.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quelto"));

    quelto::HostWindow window;
    window.setWindowTitle(QStringLiteral("QUELTO"));
    // Logical pixels: Qt scales both by the screen's device pixel ratio.
    window.move(10, 10);
    window.resize(1280, 720);

    quelto::appMain(window, QApplication::arguments().mid(1));
    // The application starts out believing the window is in front, so a first report that comes
    // before its start-up sequence listens loses nothing.
    window.openWindowChannel();
    window.show();
    return QApplication::exec();
}
