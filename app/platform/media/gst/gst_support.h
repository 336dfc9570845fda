#pragma once

#include <atomic>
#include <functional>

typedef struct _GstElement GstElement;

namespace quelto {

// What the media pipelines of ours share.

// Starts GStreamer once for the process; throws QueltoError (state) with a readable text when it cannot.
void ensureGstStarted();

// Whether GStreamer's device providers list a device of `deviceClass` ("Audio/Source",
// "Audio/Sink"); GStreamer must be started.
bool gstDevicePresent(const char *deviceClass);

// Stops `pipeline` and drops the caller's reference on a thread of its own, so that an element that
// does not let go never holds up the UI thread. `live`, when given, is decremented on that thread
// once the pipeline is down; `done` then runs on the UI thread. Quitting waits a bounded time for
// these threads (waitForPipelineTeardowns).
// Counts `pipeline` in `live` until GLib finalises it, not merely until our reference is dropped:
// a reference held anywhere else (a message, a pad, a closure) keeps the whole pipeline, its
// threads and its descriptors alive, and only the finalisation shows it let go.
void countUntilFinalised(GstElement *pipeline, std::atomic<int> &live);

void teardownOffThread(GstElement *pipeline, std::function<void()> done = {}, std::atomic<int> *live = nullptr);

}  // namespace quelto
