#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/media/audio_player.h"
#include "platform/media/voice_recorder.h"
#include "ui/snack_bar.h"

namespace quelto {

class Clock;
class ConversationState;
class KnownFolders;
class MediaCacheService;
class ScreenHost;

// What a voice bubble's player shows for one message.
struct VoicePlayerView {
    bool active = false;   // the message is the one loaded in the player
    bool playing = false;  // loaded and playing
    qint64 positionMs = 0;
    qint64 durationMs = 0;  // the shown length
    double progress = 0;    // 0..1
    QString timeText;       // "0:03 / 0:10"
    QString rateText;       // "1x", "1.5x", "2.0x"
    quint32 seed = 0;       // the waveform's pattern
};

// How one kind of conversation records, sends and plays its voice notes. Each chat fills one in;
// the controller does the rest alike for both.
struct VoiceNotePolicy {
    // How a bubble's player behaves.
    enum class Playback {
        // Only voice records play; a second tap pauses and resumes; the note counts as loaded
        // before its file plays (and stays so when playing fails); position, length, rate and
        // seeking follow the player.
        pauseAndResume,
        // A record without an id is told to be damaged; a second tap stops; the note counts as
        // playing once its file plays; nothing but the end of playback is followed.
        stopOnSecondTap,
    };

    VoiceRecorderSettings recorder;
    // Recordings are named prefix + the current microseconds + ".m4a".
    QString filePrefix;
    // Recordings shorter than this are dropped.
    std::chrono::milliseconds shortest{0};
    // The shortest length is measured on the recorded samples (when the recorder can tell) rather
    // than on the running time.
    bool shortestBySamples = false;
    // The largest file sent (the send checks it or hands it to the upload).
    qint64 maxBytes = 0;
    // With a counter step, the running time counts 250 ms per step (however long the step took)
    // and the recording is sent at `longest`; without, the clock measures it.
    std::optional<std::chrono::milliseconds> counterStep;
    std::chrono::milliseconds longest{0};

    // The recording counts as running until the recorder has stopped (a second press meanwhile
    // does nothing); else it ends as the stop begins.
    bool recordingUntilStopped = false;

    // Whether the record button is blocked now (nothing starts or finishes).
    std::function<bool()> busy;
    // Whether a recording may start; when not, it has told the user why.
    std::function<bool()> readyToRecord;
    // The recording runs (the private chat ends its typing notice).
    std::function<void()> recordingStarted;
    // Sends a finished recording of that length; true once sent. It tells the user itself why it
    // did not send; a failure it throws is told with `sendFailed`.
    std::function<QCoro::Task<bool>(QString path, qint64 durationMs)> send;
    // A recording that was not sent is kept and the notice offers to send it again; else every
    // recording is deleted after its send.
    bool retriesUnsent = false;
    // Only a recording whose file still exists is handed to the send.
    bool sendsExistingFilesOnly = false;
    // A recorder that failed on stopping is told whether or not the note was long enough to send.
    bool toldEveryFailedStop = false;

    Playback playback = Playback::pauseAndResume;
    // The id of a message record.
    std::function<QString(const QVariantMap &)> messageId;
    // A voice note was fetched into the cache: the list may take the fetched record in place.
    std::function<void(const QString &id, const QVariantMap &fetched)> fetched;

    // Texts that differ between the kinds.
    QString noMicrophone;
    std::function<SnackBarRequest(const QString &error)> sendFailed;
    QString notSent;  // with retriesUnsent: the notice with the retry action
    QString damaged;  // stopOnSecondTap: a record without an id
    // A note without a playable file: this notice, or (empty) a playback failure.
    QString unavailable;
    std::function<SnackBarRequest(const QString &error)> playbackFailed;
};

// What the controller works with: the owner's media services and folders.
struct VoiceNoteServices {
    std::function<std::unique_ptr<VoiceRecorder>(VoiceRecorderSettings)> makeRecorder;
    std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
    std::function<MediaCacheService &()> cache;
    std::function<KnownFolders &()> folders;
    const Clock &clock;
};

// Voice notes of one conversation, without widgets: recording from the composer (the recorder,
// the running time, finishing with send or cancel, dropping what is too short, handing the file to
// the owner's send, retrying) and playing the voice bubbles (one note at a time, loading through
// the media cache, the last tap wins, pause and resume, seeking, the shared rate, the waveform).
//
// Each of its changed() is one state change of its owner too; the controller asks the owner
// whether it is still shown.
class VoiceNoteController : public QObject {
    Q_OBJECT
public:
    VoiceNoteController(ConversationState &owner, ScreenHost &host, VoiceNoteServices services,
                        VoiceNotePolicy policy, QObject *parent = nullptr);
    ~VoiceNoteController() override;

    const VoiceNotePolicy &policy() const { return m_policy; }

