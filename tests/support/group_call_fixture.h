/*
 * Drives a real group call engine from a test. Frames go in through frame or queue to the engine's
 * handlePacket, and what the engine sends is collected in sent. The engine asks about its
 * surroundings through lambdas that read the public fields at the moment of the call, so a test
 * changes a field to change the answer. joinAs and watchAs play the server's side of an entry into
 * a call: the request comes first, then the confirmation carrying its request id.
 */
#pragma once

#include "base/detach.h"
#include "base/pending_reply.h"
#include "services/calls/group_call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/connection/frame_envelope.h"
#include "support/await_task.h"
#include "support/fake_webrtc_backend.h"
#include "support/wait_until.h"

#include <QVariantList>

#include <memory>

namespace quelto::test {

// The group call engine on the fake backend, signed in as alice, with its sends recorded and its
// intervals shrunk a hundredfold.
class GroupCallFixture {
public:
    struct Sent {
        QString type;
        QVariantMap data;
    };

    static GroupCallTimings shortTimings()
    {
        using namespace std::chrono_literals;
        return GroupCallTimings{.mediaDeadline = 200ms, .serverAnswer = 150ms, .capture = 120ms, .invitation = 450ms,
                                .joinRequest = 450ms, .heartbeat = 100ms, .tick = 10ms, .controls = 50ms,
                                .speakingPoll = 20ms, .speakingHold = 70ms, .peerConnect = 350ms, .peerRestart = 40ms,
                                .cleanupStep = 20ms, .peerRelease = 30ms};
    }

    explicit GroupCallFixture(GroupCallTimings timings = shortTimings())
    {
        // The alert has to exist before make, which dereferences it for the engine.
        alert = std::make_unique<IncomingCallAlertService>(fakeSoundPlayers(ringtoneLog));
        make(timings);
    }

    // May be called again to start over with other timings or sound players. Without players the
    // present alert stays in use; sent and the backend's records are kept either way.
    void make(GroupCallTimings timings, SoundPlayerFactory players = {})
    {
        // The old engine was given the present alert, so it goes before that alert is replaced.
        // This also keeps two engines from existing side by side while the new one is built.
        engine.reset();
        if (players)
            alert = std::make_unique<IncomingCallAlertService>(std::move(players));
        engine = std::make_unique<GroupCallService>(GroupCallService::Dependencies{
            .webrtc = backend,
            .ringtone = *alert,
            .timings = timings,
            .send = [this](const QString &type, const QVariantMap &data) {
                // Recorded before the result is given, so frames attempted while online is false
                // appear in sent as well.
                sent.append({type, data});
                return online;
            },
            .currentUser = [this] { return me; },
            .isOnline = [this] { return online; },
            .isPrivateCallActive = [this] { return privateCall; },
            .isAppVisible = [this] { return visible; },
            .getUserMedia = [this](bool video) { return capture(video); },
            .createPeerConnection = [this] { return connect(); },
        });
    }

    // The capture the engine uses: the fake backend's, unless a test replaces it.
    std::function<QCoro::Task<webrtc::StreamPtr>(bool)> capture = [this](bool video) {
        return backend.getUserMedia(GroupCallService::mediaConstraints(video));
    };

    // The connection factory the engine uses: the fake backend's, unless a test replaces it.
    std::function<QCoro::Task<webrtc::PeerConnectionPtr>()> connect = [this] { return backend.createPeerConnection({}); };

    // Handles one frame and waits until its handling is done.
    void frame(const QString &type, const QVariantMap &data = {}) { runTask(engine->handlePacket(FrameEnvelope::localEvent(type, data))); }
    // Queues one frame without waiting.
    void queue(const QString &type, const QVariantMap &data = {})
    {
        // The handling may still be under way on return, so a test can act in the middle of it.
        detach(engine->handlePacket(FrameEnvelope::localEvent(type, data)));
    }

    static QVariantMap member(const QString &user, const QString &session, const QString &role = QStringLiteral("guest"))
    {
        return {{"user", user}, {"sessionId", session}, {"role", role}};
    }
    static QVariantMap call(const QVariantList &participants, const QString &id = QStringLiteral("c1"), QVariantMap extra = {})
    {
        QVariantMap call{{"id", id}, {"groupId", "g1"}, {"name", "Team"}, {"startedBy", "alice"}, {"participants", participants}};
        // Entries in extra replace the defaults of the same key: a startedBy of "bob" there takes
        // the place of "alice".
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            call.insert(it.key(), it.value());
        return call;
    }

