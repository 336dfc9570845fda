#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

#include "platform/media/audio_player.h"
#include "platform/media/video_player.h"

namespace quelto {

class ScreenHost;
class VelmoraDownloadService;

// What a saved card's attachment plays and exports with. Unset players: the process' real ones;
// unset downloads: the process-wide service.
struct SavedMediaEnvironment {
    AudioPlayerFactory audioPlayers{};
    VideoPlayerFactory videoPlayers{};
    VelmoraDownloadService *downloads = nullptr;
};

// One saved media item as its card plays, shows and exports it. The voice player and the video
// player are made on the first press and released with the card, so playback stops when the
// card leaves the list or the screen closes.
class SavedAttachmentState : public QObject {
    Q_OBJECT
public:
    static constexpr int kNoticeMs = 4000;

    SavedAttachmentState(QVariantMap item, ScreenHost &host, SavedMediaEnvironment environment, QObject *parent = nullptr);
    ~SavedAttachmentState() override;

    const QVariantMap &item() const { return m_item; }
    // "messageType", "file" when absent.
    QString type() const;
    QString path() const;
    // "fileName" when given, else the last part of the path.
    QString attachmentName() const;
    // The row's label: "Голосовое сообщение" for a voice note, else the name.
    QString label() const;
    // Voice notes and videos have a play button; the rest a file icon.
    bool playable() const;

    bool playing() const { return _playing; }
    bool busy() const { return _busy; }
    // The play button shows pause: playing, or the video playing on its own.
    bool showsPause() const;
    // The video player once made and opened; null before the first press.
    const VideoPlayer *videoController() const;
    bool hasVideoFrame() const { return videoController() != nullptr; }

    QCoro::Task<void> play();
    void videoChanged();
    QCoro::Task<void> download();
    // The picture in a zoomable viewer over the window.
    QCoro::Task<void> viewPicture();

Q_SIGNALS:
    // What the card shows changed (playing, busy, a video frame appeared).
    void changed();
    // A new video frame to paint.
    void frameChanged();

private:
    bool _shown() const;
    QCoro::Task<void> _playVoice();
    QCoro::Task<void> _playVideo();

    QVariantMap m_item;
    ScreenHost &m_host;
    SavedMediaEnvironment m_env;
    std::unique_ptr<AudioPlayer> _audioPlayer;
    QMetaObject::Connection _completionSubscription;
    std::unique_ptr<VideoPlayer> _videoController;
    bool _playing = false;
    bool _busy = false;
};

}  // namespace quelto
