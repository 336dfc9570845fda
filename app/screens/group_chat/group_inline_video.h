#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/media/video_player.h"

namespace quelto {

class AnimatedValues;
class Clock;
class KnownFolders;
class MediaCacheService;

// The player of one video bubble, without widgets: it finds a playable file (the local one, the
// media cache's download for a media id, else a temporary copy of embedded bytes), opens a player
// on it and releases both when it ends. The bubble draws the player's frames and forwards taps.
class GroupInlineVideo : public QObject {
    Q_OBJECT
public:
    struct Services {
        MediaCacheService &cache;
        KnownFolders &folders;
        const Clock &clock;
        VideoPlayerFactory players;
    };

    GroupInlineVideo(std::optional<QString> localPath, QByteArray embeddedBytes, QString fileName, QString sizeLabel,
                     QVariantMap message, Services services, QObject *parent = nullptr);
    // Releases the player and deletes a temporary copy this object wrote.
    ~GroupInlineVideo() override;

    // Starts the preparation (once).
    void start();

    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    VideoPlayer *controller() const { return m_controller.get(); }
    const std::optional<QString> &tempFile() const { return m_tempFile; }
    const QString &fileName() const { return m_fileName; }
    const QString &sizeLabel() const { return m_sizeLabel; }
    const QVariantMap &message() const { return m_message; }

    // Starts over from the beginning at the end; pauses while playing, else plays.
    void togglePlayback();

    // The play mark over the picture fades in and out over this.
    static constexpr std::chrono::milliseconds kPlayMarkFade{160};
    // Its opacity: 1 while the video does not play, 0 while it plays.
    const AnimatedValues &playMarkMotion() const { return *m_mark; }

    // The extension a temporary copy gets: "." + the lower-cased text after the last "." of the
    // name made safe, else ".mp4".
    static QString temporaryExtension(const QString &fileName);

Q_SIGNALS:
    // Loading ended, the player changed or painted a new frame, or the play mark moved.
    void changed();
    // Loading ended (with a player or an error), or the video's shape changed since: the
    // bubble's size follows.
    void settled();

private:
    QCoro::Task<void> _prepare();

    std::optional<QString> m_localPath;
    QByteArray m_embeddedBytes;
    QString m_fileName;
    QString m_sizeLabel;
    QVariantMap m_message;
    Services m_services;
    std::unique_ptr<VideoPlayer> m_controller;
    std::optional<QString> m_tempFile;
    bool m_loading = true;
    bool m_started = false;
    std::optional<QString> m_error;
    double m_laidOutAspect = 0.0;  // the shape the bubble was last laid out for
    AnimatedValues *m_mark;
};

}  // namespace quelto
