/*
 * Builds a call engine wired to fakes and gives a test short ways to play the other side of a
 * call. The constructor connects or signs in, empties the record of sent frames, then creates the
 * alert and the engine from shared dependencies. After that, offer() and frame() push server
 * frames in, while placeCall() and acceptCall() run the engine's own tasks and wait for its
 * reaction. Time on the call clock stands still until the test changes monotonicMicros.
 */
#pragma once

#include "services/calls/call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/calls/system_call_service.h"
#include "support/fake_webrtc_backend.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <QHash>
#include <QJsonObject>

#include <memory>

namespace quelto::test {

// The one-to-one engine on fakes: the harness' socket service signed in as alice, the fake
// WebRTC backend, fake sounds, a manual wall clock and a call clock the test moves.
class CallFixture {
public:
    static CallTimings shortTimings()
    {
        using namespace std::chrono_literals;
        return CallTimings{.ring = 75'000ms, .connect = 45'000ms, .disconnectGrace = 15'000ms, .tick = 1'000ms,
                           .quality = 3'000ms, .capture = 20'000ms, .cleanupStep = 2'000ms, .releaseMedia = 4'000ms};
    }

    // Pass signIn as false to get a connected socket that has not signed in as alice.
    explicit CallFixture(CallTimings timings = shortTimings(), bool signIn = true)
    {
        if (signIn)
            harness.signIn("alice");
        else
            harness.connect();
        harness.setForeground(true);
        // Drops what connecting and signing in have sent, so a test's counts start with its own
        // frames.
        harness.channel()->sent.clear();
        // Must exist before the engine, whose dependencies dereference it; both get the same ring
        // limit from timings.
        alert = std::make_unique<IncomingCallAlertService>(fakeSoundPlayers(ringtoneLog), timings.ring);
        calls = std::make_unique<CallService>(CallService::Dependencies{
            .socket = harness.service(),
            .webrtc = backend,
            .visibility = harness.visibility,
            .notifications = harness.notifications,
            .ringtone = *alert,
            .system = system,
            .clock = harness.clock,
            .timings = timings,
            .players = fakeSoundPlayers(ringbackLog),
            .storedAvatar = [this](const QString &user) {
                // An absent user gives nullopt, which is distinct from an avatar stored as an
                // empty string.
                return storedAvatars.contains(user) ? std::optional<QString>(storedAvatars.value(user)) : std::nullopt;
            },
            .monotonic = [this] { return monotonicMicros; },
        });
        calls->initialize();
        harness.windowChannel.setHostHandler([this](const WindowMethodCall &call) {
            if (call.method == QLatin1String("flash"))
                ++flashes;
            return WindowMethodResult::success();
        });
    }

    FakeSocketChannel &server() { return *harness.channel(); }

    // Entries of extra are inserted last and replace defaults of the same key: {"video", true}
    // turns the audio offer into a video one.
    void offer(const QString &id, const QString &from = QStringLiteral("bob"), QVariantMap extra = {})
    {
        QVariantMap data{{"callId", id}, {"from", from}, {"to", "alice"}, {"video", false},
                         {"sdp", QVariantMap{{"type", "offer"}, {"sdp", fakeSdp("remote-offer")}}}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            data.insert(it.key(), it.value());
        server().receiveFrame("call_offer", data);
    }
    void frame(const QString &type, const QString &id, const QString &from = QStringLiteral("bob"), QVariantMap extra = {})
    {
        QVariantMap data{{"callId", id}, {"from", from}, {"to", "alice"}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            data.insert(it.key(), it.value());
        server().receiveFrame(type, data);
    }
    // An outgoing call to bob that has sent its offer.
    QString placeCall(bool video = false)
    {
        runTask(calls->startCall("bob", video));
        // The frame may leave after the task has finished, hence the wait; its result is ignored,
        // so a timeout shows up as an assertion in the test.
        waitUntil([this] { return server().sentCount("call_offer") > 0; });
        return calls->callId().value_or(QString());
    }
    // An incoming call from bob, accepted, with its answer sent.
    void acceptCall(const QString &id)
    {
        offer(id);
        // The offer has to bring the engine to the incoming phase before there is a call to
        // accept.
        waitUntil([this] { return calls->phase() == CallPhase::incoming; });
        runTask(calls->acceptIncoming());
    }
    bool waitIdle(int ms = 8000)
    {
        return waitUntil([this] { return calls->phase() == CallPhase::idle; }, ms);
    }
    std::shared_ptr<FakePeerConnection> connection() const { return backend.last(); }

    SocketServiceHarness harness;
    FakeWebRtcBackend backend;
    SystemCallService system;
    std::shared_ptr<FakeSoundLog> ringtoneLog = std::make_shared<FakeSoundLog>();
    std::shared_ptr<FakeSoundLog> ringbackLog = std::make_shared<FakeSoundLog>();
    std::unique_ptr<IncomingCallAlertService> alert;
    // Declared after the harness, backend, system and alert it was built from, so it is destroyed
    // before them.
    std::unique_ptr<CallService> calls;
    qint64 monotonicMicros = 0;
    int flashes = 0;
    // The Base64 avatars the engine finds in the local store, by user.
    QHash<QString, QString> storedAvatars;
};

}  // namespace quelto::test
