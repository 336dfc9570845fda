#pragma once

#include "platform/media/voice_recorder.h"

#include <memory>

namespace quelto {

// The voice recorder as a GStreamer pipeline of ours:
//   <source> ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=R,channels=C
//            ! audioconvert ! voaacenc bitrate=B (avenc_aac where voaacenc is missing) ! mp4mux ! filesink
// The source is autoaudiosrc, or a live sine tone for tests. The raw samples are counted and
// stamped from zero on their way. This header names no GStreamer type.
std::unique_ptr<VoiceRecorder> createGstVoiceRecorder(VoiceRecorderSettings settings);

}  // namespace quelto
