#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "screens/chat/chat_environment.h"

namespace quelto {

class VideoPlayer;

// One prepared video: its player and the temporary copy it plays from (when one was written).
// The inline row and the full-screen page hold it together; the player is released and the copy
// deleted when the last of them lets go, so a row that leaves the list while the page is open
// does not pull the player from under the page.
class PrivateVideoSession {
public:
    PrivateVideoSession(std::unique_ptr<VideoPlayer> player, QString tempFile);
    ~PrivateVideoSession();
    PrivateVideoSession(const PrivateVideoSession &) = delete;
    PrivateVideoSession &operator=(const PrivateVideoSession &) = delete;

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

// The video of one message as its bubble plays it: where it comes from, whether it is being
// prepared or failed, and the prepared session. Made when the row is first laid out; preparation
// starts on the next turn of the event loop.
class InlinePrivateVideoState : public QObject {
    Q_OBJECT
public:
    struct Sources {
        QByteArray embeddedBytes;
        std::optional<QString> localFilePath;
        QString attachmentName;
        std::optional<QString> remoteUrl;
        QMap<QString, QString> requestHeaders;
        QVariantMap record;
    };

    InlinePrivateVideoState(Sources sources, ChatEnvironment environment, QObject *parent = nullptr);
    ~InlinePrivateVideoState() override;

    const Sources &sources() const { return m_sources; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    // The prepared session (shared with a full-screen page); null until prepared.
    const std::shared_ptr<PrivateVideoSession> &session() const { return m_session; }
    bool isPrepared() const { return m_session != nullptr; }

    // Picks the first usable source and opens a player on it; nothing while one runs or a player
    // exists.
    QCoro::Task<void> _prepare();
    void _toggle();

    // The extension of a temporary copy: "." + the name's lower-cased ending when that is 1 to 8
    // letters a–z or digits, else ".mp4" (a peer's file name never shapes a path otherwise).
    static QString temporaryExtension(const QString &attachmentName);

Q_SIGNALS:
    // Loading, error or the player's state changed.
    void changed();
    // A new frame to paint.
    void frameChanged();
    // The session is ready, or the video's shape changed (the row's size follows the video's).
    void prepared();

private:
    // Holds nothing of this object across its awaits: the row may go while it runs.
    static QCoro::Task<std::shared_ptr<PrivateVideoSession>> _open(Sources sources, ChatEnvironment environment);

    Sources m_sources;
    ChatEnvironment m_env;
    std::shared_ptr<PrivateVideoSession> m_session;
    bool m_loading = false;
    std::optional<QString> m_error;
    double m_laidOutAspect = 0.0;  // the shape the row was last laid out for
};

}  // namespace quelto
