// Voice notes of a conversation: recording (start, the running time, finishing with send or
// cancel, the owner's send and its retry) and playing (loading, pause and resume or stop, seeking,
// the shared rate, the waveform's bars).

#include "screens/conversation/voice_note_controller_state.h"
#include "base/detach.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "platform/known_folders.h"
#include "platform/media/recording_folder.h"
#include "screens/conversation/conversation_state.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/message_record.h"
#include "services/media/media_cache_service.h"
#include "ui/screen_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace quelto {

namespace {

const QString kVoiceUnavailable = QStringLiteral("Голосовое сообщение недоступно");
constexpr std::chrono::milliseconds kCounterStep{250};

void removeFileIfExists(const QString &path)
{
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

// Stops a recorder that its owner no longer holds and deletes what it wrote: a partial
// recording is never left behind in the recording folder.
QCoro::Task<void> stopAndDiscard(std::shared_ptr<VoiceRecorder> recorder, QString plannedPath)
{
    // The recorder and the path are the coroutine's own copies, so this runs to its end even when
    // the controller is already gone.
    QString path;
    try {
        path = co_await recorder->stop();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("🎙️ Voice recorder stop failed: ") + errorText(error));
    }
    // The path the recorder reports comes first; the planned one serves when stop threw or
    // reported nothing.
    removeFileIfExists(path.isEmpty() ? plannedPath : path);
}

}  // namespace

VoiceNoteController::VoiceNoteController(ConversationState &owner, ScreenHost &host, VoiceNoteServices services,
                                         VoiceNotePolicy policy, QObject *parent)
    : QObject(parent), m_owner(owner), m_host(host), m_services(std::move(services)), m_policy(std::move(policy))
{
    // Without a step the timer never runs, and finishRecording takes the running time from the
    // clock.
    if (m_policy.counterStep)
        m_counter.setInterval(*m_policy.counterStep);
    connect(this, &VoiceNoteController::changed, &owner, &ConversationState::changed);
}

VoiceNoteController::~VoiceNoteController()
{
    // Recordings kept for a retry go with the page: nobody can send them any more.
    for (const QString &path : std::as_const(m_unsentRecordings))
        removeFileIfExists(path);
}

bool VoiceNoteController::_shown() const { return m_owner.isShown(); }

QString VoiceNoteController::folder() const
{
    // Recordings are the user's own voice: nobody else on the machine lists or reads them.
    return privateRecordingFolder(m_services.folders());
}

void VoiceNoteController::release()
{
    // From here on neither startRecording nor togglePlayback begins anything new.
    m_released = true;
    // A finishRecording still waiting for the recorder then does not end a recording state that is
    // cleared here already.
    m_stopping = false;
    m_counter.stop();
    // Must come before _resetRecording, which clears both the flag and the path read here. The
    // detached task shares ownership of the recorder, so resetting m_recorder below does not cut
    // it short.
    if (m_recording && m_recorder)
        detach(stopAndDiscard(m_recorder, m_path.value_or(QString())));
    _resetRecording();
    // A start still under way holds the recorder itself and undoes itself when it resumes.
    m_recorder.reset();
    if (m_player) {
        // Disconnected before the stop, so that the signals it may raise no longer reach this
        // controller.
        disconnect(m_player.get(), nullptr, this, nullptr);
        m_player->stop();
        m_player.reset();
    }
}

// --- recording ------------------------------------------------------------------------------

void VoiceNoteController::startFromLongPress()
{
    // A long press only ever starts: without this check, one during a recording would finish and
    // send it.
    if (!m_starting && !m_recording)
        detach(toggleRecording());
}

QCoro::Task<void> VoiceNoteController::toggleRecording()
{
    if (m_policy.busy && m_policy.busy())
        co_return;
    if (m_recording) {
        m_startRequested = false;
        co_await finishRecording(true);
        co_return;
    }
    // The controller may be destroyed while a coroutine waits, so after a wait this pointer is
    // checked before a member is touched.
    QPointer<VoiceNoteController> self(this);
    // The wish to record, which startRecording looks at again after each of its waits.
    m_startRequested = true;
    co_await startRecording();
    if (!self)
        co_return;
    if (m_recording && _shown()) {
        m_locked = true;
        Q_EMIT changed();
    }
    // A second toggle during a start also ends up here, as startRecording returns to it at once.
    // The cleared flag then makes the first start give up when it resumes.
    m_startRequested = false;
}

