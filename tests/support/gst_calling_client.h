#pragma once

// A live client whose one-to-one call engine runs on the real GStreamer backend with the virtual
// camera and microphone, gathering on loopback and playing received sound into a silent sink.
#include "services/calls/call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/system_call_service.h"
#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "support/fake_webrtc_backend.h"
#include "support/live_call_service.h"
#include "support/live_client.h"

namespace quelto::test {

using namespace std::chrono_literals;

struct GstCallingClient {
    explicit GstCallingClient(webrtc::GstBackendOptions options = defaultOptions())
    {
        backend = webrtc::createGstWebRtcBackend(options);
        CallTimings timings;
        timings.quality = 500ms;
        alert = std::make_unique<IncomingCallAlertService>(fakeSoundPlayers(sounds), timings.ring);
        calls = liveCallService(live, *backend, system, *alert, sounds, timings);
    }
    ~GstCallingClient()
    {
        if (calls && calls->phase() != CallPhase::idle)
            runTask(calls->hangUp(), kLiveWaitMs);
    }

    static webrtc::GstBackendOptions defaultOptions()
    {
        webrtc::GstBackendOptions options;
        options.forceTestSources = true;
        options.addLoopbackAddress = true;
        options.silentPlayback = true;
        // The engine asks for 1280×720; two encoders of that size on a shared test machine are
        // more than the test needs.
        options.maxVideoWidth = 640;
        options.maxVideoHeight = 360;
        return options;
    }

    LiveClient live;
    std::unique_ptr<webrtc::WebRtcBackend> backend;
    SystemCallService system;
    std::shared_ptr<FakeSoundLog> sounds = std::make_shared<FakeSoundLog>();
    std::unique_ptr<IncomingCallAlertService> alert;
    std::unique_ptr<CallService> calls;
};


}  // namespace quelto::test
