/*
 * Asks the desktop to keep the display awake, over D-Bus or, on Windows, through the thread's
 * execution state. On D-Bus the answer to Inhibit arrives later, so setEnabled() records what is
 * wanted and the reply handler compares the two, then keeps the cookie or releases it at once.
 */
#include "platform/screen_wake_lock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quelto {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

#ifdef _WIN32
class WindowsScreenWakeLock final : public ScreenWakeLock {
public:
    void setEnabled(bool enabled) override
    {
        // ES_CONTINUOUS makes the state last until the next call, and alone it clears the earlier
        // request. The state belongs to the calling thread, so on and off must come from the same
        // one.
        SetThreadExecutionState(enabled ? (ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
    }
};
#endif

}  // namespace

ScreenWakeLock &ScreenWakeLock::standard()
{
#ifdef _WIN32
    static WindowsScreenWakeLock lock;
#else
    static FreedesktopScreenWakeLock lock;
#endif
    return lock;
}

FreedesktopScreenWakeLock::FreedesktopScreenWakeLock(QObject *parent) : QObject(parent) {}

FreedesktopScreenWakeLock::~FreedesktopScreenWakeLock()
{
    if (m_cookie)
        _release(*m_cookie);
}

void FreedesktopScreenWakeLock::setEnabled(bool enabled)
{
    m_wanted = enabled;
    if (!enabled) {
        if (m_cookie)
            _release(*std::exchange(m_cookie, std::nullopt));
        return;
    }
    // One inhibition is enough: on, off and on again before the answer sends a single call, whose
    // cookie is then kept.
    if (m_cookie || m_asking)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << QStringLiteral("quelto") << QStringLiteral("Групповой звонок");
    m_asking = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        m_asking = false;
        const QDBusPendingReply<uint> reply = *done;
        if (reply.isError())
            return;  // no screen saver service: the page works without the lock
        if (!m_wanted) {
            _release(reply.value());
            return;
        }
        m_cookie = reply.value();
    });
}

void FreedesktopScreenWakeLock::_release(uint cookie)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << cookie;
    bus.asyncCall(call);
}

}  // namespace quelto
