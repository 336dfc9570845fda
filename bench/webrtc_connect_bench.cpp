// From the offer to both ends "connected" on loopback: two of our GStreamer backends (captures
// shared through appsrc outlets, our promise and thread hand-overs, trickled candidates through
// the UI thread) beside a bare webrtcbin pair wired by hand with the same sources and encoders
// (the reference). Setting up and tearing down are outside the timing.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/webrtc/gst/gst_webrtc_backend.h"
#include "support/spin_until.h"

using namespace quelto;

namespace {

using bench::spinUntil;

// Blocks the caller until the task is done by turning the event loop, so continuations that come
// back through this thread can run. False means the task had not finished within spinUntil's
// default of 60,000 ms; `out` is written just before `done`, so it holds the result whenever the
// answer is true.
template <class T>
bool finish(QCoro::Task<T> task, T *out = nullptr)
{
    bool done = false;
    // The task and the pointers are passed as parameters rather than captured, because a coroutine
    // keeps its parameters in its own frame.
    auto drive = [](QCoro::Task<T> task, bool *done, T *out) -> QCoro::Task<void> {
        T value = co_await std::move(task);
        if (out)
            *out = std::move(value);
        *done = true;
    };
    auto running = drive(std::move(task), &done, out);
    return spinUntil([&] { return done; });
}

// A separate overload because awaiting a void task yields nothing that could be stored in a `T
// value`.
bool finish(QCoro::Task<void> task)
{
    bool done = false;
    auto drive = [](QCoro::Task<void> task, bool *done) -> QCoro::Task<void> {
        co_await std::move(task);
        *done = true;
    };
    auto running = drive(std::move(task), &done);
    return spinUntil([&] { return done; });
}

// --- our backends ---------------------------------------------------------------------------

struct End {
    std::unique_ptr<webrtc::WebRtcBackend> backend;
    webrtc::StreamPtr stream;
    webrtc::PeerConnectionPtr connection;
    bool connected = false;
    // Set once this end has its remote description; until then the other end's handler puts
    // candidates into `early` instead of adding them to the connection.
    bool described = false;
    QList<webrtc::IceCandidate> early;
};

// Called for both ends before either is described. The first call captures an `other` whose
// connection does not exist yet, which works because the handler touches that connection only
// after `described` is set. Nothing is exchanged here, so the timed part begins with creating the
// offer.
void prepare(End &end, End &other)
{
    webrtc::GstBackendOptions options;
    options.forceTestSources = true;
    options.addLoopbackAddress = true;
    options.silentPlayback = true;
    end.backend = webrtc::createGstWebRtcBackend(options);
    const QVariantMap constraints{{"audio", QVariantMap{}}, {"video", QVariantMap{}}};
    finish(end.backend->getUserMedia(constraints), &end.stream);
    finish(end.backend->createPeerConnection({{"sdpSemantics", "unified-plan"}}), &end.connection);
    webrtc::PeerConnectionHandlers handlers;
    handlers.onIceCandidate = [&other](const webrtc::IceCandidate &candidate) {
        if (other.described)
            [[maybe_unused]] QCoro::Task<void> added = other.connection->addCandidate(candidate);
        else
            other.early.append(candidate);
    };
    handlers.onConnectionState = [&end](webrtc::PeerConnectionState state) {
        // Follows the latest state rather than latching, so an end that leaves "connected" counts
        // as unconnected again.
        end.connected = state == webrtc::PeerConnectionState::connected;
    };
    end.connection->setHandlers(std::move(handlers));
    // The tracks have to be on the connection before the offer or answer is created, or their
    // media would not be in it.
    for (const webrtc::TrackPtr &track : end.stream->tracks())
        finish(end.connection->addTrack(track, end.stream));
}

// Call only after this end's setRemoteDescription has finished, since a candidate needs a remote
// description to belong to.
void described(End &end)
{
    end.described = true;
    // The list is moved out before the loop because finish() turns the event loop, in which the
    // other end's handler may run. With the flag already set, such a candidate goes straight to
    // the connection and the list being walked stays unchanged.
    for (const webrtc::IceCandidate &candidate : std::exchange(end.early, {}))
        finish(end.connection->addCandidate(candidate));
}

void release(End &end)
{
    // The handlers go first, since they hold references to both ends and closing turns the event
    // loop, where a late state change or candidate could still be delivered.
    end.connection->removeHandlers();
    finish(end.connection->close());
    for (const webrtc::TrackPtr &track : end.stream->tracks())
        finish(track->stop());
}

void BM_backends(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        End a, b;
        prepare(a, b);
        prepare(b, a);
        state.ResumeTiming();
        webrtc::SessionDescription offer, answer;
        finish(a.connection->createOffer(), &offer);
        finish(a.connection->setLocalDescription(offer));
        finish(b.connection->setRemoteDescription(offer));
        // Each end is opened for candidates right after its own remote description: b after the
        // offer, a only after the answer. What b gathers in between waits in `a.early`.
        described(b);
        finish(b.connection->createAnswer(), &answer);
        finish(b.connection->setLocalDescription(answer));
        finish(a.connection->setRemoteDescription(answer));
        described(a);
        if (!spinUntil([&] { return a.connected && b.connected; }))
            state.SkipWithError("the backends did not connect");
        state.PauseTiming();
        release(a);
        release(b);
        // Waits with the clock stopped for the pipelines to go, so that their teardown does not
        // compete with the next iteration's connection.
        spinUntil([] { return webrtc::gstLivePipelineCount() == 0; });
        state.ResumeTiming();
    }
}

