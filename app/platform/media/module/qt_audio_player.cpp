// The audio player on Qt Multimedia, inside the media module; the interface names Qt Core types
// alone. (The video player is a GStreamer pipeline of ours: gst/gst_video_player.cpp.)
#include "platform/media/audio_player.h"
#include "platform/media/module/media_module_parts.h"

#include "base/errors.h"
#include "base/pending_reply.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>

#include <chrono>

namespace quelto {
namespace {

// How long opening a file or an address may take before it counts as failed.
constexpr std::chrono::milliseconds openLimit{15000};

// Statuses that mean the source has been opened. EndOfMedia counts too, while loading, stalled or
// empty states keep loadSource() waiting.
bool canPlay(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::EndOfMedia:
        return true;
    default:
        return false;
    }
}

// Sets `source` and waits until the player has loaded it, or fails.
QCoro::Task<void> loadSource(QMediaPlayer *player, QUrl source)
{
    // The gate turns whichever signal comes first into one awaited result. Both connections are
    // made before setSource(), so a status or error sent from inside that call is not missed.
    auto gate = std::make_shared<PendingReply>();
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, gate.get(),
                     [gate](QMediaPlayer::MediaStatus status) {
                         if (canPlay(status))
                             gate->complete();
                         else if (status == QMediaPlayer::InvalidMedia)
                             gate->fail(QStringLiteral("Файл не воспроизводится"));
                     });
    QObject::connect(player, &QMediaPlayer::errorOccurred, gate.get(),
                     [gate](QMediaPlayer::Error, const QString &text) {
                         gate->fail(text.isEmpty() ? QStringLiteral("Файл не воспроизводится") : text);
                     });
    player->setSource(source);
    // Covers a player that is already in a playable status when setSource() returns.
    if (canPlay(player->mediaStatus()))
        gate->complete();
    // The event loop runs during the wait and the player may be destroyed meanwhile, so the raw
    // pointer is not to be used after it.
    QPointer<QMediaPlayer> alive(player);
    const bool done = co_await gate->wait(openLimit);
    if (!done)
        throw QueltoError(ErrorKind::file, QStringLiteral("Файл не открылся вовремя"));
    if (gate->failed())
        throw QueltoError(ErrorKind::file, gate->error());
    if (!alive)
        throw QueltoError(ErrorKind::state, QStringLiteral("Проигрыватель закрыт"));
}

class QtAudioPlayer final : public AudioPlayer {
public:
    QtAudioPlayer()
    {
        // Without an audio output QMediaPlayer plays silently.
        m_player.setAudioOutput(&m_output);
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
            Q_EMIT stateChanged(mapState(s));
        });
        connect(&m_player, &QMediaPlayer::positionChanged, this, &AudioPlayer::positionChanged);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &AudioPlayer::durationChanged);
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            // Taken from the media status and not from the stopped state, because stop() leads to
            // that state too; finished() means the end was reached.
            if (status == QMediaPlayer::EndOfMedia)
                Q_EMIT finished();
        });
        // While a file is loading, the same error also fails the gate in loadSource(), so play()
        // throws in addition to this signal. A timeout there only throws.
        connect(&m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString &text) { Q_EMIT failed(text); });
    }

    QCoro::Task<void> play(QString path) override
    {
        m_player.stop();
        // Awaiting can outlive this object. Once it is gone, the coroutine must return without
        // touching a member.
        QPointer<QtAudioPlayer> self(this);
        co_await loadSource(&m_player, QUrl::fromLocalFile(path));
        if (!self)
            co_return;
        // Applied again after loading, so a rate set earlier, say 1.5, also holds for the new
        // file. If loading throws, neither this line nor play() runs and the player stays stopped.
        m_player.setPlaybackRate(m_rate);
        m_player.play();
    }
    void pause() override { m_player.pause(); }
    void resume() override { m_player.play(); }
    void stop() override { m_player.stop(); }
    void seek(qint64 positionMs) override { m_player.setPosition(positionMs); }
    void setRate(double rate) override
    {
        m_rate = rate;
        m_player.setPlaybackRate(rate);
    }

    // Read from the player each time, through the same mapping the stateChanged signal uses, so
    // the two cannot disagree on what a Qt state means.
    State state() const override { return mapState(m_player.playbackState()); }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    double rate() const override { return m_rate; }

private:
    static State mapState(QMediaPlayer::PlaybackState s)
    {
        switch (s) {
        case QMediaPlayer::PlayingState:
            return State::Playing;
        case QMediaPlayer::PausedState:
            return State::Paused;
        default:
            return State::Stopped;
        }
    }

    QMediaPlayer m_player;
    QAudioOutput m_output;
    double m_rate = 1.0;
};

}  // namespace

std::unique_ptr<AudioPlayer> makeQtAudioPlayer()
{
    return std::make_unique<QtAudioPlayer>();
}

}  // namespace quelto
