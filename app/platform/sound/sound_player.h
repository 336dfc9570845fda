#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace quelto {

// A player of one short application sound (a resource path such as
// "sounds/velmora_kavrisa_call.wav"). Each step may throw when audio is unavailable.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual QCoro::Task<void> setLooping(bool looping) = 0;
    virtual QCoro::Task<void> setVolume(double volume) = 0;  // 0 … 1
    virtual QCoro::Task<void> play(QString asset) = 0;
    virtual QCoro::Task<void> stop() = 0;
};

using SoundPlayerFactory = std::function<std::unique_ptr<SoundPlayer>()>;

// The factory of the process' real players; start-up sets it to the audio output. Until then
// it makes silent players.
SoundPlayerFactory &standardSoundPlayerFactory();

}  // namespace quelto