// --- the bare pair --------------------------------------------------------------------------

struct BareEnd {
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    BareEnd *other = nullptr;
    // Guards `remoteSet` and `early`, because webrtcbin reports candidates from a thread of its
    // own while the benchmark thread applies descriptions.
    std::mutex mutex;
    bool remoteSet = false;
    QList<QPair<guint, QByteArray>> early;
};

// `data` is the end that gathered the candidate, and the candidate goes to its `other`, which must
// therefore be set before makeBare connects this signal. The text is copied into a QByteArray when
// queued, since the signal's string need not outlive the callback.
void onBareCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    BareEnd *other = static_cast<BareEnd *>(data)->other;
    std::lock_guard lock(other->mutex);
    if (other->remoteSet)
        g_signal_emit_by_name(other->webrtc, "add-ice-candidate", mline, candidate);
    else
        other->early.append({mline, QByteArray(candidate)});
}

void makeBare(BareEnd &end)
{
    end.pipeline = gst_parse_launch(
        "webrtcbin name=w bundle-policy=max-bundle"
        " audiotestsrc is-live=true wave=ticks volume=0.3 ! audioconvert ! audioresample"
        " ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! opusenc ! rtpopuspay pt=111"
        " ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! queue ! w."
        " videotestsrc is-live=true pattern=ball ! videoconvert ! videoscale ! videorate"
        " ! video/x-raw,format=I420,width=640,height=360,framerate=30/1 ! queue ! vp8enc deadline=1 ! rtpvp8pay pt=96"
        " ! application/x-rtp,media=video,encoding-name=VP8,payload=96 ! queue ! w.",
        nullptr);
    end.webrtc = gst_bin_get_by_name(GST_BIN(end.pipeline), "w");
    GObject *agent = nullptr;
    g_object_get(end.webrtc, "ice-agent", &agent, nullptr);
    gboolean added = FALSE;
    g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
    // g_object_get handed out a reference of its own, which is given back here; webrtcbin keeps
    // the agent.
    g_object_unref(agent);
    g_signal_connect(end.webrtc, "on-ice-candidate", G_CALLBACK(onBareCandidate), &end);
    g_signal_connect(end.webrtc, "pad-added", G_CALLBACK(+[](GstElement *webrtc, GstPad *pad, gpointer) {
                         // Only source pads carry received media out of webrtcbin; sink pads are
                         // the ones our encoders feed.
                         if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                             return;
                         // Received media needs somewhere to go: pushing into an unlinked pad
                         // returns a flow error. The sink is added to a pipeline that is already
                         // running, so it has to be brought to the pipeline's state itself, and
                         // before the link, so that it can accept the first buffer.
                         GstElement *sink = gst_element_factory_make("fakesink", nullptr);
                         GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
                         gst_bin_add(GST_BIN(pipeline), sink);
                         gst_element_sync_state_with_parent(sink);
                         GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
                         gst_pad_link(pad, sinkPad);
                         gst_object_unref(sinkPad);
                         gst_object_unref(pipeline);
                     }),
                     nullptr);
    gst_element_set_state(end.pipeline, GST_STATE_PLAYING);
}

