/*
 * Recorder, audio player and video player that need no device. A test sets public fields to choose
 * failures or to hold a call open, the code under test calls the ordinary interface, and lists and
 * counters note the call before a configured failure is thrown. Progress comes from the test
 * through the report and reachEnd methods, which update the state and emit the signals.
 */
#include "support/fake_media.h"

#include "base/errors.h"

#include <QFile>

namespace quelto::test {

QCoro::Task<bool> FakeVoiceRecorder::hasPermission()
{
    ++permissionAsks;
    co_return permission;
}

QCoro::Task<void> FakeVoiceRecorder::start(QString path)
{
    startedPaths.append(path);
    if (holdStart) {
        heldStart = std::make_shared<PendingReply>();
        // The coroutine keeps its own reference, so the reply it waits on survives even if a later
        // held start replaces the field.
        auto held = heldStart;
        co_await held->wait(std::chrono::minutes(5));
    }
    // Both error texts are read after the hold, so a test may set them while the start is still
    // waiting. This one leaves no new file behind, whereas startErrorAfterFile leaves an empty
    // file with isRecording still false.
    if (!startError.isEmpty())
        throw QueltoError(ErrorKind::state, startError);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw QueltoError(ErrorKind::file, QStringLiteral("cannot create ") + path);
    if (!startErrorAfterFile.isEmpty())
        throw QueltoError(ErrorKind::state, startErrorAfterFile);
    m_recording = true;
    m_path = path;
}

void FakeVoiceRecorder::releaseStart()
{
    if (heldStart)
        heldStart->complete();
}

QCoro::Task<QString> FakeVoiceRecorder::stop()
{
    ++stopCount;
    const bool wasRecording = m_recording;
    // Cleared before the error check: after a stop that throws, the recorder is idle, and a
    // further stop without an error text returns an empty path.
    m_recording = false;
    if (!stopError.isEmpty())
        throw QueltoError(ErrorKind::state, stopError);
    if (!wasRecording)
        co_return QString();
    QFile file(m_path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(fileBytes, 'a'));
    // Named first: g++ 12 destroys the temporary of a conditional inside co_return twice.
    const QString written = reportNoPath ? QString() : m_path;
    co_return written;
}

VoiceRecorderFactory FakeVoiceRecorders::factory()
{
    // The returned function captures this object, so it must not outlive it. Ownership of each
    // recorder goes to the caller, and `last` is a plain pointer, valid only while that caller
    // keeps the recorder.
    return [this](VoiceRecorderSettings settings) {
        auto recorder = std::make_unique<FakeVoiceRecorder>(settings);
        if (prepare)
            prepare(*recorder);
        last = recorder.get();
        ++made;
        return std::unique_ptr<VoiceRecorder>(std::move(recorder));
    };
}

QCoro::Task<void> FakeAudioPlayer::play(QString path)
{
    played.append(path);
    // As with the real player, a later play replaces the source an earlier one is still loading.
    const int serial = ++m_playSerial;
    if (holdLoads) {
        auto held = std::make_shared<PendingReply>();
        heldLoads.append(held);
        co_await held->wait(std::chrono::minutes(5));
    }
    // If A is held with serial 1 and B then takes serial 2, releasing A ends here quietly: no
    // error even when A is unplayable, and B's state stays untouched.
    if (serial != m_playSerial)
        co_return;
    if (unplayable.contains(path))
        throw QueltoError(ErrorKind::file, QStringLiteral("unplayable"));
    m_loaded = path;
    m_position = 0;
    _setState(State::Playing);
}

void FakeAudioPlayer::stop()
{
    ++stopCount;
    m_loaded.clear();
    m_position = 0;
    _setState(State::Stopped);
}

void FakeAudioPlayer::seek(qint64 positionMs)
{
    seeks.append(positionMs);
    m_position = positionMs;
    Q_EMIT positionChanged(positionMs);
}

void FakeAudioPlayer::reportDuration(qint64 ms)
{
    m_duration = ms;
    Q_EMIT durationChanged(ms);
}

void FakeAudioPlayer::reportPosition(qint64 ms)
{
    m_position = ms;
    Q_EMIT positionChanged(ms);
}

void FakeAudioPlayer::reachEnd()
{
    m_position = m_duration;
    _setState(State::Stopped);
    Q_EMIT finished();
}

void FakeAudioPlayer::_setState(State state)
{
    // Setting the same state again emits nothing, so a second play while Playing changes the
    // loaded path without a stateChanged.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

QCoro::Task<void> FakeVideoPlayer::open(QUrl source)
{
    opened.append(source);
    if (!openError.isEmpty())
        throw QueltoError(ErrorKind::file, openError);
    m_open = true;
    Q_EMIT changed();
    co_return;
}

void FakeVideoPlayer::play()
{
    ++playCount;
    // A length of 0 never rewinds. With length 5000, playing from 5000 restarts at 0, while 4999
    // continues from there.
    if (length > 0 && m_position >= length)
        m_position = 0;
    m_playing = true;
    Q_EMIT changed();
}

void FakeVideoPlayer::pause()
{
    m_playing = false;
    Q_EMIT changed();
}

void FakeVideoPlayer::seek(qint64 positionMs)
{
    seeks.append(positionMs);
    m_position = positionMs;
    Q_EMIT changed();
}

void FakeVideoPlayer::reachEnd()
{
    // Position and playing flag are updated before either signal, so a slot on finished already
    // sees a stopped player.
    m_position = length;
    m_playing = false;
    Q_EMIT finished();
    Q_EMIT changed();
}

}  // namespace quelto::test
