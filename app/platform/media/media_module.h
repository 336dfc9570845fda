#pragma once

#include "platform/media/audio_player.h"
#include "platform/media/video_player.h"
#include "platform/media/voice_recorder.h"
#include "platform/sound/sound_player.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;
class QVideoSink;

namespace quelto {

// Calls, video, voice notes and sounds live in a shared module of their own (GStreamer and Qt
// Multimedia with everything they pull in), which the application loads the first time one of
// them is used, so that a start that shows only the conversation list loads none of it. The
// module lies beside the application's library, under the one name the build gives it; no other
// path is ever tried. Everything outside the module reaches it through this table.
struct MediaModule {
    // Checked against kMediaModuleVersion: a module from another build is refused.
    int version = 0;

    std::unique_ptr<webrtc::WebRtcBackend> (*createWebRtcBackend)(webrtc::GstBackendOptions options) = nullptr;
    bool (*elementsAvailable)(const QStringList &elements, QString *error) = nullptr;
    int (*livePipelineCount)() = nullptr;
    int (*liveWebRtcCount)() = nullptr;

    std::unique_ptr<VideoPlayer> (*createVideoPlayer)() = nullptr;
    int (*videoPipelineCount)() = nullptr;
    std::unique_ptr<VoiceRecorder> (*createVoiceRecorder)(VoiceRecorderSettings settings) = nullptr;
    std::unique_ptr<AudioPlayer> (*createAudioPlayer)() = nullptr;
    std::unique_ptr<SoundPlayer> (*createSoundPlayer)() = nullptr;

    // A Qt Multimedia video sink owned by `parent`, and a feed (owned by `parent`) that hands
    // each new frame of `renderer` to it; setFeedRenderer switches the feed's renderer.
    QVideoSink *(*createVideoSink)(QObject *parent) = nullptr;
    QObject *(*createVideoSinkFeed)(webrtc::VideoRenderer *renderer, QVideoSink *sink, QObject *parent) = nullptr;
    void (*setFeedRenderer)(QObject *feed, webrtc::VideoRenderer *renderer) = nullptr;
};

inline constexpr int kMediaModuleVersion = 2;

// The name of the module's one exported entry: `const MediaModule *entry()`.
inline constexpr char kMediaModuleEntry[] = "quelto_media_module";

// Loads the module on the first call (any thread; later calls wait for the first) and returns
// its table; null when it cannot be loaded, with the reason in `error` (a readable text that the
// feature that needed it shows).
const MediaModule *mediaModule(QString *error = nullptr);
// The table when the module is loaded already; null otherwise. Never loads it.
const MediaModule *loadedMediaModule();
// The file the module is loaded from: beside the application's library.
QString mediaModulePath();

// Runs `step` once the module has loaded: at once when it has, otherwise right after the first
// load that succeeds (on the thread that loads it).
void afterMediaModuleLoads(std::function<void(const MediaModule &)> step);

}  // namespace quelto
