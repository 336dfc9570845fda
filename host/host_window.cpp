#include "host_window.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

namespace quelto {

HostWindow::HostWindow(QWidget *parent) : QMainWindow(parent) {}

HostWindow::~HostWindow()
{
    // The handler holds only a guarded pointer, but a host without a window must not look as if
    // it were still there.
    if (m_channelOpen)
        installHostHandler({});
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
    if (method == QLatin1String("show")) {
        restoreWindow();
        return HostCallResult::done;
    }
    if (method == QLatin1String("flash")) {
        flashWindow();
        return HostCallResult::done;
    }
    return HostCallResult::notImplemented;
}

void HostWindow::restoreWindow()
{
    // Clearing only the minimised flag brings a window that was maximised back maximised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
    _notifyVisibility(true);
}

void HostWindow::flashWindow()
{
    // Zero: until the window is activated, which is how a taskbar flash behaves.
    QApplication::alert(this, 0);
}

void HostWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized())
        _notifyVisibility(false);
    else if (isVisible())
        _notifyVisibility(true);
}

void HostWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A window shown minimised is not in front; a restore arrives as a spontaneous show.
    _notifyVisibility(!isMinimized());
}

void HostWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // Both hiding and minimising (a spontaneous hide from the window system) leave the window
    // out of sight.
    _notifyVisibility(false);
}

void HostWindow::_notifyVisibility(bool visible)
{
    if (m_channelOpen)
        reportWindowVisibility(visible);
}

}  // namespace quelto
