#include "app_entry.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quelto"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("QUELTO"));
    // Logical pixels: Qt scales both by the screen's device pixel ratio.
    window.move(10, 10);
    window.resize(1280, 720);

    quelto::appMain(window, QApplication::arguments().mid(1));
    window.show();
    return QApplication::exec();
}
