#pragma once

#include "app_entry.h"

#include <QMainWindow>

class QEvent;
class QHideEvent;
class QShowEvent;

namespace quelto {

// The program's one top-level window. It answers the application's calls on the window channel
// ("show", "flash") and reports to the application whether it is visible: false when it is
// minimised or hidden, true when it is shown or restored.
class HostWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit HostWindow(QWidget *parent = nullptr);
    ~HostWindow() override;

    // Installs this window as the host's side of the window channel. Until then, and again after
    // the window is gone, the application's calls find no host.
    void openWindowChannel();

    // The window channel's handler: "show" and "flash"; any other method is not implemented.
    HostCallResult handleChannelCall(const QString &method);

    // Shows the window (restored when minimised, kept maximised when it was), brings it to the
    // front and reports it visible.
    void restoreWindow();
    // Asks the desktop to draw attention to the window (the taskbar button flashes); returns at
    // once.
    void flashWindow();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _notifyVisibility(bool visible);

    bool m_channelOpen = false;
};

}  // namespace quelto
