#pragma once

#include "platform/webrtc/webrtc_backend.h"

#include <QString>
#include <QStringList>

#include <atomic>

#include <memory>
#include <optional>

namespace quelto::webrtc {

// The GStreamer webrtcbin backend. This header names no GStreamer type: the backend lives in the
// media module, the only code that sees GStreamer, and the functions below are the application's,
// which load the module when they first need it (platform/media/media_module.h).

struct GstBackendOptions {
    // Use the virtual camera and microphone even when devices exist.
    bool forceTestSources = false;
    // Always let the ICE agent gather on 127.0.0.1 (otherwise only when no other interface is up).
    bool addLoopbackAddress = false;
    // Received sound goes to a silent sink instead of the speakers.
    bool silentPlayback = false;
    // "all" or "relay": which candidates ICE may use.
    QString iceTransportPolicy = QStringLiteral("all");
    // Written on the virtual camera's picture.
    QString userName;
    // Elements put into the camera branch after the rate change (a test uses it to make teardown
    // slow, e.g. "identity sleep-time=…"). Never built from outside input.
    QString videoFilter;
    // Elements put into the camera's capture pipeline right after its source (a test makes it
    // fail with "identity error-after=…"). Never built from outside input.
    QString cameraFilter;
    // While set, every packet the connections' transports bring is dropped before it is read,
    // as in an outage of the network (a test sets it; ICE's own checks still pass).
    std::shared_ptr<std::atomic<bool>> inboundCut;
    // Elements put into each received picture's branch before its conversion (a test uses it to
    // make the viewing side slow). Never built from outside input.
    QString receivedVideoFilter;
    // A camera's device node: captures from it even where no camera is announced (a test names a
    // missing one to see the device's own error).
    QString cameraDevice;
    // Whether a microphone, a camera is present; unset: the device monitor says. A test that
    // tells gets the virtual source for a device it says is present.
    std::optional<bool> microphonePresent;
    std::optional<bool> cameraPresent;
    // The largest picture sent; a larger "ideal" size is scaled down to fit, keeping its shape.
    // Encoding and decoding in software, 640 × 360 keeps a call well under a core; 1280 × 720
    // costs about four times as much.
    int maxVideoWidth = 640;
    int maxVideoHeight = 360;
    // How long a connected link may receive nothing at all (no media, no RTCP report, no packet
    // of any kind at its transport) before it counts as disconnected. A browser holding its
    // tracks still sends several reports a second, and a standard peer itself reads a link that
    // brought nothing for about five seconds as disconnected.
    int silenceLimitMs = 4000;
};

// A backend that loads the module at its first capture, connection or stream; until then (and
// when the module cannot load) its renderers need nothing of it. Its steps fail with the reason
// when the module cannot be loaded.
std::unique_ptr<WebRtcBackend> createGstWebRtcBackend(GstBackendOptions options = {});

// Loads the module and starts GStreamer when needed, and checks that every element is installed.
// On failure returns false and puts a readable text into `error` (naming the first missing
// element, or why the module did not load).
bool gstElementsAvailable(const QStringList &elements, QString *error = nullptr);

// How many pipelines of this backend exist now, in this process (teardown included); 0 without
// loading the module when it is not loaded.
int gstLivePipelineCount();
// How many webrtcbin elements exist now, made and not yet finalised; 0 when the module is not
// loaded.
int gstLiveWebRtcCount();

// Whether the virtual sources are asked for: by the option, or by QUELTO_MEDIA_SOURCE=test (see
// platform/media/capture_sources.h, whose value is `environmentValue`). Only then does a capture
// use them; a device that is missing is left out.
bool virtualSourcesRequested(bool forceTest, const QString &environmentValue);

}  // namespace quelto::webrtc
