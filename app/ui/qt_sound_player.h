#pragma once

#include "platform/sound/sound_player.h"

namespace quelto {

// The players of the application's sounds on the audio output (Qt Multimedia's sound effect,
// reading the sound from the resources). Start-up installs this as the standard factory.
SoundPlayerFactory qtSoundPlayerFactory();

// Qt Multimedia's ffmpeg backend crashes without an audio device: prefer GStreamer when the
// environment names no backend. Call before the first player is made.
void preferGStreamerMediaBackend();

}  // namespace quelto
