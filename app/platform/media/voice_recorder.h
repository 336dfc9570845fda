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
};

// Records one voice note at a time into a file. Gain, echo cancellation and noise suppression
// stay at the platform's defaults. The steps may throw std::exception with a readable text.
class VoiceRecorder {
public:
    virtual ~VoiceRecorder() = default;
    // Whether a microphone can be used; asks for it where the platform asks.
    virtual QCoro::Task<bool> hasPermission() = 0;
    // Starts recording into `path` (the folder must exist). Throws when the recorder cannot start.
    virtual QCoro::Task<void> start(QString path) = 0;
    // Finishes the file so that it plays and returns its path; empty when nothing was recording.
    virtual QCoro::Task<QString> stop() = 0;
    virtual bool isRecording() const = 0;
};

using VoiceRecorderFactory = std::function<std::unique_ptr<VoiceRecorder>(VoiceRecorderSettings)>;

// The process' real recorders (GStreamer). QUELTO_VOICE_SOURCE=test in the environment makes
// every recorder use the generated tone.
VoiceRecorderFactory standardVoiceRecorderFactory();

}  // namespace quelto
