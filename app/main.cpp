#include "app_entry.h"

#include <QMainWindow>
#include <QStackedWidget>

namespace quelto {

void appMain(QMainWindow &window, const QStringList &arguments)
{
    Q_UNUSED(arguments);  // the application takes nothing from the command line
    auto *root = new QStackedWidget(&window);
    root->setObjectName(QStringLiteral("rootPage"));
    window.setCentralWidget(root);
}

}  // namespace quelto
