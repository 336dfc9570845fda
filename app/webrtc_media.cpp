#include "webrtc_media.h"

#include "app_entry.h"
#include "base/debug_log.h"

#include "platform/media/media_module.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"

#include <QFileInfo>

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
    // GStreamer is the media module's, which loads with the first call, video or sound: starting
    // it here would load it at every start. The registration only sees that the module is in
    // place; the element is checked, and a missing one logged, when the module loads.
    afterMediaModuleLoads([](const MediaModule &module) {
        QString failure;
        if (!module.elementsAvailable({QStringLiteral("webrtcbin")}, &failure)) {
            debugLog(QStringLiteral("📞 %1").arg(failure));
            qWarning("%s; calls will fail", qUtf8Printable(failure));
        }
    });
    const QString path = mediaModulePath();
    if (!QFileInfo(path).isFile()) {
        debugLog(QStringLiteral("📞 Медиамодуль %1 не найден: звонки, видео и звуки работать не будут").arg(path));
        qWarning("The media module %s is missing; calls, video and sounds will fail", qUtf8Printable(path));
        return false;
    }
    return true;
}

}  // namespace quelto
