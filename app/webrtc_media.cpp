#include "webrtc_media.h"

#include "app_entry.h"
#include "base/debug_log.h"

#include <gst/gst.h>

namespace quelto {

bool prepareMediaElements(const QStringList &elements)
{
    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        debugLog(QStringLiteral("📞 GStreamer не запущен: %1")
                     .arg(error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error")));
        g_clear_error(&error);
        return false;
    }
    bool all = true;
    for (const QString &name : elements) {
        GstElementFactory *factory = gst_element_factory_find(name.toUtf8().constData());
        if (!factory) {
            debugLog(QStringLiteral("📞 Элемент GStreamer %1 не найден: звонки работать не будут").arg(name));
            qWarning("GStreamer element %s is missing; calls will fail", qUtf8Printable(name));
            all = false;
            continue;
        }
        gst_object_unref(factory);
    }
    return all;
}

bool prepareWebRtcMedia()
{
    return prepareMediaElements({QStringLiteral("webrtcbin")});
}

}  // namespace quelto
