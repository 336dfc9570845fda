/*
 * Keeps a foreground flag in step with the host's window messages and sends show and flash
 * requests over the same channel. Until initialize() installs the handler, the flag keeps its
 * starting value. Both requests catch standard exceptions, so callers can await them without
 * handling channel errors.
 */
#include "services/notify/app_visibility.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/notify/window_channel.h"

#include <QPointer>

namespace quelto {

AppVisibility::AppVisibility(WindowChannel &channel, QObject *parent) : QObject(parent), m_channel(channel) {}

AppVisibility &AppVisibility::instance()
{
    // Allocated once and not deleted here, so no destructor runs during static teardown at exit.
    static AppVisibility *visibility = new AppVisibility(WindowChannel::instance());
    return *visibility;
}

void AppVisibility::initialize()
{
    // If the handler outlives this object, the pointer reads null and the call is still answered
    // with success.
    QPointer<AppVisibility> self(this);
    m_channel.setMethodCallHandler([self](const WindowMethodCall &call) {
        if (self && call.method == QLatin1String("visibilityChanged")) {
            const bool foreground = isTrue(call.arguments);
            if (foreground != self->m_isForeground) {
                // Stored before the signal, so a slot that calls isForeground() sees the new
                // value.
                self->m_isForeground = foreground;
                Q_EMIT self->foregroundChanged(foreground);
            }
        }
        return WindowMethodResult::success();
    });
}

QCoro::Task<void> AppVisibility::show()
{
    try {
        QString method = QStringLiteral("show");
        co_await m_channel.invokeMethod(std::move(method));
    } catch (const std::exception &error) {
        // The caller goes on either way, but a window that does not come back when the user
        // clicks a toast is a fault someone has to be able to find.
        QUELTO_LOG(QStringLiteral("🪟 Окно не показано: ") + errorText(error));
    }
}

QCoro::Task<void> AppVisibility::flash()
{
    try {
        QString method = QStringLiteral("flash");
        co_await m_channel.invokeMethod(std::move(method));
    } catch (const std::exception &) {
    }
}

QCoro::Task<void> AppVisibility::showWindow()
{
    co_await instance().show();
}

QCoro::Task<void> AppVisibility::flashWindow()
{
    co_await instance().flash();
}

}  // namespace quelto
