#pragma once

#include <QString>

namespace quelto {

// What the controller needs of the top-level window.
class HostSurface {
public:
    virtual ~HostSurface() = default;
    virtual bool isWindowMinimized() const = 0;
    virtual void hideWindow() = 0;
    // Brings a minimised window back to the state it had before (normal or maximised).
    virtual void restoreMinimized() = 0;
    virtual void showWindow() = 0;
    // Raises the window and asks for the keyboard focus (a compositor may refuse the activation).
    virtual void bringToFront() = 0;
    // Draws attention to the taskbar button only; returns at once.
    virtual void flashTaskbar() = 0;
    // Destroys the window for good and ends the program.
    virtual void destroyWindow() = 0;
};

// What the controller needs of the notification-area icon.
class HostTray {
public:
    virtual ~HostTray() = default;
    // Puts the icon into the notification area; false when there is none to put it in.
    virtual bool add() = 0;
    virtual void remove() = 0;
    virtual void showBalloon(const QString &title, const QString &text) = 0;
};

// The host's side of the window channel, towards the application.
class ApplicationChannel {
public:
    virtual ~ApplicationChannel() = default;
    // "visibilityChanged"; sent without waiting for an answer.
    virtual void sendVisibility(bool visible) = 0;
};

// The host window's behaviour, apart from any toolkit: close hides to the tray (with a balloon the
// first time), the tray and the application's "show" bring the window back, and the application
// hears whether the window is visible on every change.
class HostController {
public:
    enum class State { shown, minimised, hidden, quitting };
    enum class CallResult { done, notImplemented };

    inline static const QString trayTip = QStringLiteral("QUELTO");
    inline static const QString openItem = QStringLiteral("Открыть QUELTO");
    inline static const QString quitItem = QStringLiteral("Выйти");
    inline static const QString balloonTitle = QStringLiteral("QUELTO работает в фоне");
    inline static const QString balloonText =
        QStringLiteral("Сообщения и звонки будут приходить. Для полного выхода откройте меню значка.");

    HostController(HostSurface &surface, HostTray &tray, ApplicationChannel &channel);

    State state() const { return m_state; }
    bool balloonShown() const { return m_balloonShown; }
    bool trayIconAdded() const { return m_trayIconAdded; }

    // Adds the tray icon unless it is already there.
    void addTrayIcon();
    // The notification area was rebuilt (the desktop shell restarted): the icon is gone and comes
    // back; the balloon is not shown again.
    void trayRecreated();

    // A close request (close button, Alt+F4, the taskbar). Returns whether the window may really
    // close, which it only may once quitting.
    bool close();
    // The window's size or state changed: minimised reports false, visible reports true, every
    // time.
    void sizeChanged(bool minimised, bool visible);
    // The window was hidden (by the program or the window system).
    void hidden();
    // Shows the window (restored when minimised), brings it to the front and reports it visible.
    void restore();
    // "Выйти": removes the tray icon at once and destroys the window.
    void quit();
    // The application's calls: "show" and "flash", compared exactly; arguments are never read.
    CallResult handleCall(const QString &method);

private:
    HostSurface &m_surface;
    HostTray &m_tray;
    ApplicationChannel &m_channel;
    State m_state = State::shown;
    bool m_trayIconAdded = false;
    bool m_balloonShown = false;
};

}  // namespace quelto
