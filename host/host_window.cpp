#include "host_window.h"

#include "host_icon.h"
#include "system_tray.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QPointer>

#ifdef Q_OS_WIN
#include "win/win_single_instance.h"
#include "win/win_window.h"

#include <QAbstractNativeEventFilter>
#include <windows.h>
#endif

namespace quelto {

namespace {

std::unique_ptr<HostTray> desktopTray(HostWindow *window)
{
    auto tray = std::make_unique<SystemTray>();
    QObject::connect(tray.get(), &SystemTray::restoreRequested, window, &HostWindow::restoreWindow);
    QObject::connect(tray.get(), &SystemTray::quitRequested, window, &HostWindow::quit);
    return tray;
}

}  // namespace

#ifdef Q_OS_WIN
// A second start of the program broadcasts the registered restore message to every top-level
// window; the one of this process restores itself.
struct HostWindow::NativeHooks : QAbstractNativeEventFilter {
    explicit NativeHooks(HostWindow &window) : window(window), restoreMessage(RestoreWindowMessage())
    {
        qApp->installNativeEventFilter(this);
    }
    ~NativeHooks() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override
    {
        if (eventType != "windows_generic_MSG" && eventType != "windows_dispatcher_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (restoreMessage == 0 || msg->message != restoreMessage)
            return false;
        window.restoreWindow();
        if (result)
            *result = 0;
        return true;
    }

    HostWindow &window;
    const UINT restoreMessage;
};
#else
struct HostWindow::NativeHooks {
    explicit NativeHooks(HostWindow &) {}
};
#endif

HostWindow::HostWindow(std::unique_ptr<HostTray> tray, QWidget *parent)
    : QMainWindow(parent), m_tray(tray ? std::move(tray) : desktopTray(this)),
      m_controller(*this, *m_tray, *this), m_native(std::make_unique<NativeHooks>(*this))
{
    setWindowTitle(QStringLiteral("QUELTO"));
    setWindowIcon(hostIcon());
    // Logical pixels, scaled by Qt to the screen's device pixel ratio.
    move(10, 10);
    resize(1280, 720);
    m_controller.addTrayIcon();
}

HostWindow::~HostWindow()
{
    m_native.reset();
    // The handler holds only a guarded pointer, but a host without a window must not look as if
    // it were still there.
    if (m_channelOpen)
        installHostHandler({});
    m_channelOpen = false;
    if (m_controller.trayIconAdded())
        m_tray->remove();
}

void HostWindow::openWindowChannel()
{
    QPointer<HostWindow> self(this);
    installHostHandler([self](const QString &method) {
        return self ? self->handleChannelCall(method) : HostCallResult::notImplemented;
    });
    m_channelOpen = true;
}

HostCallResult HostWindow::handleChannelCall(const QString &method)
{
    return m_controller.handleCall(method) == HostController::CallResult::done ? HostCallResult::done
                                                                                : HostCallResult::notImplemented;
}

void HostWindow::restoreWindow()
{
    m_controller.restore();
}

void HostWindow::flashWindow()
{
    flashTaskbar();
}

void HostWindow::quit()
{
    m_controller.quit();
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    if (m_controller.close())
        event->accept();
    else
        event->ignore();
}

void HostWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        _reportGeometry();
}

void HostWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    _reportGeometry();
}

void HostWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
#ifdef Q_OS_WIN
    ApplySystemTheme(reinterpret_cast<HWND>(winId()));
#endif
    // A window shown minimised is not in front; a restore arrives as a spontaneous show.
    m_controller.sizeChanged(isMinimized(), true);
}

void HostWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // Both hiding and minimising (a spontaneous hide from the window system) leave the window
    // out of sight.
    m_controller.hidden();
}

bool HostWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
#ifdef Q_OS_WIN
    // The user switched between the light and the dark app theme: the title bar follows.
    const MSG *msg = static_cast<const MSG *>(message);
    if (eventType == "windows_generic_MSG" && msg->message == WM_DWMCOLORIZATIONCOLORCHANGED)
        ApplySystemTheme(msg->hwnd);
#endif
    return QMainWindow::nativeEvent(eventType, message, result);
}

void HostWindow::_reportGeometry()
{
    m_controller.sizeChanged(isMinimized(), isVisible());
}

void HostWindow::hideWindow()
{
    hide();
}

void HostWindow::restoreMinimized()
{
    // Clearing only the minimised flag brings a window that was maximised back maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
}

void HostWindow::showWindow()
{
    show();
}

void HostWindow::bringToFront()
{
    raise();
    // A Wayland compositor may refuse the activation; the window is shown either way.
    activateWindow();
}

void HostWindow::flashTaskbar()
{
#ifdef Q_OS_WIN
    FlashTaskbarButton(reinterpret_cast<HWND>(winId()));
#else
    // Zero: until the window is activated, which is how a taskbar flash behaves.
    QApplication::alert(this, 0);
#endif
}

void HostWindow::destroyWindow()
{
    close();
    Q_EMIT quitRequested();
}

void HostWindow::sendVisibility(bool visible)
{
    if (m_channelOpen)
        reportWindowVisibility(visible);
}

}  // namespace quelto
