#include "platform/media/gst/gst_support.h"

#include "base/errors.h"

#include <QString>

#include <gst/gst.h>

#include <mutex>

namespace quelto {

void ensureGstStarted()
{
    static std::once_flag once;
    static QString failure;
    std::call_once(once, [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = QStringLiteral("GStreamer не запускается: %1")
                          .arg(error ? QString::fromUtf8(error->message) : QStringLiteral("ошибка"));
            g_clear_error(&error);
        }
    });
    if (!failure.isEmpty())
        throw QueltoError(ErrorKind::state, failure);
}

bool gstDevicePresent(const char *deviceClass)
{
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    const bool found = devices != nullptr;
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return found;
}

}  // namespace quelto
