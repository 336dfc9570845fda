#include "ui/qt_sound_player.h"

#include "base/errors.h"
#include "platform/media/media_module.h"

namespace quelto {
namespace {

// The sound effect is the media module's, loaded when the first sound is set up or played, not
// when the player is made (start-up makes the call engine's ring player).
class ModuleSoundPlayer final : public SoundPlayer {
public:
    QCoro::Task<void> setLooping(bool looping) override { co_await player().setLooping(looping); }
    QCoro::Task<void> setVolume(double volume) override { co_await player().setVolume(volume); }
    QCoro::Task<void> play(QString asset) override { co_await player().play(std::move(asset)); }
    QCoro::Task<void> stop() override
    {
        // Nothing plays before the module is there.
        if (m_player)
            co_await m_player->stop();
    }

private:
    SoundPlayer &player()
    {
        if (!m_player) {
            QString error;
            const MediaModule *module = mediaModule(&error);
            if (!module)
                throw QueltoError(ErrorKind::state, error);
            m_player = module->createSoundPlayer();
        }
        return *m_player;
    }

    std::unique_ptr<SoundPlayer> m_player;
};

}  // namespace

SoundPlayerFactory qtSoundPlayerFactory()
{
    return [] { return std::unique_ptr<SoundPlayer>(new ModuleSoundPlayer()); };
}

void preferGStreamerMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
}

}  // namespace quelto
