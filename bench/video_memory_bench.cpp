// The memory a video leaves behind once it has played: a short clip (H.264 and AAC in MP4) played
// to its end through the standard video player 50 times, each player let go as a bubble lets go
// of its video, and the resident memory read after each pipeline's teardown has finished.
//
// - VideoMemory/fifty_plays: "rss_mb_before" after the first play (plugins and codecs loaded),
//   "rss_mb_after" after the 50th, and "after_over_before", their ratio. Memory that playback
//   threads freed but the process keeps shows as a ratio growing with the plays; the goal is at
//   most 1.2. Run it under tests/support/with_audio_device to play with a sound device.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <unistd.h>

#include "platform/media/video_player.h"
#include "support/spin_until.h"
#include "support/test_clips.h"

using namespace quelto;

namespace {

constexpr int kPlays = 50;

QString clipPath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        QString skip, error;
        const test::Clip clip{"Mp4H264Aac", "mp4", 640, 360, "h264", "aac", "mp4mux"};
        return test::makeTestClip(dir.path(), clip, 2, &skip, &error);
    }();
    return path;
}

// The process's resident memory in MiB, from /proc; -1 when it cannot be read.
double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return double(fields.at(1).toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Opens the clip, plays it to its end and lets the player go; false when it did not end within a
// minute.
bool playOnce()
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
        return false;
    bool ended = false;
    QObject::connect(player.get(), &VideoPlayer::finished, [&] { ended = true; });
    player->play();
    const bool played = bench::spinUntil([&] { return ended; });
    player.reset();
    // The pipeline goes off this thread; the memory is read once it is gone.
    bench::spinUntil([] { return videoPipelineCount() == 0; }, 10000);
    bench::spinUntil([] { return false; }, 200);
    return played;
}

void fiftyPlays(benchmark::State &state)
{
    if (clipPath().isEmpty()) {
        state.SkipWithError("no H.264 and AAC encoders to make the clip with");
        return;
    }
    for (auto _ : state) {
        if (!playOnce()) {
            state.SkipWithError("the clip did not play to its end within a minute");
            return;
        }
        const double before = residentMb();
        for (int play = 1; play < kPlays; ++play) {
            if (!playOnce()) {
                state.SkipWithError("the clip did not play to its end within a minute");
                return;
            }
        }
        const double after = residentMb();
        state.counters["rss_mb_before"] = before;
        state.counters["rss_mb_after"] = after;
        state.counters["after_over_before"] = before > 0 ? after / before : 0;
    }
}

}  // namespace

BENCHMARK(fiftyPlays)->Name("VideoMemory/fifty_plays")->Iterations(1)->Unit(benchmark::kMillisecond);
