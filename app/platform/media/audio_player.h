#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quelto {

// Plays one audio file at a time. Every change is reported through the signals on the UI thread.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Playing, Paused };

    using QObject::QObject;
    ~AudioPlayer() override = default;

    // Loads the file and starts it from the beginning; completes once it plays. Throws
    // std::exception with a readable text when the file cannot be played.
    virtual QCoro::Task<void> play(QString path) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual void seek(qint64 positionMs) = 0;
    virtual void setRate(double rate) = 0;

    virtual State state() const = 0;
    virtual qint64 position() const = 0;  // ms
    virtual qint64 duration() const = 0;  // ms, 0 while unknown
    virtual double rate() const = 0;

Q_SIGNALS:
    void stateChanged(quelto::AudioPlayer::State state);
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    // The file played to its end; the player is stopped.
    void finished();
    void failed(QString error);
};

using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlayer>()>;

// Players on the audio output (Qt Multimedia); without a sound card they play to a silent sink.
AudioPlayerFactory standardAudioPlayerFactory();

}  // namespace quelto
