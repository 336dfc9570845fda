// The CPU a one-to-one video call costs: two processes on loopback, each capturing the virtual
// camera (640×360 at 30 pictures a second) and microphone, encoding VP8 and Opus, decoding what
// the other sends and converting it into what the page paints.
//
// - CallCpu/app: two call_cpu_peer processes (our GStreamer backend through webrtcbin, and the call
//   page's video layers painted offscreen at 1280×720).
// - CallCpu/app_unpainted: the same ends with the pictures reaching their renderers but no page
//   shown, so the difference to CallCpu/app is what painting costs.
// - CallCpu/reference: two bare gst-launch-1.0 processes doing the same capture, encoding,
//   decoding and conversion over plain RTP/UDP, with nothing painted.
//
// Each is measured as the CPU seconds both processes use (user + system, all threads) over the
// same window once the media flows; "time" is those seconds, so the printed ratio is reference
// CPU / our CPU. QUELTO_BENCH_CALL_SECONDS sets the window (default 10 s).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <functional>
#include <memory>

#include <unistd.h>

#include <QEventLoop>
#include <QTimer>

namespace {

// Turns the event loop, sleeping between events (a busy loop would take a core from the two
// processes measured), until `done` holds; false after `timeoutMs`.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    if (done())
        return true;
    poll.start();
    loop.exec();
    return done();
}

int windowSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("QUELTO_BENCH_CALL_SECONDS");
    return seconds > 0 ? seconds : 10;
}

// User + system CPU seconds of a running process, all its threads.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // utime and stime are fields 14 and 15 of the whole line (11 and 12 after the name).
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void spinFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    spinUntil([&] { return timer.elapsed() >= ms; }, ms + 1000);
}

double measure(const QList<QProcess *> &processes)
{
    double before = 0;
    for (QProcess *process : processes)
        before += cpuSeconds(process->processId());
    spinFor(windowSeconds() * 1000);
    double after = 0;
    for (QProcess *process : processes)
        after += cpuSeconds(process->processId());
    return after - before;
}

void stop(QProcess *process)
{
    process->closeWriteChannel();
    if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}

void report(benchmark::State &state, double cpu)
{
    state.SetIterationTime(cpu);
    // Per process, per minute of call.
    state.counters["cpu_s_per_min_per_end"] = cpu / 2 / windowSeconds() * 60;
}

// --- our two ends -----------------------------------------------------------------------------

struct PeerProcess {
    QProcess process;
    QByteArray buffer;
    bool connected = false;
    int frames = -1;
    int paints = -1;
};

void relay(PeerProcess &from, PeerProcess &to)
{
    from.buffer.append(from.process.readAllStandardOutput());
    qsizetype end;
    while ((end = from.buffer.indexOf('\n')) >= 0) {
        const QByteArray line = from.buffer.left(end + 1);
        from.buffer.remove(0, end + 1);
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value("state").toString() == QLatin1String("connected"))
            from.connected = true;
        else if (object.contains("frames")) {
            from.frames = object.value("frames").toInt();
            from.paints = object.value("paints").toInt();
        }
        else
            to.process.write(line);
    }
}

void runApp(benchmark::State &state, bool painted)
{
    const QString peer = QCoreApplication::applicationDirPath() + QStringLiteral("/call_cpu_peer");
    const QStringList extra = painted ? QStringList() : QStringList{QStringLiteral("unpainted")};
    for (auto _ : state) {
        PeerProcess a, b;
        for (PeerProcess *end : {&a, &b})
            end->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&a.process, &QProcess::readyReadStandardOutput, [&] { relay(a, b); });
        QObject::connect(&b.process, &QProcess::readyReadStandardOutput, [&] { relay(b, a); });
        b.process.start(peer, QStringList{QStringLiteral("answer")} + extra);
        a.process.start(peer, QStringList{QStringLiteral("offer")} + extra);
        if (!a.process.waitForStarted() || !b.process.waitForStarted()) {
            state.SkipWithError("call_cpu_peer does not start");
            return;
        }
        if (!spinUntil([&] { return a.connected && b.connected; }, 30000)) {
            stop(&a.process);
            stop(&b.process);
            state.SkipWithError("the two ends did not connect");
            return;
        }
        // The first pictures and the encoders' start-up are outside the window.
        spinFor(2000);
        report(state, measure({&a.process, &b.process}));
        for (PeerProcess *end : {&a, &b})
            end->process.write("{\"report\":true}\n");
        spinUntil([&] { return a.frames >= 0 && b.frames >= 0; }, 5000);
        // Pictures each end received and painted over the whole call.
        state.counters["frames_received"] = std::min(a.frames, b.frames);
        state.counters["pages_painted"] = std::min(a.paints, b.paints);
        stop(&a.process);
        stop(&b.process);
    }
}

