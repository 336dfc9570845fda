#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/media/audio_player.h"
#include "platform/media/video_player.h"
#include "platform/media/voice_recorder.h"
#include "platform/webrtc/webrtc_backend.h"


namespace quelto {

class AppLanguageService;
class Clock;
class KnownFolders;
class MediaCacheService;
class MediaTransferService;
class PreferencesStore;
class SavedMessagesService;
class SocketService;
class VelmoraDownloadService;

// The phases of the user's own group call, as the engine names them.
enum class GroupChatCallPhase { idle, invited, joining, active, leaving };

// A running call of a group as the server reported it: its id and each participant's role
// ("host", "speaker", "viewer", …), by user name.
struct GroupChatCallInfo {
    QString id;
    QMap<QString, QString> participantRoles;

    // Participants on stage (every role but "viewer").
    int stageCount() const;
};

// One of the engine's video renderers: whether a stream is attached, and the sink its frames go
// to (owned by the engine; it reports a change before it releases one).
struct GroupChatCallVideo {
    QString user;
    bool hasSourceStream = false;
    webrtc::VideoRenderer *renderer = nullptr;  // not owned
    // The member's stored avatar, shown while their stream carries no pictures.
    std::optional<QImage> avatar = std::nullopt;
};

// The group page's only view of the group call engine: the calls the server reported, the user's
// own call, starting, watching and the call page. The standard one is the process' group call
// engine and fires changed() on every notification of its state; a page without an engine (tests,
// available() false) shows no banner and no call buttons.
class GroupChatCalls : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether an engine serves the page at all.
    virtual bool available() const = 0;
    // Asks the server for the group's call state.
    virtual void requestState(const QString &groupId) = 0;

    // The reported call of a group, when it has one.
    virtual std::optional<GroupChatCallInfo> call(const QString &groupId) const = 0;
    virtual GroupChatCallPhase phase() const = 0;
    // The group of the user's own call (empty when none).
    virtual QString groupId() const = 0;
    // Whether the user's request to join this group's call waits for the host.
    virtual bool isJoinPending(const QString &groupId) const = 0;

    // Starts a new call of the group, with or without the camera. Refusals are the engine's
    // notices; this completes when the engine has answered.
    virtual QCoro::Task<void> begin(QString groupId, QString name, bool video) = 0;
    // Joins the group's running call as a viewer.
    virtual QCoro::Task<void> watch(QString groupId, QString name, QString callId) = 0;

    // The remote renderers in the engine's map order, and the user's own one.
    virtual QList<GroupChatCallVideo> remoteRenderers() const = 0;
    virtual std::optional<GroupChatCallVideo> localRenderer() const = 0;

    // Brings the group call page to the front (opening one only when none is open); completes
    // when that page closes.
    virtual QCoro::Task<void> showCallPage() = 0;

    // Whether the user is in this group's call.
    bool isInCallOf(const QString &groupId) const;

    static GroupChatCalls &standard();

Q_SIGNALS:
    void changed();
};

// The services a group page works with. standard() gives the process-wide ones.
struct GroupChatEnvironment {
    SocketService &socket;
    PreferencesStore &preferences;
    AppLanguageService &language;
    const Clock &clock;
    GroupChatCalls &calls;
    // Unset: the process-wide ones.
    MediaTransferService *mediaTransfer = nullptr;
    MediaCacheService *mediaCache = nullptr;
    VelmoraDownloadService *downloads = nullptr;
    SavedMessagesService *saved = nullptr;
    KnownFolders *folders = nullptr;
    // The peers of the user's stored private chats; unset: StorageService's.
    std::function<QStringList(const QString &me)> chatUsers{};
    // Unset: the platform's recorders and players.
    VoiceRecorderFactory voiceRecorders{};
    AudioPlayerFactory audioPlayers{};
    VideoPlayerFactory videoPlayers{};

    MediaTransferService &transfer() const;
    MediaCacheService &cache() const;
    VelmoraDownloadService &downloadService() const;
    SavedMessagesService &savedMessages() const;
    KnownFolders &knownFolders() const;
    QStringList storedChatUsers(const QString &me) const;
    std::unique_ptr<VoiceRecorder> makeVoiceRecorder(VoiceRecorderSettings settings) const;
    std::unique_ptr<AudioPlayer> makeAudioPlayer() const;
    std::unique_ptr<VideoPlayer> makeVideoPlayer() const;

    static GroupChatEnvironment standard();
};

// The list as the group page's widgets show it. Offsets are in logical pixels from the top, where
// the oldest loaded message is (the list is not reversed). The state works without one (then it
// neither pages nor jumps).
class GroupMessageViewport {
public:
    virtual ~GroupMessageViewport() = default;
    // Whether the list is laid out and has a scroll position.
    virtual bool hasPosition() const = 0;
    virtual double offset() const = 0;
    virtual double maxOffset() const = 0;
    // Whether the row of the message with this id is laid out now.
    virtual bool isRowBuilt(const QString &messageId) const = 0;
    // Moves at once (bounded to 0 … maxOffset()).
    virtual void jumpTo(double offset) = 0;
    // Scrolls with an ease-out cubic curve; completes when the animation ends.
    virtual QCoro::Task<void> animateTo(double offset, std::chrono::milliseconds duration) = 0;
    // Brings the built row of the message to `alignment` of the visible height (0 top, 1 bottom).
    virtual QCoro::Task<void> reveal(const QString &messageId, double alignment, std::chrono::milliseconds duration) = 0;
};

}  // namespace quelto
