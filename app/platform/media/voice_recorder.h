#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace quelto {

// How a voice note is encoded: AAC-LC in an MP4 audio file. Each conversation kind chooses its
// own (one channel for private chats, two for groups).
struct VoiceRecorderSettings {
    int channels = 1;
    int sampleRate = 44100;
    int bitrate = 64000;  // bit/s
    // A generated tone instead of the microphone (tests, and machines without one).
    bool testSource = false;
    // The capture element by its GStreamer factory name, in place of the microphone or the tone
    // (tests give one that fails). Empty: the microphone, or the tone with `testSource`.
    QString sourceElement{};
};

// Records one voice note at a time into a file. Gain, echo cancellation and noise suppression
// stay at the platform's defaults. The steps may throw std::exception with a readable text. The
// file is readable by its owner only, and a recording that fails leaves no file behind.
class VoiceRecorder {
public:
    virtual ~VoiceRecorder() = default;
    // Whether a microphone can be used; asks for it where the platform asks.
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Starts recording into `path` (the folder must exist). Throws when the recorder cannot start.
    virtual QCoro::Task<void> start(QString path) = 0;
    // Finishes the file so that it plays and returns its path; empty when nothing was recording.
    // Throws (and removes the file) when the recording failed on the way.
    virtual QCoro::Task<QString> stop() = 0;
    virtual bool isRecording() const = 0;
    // The length of the recording in milliseconds, from the samples written so far, and after
    // `stop` those of the finished file (what it plays for); 0 when the recorder cannot tell.
    virtual qint64 recordedDurationMs() const { return 0; }
};

using VoiceRecorderFactory = std::function<std::unique_ptr<VoiceRecorder>(VoiceRecorderSettings)>;

// The process' real recorders (GStreamer). With the virtual capture sources switched on
// (platform/media/capture_sources.h) every recorder uses the generated tone.
VoiceRecorderFactory standardVoiceRecorderFactory();

}  // namespace quelto
