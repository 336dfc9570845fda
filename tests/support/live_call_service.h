#pragma once

// The one-to-one call engine of a live client, as the app builds it, over whichever media backend
// the test gives it: its ringtone and ringback play into a log, stored avatars are none.
#include "services/calls/call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/system_call_service.h"
#include "support/fake_webrtc_backend.h"
#include "support/live_client.h"

#include <memory>
#include <optional>

namespace quelto::test {

inline std::unique_ptr<CallService> liveCallService(LiveClient &live, webrtc::WebRtcBackend &backend,
                                                    SystemCallService &system, IncomingCallAlertService &ringtone,
                                                    const std::shared_ptr<FakeSoundLog> &sounds, const CallTimings &timings)
{
    auto calls = std::make_unique<CallService>(CallService::Dependencies{
        .socket = *live.service,
        .webrtc = backend,
        .visibility = live.visibility,
        .notifications = live.notifications,
        .ringtone = ringtone,
        .system = system,
        .clock = SystemClock::instance(),
        .timings = timings,
        .players = fakeSoundPlayers(sounds),
        .storedAvatar = [](const QString &) { return std::optional<QString>(); },
    });
    calls->initialize();
    return calls;
}

}  // namespace quelto::test