QCoro::Task<void> VoiceNoteController::startRecording()
{
    // m_starting covers the time until m_recording is set, which includes the wait for the
    // permission; without it two starts could run side by side.
    if (m_starting || m_recording || m_released)
        co_return;
    // A recording that could not be sent would be lost: none starts without a way to send it.
    if (m_policy.readyToRecord && !m_policy.readyToRecord())
        co_return;
    QPointer<VoiceNoteController> self(this);
    m_starting = true;
    Q_EMIT changed();
    QString planned;
    try {
        // Made at the first recording and kept for the next ones until release drops it.
        if (!m_recorder)
            m_recorder = m_services.makeRecorder(m_policy.recorder);
        // Keeps the recorder alive across the waits below, even when release resets the member
        // meanwhile.
        const std::shared_ptr<VoiceRecorder> recorder = m_recorder;
        const bool granted = co_await recorder->hasPermission();
        if (!self)
            co_return;
        // The wait for the permission can be long, and the page may have been left or the request
        // withdrawn by now. No recording runs yet, so there is nothing to undo but the flag.
        if (!_shown() || !m_startRequested) {
            m_starting = false;
            co_return;
        }
        if (!granted) {
            m_host.showSnackBar(SnackBarRequest::error(m_policy.noMicrophone));
            m_starting = false;
            Q_EMIT changed();
            co_return;
        }
        // The clock's microseconds set the names apart, so a new recording does not overwrite one
        // kept for a retry.
        planned = QDir(folder()).filePath(m_policy.filePrefix + QStringLiteral("%1.m4a").arg(m_services.clock.nowMicros()));
        // The task is made in a statement of its own: g++ 12 destroys a by-value argument built
        // inside a co_await expression twice.
        QCoro::Task<void> starting = recorder->start(planned);
        co_await std::move(starting);
        // The recorder is running by now, so it has to be stopped and its file deleted; only
        // locals are used for that, as the members are gone.
        if (!self) {
            detach(stopAndDiscard(recorder, planned));
            co_return;
        }
        if (!_shown() || !m_startRequested) {
            // Nobody wants this recording any more.
            detach(stopAndDiscard(recorder, planned));
            m_starting = false;
            Q_EMIT changed();
            co_return;
        }
        if (m_policy.recordingStarted)
            m_policy.recordingStarted();
        // Set only once the recorder has started, so an active recording has a start time and a
        // path.
        m_recording = true;
        m_locked = true;
        m_duration = std::chrono::milliseconds(0);
        m_startedAtMicros = m_services.clock.nowMicros();
        m_path = planned;
        _startCounter();
    } catch (const std::exception &error) {
        // A recording that did not start leaves nothing behind.
        removeFileIfExists(planned);
        if (!self)
            co_return;
        QUELTO_LOG(QStringLiteral("🎙️ Voice start failed: ") + errorText(error));
        if (_shown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось начать запись: ") + errorText(error)));
    }
    m_starting = false;
    Q_EMIT changed();
}

void VoiceNoteController::_startCounter()
{
    if (!m_policy.counterStep)
        return;
    m_counter.stop();
    // The timer is used again for each recording: an old connection left in place would count
    // every tick twice.
    m_counter.disconnect(this);
    connect(&m_counter, &QTimer::timeout, this, [this] {
        if (!_shown() || !m_recording)
            return;
        m_duration += kCounterStep;
        Q_EMIT changed();
        // At the limit the recording is sent as if the user had finished it: a limit of 60 s is
        // met at the 240th tick of 250 ms. finishRecording stops the timer before its first wait,
        // so no further tick gets here.
        if (m_duration >= m_policy.longest)
            detach(finishRecording(true));
    });
    m_counter.start();
}

void VoiceNoteController::_resetRecording()
{
    // Callers take the path and the running time before this, since both are lost here. The
    // recorder and the file are left alone.
    m_recording = false;
    m_locked = false;
    m_duration = std::chrono::milliseconds(0);
    m_startedAtMicros.reset();
    m_path.reset();
}

QCoro::Task<void> VoiceNoteController::finishRecording(bool send)
{
    // Under recordingUntilStopped, m_recording stays true while the recorder stops, so m_stopping
    // is what turns a second call away.
    if (!m_recording || m_stopping)
        co_return;
    QPointer<VoiceNoteController> self(this);
    m_counter.stop();
    // Copied now, because endRecording clears the member.
    const QString keptPath = m_path.value_or(QString());
    m_startRequested = false;
    qint64 elapsedMs = 0;
    // Ends the recording state, taking the running time: the counter's, or the clock's in whole
    // milliseconds.
    const auto endRecording = [this, &elapsedMs] {
        // Without a counter, a start at 5,000,000 and an end at 6,500,999 microseconds give 1500
        // ms.
        elapsedMs = m_policy.counterStep ? m_duration.count()
            : m_startedAtMicros          ? (m_services.clock.nowMicros() - *m_startedAtMicros) / 1000
                                         : 0;
        m_stopping = false;
        _resetRecording();
        if (_shown())
            Q_EMIT changed();
    };
    // The policy decides whether the recording state ends now or only once the recorder has
    // stopped; in the second case a time taken from the clock includes the stopping. endRecording
    // clears m_stopping, so the check after the wait does not run it twice.
    if (m_policy.recordingUntilStopped)
        m_stopping = true;
    else
        endRecording();

    QString path = keptPath;
    // How long the recording plays, from its samples; the running time when the recorder cannot tell.
    qint64 recordedMs = 0;
    std::optional<QString> recordingFailure;
    if (const std::shared_ptr<VoiceRecorder> recorder = m_recorder) {
        try {
            const QString reported = co_await recorder->stop();
            recordedMs = recorder->recordedDurationMs();
            if (!self) {
                // With the controller gone nobody can send the recording, so it is deleted.
                removeFileIfExists(reported.isEmpty() ? keptPath : reported);
                co_return;
            }
            if (!reported.isEmpty())
                path = reported;
        } catch (const std::exception &error) {
            if (!self) {
                removeFileIfExists(keptPath);
                co_return;
            }
            QUELTO_LOG(QStringLiteral("🎙️ Voice recorder stop failed: ") + errorText(error));
            // Only noted here: the file may exist in spite of the failure, and then it is treated
            // like any other recording.
            recordingFailure = errorText(error);
        }
    }
    if (m_stopping)
        endRecording();
    if (path.trimmed().isEmpty())
        co_return;
    // This length goes out with the message, while measuredMs only decides whether the recording
    // is long enough. With 1000 ms on the counter, 900 ms of samples and a minimum of 1000 ms, it
    // passes by the counter and fails by the samples.
    const qint64 lengthMs = recordedMs > 0 ? recordedMs : elapsedMs;
    const qint64 measuredMs = m_policy.shortestBySamples ? lengthMs : elapsedMs;
    const bool longEnough = measuredMs >= m_policy.shortest.count();
    if (recordingFailure && !QFileInfo::exists(path)) {
        // The recorder dropped a recording that failed on the way: nothing to send, and the user
        // hears why rather than nothing.
        if ((m_policy.toldEveryFailedStop || (send && longEnough)) && _shown())
            m_host.showSnackBar(m_policy.sendFailed(*recordingFailure));
        co_return;
    }
    if (!send || !longEnough) {
        // Too short to send, and nobody would look for it in the recording folder.
        removeFileIfExists(path);
        co_return;
    }
    // Without this flag the path is handed on even when no file is there, and the sender has to
    // deal with that.
    if (m_policy.sendsExistingFilesOnly && !QFileInfo::exists(path))
        co_return;
    co_await _sendRecording(path, lengthMs);
}

QCoro::Task<void> VoiceNoteController::_sendRecording(QString path, qint64 durationMs)
{
    // Serves the first attempt and each retry. On every way out the file is either deleted or its
    // path stands in m_unsentRecordings, which the destructor clears away.
    QPointer<VoiceNoteController> self(this);
    // Copied before the wait, because the policy goes with the controller.
    const bool retries = m_policy.retriesUnsent;
    bool sent = false;
    try {
        QCoro::Task<bool> sending = m_policy.send(path, durationMs);
        sent = co_await std::move(sending);
    } catch (const std::exception &error) {
        if (!retries || !self)
            removeFileIfExists(path);
        else if (!self->m_unsentRecordings.contains(path))
            self->m_unsentRecordings.append(path);
        QUELTO_LOG(QStringLiteral("🎙️ Voice send failed: ") + errorText(error));
        if (self && self->_shown())
            self->m_host.showSnackBar(self->m_policy.sendFailed(errorText(error)));
        co_return;
    }
    // Where the policy offers no retry, an unsent recording is given up just like a sent one.
    if (sent || !retries) {
        removeFileIfExists(path);
        if (self)
            self->m_unsentRecordings.removeAll(path);
        co_return;
    }
    // Not sent: the recording stays, and the notice of the failure offers to send it again,
    // while the page is open; closing it removes the recording.
    if (!self || !_shown()) {
        removeFileIfExists(path);
        if (self)
            self->m_unsentRecordings.removeAll(path);
        co_return;
    }
    if (!m_unsentRecordings.contains(path))
        m_unsentRecordings.append(path);
    SnackBarRequest retry = SnackBarRequest::error(m_policy.notSent, 8000);
    retry.actionLabel = QStringLiteral("Повторить");
    // The notice may outlive the controller, hence the guarded pointer. The file check makes a
    // second press harmless once the recording has been sent and deleted.
    retry.onAction = [self, path, durationMs] {
        if (self && self->_shown() && QFileInfo::exists(path))
            detach(self->_sendRecording(path, durationMs));
    };
    m_host.showSnackBar(retry);
}

// --- playback -------------------------------------------------------------------------------

AudioPlayer &VoiceNoteController::_ensurePlayer()
{
    if (m_player)
        return *m_player;
    m_player = m_services.makePlayer();
    AudioPlayer *player = m_player.get();
    // Without pausing, m_playingId alone tells what plays, so the end of the sound is the only
    // signal needed.
    if (_pauses()) {
        connect(player, &AudioPlayer::stateChanged, this,
                [this](AudioPlayer::State state) { onPlayerPlaying(state == AudioPlayer::State::Playing); });
        connect(player, &AudioPlayer::positionChanged, this,
                [this](qint64 ms) { onPlayerPosition(std::chrono::milliseconds(ms)); });
        connect(player, &AudioPlayer::durationChanged, this,
                [this](qint64 ms) { onPlayerDuration(std::chrono::milliseconds(ms)); });
    }
    connect(player, &AudioPlayer::finished, this, &VoiceNoteController::onPlayerCompleted);
    return *player;
}

void VoiceNoteController::onPlayerPosition(std::chrono::milliseconds position)
{
    // Reports that arrive while no note is active belong to none and are dropped.
    if (!_shown() || !m_playingId)
        return;
    m_position = position;
    Q_EMIT changed();
}

void VoiceNoteController::onPlayerDuration(std::chrono::milliseconds duration)
{
    if (!_shown() || !m_playingId)
        return;
    m_playerDuration = duration;
    Q_EMIT changed();
}

void VoiceNoteController::onPlayerPlaying(bool playing)
{
    if (!_shown())
        return;
    m_playing = playing;
    Q_EMIT changed();
}

void VoiceNoteController::onPlayerCompleted()
{
    // With pausing the end counts even when no note is active, so that m_playing cannot stay true.
    if (!_shown() || (!_pauses() && !m_playingId))
        return;
    m_playing = false;
    m_position = std::chrono::milliseconds(0);
    // With the id cleared, the next tap on this note loads and plays it from the start instead of
    // resuming.
    m_playingId.reset();
    Q_EMIT changed();
}

QCoro::Task<VoiceNoteController::LocalCopy> VoiceNoteController::_localCopy(QVariantMap record)
{
    // The second member stays empty when the file was there already, which tells the caller that
    // no new record needs handing on.
    if (const std::optional<QString> local = MediaCacheService::existingLocalPath(record))
        co_return LocalCopy{local, std::nullopt};
    MediaCacheService &cache = m_services.cache();
    QCoro::Task<QVariantMap> fetching =
        MediaCacheService::hasRemoteMedia(record) ? cache.cacheRemoteMedia(record) : cache.cacheEmbeddedMedia(record);
    const QVariantMap cached = co_await std::move(fetching);
    // The path can still be missing after the fetch: voiceCachePath throws then, and
    // togglePlayback tells the user.
    co_return LocalCopy{MediaCacheService::existingLocalPath(cached), cached};
}

QCoro::Task<QString> VoiceNoteController::voiceCachePath(QVariantMap record)
{
    const LocalCopy copy = co_await _localCopy(std::move(record));
    if (copy.path)
        co_return *copy.path;
    throw QueltoError(kVoiceUnavailable);
}

QCoro::Task<void> VoiceNoteController::togglePlayback(QVariantMap record)
{
    const QString id = m_policy.messageId(record);
    if (_pauses()) {
        if (!isVoiceMessage(record))
            co_return;
    } else if (id.isEmpty()) {
        m_host.showSnackBar(SnackBarRequest::error(m_policy.damaged));
        co_return;
    }
    if (m_released)
        co_return;
    _ensurePlayer();
    // Holds the player through the waits below, even when release drops the member.
    const std::shared_ptr<AudioPlayer> held = m_player;
    AudioPlayer &player = *held;
    // A tap on the active note pauses or resumes it, or stops it for good where the policy has no
    // pause.
    if (m_playingId && *m_playingId == id) {
        if (!_pauses()) {
            player.stop();
            m_playingId.reset();
            Q_EMIT changed();
        } else if (m_playing) {
            player.pause();
        } else {
            player.resume();
        }
        co_return;
    }
    QPointer<VoiceNoteController> self(this);
    // Each load takes a number: if note A gets 1 and note B, tapped meanwhile, gets 2, A finds 1
    // != 2 when its file arrives and gives up.
    const quint64 generation = ++m_loadGeneration;
    try {
        player.stop();
        const LocalCopy copy = co_await _localCopy(record);
        if (!self || !_shown())
            co_return;
        // A later tap began another load: that one plays, not this slower one.
        if (generation != m_loadGeneration)
            co_return;
        if (copy.path && copy.fetched && m_policy.fetched)
            m_policy.fetched(id, *copy.fetched);
        if (!copy.path) {
            // Without a text of its own, this case goes through the handler below and is worded by
            // playbackFailed.
            if (m_policy.unavailable.isEmpty())
                throw QueltoError(kVoiceUnavailable);
            m_host.showSnackBar(SnackBarRequest::error(m_policy.unavailable));
            co_return;
        }
        if (_pauses()) {
            // Marked active before play is called, because position and duration reports are
            // dropped while no id is set. The duration stated in the record serves until the
            // player reports its own.
            m_playingId = id;
            m_position = std::chrono::milliseconds(0);
            m_playerDuration = std::chrono::milliseconds(statedDurationMs(record));
            m_playing = true;
            Q_EMIT changed();
        }
        co_await player.play(*copy.path);
        if (!self)
            co_return;
        if (generation != m_loadGeneration)
            co_return;
        if (_pauses()) {
            // The rate is shared by all notes, so a newly started one takes over the rate chosen
            // earlier.
            player.setRate(m_rate);
        } else if (_shown()) {
            m_playingId = id;
            Q_EMIT changed();
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        QUELTO_LOG(QStringLiteral("🎙️ Voice playback failed: ") + errorText(error));
        // The failure of a load that a later tap has replaced is logged but not shown.
        if (_shown() && generation == m_loadGeneration) {
            if (_pauses()) {
                m_playing = false;
                Q_EMIT changed();
            }
            m_host.showSnackBar(m_policy.playbackFailed(errorText(error)));
        }
    }
}

QCoro::Task<void> VoiceNoteController::seek(QVariantMap record, double fraction)
{
    QPointer<VoiceNoteController> self(this);
    const QString id = m_policy.messageId(record);
    // Only a note that is not active is started here; toggling the active one would pause or stop
    // it.
    if (!m_playingId || *m_playingId != id) {
        co_await togglePlayback(record);
        if (!self)
            co_return;
    }
    // The start may have failed or given way to another note, and release may have dropped the
    // player.
    if (!m_playingId || *m_playingId != id || !m_player)
        co_return;
    qint64 length = m_playerDuration.count();
    if (length < 1)
        length = statedDurationMs(record);
    if (length <= 0)
        co_return;
    // A fraction of 0.25 in a note of 8000 ms seeks to 2000 ms; fractions outside 0 to 1 go to the
    // nearer end.
    m_player->seek(qint64(std::llround(double(length) * std::clamp(fraction, 0.0, 1.0))));
}

void VoiceNoteController::cyclePlaybackRate(const QVariantMap &record)
{
    // Goes from 1.0 to 1.5, then 2.0 and back to 1.0. The limits lie between the steps, so no
    // exact comparison is needed.
    const double next = m_rate < 1.25 ? 1.5 : m_rate < 1.75 ? 2.0 : 1.0;
    m_rate = next;
    // The player is touched only when this note is the active one; otherwise the new rate waits in
    // m_rate.
    if (m_player && m_playingId && *m_playingId == m_policy.messageId(record))
        m_player->setRate(next);
    if (_shown())
        Q_EMIT changed();
}

VoicePlayerView VoiceNoteController::playerView(const QVariantMap &record) const
{
    VoicePlayerView view;
    const QString id = m_policy.messageId(record);
    view.active = m_playingId && *m_playingId == id;
    view.playing = view.active && m_playing;
    const qint64 stated = statedDurationMs(record);
    // The player's own length is preferred once it is known; an inactive note shows the stated
    // one.
    view.durationMs = view.active && m_playerDuration.count() >= 1 ? m_playerDuration.count() : stated;
    view.positionMs = view.active ? m_position.count() : 0;
    // 1500 of 6000 ms gives 0.25. An unknown length gives 0 instead of a division by zero, and a
    // position past the end stays at 1.
    view.progress = view.durationMs <= 0 ? 0.0 : std::clamp(double(view.positionMs) / double(view.durationMs), 0.0, 1.0);
    view.timeText = formatDuration(std::chrono::milliseconds(view.positionMs)) + QStringLiteral(" / ")
        + formatDuration(std::chrono::milliseconds(view.durationMs));
    view.rateText = rateLabel(m_rate);
    view.seed = waveformSeed(id);
    return view;
}

// --- readings -------------------------------------------------------------------------------

QString VoiceNoteController::formatDuration(std::chrono::milliseconds duration) { return formatVoiceDuration(duration); }

qint64 VoiceNoteController::statedDurationMs(const QVariantMap &record)
{
    const QVariant value = record.value(MessageKey::voiceDurationMs);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // 1500.9 becomes 1500; NaN and infinity become 0, since converting them to an integer is
        // undefined.
        return std::isfinite(number) ? qint64(std::trunc(number)) : 0;
    }
    case QMetaType::QString:
        return asInteger(value).value_or(0);
    default:
        return 0;
    }
}

