// Received frames per second through the connection service's decoding and dispatch to a typical
// set of handlers, beside a bare QJsonDocument parse of the same frames (the reference). Two rows
// between them show where dispatch's floor lies: the parse with the event-loop turn the
// application takes after each read, and the connection's own decoding with that turn.
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/connection/socket_transport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>

namespace {

class BenchChannel final : public quelto::SocketChannel {
public:
    bool sendText(const QString &) override { return true; }
    QCoro::Task<void> close(std::chrono::milliseconds) override { co_return; }
    void feed(const QString &text) { deliverText(text); }
};

class BenchTransport final : public quelto::SocketTransport {
public:
    std::shared_ptr<quelto::SocketChannel> open(const QUrl &) override
    {
        auto channel = std::make_shared<BenchChannel>();
        last = channel.get();
        return channel;
    }
    BenchChannel *last = nullptr;
};

// A mix of what a signed-in client receives.
QStringList sampleFrames()
{
    return {
        QStringLiteral(R"({"type":"message","data":{"id":"1734000000000001","from":"bob","to":"alice","text":"Привет, как дела? 👋","time":"2026-12-15T10:00:00.123"}})"),
        QStringLiteral(R"({"type":"typing","data":{"from":"bob","to":"alice","isTyping":true}})"),
        QStringLiteral(R"({"type":"message_delivered","data":{"messageId":"1734000000000001","from":"alice","to":"bob"}})"),
        QStringLiteral(R"({"type":"group_message","data":{"id":"1734000000000002","groupId":"g-42","from":"carol","text":"Встречаемся в 18:00","time":"2026-12-15T10:00:01.000","reactions":{"bob":"❤️"}}})"),
        QStringLiteral(R"({"type":"users","data":{"users":["alice","bob","carol","dave","erin","frank"]}})"),
        QStringLiteral(R"({"type":"user_status","data":{"username":"bob","online":true,"lastSeen":""}})"),
        QStringLiteral(R"({"type":"group_call_state","data":{"groupId":"g-42","callId":"c-1","members":[{"user":"carol","muted":false},{"user":"dave","muted":true}]}})"),
        QStringLiteral(R"({"type":"pulse_sync","data":{"pulses":[]}})"),
    };
}

struct Dispatch {
    // `readingHandler`: the handler that takes the frame also reads one key of its data, as most
    // real handlers do; otherwise handlers only look at the type (the cost of the dispatch itself).
    explicit Dispatch(bool readingHandler)
        : preferences(folder.filePath(QStringLiteral("preferences.json"))),
          settings(preferences),
          service(quelto::SocketService::Dependencies{transport, settings, localStore, quelto::SystemClock::instance(), {}})
    {
        // Services and screens registered on a signed-in client: each looks at the type and a
        // few read the data.
        const QStringList interests{"call_offer", "group_call_state", "pulse_sync", "users", "message", "message_delivered",
                                    "group_message", "typing", "user_status"};
        for (int i = 0; i < interests.size(); ++i) {
            const QString interest = interests[i];
            service.addMessageHandler(quelto::HandlerKey{this, QByteArray::number(i)},
                                      [this, interest, readingHandler](const quelto::FrameEnvelope &frame) {
                                          if (frame.type() != interest)
                                              return;
                                          ++handled;
                                          if (readingHandler)
                                              benchmark::DoNotOptimize(frame.dataValue(QStringLiteral("from")));
                                      });
        }
        auto connecting = service.connect(QStringLiteral("ws://127.0.0.1:9/ws"));
    }

    QTemporaryDir folder;
    quelto::PreferencesStore preferences;
    quelto::E2eeSettingsService settings;
    quelto::InMemorySocketLocalStore localStore;
    BenchTransport transport;
    quelto::SocketService service;
    qint64 handled = 0;
};

void quiet()
{
    QLoggingCategory::setFilterRules(QStringLiteral("quelto.app=false"));
}

// The reference's work on one mix: a bare parse of each text.
inline void parseEach(const QStringList &frames)
{
    for (const QString &text : frames) {
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        benchmark::DoNotOptimize(document.object());
    }
}

// Each iteration takes the whole mix once, so both measure the same frames in the same order.
void frameDispatchReference(benchmark::State &state)
{
    const QStringList frames = sampleFrames();
    for (auto _ : state)
        parseEach(frames);
    state.SetItemsProcessed(state.iterations() * frames.size());
}

// The floor dispatch can reach: the same parse and the same turn of the event loop after each mix,
// with no queue and no handlers.
void frameDispatchParseAndLoopTurn(benchmark::State &state)
{
    quiet();
    const QStringList frames = sampleFrames();
    for (auto _ : state) {
        parseEach(frames);
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * frames.size());
}

// The connection's own decoding (frame envelope, its type read) in place of the bare parse, with
// the same loop turns: what dispatch costs before the queue, the per-type steps and the handlers.
void frameDispatchDecodeAndLoopTurn(benchmark::State &state)
{
    quiet();
    const QStringList frames = sampleFrames();
    for (const QString &text : frames) {
        if (!quelto::FrameEnvelope::decode(text)) {
            state.SkipWithError("a sample frame did not decode");
            return;
        }
    }
    for (auto _ : state) {
        for (const QString &text : frames) {
            const std::optional<quelto::FrameEnvelope> frame = quelto::FrameEnvelope::decode(text);
            benchmark::DoNotOptimize(frame->type());
        }
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * frames.size());
}

void runDispatch(benchmark::State &state, bool readingHandler)
{
    quiet();
    Dispatch dispatch(readingHandler);
    const QStringList frames = sampleFrames();
    for (auto _ : state) {
        for (const QString &text : frames)
            dispatch.transport.last->feed(text);
        // The event loop turns between reads, as it does in the application: the connection hands
        // frames on a slice per turn, and frames past a turn's slice wait for the next one.
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * frames.size());
    if (dispatch.handled != state.iterations() * frames.size())
        state.SkipWithError("a frame did not reach its handler");
}

void frameDispatch(benchmark::State &state)
{
    runDispatch(state, false);
}

void frameDispatchReading(benchmark::State &state)
{
    runDispatch(state, true);
}

}  // namespace

BENCHMARK(frameDispatchReference)->Name("FrameDispatch/reference")->MeasureProcessCPUTime();
BENCHMARK(frameDispatchParseAndLoopTurn)->Name("FrameDispatch/parse_and_loop_turn")->MeasureProcessCPUTime();
BENCHMARK(frameDispatchDecodeAndLoopTurn)->Name("FrameDispatch/decode_and_loop_turn")->MeasureProcessCPUTime();
BENCHMARK(frameDispatch)->Name("FrameDispatch/dispatch")->MeasureProcessCPUTime();
BENCHMARK(frameDispatchReading)->Name("FrameDispatch/dispatch_reading_data")->MeasureProcessCPUTime();