// Asks webrtcbin for an offer or answer and blocks until it replies. `field` names the entry of
// the reply that holds the description, such as "offer" for "create-offer". The caller owns the
// returned description and frees it.
GstWebRTCSessionDescription *describeBare(BareEnd &end, const char *action, const char *field)
{
    GstPromise *promise = gst_promise_new();
    g_signal_emit_by_name(end.webrtc, action, nullptr, promise);
    gst_promise_wait(promise);
    GstWebRTCSessionDescription *description = nullptr;
    // The reply belongs to the promise, so the description is copied out of it before the promise
    // is released.
    gst_structure_get(gst_promise_get_reply(promise), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    gst_promise_unref(promise);
    return description;
}

// Blocks until webrtcbin has answered, so the calls in BM_reference take effect in the order
// written. The description stays the caller's, which lets one offer be applied to both ends.
void applyBare(BareEnd &end, const char *action, GstWebRTCSessionDescription *description)
{
    GstPromise *promise = gst_promise_new();
    g_signal_emit_by_name(end.webrtc, action, description, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
    // Only a remote description lets candidates in. The flag and the queue change under one lock,
    // so a candidate arriving meanwhile waits and is then added directly, after the queued ones;
    // none is left behind in the queue.
    if (std::strcmp(action, "set-remote-description") == 0) {
        std::lock_guard lock(end.mutex);
        end.remoteSet = true;
        for (const auto &[mline, candidate] : std::exchange(end.early, {}))
            g_signal_emit_by_name(end.webrtc, "add-ice-candidate", mline, candidate.constData());
    }
}

bool bareConnected(BareEnd &end)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(end.webrtc, "connection-state", &state, nullptr);
    return state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
}

void BM_reference(benchmark::State &state)
{
    // nicesrc comes from libnice's plugin, which webrtcbin needs for its ICE transport, so having
    // webrtcbin alone is not enough.
    if (!webrtc::gstElementsAvailable({"webrtcbin", "vp8enc", "opusenc", "nicesrc"})) {
        state.SkipWithError("GStreamer's WebRTC elements are missing");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        BareEnd a, b;
        // The ends must know each other before makeBare, whose candidate callback follows `other`.
        a.other = &b;
        b.other = &a;
        makeBare(a);
        makeBare(b);
        state.ResumeTiming();
        GstWebRTCSessionDescription *offer = describeBare(a, "create-offer", "offer");
        applyBare(a, "set-local-description", offer);
        applyBare(b, "set-remote-description", offer);
        GstWebRTCSessionDescription *answer = describeBare(b, "create-answer", "answer");
        applyBare(b, "set-local-description", answer);
        applyBare(a, "set-remote-description", answer);
        gst_webrtc_session_description_free(offer);
        gst_webrtc_session_description_free(answer);
        if (!spinUntil([&] { return bareConnected(a) && bareConnected(b); }))
            state.SkipWithError("the bare pair did not connect");
        state.PauseTiming();
        for (BareEnd *end : {&a, &b}) {
            // GStreamer requires an element to be in the NULL state before its last reference
            // goes. `webrtc` is released separately because gst_bin_get_by_name returned a
            // reference beside the pipeline's own.
            gst_element_set_state(end->pipeline, GST_STATE_NULL);
            gst_object_unref(end->webrtc);
            gst_object_unref(end->pipeline);
        }
        state.ResumeTiming();
    }
}

}  // namespace

// Real time, because much of the connecting happens on other threads or in waiting, which the
// benchmark thread's CPU time would miss. Google Benchmark then adds "/real_time" to the name, by
// which the reporter in ratio_main.cpp picks wall time. If the reference takes 30 ms and the
// backends 40 ms, its ratio is 0.75.
BENCHMARK(BM_reference)->Name("WebRtcConnect/reference")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_backends)->Name("WebRtcConnect/two_backends")->UseRealTime()->Unit(benchmark::kMillisecond);
