#pragma once

#include "screens/conversation/voice_note_controller_state.h"

#include <chrono>

namespace quelto {

// Reaches into a voice note controller where a test sets up what a long recording would.
class VoiceNoteControllerTestAccess {
public:
    // The running time, at a value the counter's 250 ms steps never reach.
    static void setRecordingDuration(VoiceNoteController &voice, std::chrono::milliseconds duration)
    {
        voice.m_duration = duration;
    }
    // The recording flag alone, without a recorder.
    static void setRecording(VoiceNoteController &voice, bool recording) { voice.m_recording = recording; }
};

}  // namespace quelto