    // --- recording -------------------------------------------------------------------------------
    bool startRequested() const { return m_startRequested; }
    bool isStartingRecording() const { return m_starting; }
    bool isRecording() const { return m_recording; }
    bool recordingLocked() const { return m_locked; }
    std::chrono::milliseconds recordingDuration() const { return m_duration; }
    const std::optional<QString> &recordingPath() const { return m_path; }

    // The record button: starts a recording that runs until it is finished, or finishes the
    // running one and sends it. A tap while the recorder is still starting cancels the start.
    QCoro::Task<void> toggleRecording();
    // A long press on the record button starts as a tap does (moving or releasing it does nothing).
    void startFromLongPress();
    QCoro::Task<void> startRecording();
    // Stops the recorder and sends the recording (or, without `send`, deletes it).
    QCoro::Task<void> finishRecording(bool send = true);
    // The folder recordings go to (created user-only when missing).
    QString folder() const;

    // --- playback --------------------------------------------------------------------------------
    const std::optional<QString> &playingId() const { return m_playingId; }
    std::chrono::milliseconds position() const { return m_position; }
    std::chrono::milliseconds duration() const { return m_playerDuration; }
    double playbackRate() const { return m_rate; }
    bool isPlaying() const { return m_playing; }

    QCoro::Task<void> togglePlayback(QVariantMap record);
    QCoro::Task<void> seek(QVariantMap record, double fraction);
    // The next rate for every note (1 -> 1.5 -> 2 -> 1), applied at once to the loaded one.
    void cyclePlaybackRate(const QVariantMap &record);
    // A local, playable file of the voice note; throws QueltoError "Голосовое сообщение недоступно".
    QCoro::Task<QString> voiceCachePath(QVariantMap record);
    VoicePlayerView playerView(const QVariantMap &record) const;

    // The player reports its events here (one state change each).
    void onPlayerPosition(std::chrono::milliseconds position);
    void onPlayerDuration(std::chrono::milliseconds duration);
    void onPlayerPlaying(bool playing);
    void onPlayerCompleted();

    // The conversation closes: a running recording is stopped and its file deleted, the player
    // stops and goes, and nothing is made again.
    void release();

    // The recorder and player once made (tests).
    VoiceRecorder *recorder() const { return m_recorder.get(); }
    AudioPlayer *player() const { return m_player.get(); }

    // --- readings of voice notes -----------------------------------------------------------------
    static QString formatDuration(std::chrono::milliseconds duration);
    // The length a record states, in milliseconds (0 when none or unreadable).
    static qint64 statedDurationMs(const QVariantMap &record);
    // The last segment of a path with either separator.
    static QString fileName(const QString &path);
    static QString rateLabel(double rate);
    // The waveform's seed: FNV-1a of the id's UTF-8 bytes, the same in every run.
    static quint32 waveformSeed(const QString &id);
    // Bar `index` (0..35) of a voice bubble's waveform, 7..31 px.
    static int barHeight(quint32 seed, int index);
    static constexpr int kBars = 36;

Q_SIGNALS:
    void changed();

private:
    friend class VoiceNoteControllerTestAccess;

    // A local file of the note and the fetched record when it had to be fetched.
    struct LocalCopy {
        std::optional<QString> path;
        std::optional<QVariantMap> fetched;
    };
    QCoro::Task<LocalCopy> _localCopy(QVariantMap record);
    // Sends a finished recording; deletes or keeps it as the policy says, offering a retry.
    QCoro::Task<void> _sendRecording(QString path, qint64 durationMs);
    void _startCounter();
    void _resetRecording();
    AudioPlayer &_ensurePlayer();
    bool _shown() const;
    bool _pauses() const { return m_policy.playback == VoiceNotePolicy::Playback::pauseAndResume; }

    const ConversationState &m_owner;
    ScreenHost &m_host;
    VoiceNoteServices m_services;
    VoiceNotePolicy m_policy;
    // Recordings that failed to send and are kept for a retry: removed when the page closes.
    QStringList m_unsentRecordings;

    bool m_startRequested = false;
    bool m_starting = false;
    bool m_recording = false;
    bool m_locked = false;
    bool m_stopping = false;  // recordingUntilStopped: the recorder is stopping
    std::chrono::milliseconds m_duration{0};
    std::optional<qint64> m_startedAtMicros;
    std::optional<QString> m_path;
    QTimer m_counter;
    // Shared with a pending start, which must be able to undo itself after the owner is gone.
    std::shared_ptr<VoiceRecorder> m_recorder;

    std::optional<QString> m_playingId;
    std::chrono::milliseconds m_position{0};
    std::chrono::milliseconds m_playerDuration{0};
    double m_rate = 1.0;
    bool m_playing = false;
    std::shared_ptr<AudioPlayer> m_player;  // shared with a load under way
    // Counts loads: a load finishing after a later one began does not play.
    quint64 m_loadGeneration = 0;
    bool m_released = false;
};

}  // namespace quelto
