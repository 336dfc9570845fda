// Writing an outgoing frame by hand ("type" first) beside serialising the same frame through a
// QJsonObject, which is the reference.
#include <benchmark/benchmark.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/server.h"

namespace {

QJsonObject sampleData()
{
    return QJsonObject{{"id", "1734000000000000"}, {"from", "alice"}, {"to", "bob"}, {"text", "Привет, как дела? 👋"},
                       {"time", "2026-12-15T10:00:00.123"}};
}

void frameEncodeReference(benchmark::State &state)
{
    const QJsonObject data = sampleData();
    for (auto _ : state) {
        QJsonObject frame{{"type", "message"}, {"data", data}};
        benchmark::DoNotOptimize(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    }
}

void frameEncodeByHand(benchmark::State &state)
{
    const QJsonObject data = sampleData();
    for (auto _ : state)
        benchmark::DoNotOptimize(devserver::encodeFrame(QStringLiteral("message"), data));
}

}  // namespace

BENCHMARK(frameEncodeReference)->Name("FrameEncode/reference")->MeasureProcessCPUTime();
BENCHMARK(frameEncodeByHand)->Name("FrameEncode/by_hand")->MeasureProcessCPUTime();
