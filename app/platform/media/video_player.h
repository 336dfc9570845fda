#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include "platform/video_frame.h"

#include <functional>
#include <memory>

namespace quelto {

// Plays one video (a local file or a network address) and hands its frames over as pictures
// for the caller to paint: list rows have no widgets to play into. Sound goes to the audio output;
// without one the video plays silent.
class VideoPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~VideoPlayer() override = default;

    // Opens the source and waits until it can play (length, size and first frame known). Throws
    // std::exception with a readable text when it cannot be opened.
    virtual QCoro::Task<void> open(QUrl source) = 0;
    virtual bool isOpen() const = 0;
    // Playing again after the end starts over from the beginning.
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void seek(qint64 positionMs) = 0;

    virtual bool isPlaying() const = 0;
    virtual qint64 position() const = 0;  // ms
    virtual qint64 duration() const = 0;  // ms, 0 while unknown
    // Width ÷ height of the picture; 0 while unknown.
    virtual double aspectRatio() const = 0;
    // The newest frame; null before the first one.
    virtual VideoFrame currentFrame() const = 0;

Q_SIGNALS:
    // Playing state, position, length or size changed.
    void changed();
    void frameChanged();
    // Reached the end; the player is paused there.
    void finished();
    void failed(QString error);
};

using VideoPlayerFactory = std::function<std::unique_ptr<VideoPlayer>()>;

// Players on GStreamer. Opening one prepares only its first frame and length, on a pipeline it
// drops again; playing builds the pipeline, with sound where there is an audio output. Only the
// few players played last keep theirs.
VideoPlayerFactory standardVideoPlayerFactory();
// How many pipelines the standard players hold now, those still being torn down included.
int videoPipelineCount();

}  // namespace quelto
