/*
 * Initialises GStreamer on the first call and keeps any failure text, so later calls repeat the
 * same outcome without trying again.
 */
#include "platform/media/gst/gst_start.h"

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
    // Thrown outside call_once: an exception leaving the lambda would keep the flag unset, and the
    // next call would initialise again.
    if (!failure.isEmpty())
        throw StateError(failure);
}

}  // namespace quelto
