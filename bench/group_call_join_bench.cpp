// Three members joining one group call, from their joins to every stage connection "connected",
// each engine on its own GStreamer backend with test sources and the server's part played by an
// in-process relay, beside three bare webrtcbin pairs connected at once over the same backends
// (the reference): the engine's signalling, queue and waiting lists should cost little next to
// the connections themselves.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "support/spin_until.h"
#include "services/calls/group_call_service.h"
#include "services/calls/incoming_call_alert_service.h"
#include "services/connection/frame_envelope.h"

using namespace quelto;

namespace {

// Member indices 0 to 2 stand for positions in kUsers, so the two must have the same length.
// BM_reference writes its pairs out by hand for three members, so a different count needs a new
// pair list there too.
constexpr int kMembers = 3;
const QStringList kUsers{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")};

using bench::spinUntil;

std::unique_ptr<webrtc::WebRtcBackend> makeBackend(const QString &user)
{
    webrtc::GstBackendOptions options;
    options.forceTestSources = true;
    options.addLoopbackAddress = true;
    options.silentPlayback = true;
    options.userName = user;
    return webrtc::createGstWebRtcBackend(options);
}

// Taken from the service, with the same false that BM_engines passes to begin(), so that the bare
// pairs ask for the media the service defines for that case.
QVariantMap constraints()
{
    return GroupCallService::mediaConstraints(false);
}

// The server's part: every join is answered with the whole call, every signal handed to the
// named member with its sender, each on the next turn of the event loop.
struct Call {
    // Declared ahead of the engines because members are destroyed in reverse order: the engines
    // hold references to these backends and to the alert, and must go first.
    std::vector<std::unique_ptr<webrtc::WebRtcBackend>> backends;
    // The standard players of a program that has not set any are silent.
    std::unique_ptr<IncomingCallAlertService> alert = std::make_unique<IncomingCallAlertService>();
    std::vector<std::unique_ptr<GroupCallService>> engines;

    static QString session(int index) { return QStringLiteral("s-%1").arg(index); }

    // Lists all three members whether or not they have joined yet, so each join gets the same
    // answer whatever the order of the joins.
    QVariantMap callObject() const
    {
        QVariantList participants;
        for (int i = 0; i < kMembers; ++i)
            participants.append(QVariantMap{{"user", kUsers[i]}, {"sessionId", session(i)}, {"role", i == 0 ? "host" : "guest"}});
        return {{"id", "c1"}, {"groupId", "g1"}, {"name", "Team"}, {"startedBy", "alice"}, {"participants", participants}};
    }

    // The zero timer keeps an engine from being re-entered from inside its own send callback. With
    // the engine as the timer's context, a delivery still waiting when the engine is destroyed is
    // dropped. The captures are copies, since the caller's arguments are gone by then.
    void deliver(int to, const QString &type, const QVariantMap &data)
    {
        GroupCallService *engine = engines[to].get();
        QTimer::singleShot(0, engine, [engine, type, data] {
            [[maybe_unused]] QCoro::Task<void> handled = engine->handlePacket(FrameEnvelope::localEvent(type, data));
        });
    }

    // A join is answered to its sender alone, with its requestId echoed back. Types other than the
    // join and the signal are ignored.
    void received(int from, const QString &type, const QVariantMap &data)
    {
        if (type == QLatin1String("group_call_join")) {
            deliver(from, "group_call_joined", {{"call", callObject()}, {"sessionId", session(from)}, {"requestId", data.value("requestId")}});
        } else if (type == QLatin1String("group_call_signal")) {
            // A signal to "carol" gives index 2; an unknown or absent name gives -1 and the signal
            // is dropped.
            const int to = int(kUsers.indexOf(data.value("to").toString()));
            if (to >= 0)
                deliver(to, "group_call_signal",
                        {{"callId", "c1"}, {"from", kUsers[from]}, {"fromSession", session(from)},
                         {"toSession", data.value("toSession")}, {"signal", data.value("signal")}});
        }
    }

    // The send callbacks capture this, so a Call must stay where it was built. The vectors hold
    // pointers, so the backend reference given to an engine survives the vector growing.
    Call()
    {
        for (int i = 0; i < kMembers; ++i) {
            backends.push_back(makeBackend(kUsers[i]));
            engines.push_back(std::make_unique<GroupCallService>(GroupCallService::Dependencies{
                .webrtc = *backends[i],
                .ringtone = *alert,
                .send = [this, i](const QString &type, const QVariantMap &data) {
                    received(i, type, data);
                    return true;
                },
                .currentUser = [i] { return kUsers[i]; },
                .isOnline = [] { return true; },
                // The reference's configuration: no STUN lookups on either side.
                .createPeerConnection = [backend = backends[i].get()] {
                    return backend->createPeerConnection({{"sdpSemantics", "unified-plan"}});
                },
            }));
            // Tells the engine about call c1 before BM_engines begins it. Dropping the returned
            // task does not cancel it: a QCoro task starts running when called and goes on by
            // itself.
            [[maybe_unused]] QCoro::Task<void> synced = engines[i]->handlePacket(
                FrameEnvelope::localEvent("group_call_sync", {{"calls", QVariantList{callObject()}}}));
        }
    }

    bool allConnected() const
    {
        // With three members an engine must list exactly two peers. The status is compared as a
        // literal string, so changing that wording in the service would make this wait run out.
        for (const auto &engine : engines) {
            if (engine->peers().size() != kMembers - 1)
                return false;
            for (const GroupPeerPtr &peer : engine->peers())
                if (peer->status != QStringLiteral("В сети"))
                    return false;
        }
        return true;
    }

    // Asks every engine to leave before waiting, then turns the event loop until the engines are
    // idle and no pipeline is live, so that one iteration's pipelines do not load the next.
    void end()
    {
        for (const auto &engine : engines)
            [[maybe_unused]] QCoro::Task<void> left = engine->leave(false);
        spinUntil([this] {
            for (const auto &engine : engines)
                if (!engine->isIdle())
                    return false;
            return webrtc::gstLivePipelineCount() == 0;
        });
    }
};

void BM_engines(benchmark::State &state)
{
    for (auto _ : state) {
        Call call;
        // The joins are started one after another without waiting between them, so the three
        // members connect at the same time.
        for (const auto &engine : call.engines)
            [[maybe_unused]] QCoro::Task<void> begun = engine->begin("g1", "Team", false, QStringLiteral("c1"));
        if (!spinUntil([&] { return call.allConnected(); }))
            state.SkipWithError("the members did not connect");
        state.PauseTiming();
        call.end();
        state.ResumeTiming();
    }
}

// One bare pair: capture, connection, offer, answer and candidates handed over directly.
struct Pair {
    struct End {
        webrtc::StreamPtr stream;
        webrtc::PeerConnectionPtr connection;
        bool connected = false;
        // Set once the remote description is applied; until then, incoming candidates wait in
        // early.
        bool described = false;
        QList<webrtc::IceCandidate> early;
    };
    End a, b;

    static QCoro::Task<void> prepare(webrtc::WebRtcBackend *backend, End *end, End *other)
    {
        {
            auto captured = backend->getUserMedia(constraints());
            end->stream = co_await std::move(captured);
        }
        {
            auto created = backend->createPeerConnection({{"sdpSemantics", "unified-plan"}});
            end->connection = co_await std::move(created);
        }
        webrtc::PeerConnectionHandlers handlers;
        // A candidate can come up before the other end can take it. For example, one found by a
        // after its local offer is set, but before b has applied that offer, is kept in b.early
        // until described() runs for b.
        handlers.onIceCandidate = [other](const webrtc::IceCandidate &candidate) {
            if (other->described && other->connection)
                [[maybe_unused]] QCoro::Task<void> added = other->connection->addCandidate(candidate);
            else
                other->early.append(candidate);
        };
        // Latches: a later change of state does not clear the flag, so the wait in BM_reference
        // can test the ends in any order.
        handlers.onConnectionState = [end](webrtc::PeerConnectionState state) {
            if (state == webrtc::PeerConnectionState::connected)
                end->connected = true;
        };
        // Set before any track or description, so that no candidate or state change goes by
        // unheard.
        end->connection->setHandlers(std::move(handlers));
        const QList<webrtc::TrackPtr> tracks = end->stream->tracks();
        for (const webrtc::TrackPtr &track : tracks) {
            auto added = end->connection->addTrack(track, end->stream);
            co_await std::move(added);
        }
    }
    static QCoro::Task<void> described(End *end)
    {
        // The flag goes up before the queue is emptied: candidates arriving while this coroutine
        // is suspended go straight to the connection, and the exchange ensures that a queued one
        // is added once.
        end->described = true;
        const QList<webrtc::IceCandidate> early = std::exchange(end->early, {});
        for (const webrtc::IceCandidate &candidate : early) {
            auto added = end->connection->addCandidate(candidate);
            co_await std::move(added);
        }
    }
    static QCoro::Task<void> describe(webrtc::PeerConnection *connection, bool local, webrtc::SessionDescription description)
    {
        if (local)
            co_await connection->setLocalDescription(std::move(description));
        else
            co_await connection->setRemoteDescription(std::move(description));
    }
    // The shared pointer is held by value in the coroutine's frame, which keeps both ends alive
    // across suspensions although the caller drops the task. The backends are plain pointers and
    // must outlive the run.
    static QCoro::Task<void> run(std::shared_ptr<Pair> pair, webrtc::WebRtcBackend *first, webrtc::WebRtcBackend *second)
    {
        co_await prepare(first, &pair->a, &pair->b);
        co_await prepare(second, &pair->b, &pair->a);
        webrtc::SessionDescription offer;
        {
            auto created = pair->a.connection->createOffer();
            offer = co_await std::move(created);
        }
        // The order follows the WebRTC negotiation: b can create an answer only after applying the
        // offer, and a can apply the answer only after setting its own offer locally.
        co_await describe(pair->a.connection.get(), true, offer);
        co_await describe(pair->b.connection.get(), false, offer);
        co_await described(&pair->b);
        webrtc::SessionDescription answer;
        {
            auto created = pair->b.connection->createAnswer();
            answer = co_await std::move(created);
        }
        co_await describe(pair->b.connection.get(), true, answer);
        co_await describe(pair->a.connection.get(), false, answer);
        co_await described(&pair->a);
    }
};

void BM_reference(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<std::unique_ptr<webrtc::WebRtcBackend>> backends;
        for (int i = 0; i < kMembers; ++i)
            backends.push_back(makeBackend(kUsers[i]));
        QList<std::shared_ptr<Pair>> pairs;
        // Each backend serves two pairs, giving six connection ends, as many as three engines with
        // two peers each. Each run goes on to its first suspension and returns, so the pairs
        // connect side by side.
        for (const auto &[first, second] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
            auto pair = std::make_shared<Pair>();
            pairs.append(pair);
            [[maybe_unused]] QCoro::Task<void> running = Pair::run(pair, backends[first].get(), backends[second].get());
        }
        if (!spinUntil([&] {
                for (const auto &pair : pairs)
                    if (!pair->a.connected || !pair->b.connected)
                        return false;
                return true;
            }))
            state.SkipWithError("the pairs did not connect");
        state.PauseTiming();
        for (const auto &pair : pairs)
            for (Pair::End *end : {&pair->a, &pair->b}) {
                // Handlers come off first, because they hold raw pointers to the ends and closing
                // may still change the connection's state.
                end->connection->removeHandlers();
                [[maybe_unused]] QCoro::Task<void> closed = end->connection->close();
                for (const webrtc::TrackPtr &track : end->stream->tracks())
                    [[maybe_unused]] QCoro::Task<void> stopped = track->stop();
                [[maybe_unused]] QCoro::Task<void> disposed = end->stream->dispose();
            }
        spinUntil([] { return webrtc::gstLivePipelineCount() == 0; });
        state.ResumeTiming();
    }
}

}  // namespace

// Wall-clock time is used because much of the connecting happens off the main thread or in
// waiting, which the main thread's CPU time would not show.
BENCHMARK(BM_reference)->Name("GroupCallJoin/reference")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engines)->Name("GroupCallJoin/three_members")->UseRealTime()->Unit(benchmark::kMillisecond);
