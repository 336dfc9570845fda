#pragma once

#include "base/pending_reply.h"
#include "platform/media/audio_player.h"
#include "platform/media/video_player.h"
#include "platform/media/voice_recorder.h"

#include <QImage>
#include <QList>
#include <QSet>
#include <QStringList>

#include <memory>

namespace quelto::test {

// A recorder without a microphone. start creates the file; stop fills it with `fileBytes` bytes
// and reports its path. A test can hold a start open (holdStart) to race the screen against it.
class FakeVoiceRecorder final : public VoiceRecorder {
public:
    explicit FakeVoiceRecorder(VoiceRecorderSettings settings = {}) : settings(settings) {}

    VoiceRecorderSettings settings;
    bool permission = true;
    QString startError;         // start throws this when set
    QString startErrorAfterFile;  // …or this, once it has made the file (a recorder that fails late)
    QString stopError;          // stop throws this when set
    bool reportNoPath = false;  // stop answers an empty path
    qint64 fileBytes = 1000;
    bool holdStart = false;
    std::shared_ptr<PendingReply> heldStart;  // set while a held start waits

    QStringList startedPaths;
    int stopCount = 0;
    int permissionAsks = 0;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<void> start(QString path) override;
    QCoro::Task<QString> stop() override;
    bool isRecording() const override { return m_recording; }

    void releaseStart();

private:
    bool m_recording = false;
    QString m_path;
};

// Hands out fake recorders and keeps the last one made.
struct FakeVoiceRecorders {
    FakeVoiceRecorder *last = nullptr;
    int made = 0;
    // Applied to each new recorder before it is handed out.
    std::function<void(FakeVoiceRecorder &)> prepare;
    VoiceRecorderFactory factory();
};

// A player without a sound card. play loads at once (or, with holdLoads, waits until the test
// releases that load); a path in `unplayable` fails. The test drives position, length and the end.
class FakeAudioPlayer final : public AudioPlayer {
public:
    QStringList played;  // every path play was called with, in order
    QSet<QString> unplayable;
    bool holdLoads = false;
    QList<std::shared_ptr<PendingReply>> heldLoads;
    QList<qint64> seeks;
    int stopCount = 0;

    QCoro::Task<void> play(QString path) override;
    void pause() override { _setState(State::Paused); }
    void resume() override { _setState(State::Playing); }
    void stop() override;
    void seek(qint64 positionMs) override;
    void setRate(double rate) override { m_rate = rate; }

    State state() const override { return m_state; }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    double rate() const override { return m_rate; }
    QString loaded() const { return m_loaded; }

    void reportDuration(qint64 ms);
    void reportPosition(qint64 ms);
    void reachEnd();

private:
    void _setState(State state);

    State m_state = State::Stopped;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    double m_rate = 1.0;
    QString m_loaded;
    int m_playSerial = 0;
};

// A video player without decoding: open succeeds unless `openError` is set.
class FakeVideoPlayer final : public VideoPlayer {
public:
    QList<QUrl> opened;
    QString openError;
    double aspect = 0;
    qint64 length = 0;
    QImage frame;
    int playCount = 0;
    QList<qint64> seeks;
    int *destroyed = nullptr;  // counts destructions when set

    ~FakeVideoPlayer() override
    {
        if (destroyed)
            ++*destroyed;
    }

    QCoro::Task<void> open(QUrl source) override;
    bool isOpen() const override { return m_open; }
    void play() override;
    void pause() override;
    void seek(qint64 positionMs) override;
    bool isPlaying() const override { return m_playing; }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return length; }
    double aspectRatio() const override { return aspect; }
    VideoFrame currentFrame() const override
    {
        const QImage image = frame.convertToFormat(QImage::Format_RGBX8888);
        return VideoFrame{image.width(), image.height(), int(image.bytesPerLine()),
                          QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes())};
    }

    void reachEnd();

private:
    bool m_open = false;
    bool m_playing = false;
    qint64 m_position = 0;
};

}  // namespace quelto::test
