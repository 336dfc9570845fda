#include "system_tray.h"

#include "host_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace quelto {

SystemTray::SystemTray(QObject *parent) : QObject(parent) {}

SystemTray::~SystemTray() = default;

bool SystemTray::add()
{
    // Without a notification area (no tray host on the desktop, or no display at all) the window
    // still hides on close; it comes back by a second start of the program or the application's
    // "show".
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (!m_icon) {
        m_menu = std::make_unique<QMenu>();
        connect(m_menu->addAction(HostController::openItem), &QAction::triggered, this,
                &SystemTray::restoreRequested);
        m_menu->addSeparator();
        connect(m_menu->addAction(HostController::quitItem), &QAction::triggered, this,
                &SystemTray::quitRequested);
        m_icon = new QSystemTrayIcon(hostIcon(), this);
        m_icon->setToolTip(HostController::trayTip);
        m_icon->setContextMenu(m_menu.get());
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                Q_EMIT restoreRequested();
        });
    }
    m_icon->show();
    return m_icon->isVisible();
}

void SystemTray::remove()
{
    if (m_icon)
        m_icon->hide();
}

void SystemTray::showBalloon(const QString &title, const QString &text)
{
    if (m_icon)
        m_icon->showMessage(title, text, QSystemTrayIcon::Information);
}

}  // namespace quelto
