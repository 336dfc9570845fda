// Voice notes: recording from the composer (the recorder, the counter, finishing with send or
// cancel, upload and the voice message) and playing a voice bubble (loading, pause and resume,
// seeking, the shared rate, the waveform's bars).

#include "screens/chat/chat_screen_state.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "platform/known_folders.h"
#include "platform/media/recording_folder.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_transfer_service.h"
#include "ui/screen_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace quelto {

namespace {

const QString kVoiceUnavailable = QStringLiteral("Голосовое сообщение недоступно");

void removeFileIfExists(const QString &path)
{
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

// Stops a recorder that its screen no longer holds and deletes what it wrote: a partial
// recording is never left behind in the temporary folder.
QCoro::Task<void> stopAndDiscard(std::shared_ptr<VoiceRecorder> recorder, QString plannedPath)
{
    QString path;
    try {
        path = co_await recorder->stop();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("🎙️ Voice recorder stop failed: ") + errorText(error));
    }
    removeFileIfExists(path.isEmpty() ? plannedPath : path);
}

}  // namespace

QString ChatScreenState::voiceFolder() const
{
    // Recordings are the user's own voice: nobody else on the machine lists or reads them.
    return privateRecordingFolder(m_env.knownFolders());
}

void ChatScreenState::_releaseVoice()
{
    m_recordingTimer.stop();
    if (m_isRecording && m_audioRecorder)
        (void)stopAndDiscard(m_audioRecorder, m_recordingPath.value_or(QString()));
    _resetRecordingState();
    // A start still under way holds the recorder itself and undoes itself when it resumes.
    m_audioRecorder.reset();
    if (m_voicePlayer)
        m_voicePlayer->stop();
}

void ChatScreenState::_handleVoiceLongPressStart()
{
    if (!m_isStartingRecording && !m_isRecording)
        (void)_startLockedVoiceRecording();
}

QCoro::Task<void> ChatScreenState::_startLockedVoiceRecording()
{
    if (m_isRecording) {
        m_voiceStartRequested = false;
        co_await _finishVoiceRecording(true);
        co_return;
    }
    QPointer<ChatScreenState> self(this);
    m_voiceStartRequested = true;
    co_await _startVoiceRecording();
    if (!self)
        co_return;
    if (m_isRecording && isShown()) {
        m_recordingLocked = true;
        _stateChanged();
    }
    m_voiceStartRequested = false;
}

