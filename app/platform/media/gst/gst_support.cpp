#include "platform/media/gst/gst_support.h"

#include "base/errors.h"
#include "platform/freed_memory.h"
#include "platform/pipeline_teardowns.h"

#include <QCoreApplication>
#include <QString>

#include <gst/gst.h>

#include <mutex>
#include <thread>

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

void countUntilFinalised(GstElement *pipeline, std::atomic<int> &live)
{
    live.fetch_add(1);
    g_object_weak_ref(
        G_OBJECT(pipeline), [](gpointer data, GObject *) { static_cast<std::atomic<int> *>(data)->fetch_sub(1); }, &live);
}

void teardownOffThread(GstElement *pipeline, std::function<void()> done, std::atomic<int> *live)
{
    // Counted before the thread starts, so a quit that comes right after this call waits for it.
    TeardownTracker::pipelines().begin();
    std::thread([pipeline, done = std::move(done), live]() mutable {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (live)
            live->fetch_sub(1);
        // The pipeline's streaming and decoding threads have ended, each leaving the heap pool it
        // allocated from full of freed pages (tens of megabytes a video); once the last teardown
        // under way is done they are handed back, off the UI thread.
        if (TeardownTracker::pipelines().pending() == 1)
            releaseFreedMemory();
        if (done) {
            if (QCoreApplication *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(done), Qt::QueuedConnection);
        }
        TeardownTracker::pipelines().end();
    }).detach();
}

}  // namespace quelto
