// The reference side of the start-up bench, a plain Qt Widgets program (linked against Qt only,
// not the messenger's libraries), run as a process of its own. As soon as its label has been
// painted once, it prints "painted <resident bytes>" on its standard output and ends.
//
//   start_up_window reference <box file>   a window that reads the file's bytes and shows their count
//   start_up_window hello                  a window that says hello
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

#include "support/first_paint.h"

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QByteArray mode = argv[1];
    QApplication application(argc, argv);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(&window);
    layout->addWidget(label);
    quelto::bench::FirstPaint watch([label](QObject *watched) { return watched == label; });
    application.installEventFilter(&watch);
    if (mode == "reference") {
        if (argc < 3)
            return 2;
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray bytes = file.readAll();
        label->setText(QStringLiteral("%1 bytes").arg(bytes.size()));
    } else {
        label->setText(QStringLiteral("Hello"));
    }
    window.resize(1200, 800);
    window.show();
    return QApplication::exec();
}
