#include "webrtc_media.h"

#include "app_entry.h"
#include "base/debug_log.h"

#include "platform/webrtc/gst/gst_webrtc_backend.h"

namespace quelto {

bool prepareMediaElements(const QStringList &elements)
{
    QString failure;
    if (!webrtc::gstElementsAvailable({}, &failure)) {
        debugLog(QStringLiteral("📞 GStreamer не запущен: %1").arg(failure));
        return false;
    }
    bool all = true;
    for (const QString &name : elements) {
        if (!webrtc::gstElementsAvailable({name})) {
            debugLog(QStringLiteral("📞 Элемент GStreamer %1 не найден: звонки работать не будут").arg(name));
            qWarning("GStreamer element %s is missing; calls will fail", qUtf8Printable(name));
            all = false;
        }
    }
    return all;
}

bool prepareWebRtcMedia()
{
    return prepareMediaElements({QStringLiteral("webrtcbin")});
}

}  // namespace quelto
