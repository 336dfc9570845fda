// The audio and video players on Qt Multimedia. Only this file sees Qt Multimedia; the
// interfaces name Qt Core and Qt Gui types alone.
#include "platform/media/audio_player.h"
#include "platform/media/video_player.h"

#include "base/errors.h"
#include "base/pending_reply.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>

namespace quelto {
namespace {

// How long opening a file or an address may take before it counts as failed.
constexpr std::chrono::milliseconds openLimit{15000};

// Tells whether loading got far enough to start playback. Media that has reached its end still
// counts, since it is loaded; false covers both "still loading" and "invalid", so loadSource tests
// for invalid media separately.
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
    auto gate = std::make_shared<PendingReply>();
    // Both handlers are connected before setSource, because the player may report a status or an
    // error during that very call.
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, gate.get(),
                     [gate](QMediaPlayer::MediaStatus status) {
                         if (canPlay(status))
                             gate->complete();
                         else if (status == QMediaPlayer::InvalidMedia)
                             gate->fail(QStringLiteral("Файл не воспроизводится"));
                     });
    QObject::connect(player, &QMediaPlayer::errorOccurred, gate.get(),
                     [gate](QMediaPlayer::Error, const QString &text) {
                         // The backend's own text is preferred; the general message stands in when
                         // it gives none.
                         gate->fail(text.isEmpty() ? QStringLiteral("Файл не воспроизводится") : text);
                     });
    player->setSource(source);
    // Covers a player that is already playable once setSource returns, when no further status
    // signal may come to complete the gate.
    if (canPlay(player->mediaStatus()))
        gate->complete();
    // The player can be destroyed while the coroutine is suspended, so it is tracked weakly and
    // not used after the wait.
    QPointer<QMediaPlayer> alive(player);
    const bool done = co_await gate->wait(openLimit);
    // The time limit is checked before the failure, and the player's disappearance last; each ends
    // in an exception, so a normal return means that the source is loaded and the player still
    // exists.
    if (!done)
        throw FileError(QStringLiteral("Файл не открылся вовремя"));
    if (gate->failed())
        throw FileError(gate->error());
    if (!alive)
        throw StateError(QStringLiteral("Проигрыватель закрыт"));
}

class QtAudioPlayer final : public AudioPlayer {
public:
    QtAudioPlayer()
    {
        // Qt's player is silent until it is given an audio output.
        m_player.setAudioOutput(&m_output);
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
            Q_EMIT stateChanged(mapState(s));
        });
        connect(&m_player, &QMediaPlayer::positionChanged, this, &AudioPlayer::positionChanged);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &AudioPlayer::durationChanged);
        // Only reaching the natural end emits finished(); a call to stop() shows up as a state
        // change alone.
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                Q_EMIT finished();
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString &text) { Q_EMIT failed(text); });
    }

    QCoro::Task<void> play(QString path) override
    {
        // Ends the previous sound first, so that it does not run on while the new file loads.
        m_player.stop();
        QPointer<QtAudioPlayer> self(this);
        co_await loadSource(&m_player, QUrl::fromLocalFile(path));
        // The caller may delete this object during the load; going on would then touch destroyed
        // members.
        if (!self)
            co_return;
        // Applies the remembered rate to the newly loaded file: after setRate(1.5), the next file
        // also starts at 1.5.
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
        // Anything that is neither playing nor paused counts as stopped.
        default:
            return State::Stopped;
        }
    }

    QMediaPlayer m_player;
    QAudioOutput m_output;
    double m_rate = 1.0;
};

class QtVideoPlayer final : public VideoPlayer {
public:
    QtVideoPlayer()
    {
        m_player.setAudioOutput(&m_output);
        m_player.setVideoSink(&m_sink);
        connect(&m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            // One fixed format with four bytes per pixel spares the callers from handling the
            // decoder's own formats.
            const QImage image = frame.toImage().convertToFormat(QImage::Format_RGBX8888);
            // A frame that cannot be turned into an image is skipped, and the previous picture
            // stays current.
            if (image.isNull())
                return;
            // Compared before m_frame is replaced below; afterwards the old size would be gone.
            const bool sizeChanged = image.width() != m_frame.width || image.height() != m_frame.height;
            // The byte array takes a deep copy, because the image and its pixels die when this
            // handler returns. A 640×360 picture has 2560 bytes per line and 921600 in total.
            m_frame = VideoFrame{image.width(), image.height(), int(image.bytesPerLine()),
                                 QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes())};
            // Emitted after the frame is stored, so a slot that calls currentFrame() gets the new
            // picture.
            Q_EMIT frameChanged();
            if (sizeChanged)
                Q_EMIT changed();
        });
        connect(&m_player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayer::changed);
        connect(&m_player, &QMediaPlayer::positionChanged, this, &VideoPlayer::changed);
        connect(&m_player, &QMediaPlayer::durationChanged, this, &VideoPlayer::changed);
        connect(&m_player, &QMediaPlayer::metaDataChanged, this, &VideoPlayer::changed);
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia) {
                // Set before the signals, so that a slot calling play() from finished() starts
                // over from the beginning.
                m_ended = true;
                Q_EMIT finished();
                Q_EMIT changed();
            }
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString &text) { Q_EMIT failed(text); });
    }

    QCoro::Task<void> open(QUrl source) override
    {
        // Stays false while loading and also after a failure, since an exception from loadSource
        // skips the line that sets it.
        m_open = false;
        QPointer<QtVideoPlayer> self(this);
        co_await loadSource(&m_player, source);
        if (!self)
            co_return;
        m_open = true;
        Q_EMIT changed();
    }
    bool isOpen() const override { return m_open; }
    // The end is recognised by the flag or by the position: 5000 of 5000 ms rewinds to 0, while a
    // pause at 3000 resumes there. The duration must be above 0, or an unknown length would make
    // every position look like the end.
    void play() override
    {
        // Qt keeps the position at the end after the last frame; playing again starts over.
        if (m_ended || (m_player.duration() > 0 && m_player.position() >= m_player.duration()))
            m_player.setPosition(0);
        m_ended = false;
        m_player.play();
    }
    void pause() override { m_player.pause(); }
    void seek(qint64 positionMs) override
    {
        // Without this, play() after a seek back from the end would jump to 0 instead of
        // continuing from the chosen position.
        m_ended = false;
        m_player.setPosition(positionMs);
    }

    bool isPlaying() const override { return m_player.playbackState() == QMediaPlayer::PlayingState; }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }
    double aspectRatio() const override
    {
        // A decoded frame gives the size when there is one; before that the file's metadata is
        // asked. 1920×1080 yields about 1.78. A zero width or height counts as empty, which also
        // keeps the division from a zero divisor.
        QSize size(m_frame.width, m_frame.height);
        if (size.isEmpty())
            size = m_player.metaData().value(QMediaMetaData::Resolution).toSize();
        return size.isEmpty() ? 0.0 : double(size.width()) / double(size.height());
    }
    VideoFrame currentFrame() const override { return m_frame; }

private:
    QMediaPlayer m_player;
    QAudioOutput m_output;
    QVideoSink m_sink;
    VideoFrame m_frame;
    bool m_open = false;
    bool m_ended = false;
};

}  // namespace

AudioPlayerFactory standardAudioPlayerFactory()
{
    // Each call of the factory builds a separate player, owned by the caller.
    return [] { return std::unique_ptr<AudioPlayer>(new QtAudioPlayer()); };
}

VideoPlayerFactory standardVideoPlayerFactory()
{
    return [] { return std::unique_ptr<VideoPlayer>(new QtVideoPlayer()); };
}

}  // namespace quelto