void BM_app(benchmark::State &state)
{
    runApp(state, true);
}

void BM_appUnpainted(benchmark::State &state)
{
    runApp(state, false);
}

// --- the bare pair ----------------------------------------------------------------------------

QString bareEnd(int sendVideo, int sendAudio, int receiveVideo, int receiveAudio)
{
    return QStringLiteral(
               "videotestsrc is-live=true pattern=ball"
               " ! textoverlay text=\"bench · virtual camera\" valignment=bottom font-desc=\"Sans 20\""
               " ! videoconvert ! videoscale ! videorate"
               " ! video/x-raw,format=I420,width=640,height=360,framerate=30/1,pixel-aspect-ratio=1/1 ! tee name=split"
               " split. ! queue ! vp8enc deadline=1 cpu-used=-8 threads=1 ! rtpvp8pay pt=96"
               " ! udpsink host=127.0.0.1 port=%1 sync=false async=false"
               " split. ! queue leaky=downstream max-size-buffers=1 ! videoconvert ! video/x-raw,format=BGRx"
               " ! fakesink sync=false async=false"
               " audiotestsrc is-live=true wave=ticks volume=0.3 ! audioconvert ! audioresample"
               " ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! opusenc ! rtpopuspay pt=111"
               " ! udpsink host=127.0.0.1 port=%2 sync=false async=false"
               " udpsrc address=127.0.0.1 port=%3"
               " caps=\"application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96\""
               " ! rtpjitterbuffer latency=50 ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRx"
               " ! fakesink sync=false async=false"
               " udpsrc address=127.0.0.1 port=%4"
               " caps=\"application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111\""
               " ! rtpjitterbuffer latency=50 ! rtpopusdepay ! opusdec ! audioconvert ! audioresample"
               " ! audio/x-raw,format=S16LE,rate=48000 ! level ! fakesink sync=false async=false")
        .arg(sendVideo)
        .arg(sendAudio)
        .arg(receiveVideo)
        .arg(receiveAudio);
}

void BM_reference(benchmark::State &state)
{
    const QString launch = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (launch.isEmpty()) {
        state.SkipWithError("gst-launch-1.0 is not installed");
        return;
    }
    const int base = 30000 + int(getpid() % 5000) * 4;
    for (auto _ : state) {
        QProcess a, b;
        for (QProcess *end : {&a, &b})
            end->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        a.start(launch, QStringList{QStringLiteral("-q")} + QProcess::splitCommand(bareEnd(base, base + 1, base + 2, base + 3)));
        b.start(launch, QStringList{QStringLiteral("-q")} + QProcess::splitCommand(bareEnd(base + 2, base + 3, base, base + 1)));
        if (!a.waitForStarted() || !b.waitForStarted()) {
            state.SkipWithError("gst-launch-1.0 does not start");
            return;
        }
        spinFor(3000);
        if (a.state() != QProcess::Running || b.state() != QProcess::Running) {
            state.SkipWithError("the bare pipelines stopped");
            return;
        }
        report(state, measure({&a, &b}));
        for (QProcess *end : {&a, &b}) {
            end->terminate();
            if (!end->waitForFinished(5000)) {
                end->kill();
                end->waitForFinished(5000);
            }
        }
    }
}

}  // namespace

BENCHMARK(BM_reference)->Name("CallCpu/reference")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_app)->Name("CallCpu/app")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// The same without the page: what the media take alone, so the difference is the painting.
BENCHMARK(BM_appUnpainted)->Name("CallCpu/app_unpainted")->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