QString VoiceNoteController::fileName(const QString &path)
{
    // Takes whichever separator comes last, so "a/b\c.m4a" gives "c.m4a". With neither, both
    // searches return -1 and the whole text is kept.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString VoiceNoteController::rateLabel(double rate)
{
    // The exact comparison works because cyclePlaybackRate assigns the literal 1.0; the other
    // steps read "1.5x" and "2.0x".
    if (rate == 1.0)
        return QStringLiteral("1x");
    return QString::number(rate, 'f', 1) + QLatin1Char('x');
}

quint32 VoiceNoteController::waveformSeed(const QString &id)
{
    // A 32-bit FNV-1a hash over the UTF-8 bytes, so the same id gives the same bars on every run.
    quint32 hash = 2166136261u;
    for (const char byte : id.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    // Kept below 2^31 so that the bar formula's sums stay far from overflowing.
    return hash & 0x7fffffffu;
}

int VoiceNoteController::barHeight(quint32 seed, int index)
{
    const qint64 i = index;
    // Seed 100 and index 2 give 62 + 100 + 28 = 190, and 190 % 25 = 15 makes a bar of 22. Heights
    // run from 7 to 31.
    const qint64 v = std::llabs(31 * i + qint64(seed) + 7 * i * i);
    return 7 + int(v % 25);
}

}  // namespace quelto
