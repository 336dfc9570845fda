#pragma once

#include "platform/webrtc/frame_renderer.h"

#include <QCoreApplication>
#include <QSize>
#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// What the WebRTC backend needs of GStreamer beside the peer connections: starting it once,
// handing steps from its threads to the UI thread, stopping pipelines off the UI thread, and
// taking video frames out of an appsink.
namespace quelto::webrtc {

// Every GStreamer callback arrives on one of GStreamer's threads; this hands a step over to the
// UI thread's event loop.
template <class F>
void postToUi(F step)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(step), Qt::QueuedConnection);
}

// Runs gst_init once; false, with `error` set, when GStreamer cannot start.
bool ensureGst(QString *error);

// Starts GStreamer when needed and checks that every element is installed; false, with a
// readable text in `error` naming the first missing one, otherwise.
bool elementsInstalled(const QStringList &elements, QString *error = nullptr);
// How many pipelines of this backend exist now: built and not yet finalised (teardown included).
int livePipelineCount();
// How many webrtcbin elements exist now: made and not yet finalised.
int liveWebRtcCount();
std::atomic<int> &liveWebRtcElements();

// A pipeline was built; it counts as live until GLib finalises it (see livePipelineCount).
void countLivePipeline(GstElement *pipeline);
// Adds one to `live` now and takes it off when `object` is finalised.
void countUntilFinalised(GObject *object, std::atomic<int> &live);
// Stops a pipeline and drops it on a thread of its own: an element that does not let go never
// holds up the caller. `done` runs on the UI thread afterwards. Quitting waits a bounded time for
// the thread (waitForPipelineTeardowns).
void teardownPipeline(GstElement *pipeline, std::function<void()> done = {});

// The newest frame of one video branch, shared by the appsink callback (GStreamer thread) and
// the track (UI thread). At most one hand-over is queued at a time.
//
// A branch with a scaler (attachFrameScaler) also converts its pictures, in its streaming
// thread, to the size its views paint: the frames then cover the views' largest size, so the UI
// thread only copies them to the screen.
struct FrameSlot {
    ~FrameSlot();

    std::mutex mutex;
    VideoFrame pending;
    std::atomic<bool> queued{false};
    std::function<void(const VideoFrame &)> deliver;  // UI thread only

    // UI thread: the size (device pixels) the views want; empty: the size the pictures come in.
    // The scaler takes it before its next picture.
    void setWanted(const QSize &size);
    // The scaler's streaming thread, before each picture: tells the size filter the output for
    // the size the pictures come in and the wanted one, when that changed.
    void applySize();

    QSize input;    // the pictures' size before scaling, under `mutex`
    QSize wanted;   // under `mutex`
    QSize applied;  // what the filter was last told, under `mutex`
    GstElement *sizeFilter = nullptr;  // a reference of ours; its caps set the output size
};

// The raw format every video branch converts to once, on its streaming thread: the one the
// views paint without converting again (VideoFrame::Order::bgrx).
inline constexpr const char *kPaintedVideoFormat = "BGRx";


// Feeds `appsink`'s kPaintedVideoFormat samples into `slot`, lending each picture's bytes.
void attachFrameSlot(GstElement *appsink, const std::shared_ptr<FrameSlot> &slot);
// Lets `slot` size its branch: `scale` scales, `sizeFilter` (a capsfilter right after it) says
// into what.
void attachFrameScaler(GstElement *scale, GstElement *sizeFilter, const std::shared_ptr<FrameSlot> &slot);
// attachFrameScaler with the elements named "scale" and "size" in `bin`.
void attachScalerOf(GstElement *bin, const std::shared_ptr<FrameSlot> &slot);
// The text of a branch's converter, scaler and size filter, the last two named "scale" and
// "size", ready for
// attachFrameScaler: pictures come out as kPaintedVideoFormat at the size they come in until
// the views want another.
QString frameScalerDescription();

}  // namespace quelto::webrtc
