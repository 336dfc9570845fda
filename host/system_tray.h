#pragma once

#include "host_controller.h"

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace quelto {

// The notification-area icon with its menu ("Открыть QUELTO", a separator, "Выйти"). A click or
// a double click on the icon, and the first menu item, ask for the window; the last item asks to
// quit.
class SystemTray : public QObject, public HostTray {
    Q_OBJECT
public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

    bool add() override;
    void remove() override;
    void showBalloon(const QString &title, const QString &text) override;

Q_SIGNALS:
    void restoreRequested();
    void quitRequested();

private:
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
};

}  // namespace quelto
