// The application sounds' player on Qt Multimedia's sound effect, inside the media module.
#include "platform/media/module/media_module_parts.h"

#include "base/errors.h"

#include <QSoundEffect>
#include <QUrl>

#include <algorithm>

namespace quelto {
namespace {

class QtSoundPlayer final : public SoundPlayer {
public:
    QCoro::Task<void> setLooping(bool looping) override
    {
        // The count is the total number of plays, so 1 sounds once, while Infinite repeats until
        // stop() is called.
        m_effect.setLoopCount(looping ? int(QSoundEffect::Infinite) : 1);
        co_return;
    }
    QCoro::Task<void> setVolume(double volume) override
    {
        // Out-of-range volumes are pulled to the nearest end: 1.5 plays as 1.0 and -0.2 as 0.0.
        m_effect.setVolume(float(std::clamp(volume, 0.0, 1.0)));
        co_return;
    }
    QCoro::Task<void> play(QString asset) override
    {
        // The asset is a path inside the Qt resources, without a leading slash: "sounds/a.wav"
        // becomes "qrc:/sounds/a.wav".
        const QUrl source(QStringLiteral("qrc:/") + asset);
        // Playing the same asset again keeps the sound already set instead of loading it anew.
        if (m_effect.source() != source)
            m_effect.setSource(source);
        if (m_effect.status() == QSoundEffect::Error)
            throw QueltoError(ErrorKind::file, "the sound could not be loaded");
        m_effect.play();
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        m_effect.stop();
        co_return;
    }

private:
    QSoundEffect m_effect;
};

}  // namespace

std::unique_ptr<SoundPlayer> makeQtSoundPlayer()
{
    return std::make_unique<QtSoundPlayer>();
}

}  // namespace quelto
