#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/media/video_player.h"
#include "services/media/media_cache_service.h"

namespace quelto {

class AnimatedValues;
class Clock;
class KnownFolders;
class MediaCacheService;

// One prepared video: its player and the temporary copy it plays from (when one was written).
// The inline row and a full-screen page may hold it together; the player is released and the copy
// deleted when the last of them lets go, so a row that leaves the list while the page is open
// does not pull the player from under the page.
class VideoSession {
public:
    VideoSession(std::unique_ptr<VideoPlayer> player, QString tempFile);
    ~VideoSession();
    VideoSession(const VideoSession &) = delete;
    VideoSession &operator=(const VideoSession &) = delete;

    VideoPlayer &player() const { return *m_player; }
    const QString &tempFile() const { return m_tempFile; }

    // Restarts at the end, then plays or pauses.
    void toggle();
    // Width ÷ height: the player's when known, else 16:9.
    double aspectRatio() const;

private:
    std::unique_ptr<VideoPlayer> m_player;
    QString m_tempFile;
};

// Where the two conversations prepare their inline videos differently.
struct InlineVideoPolicy {
    // How a temporary copy's extension is taken from the attachment's name.
    enum class Extension {
        // "." + the lower-cased ending when that is 1 to 8 letters a–z or digits, else ".mp4".
        strict,
        // "." + the lower-cased text after the last "." of the name made safe, else ".mp4".
        lenient,
    };

    QString logName;     // the log line's word for the conversation
    QString tempPrefix;  // a temporary copy's file name before its number and extension
    Extension extension = Extension::strict;
    // A server address without a media id is also downloaded into the cache (else only a media id).
    bool addressThroughCache = true;
    // Shown as loading from the start and prepared once; else idle until prepared and prepared
    // again after a failure (the tile's retry).
    bool singleAttempt = false;
    // A failure lays the row out again (the failure row has its own size).
    bool relayoutOnFailure = false;
    // The play mark's fade, when the state runs it (else the bubble does).
    std::optional<std::chrono::milliseconds> playMarkFade;

    static InlineVideoPolicy privateChat();
    static InlineVideoPolicy groupChat();
};

// The video of one message as its bubble plays it, without widgets: where it comes from, whether
// it is being prepared or failed, and the prepared session. It finds a playable file (the local
// one, the media cache's download for a server video, else a temporary copy of embedded bytes),
// opens a player on it and releases both when it ends. The bubble draws the player's frames and
// forwards taps.
class InlineVideoState : public QObject {
    Q_OBJECT
public:
    struct Source {
        std::optional<QString> localPath;
        QByteArray embeddedBytes;  // when there is no local file
        std::optional<QString> remoteUrl;
        QString title;      // the attachment's name
        QString sizeLabel;  // shown after the title when not empty
        QVariantMap record;
    };

    struct Services {
        std::function<MediaCacheService &()> cache;
        std::function<KnownFolders &()> folders;
        const Clock &clock;
        VideoPlayerFactory players;
    };

    InlineVideoState(Source source, InlineVideoPolicy policy, Services services, QObject *parent = nullptr);
    // Releases the player and deletes a temporary copy unless a page still holds the session.
    ~InlineVideoState() override;

    const Source &source() const { return m_source; }
    const QString &title() const { return m_source.title; }
    const QString &sizeLabel() const { return m_source.sizeLabel; }
    const QVariantMap &record() const { return m_source.record; }
    const InlineVideoPolicy &policy() const { return m_policy; }

    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    // The prepared session (shared with a full-screen page); null until prepared.
    const std::shared_ptr<VideoSession> &session() const { return m_session; }
    bool isPrepared() const { return m_session != nullptr; }
    VideoPlayer *player() const { return m_session ? &m_session->player() : nullptr; }
    // The copy of embedded bytes the player plays from, when one was written.
    std::optional<QString> tempFile() const;

    // Picks the first usable source and opens a player on it; nothing while one runs or a player
    // exists (nor after the one attempt, where the policy allows one). Preparing because the row
    // is shown (`unasked`) downloads a server video only within the cap of such downloads; one
    // that announces more stays as it was until the user asks (its tile's tap).
    QCoro::Task<void> prepare(MediaFetch fetch = MediaFetch::unasked);
    // Starts over from the beginning at the end; pauses while playing, else plays.
    void toggle();

    // The play mark's opacity (1 while the video does not play, 0 while it plays), where the
    // policy has the state run it; else null.
    const AnimatedValues *playMarkMotion() const { return m_mark; }

    static QString temporaryExtension(const QString &attachmentName, InlineVideoPolicy::Extension rule);

Q_SIGNALS:
    // Loading, error, the player's state or its picture changed, or the play mark moved: repaint.
    void changed();
    // The session is ready, or the video's shape changed (the row's size follows the video's).
    void resized();

private:
    // Holds nothing of this object across its awaits: the row may go while it runs; `self` tells
    // whether it still exists once the cache has answered.
    static QCoro::Task<std::shared_ptr<VideoSession>> _open(QPointer<InlineVideoState> self, Source source,
                                                            InlineVideoPolicy policy, Services services, MediaFetch fetch);
    void _followPlayer();

    Source m_source;
    InlineVideoPolicy m_policy;
    Services m_services;
    std::shared_ptr<VideoSession> m_session;
    bool m_loading = false;
    bool m_running = false;
    bool m_attempted = false;
    std::optional<QString> m_error;
    double m_laidOutAspect = 0.0;  // the shape the row was last laid out for
    AnimatedValues *m_mark = nullptr;
};

}  // namespace quelto
