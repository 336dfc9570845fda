#pragma once

// What the media module is made of, as its entry hands it out (media_module_entry.cpp). Only the
// module's own sources, and tests that link the module, include this.

#include "platform/media/audio_player.h"
#include "platform/media/video_player.h"
#include "platform/media/voice_recorder.h"
#include "platform/sound/sound_player.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"

#include <memory>

namespace quelto {

namespace webrtc {
// The GStreamer webrtcbin backend (gst_webrtc_backend.cpp).
std::unique_ptr<WebRtcBackend> makeGstWebRtcBackend(GstBackendOptions options);
}  // namespace webrtc

// The video player on a playbin pipeline of ours, and how many pipelines its players hold.
std::unique_ptr<VideoPlayer> makeGstVideoPlayer();
int gstVideoPipelineCount();
// The voice recorder's pipeline (gst_voice_recorder.h says what it is made of).
std::unique_ptr<VoiceRecorder> makeGstVoiceRecorder(VoiceRecorderSettings settings);
// The audio player on Qt Multimedia.
std::unique_ptr<AudioPlayer> makeQtAudioPlayer();
// The application sounds' player on Qt Multimedia's sound effect.
std::unique_ptr<SoundPlayer> makeQtSoundPlayer();

}  // namespace quelto
