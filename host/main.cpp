#include "app_entry.h"
#include "host_window.h"
#include "plugin_registration.h"
#include "single_instance.h"

#include <QApplication>

#ifdef Q_OS_WIN
#include "win/win_console.h"
#include "win/win_text.h"

#include <objbase.h>
#endif

namespace {

// The arguments after the program name, as the application receives them.
QStringList entryArguments()
{
#ifdef Q_OS_WIN
    QStringList arguments;
    for (const std::string &argument : ReadCommandLineArguments())
        arguments.append(QString::fromStdString(argument));
    return arguments;
#else
    return QApplication::arguments().mid(1);
#endif
}

}  // namespace

int main(int argc, char **argv)
{
    // A second start hands over to the running window and ends before it opens a display.
    quelto::SingleInstance instance;
    if (instance.claim() == quelto::SingleInstance::Claim::second) {
        instance.handOver();
        return 0;
    }
#ifdef Q_OS_WIN
    AttachDebugConsole();
    // Its result does not matter: a failure leaves the UI thread as Qt sets it up.
    [[maybe_unused]] const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quelto"));
    // Closing the window only hides it; the tray menu's "Выйти" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    quelto::HostWindow window;
    QObject::connect(&window, &quelto::HostWindow::quitRequested, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &quelto::SingleInstance::restoreRequested, &window,
                     &quelto::HostWindow::restoreWindow);
    instance.listen();

    quelto::RegisterAllPlugins();
    quelto::appMain(window, entryArguments());
    // The application starts out believing the window is in front, so a first report that comes
    // before its start-up sequence listens loses nothing.
    window.openWindowChannel();
    window.show();
    const int code = QApplication::exec();
#ifdef Q_OS_WIN
    CoUninitialize();
#endif
    return code;
}
