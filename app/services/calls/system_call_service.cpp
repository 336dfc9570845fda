/*
 * Shows the missed-call notice through the notification service handed in and turns a
 * std::exception from it into a log line, so the awaiting caller carries on.
 */
#include "services/calls/system_call_service.h"

#include "base/debug_log.h"
#include "services/notify/notification_service.h"

#include <exception>

namespace quelto {

SystemCallService &SystemCallService::instance()
{
    static SystemCallService service;
    return service;
}

QCoro::Task<void> SystemCallService::showMissedCall(NotificationService &notifications, QString peer, QString callId,
                                                    bool video)
{
    // The await is inside the try, so a failure after a suspension is caught too.
    try {
        {
            auto awaited = notifications.showMissedCall(std::move(peer), std::move(callId), video);
            co_await std::move(awaited);
        }
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("Missed call notification unavailable: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace quelto
