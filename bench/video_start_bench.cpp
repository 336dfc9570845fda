// From pressing play to the first new frame of a video whose bubble prepared it and then sat
// for 2, 10 or 30 s, against pressing right after it was prepared (the reference), measured in
// turns so that a changing pace weighs on both alike. A player whose wait grows with the time it
// sat shows ratios far below 1; the goal is this time at most 1.5 × the reference's (a ratio of
// at least 0.67). Run it under tests/support/with_audio_device to play with a sound device.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/media/video_player.h"
#include "support/spin_until.h"
#include "support/test_clips.h"

using namespace quelto;

namespace {

constexpr int kTurns = 3;

QString clipPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        QString skip, error;
        const test::Clip clip{"Mp4H264Aac", "mp4", 320, 240, "h264", "aac", "mp4mux"};
        return test::makeTestClip(dir.path(), clip, 10, &skip, &error);
    }();
    return path;
}

// Prepares a player on the clip, lets it sit `sitMs`, presses play: ms to the first new frame;
// -1 when it did not come within a minute.
double pressToFrame(int sitMs)
{
    std::unique_ptr<VideoPlayer> player = standardVideoPlayerFactory()();
    bool opened = false;
    bool failed = false;
    auto opening = [](VideoPlayer &p, QUrl url, bool &ok, bool &bad) -> QCoro::Task<void> {
        try {
            co_await p.open(url);
            ok = true;
        } catch (...) {
            bad = true;
        }
    }(*player, QUrl::fromLocalFile(clipPath()), opened, failed);
    if (!bench::spinUntil([&] { return opened || failed; }) || failed)
        return -1;
    bench::spinUntil([] { return false; }, sitMs);
    int frames = 0;
    QObject::connect(player.get(), &VideoPlayer::frameChanged, [&] { ++frames; });
    QElapsedTimer timer;
    timer.start();
    player->play();
    // The first frame a fresh pipeline hands over is the picture already shown; the next one moves.
    if (!bench::spinUntil([&] { return frames >= 2; }))
        return -1;
    const double ms = timer.nsecsElapsed() / 1e6;
    player.reset();
    // The pipeline goes off this thread; the next turn starts without it.
    bench::spinUntil([] { return videoPipelineCount() == 0; }, 10000);
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void pressedAfterSitting(benchmark::State &state)
{
    const int sitMs = int(state.range(0));
    if (clipPath().isEmpty()) {
        state.SkipWithError("no H.264 and AAC encoders to make the clip with");
        return;
    }
    for (auto _ : state) {
        std::vector<double> reference, sat;
        for (int turn = 0; turn < kTurns; ++turn) {
            const double now = pressToFrame(0);
            const double later = pressToFrame(sitMs);
            if (now < 0 || later < 0) {
                state.SkipWithError("a pressed video showed no new frame within a minute");
                return;
            }
            reference.push_back(now);
            sat.push_back(later);
        }
        state.SetIterationTime(median(sat) / 1e3);
        state.counters["reference_ms"] = median(reference);
        state.counters["this_ms"] = median(sat);
    }
}

}  // namespace

BENCHMARK(pressedAfterSitting)->Name("VideoStart/sat_2_s")->Arg(2000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pressedAfterSitting)->Name("VideoStart/sat_10_s")->Arg(10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(pressedAfterSitting)->Name("VideoStart/sat_30_s")->Arg(30000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
