/*
 * Turns window events, tray requests and application calls into window operations and visibility
 * reports, all steered by one state. A close request only hides the window until quit() moves the
 * state to quitting, which nothing leaves. From then on late window events change no state and
 * send no report.
 */
#include "host_controller.h"

namespace quelto {

HostController::HostController(HostSurface &surface, HostTray &tray, ApplicationChannel &channel)
    : m_surface(surface), m_tray(tray), m_channel(channel)
{
}

void HostController::addTrayIcon()
{
    if (m_trayIconAdded || m_state == State::quitting)
        return;
    m_trayIconAdded = m_tray.add();
}

void HostController::trayRecreated()
{
    // Cleared first, or addTrayIcon() would take the lost icon for present and return.
    m_trayIconAdded = false;
    addTrayIcon();
}

bool HostController::close()
{
    if (m_state == State::quitting)
        return true;
    // Only hidden: the connection and every service go on running behind the tray icon.
    m_surface.hideWindow();
    // Set after hiding, because hidden() may run inside hideWindow() and keeps a minimised state.
    m_state = State::hidden;
    m_channel.sendVisibility(false);
    if (m_trayIconAdded && !m_balloonShown) {
        m_balloonShown = true;
        m_tray.showBalloon(balloonTitle, balloonText);
    }
    return false;
}

void HostController::sizeChanged(bool minimised, bool visible)
{
    if (m_state == State::quitting)
        return;
    // Tested before visible: a window shown minimised arrives as (true, true) and must report
    // false.
    if (minimised) {
        m_state = State::minimised;
        m_channel.sendVisibility(false);
    } else if (visible) {
        m_state = State::shown;
        m_channel.sendVisibility(true);
    }
}

void HostController::hidden()
{
    if (m_state == State::quitting)
        return;
    if (m_state != State::minimised)
        m_state = State::hidden;
    m_channel.sendVisibility(false);
}

void HostController::restore()
{
    if (m_state == State::quitting)
        return;
    if (m_surface.isWindowMinimized())
        m_surface.restoreMinimized();
    else
        m_surface.showWindow();
    m_surface.bringToFront();
    m_state = State::shown;
    m_channel.sendVisibility(true);
}

void HostController::quit()
{
    if (m_state == State::quitting)
        return;
    // Must precede destroyWindow(), which closes the window and so asks close() again; in any
    // other state that would hide it and refuse.
    m_state = State::quitting;
    if (m_trayIconAdded) {
        m_tray.remove();
        m_trayIconAdded = false;
    }
    m_surface.destroyWindow();
}

HostController::CallResult HostController::handleCall(const QString &method)
{
    if (method == QLatin1String("show")) {
        restore();
        return CallResult::done;
    }
    if (method == QLatin1String("flash")) {
        m_surface.flashTaskbar();
        return CallResult::done;
    }
    return CallResult::notImplemented;
}

}  // namespace quelto
