#pragma once

#include "platform/webrtc/gst/gst_runtime.h"

#include <QList>
#include <QString>

#include <gst/gst.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quelto::webrtc {

// The loudness of one stream of sound as its `level` element reads it: the loudest reading of the
// last second, so short sounds (a tick, a syllable) still count between two statistics polls.
class LevelMeter {
public:
    void record(double rmsDb);
    double level() const;  // 0 … 1

private:
    struct Reading {
        std::chrono::steady_clock::time_point at;
        double rmsDb;
    };
    mutable std::mutex m_mutex;
    std::deque<Reading> m_readings;
};

// Feeds a level element's readings into `meter`.
void attachLevelMeter(GstElement *level, const std::shared_ptr<LevelMeter> &meter);

// What a pipeline's bus reported: its first error's own text. Nothing polls these buses, so the
// handler reads level readings and errors as they are posted and drops every message. `onError`,
// when set, hears every error with the element that posted it, on the thread that posted it.
struct BusReport {
    std::mutex mutex;
    QString firstError;
    std::function<void(GstObject *source, const QString &message)> onError;
};
std::shared_ptr<BusReport> watchBus(GstElement *pipeline);

// An echo probe of a running microphone capture that no playback uses yet, with a reference for
// the caller; null when there is none. Each capture's echo canceller listens to a probe of its own
// (a probe serves one canceller), and received sound played through it is what gets cancelled.
GstElement *takeFreeEchoProbe();

struct CaptureSettings {
    bool video = false;
    bool virtualSource = false;
    QString device;  // a camera's device node; empty for the default device
    QString label;   // written on the virtual camera's picture
    bool processAudio = true;  // echo cancellation, noise suppression and gain control
    int width = 640;
    int height = 360;
    int frameRate = 30;
    // Elements put right after the source (a test makes the capture fail with it). Never built
    // from outside input.
    QString sourceFilter;
};

// The settings a getUserMedia constraint asks for: a video map's "ideal" width, height and
// frame rate (the rate no higher than its "max"); the defaults otherwise.
CaptureSettings captureSettingsFor(const QVariant &constraint, bool video);
// The elements the capture of `settings` needs.
QStringList captureElements(const CaptureSettings &settings);
// The pipeline text of one capture (exposed for the tests of the source choice).
QString captureDescription(const CaptureSettings &settings, const QString &echoProbe, bool withOverlay);

// One captured track, running from the moment it is captured: its raw media goes to the preview
// (video) and to every connection that sends it. Each of them takes it through an appsrc of its
// own; pushing never blocks, so a consumer that is slow, stuck in its teardown or failing (the
// preview that cannot take a size) holds up neither the capture nor the others.
//
// An error of the capture itself (the device, a converter) restarts it, with a log line naming
// the element and its message; the consumers keep their appsrcs and are fed again by the new
// pipeline. A capture that fails again and again is given up: it then feeds black pictures (or
// silence), which the far ends show as no picture, and failure() says so.
class CapturePipeline : public std::enable_shared_from_this<CapturePipeline> {
public:
    // Builds and starts the capture. Throws with the device's own text when it cannot start.
    static std::shared_ptr<CapturePipeline> start(const CaptureSettings &settings, std::shared_ptr<FrameSlot> preview);
    ~CapturePipeline();
    CapturePipeline(const CapturePipeline &) = delete;
    CapturePipeline &operator=(const CapturePipeline &) = delete;

    // Stops the capture off the UI thread; idempotent.
    void stop();
    bool stopped() const { return m_pipeline == nullptr; }

    // Sound muted, or pictures black, while off; kept across restarts.
    void setEnabled(bool enabled);
    const std::shared_ptr<LevelMeter> &meter() const { return m_meter; }
    // Why the capture was given up; empty while it runs (restarted or not).
    const QString &failure() const { return m_failure; }
    // How many times it was restarted after an error.
    int restarts() const { return m_restartCount; }

    // Every captured buffer also goes to `appsrc` (a reference is kept) until it is removed.
    void addOutlet(GstElement *appsrc);
    void removeOutlet(GstElement *appsrc);

    // At most this many restarts within kRestartWindow; the next error gives the capture up.
    static constexpr int kRestartLimit = 3;
    static constexpr std::chrono::seconds kRestartWindow{30};

private:
    CapturePipeline() = default;
    struct Fanout;
    static GstFlowReturn onSample(GstElement *sink, gpointer data);
    // Builds the capture pipeline of `description` with its feed, meter and switch, and starts
    // it; null, with the bus's first error in `error`, when it does not start.
    GstElement *launch(const QString &description, QString *error);
    // The preview's branch, in the capture pipeline but fed through an appsrc of its own.
    void addPreview(GstElement *pipeline);
    void applySwitch();
    // UI thread: an error posted by `element` (its path) of `pipeline`.
    void failed(GstElement *pipeline, const QString &element, const QString &message, bool inPreview);
    void restart();
    void giveUp(const QString &reason);

    CaptureSettings m_settings;
    QString m_description;
    GstElement *m_pipeline = nullptr;
    GstElement *m_switch = nullptr;
    GstElement *m_probe = nullptr;
    GstElement *m_previewIn = nullptr;  // a reference of ours, also an outlet
    GstElement *m_previewBin = nullptr;  // owned by the pipeline
    std::shared_ptr<FrameSlot> m_preview;
    std::shared_ptr<LevelMeter> m_meter = std::make_shared<LevelMeter>();
    std::shared_ptr<Fanout> m_fanout;
    std::shared_ptr<BusReport> m_bus;
    bool m_enabled = true;
    QString m_failure;
    int m_restartCount = 0;
    std::deque<std::chrono::steady_clock::time_point> m_recentRestarts;
};

}  // namespace quelto::webrtc
