#pragma once

#include "screens/conversation/inline_video_state.h"
#include "screens/conversation/voice_note_controller_state.h"

namespace quelto {

// The services a conversation's voice notes and inline videos reach through its environment; both
// chats' environments offer the same members (cache(), knownFolders(), clock and the recorder and
// player makers), so each controller gets them the same way.
template<typename Environment>
VoiceNoteServices voiceNoteServices(const Environment &env)
{
    return VoiceNoteServices{
        .makeRecorder = [env](VoiceRecorderSettings settings) { return env.makeVoiceRecorder(settings); },
        .makePlayer = [env] { return env.makeAudioPlayer(); },
        .cache = [env]() -> MediaCacheService & { return env.cache(); },
        .folders = [env]() -> KnownFolders & { return env.knownFolders(); },
        .clock = env.clock,
    };
}

template<typename Environment>
InlineVideoState::Services inlineVideoServices(const Environment &env)
{
    return InlineVideoState::Services{.cache = [env]() -> MediaCacheService & { return env.cache(); },
                                      .folders = [env]() -> KnownFolders & { return env.knownFolders(); },
                                      .clock = env.clock,
                                      .players = [env] { return env.makeVideoPlayer(); }};
}

}  // namespace quelto
