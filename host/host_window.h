#pragma once

#include "app_entry.h"
#include "host_controller.h"

#include <QMainWindow>

#include <memory>

class QCloseEvent;
class QEvent;
class QHideEvent;
class QResizeEvent;
class QShowEvent;

namespace quelto {

// The program's one top-level window, "QUELTO" at (10, 10), 1280 × 720 logical pixels (Qt sizes
// the client area; the frame comes on top). Closing it hides it to the tray, with a balloon the
// first time; only the tray menu's "Выйти" ends the program. It answers the application's calls on
// the window channel ("show", "flash") and reports to the application whether it is visible:
// false when it is minimised or hidden, true when it is shown, restored or resized.
class HostWindow : public QMainWindow, private HostSurface, private ApplicationChannel {
    Q_OBJECT
public:
    // Without a tray the window uses the desktop's notification area.
    explicit HostWindow(std::unique_ptr<HostTray> tray = {}, QWidget *parent = nullptr);
    ~HostWindow() override;

    // Installs this window as the host's side of the window channel. Until then, and again after
    // the window is gone, the application's calls find no host.
    void openWindowChannel();

    // The window channel's handler: "show" and "flash"; any other method is not implemented.
    HostCallResult handleChannelCall(const QString &method);

    // Shows the window (restored when minimised, kept maximised when it was), brings it to the
    // front and reports it visible. The tray, a second start and the application's "show" end
    // here.
    void restoreWindow();
    // Asks the desktop to draw attention to the window (the taskbar button flashes); returns at
    // once.
    void flashWindow();
    // "Выйти": removes the tray icon, closes the window for good and emits quitRequested().
    void quit();

    const HostController &controller() const { return m_controller; }

Q_SIGNALS:
    // The window has closed for good; the program ends.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    // HostSurface
    bool isWindowMinimized() const override { return QMainWindow::isMinimized(); }
    void hideWindow() override;
    void restoreMinimized() override;
    void showWindow() override;
    void bringToFront() override;
    void flashTaskbar() override;
    void destroyWindow() override;
    // ApplicationChannel
    void sendVisibility(bool visible) override;

    void _reportGeometry();

    std::unique_ptr<HostTray> m_tray;
    HostController m_controller;
    bool m_channelOpen = false;
    struct NativeHooks;
    std::unique_ptr<NativeHooks> m_native;
};

}  // namespace quelto
