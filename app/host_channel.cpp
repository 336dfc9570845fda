// The host-facing half of the window channel: the host program sees only app_entry.h, so it
// reaches the channel through these two functions.
#include "app_entry.h"
#include "base/detach.h"

#include "services/notify/window_channel.h"

namespace quelto {

void installHostHandler(HostCallHandler handler)
{
    if (!handler) {
        WindowChannel::instance().setHostHandler({});
        return;
    }
    WindowChannel::instance().setHostHandler([handler = std::move(handler)](const WindowMethodCall &call) {
        return handler(call.method) == HostCallResult::done ? WindowMethodResult::success()
                                                            : WindowMethodResult::notImplemented();
    });
}

void reportWindowVisibility(bool visible)
{
    // Not awaited: the channel delivers the call on a later turn and the task ends by itself.
    detach(WindowChannel::instance().callApplication(QStringLiteral("visibilityChanged"), visible));
}

}  // namespace quelto