QCoro::Task<void> ChatScreenState::_startVoiceRecording()
{
    if (m_isStartingRecording || m_isRecording)
        co_return;
    if (!m_env.socket.isConnected()) {
        if (isShown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Нет подключения к серверу")));
        co_return;
    }
    QPointer<ChatScreenState> self(this);
    m_isStartingRecording = true;
    _stateChanged();
    QString planned;
    try {
        if (!m_audioRecorder)
            m_audioRecorder = m_env.makeVoiceRecorder(VoiceRecorderSettings{});
        const std::shared_ptr<VoiceRecorder> recorder = m_audioRecorder;
        const bool granted = co_await recorder->hasPermission();
        if (!self)
            co_return;
        if (!isShown() || !m_voiceStartRequested) {
            m_isStartingRecording = false;
            co_return;
        }
        if (!granted) {
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Нужен доступ к микрофону")));
            m_isStartingRecording = false;
            _stateChanged();
            co_return;
        }
        planned = QDir(voiceFolder()).filePath(QStringLiteral("voice_%1.m4a").arg(m_env.clock.nowMicros()));
        co_await recorder->start(planned);
        if (!self) {
            (void)stopAndDiscard(recorder, planned);
            co_return;
        }
        if (!isShown() || !m_voiceStartRequested) {
            // Nobody wants this recording any more.
            (void)stopAndDiscard(recorder, planned);
            m_isStartingRecording = false;
            _stateChanged();
            co_return;
        }
        m_typing->stop();
        m_isRecording = true;
        m_recordingLocked = true;
        m_recordingDuration = std::chrono::milliseconds(0);
        m_recordingPath = planned;
        _startRecordingTicker();
    } catch (const std::exception &error) {
        // A recording that did not start leaves nothing behind.
        removeFileIfExists(planned);
        if (!self)
            co_return;
        if (isShown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось начать запись: ") + errorText(error)));
    }
    m_isStartingRecording = false;
    _stateChanged();
}

void ChatScreenState::_startRecordingTicker()
{
    m_recordingTimer.stop();
    m_recordingTimer.disconnect(this);
    m_recordingTimer.setInterval(m_timings.voiceTick);
    connect(&m_recordingTimer, &QTimer::timeout, this, [this] {
        if (!isShown() || !m_isRecording)
            return;
        m_recordingDuration += std::chrono::milliseconds(250);
        _stateChanged();
        if (m_recordingDuration >= kMaxVoiceDuration)
            (void)_finishVoiceRecording(true);
    });
    m_recordingTimer.start();
}

void ChatScreenState::_resetRecordingState()
{
    m_isRecording = false;
    m_recordingLocked = false;
    m_recordingDuration = std::chrono::milliseconds(0);
    m_recordingPath.reset();
}

QCoro::Task<void> ChatScreenState::_finishVoiceRecording(bool send)
{
    if (!m_isRecording)
        co_return;
    QPointer<ChatScreenState> self(this);
    m_recordingTimer.stop();
    const std::chrono::milliseconds duration = m_recordingDuration;
    const QString keptPath = m_recordingPath.value_or(QString());
    m_voiceStartRequested = false;
    _resetRecordingState();
    if (isShown())
        _stateChanged();

    QString path = keptPath;
    // How long the recording plays, from its samples; the counter when the recorder cannot tell.
    qint64 recordedMs = 0;
    std::optional<QString> recordingFailure;
    if (const std::shared_ptr<VoiceRecorder> recorder = m_audioRecorder) {
        try {
            const QString reported = co_await recorder->stop();
            recordedMs = recorder->recordedDurationMs();
            if (!self) {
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
            recordingFailure = errorText(error);
        }
    }
    if (path.isEmpty())
        co_return;
    if (recordingFailure && !QFileInfo::exists(path)) {
        // The recorder dropped a recording that failed on the way: nothing to send, and the user
        // hears why rather than nothing.
        if (send && duration >= kMinVoiceDuration && isShown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Ошибка отправки голосового: ") + *recordingFailure));
        co_return;
    }
    if (!send || duration < kMinVoiceDuration) {
        removeFileIfExists(path);
        co_return;
    }
    if (!m_env.socket.isConnected()) {
        removeFileIfExists(path);
        if (isShown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Голосовое не отправлено: нет связи")));
        co_return;
    }
    try {
        if (QFileInfo(path).size() > kVoiceMaxBytes) {
            removeFileIfExists(path);
            _privateMediaSnack(QStringLiteral("Голосовое слишком большое"));
            co_return;
        }
        const bool encrypt = m_env.socket.isE2eeActiveWith(m_username);
        const std::optional<QVariantMap> replyTo = m_replyingTo ? replyRefForSending(*m_replyingTo) : std::nullopt;
        const VelmoraMediaUpload upload = co_await m_env.transfer().uploadFile(
            _privateBasename(path), kVoiceMaxBytes, QStringLiteral("voice"), QStringLiteral("audio/mp4"), path, encrypt);
        removeFileIfExists(path);
        if (!self)
            co_return;
        OutgoingVoice voice;
        voice.durationMs = recordedMs > 0 ? recordedMs : duration.count();
        voice.mediaId = upload.mediaId;
        voice.fileName = upload.fileName;
        voice.fileSize = upload.size;
        voice.mimeType = upload.mimeType;
        voice.e2eeMedia = upload.e2eeMedia;
        MessageSendOptions options;
        options.replyTo = replyTo;
        m_env.socket.sendVoiceMessage(m_username, voice, options);
        if (m_replyingTo && isShown()) {
            m_replyingTo.reset();
            _stateChanged();
        }
    } catch (const std::exception &error) {
        removeFileIfExists(path);
        if (self && isShown())
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Ошибка отправки голосового: ") + errorText(error)));
    }
}

QString ChatScreenState::_formatVoiceDuration(std::chrono::milliseconds duration)
{
    return formatVoiceDuration(duration);
}

qint64 ChatScreenState::_voiceDurationMs(const QVariantMap &record)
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
        return std::isfinite(number) ? qint64(std::trunc(number)) : 0;
    }
    case QMetaType::QString:
        return asInteger(value).value_or(0);
    default:
        return 0;
    }
}

QString ChatScreenState::voiceRateLabel(double rate)
{
    if (rate == 1.0)
        return QStringLiteral("1x");
    return QString::number(rate, 'f', 1) + QLatin1Char('x');
}

void ChatScreenState::_cycleVoicePlaybackRate(const QVariantMap &record)
{
    const double next = m_voicePlaybackRate < 1.25 ? 1.5 : m_voicePlaybackRate < 1.75 ? 2.0 : 1.0;
    m_voicePlaybackRate = next;
    if (m_voicePlayer && m_playingVoiceId && *m_playingVoiceId == _getMessageId(record))
        m_voicePlayer->setRate(next);
    if (isShown())
        _stateChanged();
}

QString ChatScreenState::_privateBasename(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

AudioPlayer &ChatScreenState::_ensureVoicePlayer()
{
    if (m_voicePlayer)
        return *m_voicePlayer;
    m_voicePlayer = m_env.makeAudioPlayer();
    AudioPlayer *player = m_voicePlayer.get();
    connect(player, &AudioPlayer::stateChanged, this,
            [this](AudioPlayer::State state) { onVoicePlayerPlaying(state == AudioPlayer::State::Playing); });
    connect(player, &AudioPlayer::positionChanged, this,
            [this](qint64 ms) { onVoicePlayerPosition(std::chrono::milliseconds(ms)); });
    connect(player, &AudioPlayer::durationChanged, this,
            [this](qint64 ms) { onVoicePlayerDuration(std::chrono::milliseconds(ms)); });
    connect(player, &AudioPlayer::finished, this, &ChatScreenState::onVoicePlayerCompleted);
    return *player;
}

QCoro::Task<QString> ChatScreenState::_voiceCachePath(QVariantMap record)
{
    if (const std::optional<QString> local = MediaCacheService::existingLocalPath(record))
        co_return *local;
    MediaCacheService &cache = m_env.cache();
    QVariantMap cached;
    if (MediaCacheService::hasRemoteMedia(record))
        cached = co_await cache.cacheRemoteMedia(record);
    else
        cached = co_await cache.cacheEmbeddedMedia(record);
    if (const std::optional<QString> local = MediaCacheService::existingLocalPath(cached))
        co_return *local;
    throw QueltoError(kVoiceUnavailable);
}

QCoro::Task<void> ChatScreenState::_toggleVoicePlayback(QVariantMap record)
{
    const QString id = _getMessageId(record);
    if (!isVoiceMessage(record))
        co_return;
    _ensureVoicePlayer();
    const std::shared_ptr<AudioPlayer> held = m_voicePlayer;
    AudioPlayer &player = *held;
    if (m_playingVoiceId && *m_playingVoiceId == id) {
        if (m_isVoicePlaying)
            player.pause();
        else
            player.resume();
        co_return;
    }
    QPointer<ChatScreenState> self(this);
    const quint64 generation = ++m_voiceLoadGeneration;
    try {
        player.stop();
        const QString path = co_await _voiceCachePath(record);
        if (!self || !isShown())
            co_return;
        // A later tap began another load: that one plays, not this slower one.
        if (generation != m_voiceLoadGeneration)
            co_return;
        m_playingVoiceId = id;
        m_voicePosition = std::chrono::milliseconds(0);
        m_voiceDuration = std::chrono::milliseconds(_voiceDurationMs(record));
        m_isVoicePlaying = true;
        _stateChanged();
        co_await player.play(path);
        if (!self)
            co_return;
        if (generation != m_voiceLoadGeneration)
            co_return;
        player.setRate(m_voicePlaybackRate);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        QUELTO_LOG(QStringLiteral("🎙️ Voice playback failed: ") + errorText(error));
        if (isShown() && generation == m_voiceLoadGeneration) {
            m_isVoicePlaying = false;
            _stateChanged();
            m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Не удалось воспроизвести голосовое"), 4000));
        }
    }
}

QCoro::Task<void> ChatScreenState::_seekVoiceMessage(QVariantMap record, double fraction)
{
    QPointer<ChatScreenState> self(this);
    const QString id = _getMessageId(record);
    if (!m_playingVoiceId || *m_playingVoiceId != id) {
        co_await _toggleVoicePlayback(record);
        if (!self)
            co_return;
    }
    if (!m_playingVoiceId || *m_playingVoiceId != id || !m_voicePlayer)
        co_return;
    qint64 length = m_voiceDuration.count();
    if (length < 1)
        length = _voiceDurationMs(record);
    if (length <= 0)
        co_return;
    m_voicePlayer->seek(qint64(std::llround(double(length) * std::clamp(fraction, 0.0, 1.0))));
}

VoicePlayerView ChatScreenState::voicePlayerView(const QVariantMap &record) const
{
    VoicePlayerView view;
    const QString id = _getMessageId(record);
    view.active = m_playingVoiceId && *m_playingVoiceId == id;
    view.playing = view.active && m_isVoicePlaying;
    const qint64 stated = _voiceDurationMs(record);
    view.durationMs = view.active && m_voiceDuration.count() >= 1 ? m_voiceDuration.count() : stated;
    view.positionMs = view.active ? m_voicePosition.count() : 0;
    view.progress = view.durationMs <= 0 ? 0.0 : std::clamp(double(view.positionMs) / double(view.durationMs), 0.0, 1.0);
    view.timeText = _formatVoiceDuration(std::chrono::milliseconds(view.positionMs)) + QStringLiteral(" / ")
        + _formatVoiceDuration(std::chrono::milliseconds(view.durationMs));
    view.rateText = voiceRateLabel(m_voicePlaybackRate);
    view.seed = voiceWaveformSeed(id);
    return view;
}

quint32 ChatScreenState::voiceWaveformSeed(const QString &id)
{
    quint32 hash = 2166136261u;
    for (const char byte : id.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    // Kept below 2^31 so that the bar formula's sums stay far from overflowing.
    return hash & 0x7fffffffu;
}

int ChatScreenState::voiceBarHeight(quint32 seed, int index)
{
    const qint64 i = index;
    const qint64 v = std::llabs(31 * i + qint64(seed) + 7 * i * i);
    return 7 + int(v % 25);
}

}  // namespace quelto
