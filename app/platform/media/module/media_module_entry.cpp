// The media module's one entry: the table through which the application reaches what is inside.
#include "platform/media/media_module.h"
#include "platform/media/module/media_module_parts.h"
#include "platform/media/module/renderer_video_sink.h"
#include "platform/webrtc/gst/gst_runtime.h"

#include <QVideoSink>

namespace {

// The version is compiled into the module here and compared with the application's own copy in
// load(). A change to the members of MediaModule needs a new kMediaModuleVersion, or an older
// library would be read with the wrong layout. The initializers must keep the order of the
// declaration.
const quelto::MediaModule kTable{
    .version = quelto::kMediaModuleVersion,
    .createWebRtcBackend = &quelto::webrtc::makeGstWebRtcBackend,
    .elementsAvailable = [](const QStringList &elements, QString *error) {
        return quelto::webrtc::elementsInstalled(elements, error);
    },
    .livePipelineCount = &quelto::webrtc::livePipelineCount,
    .liveWebRtcCount = &quelto::webrtc::liveWebRtcCount,
    .createVideoPlayer = &quelto::makeGstVideoPlayer,
    .videoPipelineCount = &quelto::gstVideoPipelineCount,
    .createVoiceRecorder = &quelto::makeGstVoiceRecorder,
    .createAudioPlayer = &quelto::makeQtAudioPlayer,
    .createSoundPlayer = &quelto::makeQtSoundPlayer,
    .createVideoSink = [](QObject *parent) { return new QVideoSink(parent); },
    .createVideoSinkFeed = [](quelto::webrtc::VideoRenderer *renderer, QVideoSink *sink, QObject *parent) -> QObject * {
        return new quelto::RendererVideoSink(renderer, sink, parent);
    },
    .setFeedRenderer = [](QObject *feed, quelto::webrtc::VideoRenderer *renderer) {
        // The feed crosses the table as a plain QObject; a null one or one of another type is
        // ignored.
        if (auto *sink = qobject_cast<quelto::RendererVideoSink *>(feed))
            sink->setRenderer(renderer);
    },
};

}  // namespace

// C linkage keeps the exported name unmangled, so it must match the text in kMediaModuleEntry
// exactly.
extern "C" Q_DECL_EXPORT const quelto::MediaModule *quelto_media_module()
{
    return &kTable;
}
