/*
 * Holds the process' one sound-player factory, which starts with players whose steps finish at
 * once and do nothing.
 */
#include "platform/sound/sound_player.h"

namespace quelto {
namespace {

class SilentPlayer final : public SoundPlayer {
public:
    QCoro::Task<void> setLooping(bool) override { co_return; }
    QCoro::Task<void> setVolume(double) override { co_return; }
    QCoro::Task<void> play(QString) override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
};

}  // namespace

SoundPlayerFactory &standardSoundPlayerFactory()
{
    // Handed out by reference, so assigning to it changes what later callers get.
    static SoundPlayerFactory factory = [] { return std::unique_ptr<SoundPlayer>(new SilentPlayer()); };
    return factory;
}

}  // namespace quelto