    // The server has answered the sync with these calls.
    void sync(const QVariantList &calls = {}) { frame("group_call_sync", {{"calls", calls}}); }

    // Starts (or joins, with `callId`) and lets the server confirm with `participants`, alice's
    // session being `session`.
    void joinAs(const QString &session, const QVariantList &participants, const std::optional<QString> &callId = std::nullopt,
                bool video = true)
    {
        // Syncs only if the engine has not had its sync yet. With callId "c7" the sync already
        // lists call c7; without one it lists no calls, and the confirmation below names the new
        // call "c1". On an engine that is already synced, the test must have announced the call
        // itself.
        if (!engine->serverReady())
            sync(callId ? QVariantList{call(participants, *callId)} : QVariantList{});
        runTask(engine->begin("g1", "Team", video, callId));
        // Built after begin has finished, because the request id is read from the engine at this
        // point. If the engine holds none, the confirmation carries an empty one.
        frame("group_call_joined", {{"call", call(participants, callId.value_or("c1"))},
                                    {"sessionId", session},
                                    {"requestId", engine->requestId().value_or(QString())}});
    }
    // Watches the call and lets the server confirm.
    void watchAs(const QString &session, const QVariantList &participants)
    {
        // Sends no sync, unlike joinAs, and is fixed to "c1", the id that call gives by default.
        runTask(engine->watch("g1", "Team", "c1"));
        frame("group_call_watching", {{"call", call(participants)}, {"sessionId", session}, {"requestId", engine->requestId().value_or(QString())}});
    }
    void state(const QVariantList &participants, const QString &id = QStringLiteral("c1"), QVariantMap extra = {})
    {
        frame("group_call_state", {{"groupId", "g1"}, {"call", call(participants, id, std::move(extra))}});
    }

    int sentCount(const QString &type) const
    {
        int count = 0;
        for (const Sent &frame : sent)
            count += frame.type == type ? 1 : 0;
        return count;
    }
    QList<QVariantMap> sentOf(const QString &type) const
    {
        QList<QVariantMap> found;
        for (const Sent &frame : sent)
            if (frame.type == type)
                found.append(frame.data);
        return found;
    }
    QVariantMap lastSent(const QString &type) const
    {
        const auto found = sentOf(type);
        // An empty map can mean that nothing of this type was sent or that the last such frame had
        // no data; sentCount tells the two apart.
        return found.isEmpty() ? QVariantMap{} : found.last();
    }
    // The connection the engine holds to `user`, as the fake backend made it.
    std::shared_ptr<FakePeerConnection> connectionTo(const QString &user) const
    {
        const GroupPeerPtr peer = engine->peers().value(user);
        // The cast holds because the default connect returns the fake backend's connections; a
        // replacement for connect must return that type too. The result is null for an unknown
        // user and for a peer without a connection.
        return peer ? std::static_pointer_cast<FakePeerConnection>(peer->connection) : nullptr;
    }
    // The default limit lies far above the longest of the short timings, 450 ms, so a call that
    // ends by its own timers has time to do so.
    bool waitIdle(int ms = 5000) { return waitUntil([this] { return engine->phase() == GroupCallPhase::idle; }, ms); }
    QString notice() const { return engine->notice().value_or(QString()); }

    FakeWebRtcBackend backend;
    // Filled by the players the constructor installs; players passed to make write here only if
    // they were built on this log.
    std::shared_ptr<FakeSoundLog> ringtoneLog = std::make_shared<FakeSoundLog>();
    std::unique_ptr<IncomingCallAlertService> alert;
    QList<Sent> sent;
    QString me = QStringLiteral("alice");
    // Serves both as the answer to isOnline and as the result of each send.
    bool online = true;
    bool privateCall = false;
    bool visible = true;
    // Declared last so that it is destroyed first, while the backend, the alert and the fields its
    // lambdas read still exist.
    std::unique_ptr<GroupCallService> engine;
};

}  // namespace quelto::test
