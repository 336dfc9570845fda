// A busy conversation with a long history: messages arriving at 100 a second for 10 seconds into
// a conversation of 100 000 stored messages, with the conversation open in a chat screen and with
// only the conversation list shown (which stores what arrives for a closed conversation), against
// the same into conversations of 1 000 (the reference) and 10 000 messages, to show the growth.
// The frames go to the connection service as a socket would hand them over; the conversation
// list is shown in both cases, as in the application.
//
// Counters: the bytes the process wrote per message (its write calls, from /proc/self/io, the
// history's writes and compactions included), the CPU per message, the history writes done, and
// the worst wait of a click meanwhile: another thread posts an event to the UI thread every 20 ms
// and the longest any of them waited to be handled is the longest a click would have. On a busy
// machine that wait also holds the time the UI thread was not given a core, so beside it stands
// the CPU time the UI thread spent while a click waited (the longest of them): what a click waits
// on a quiet machine.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <pthread.h>
#include <time.h>

#include "platform/box/box.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat_list/chat_list_screen.h"
#include "services/notify/notification_service.h"
#include "services/storage/storage_service.h"
#include "services/trust/velmora_trust_service.h"
#include "support/fed_connection.h"
#include "support/private_store.h"

using namespace quelto;

namespace {

constexpr int kPerSecond = 100;
constexpr int kSeconds = 10;
const QString kMe = QStringLiteral("alice");

bench::PrivateFolders folders;

QString peerOf(int stored) { return QStringLiteral("peer%1").arg(stored); }

QVariantMap storedRecord(const QString &peer, int i)
{
    const bool mine = i % 2 == 1;
    return {{"id", QStringLiteral("%1-old-%2").arg(peer).arg(i)},
            {"from", mine ? kMe : peer},
            {"to", mine ? peer : kMe},
            {"text", QStringLiteral("Сообщение номер %1: немного текста, чтобы строка была похожа на настоящую").arg(i)},
            {"time", QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(i).toString(Qt::ISODateWithMs)},
            {"messageType", "text"},
            {"status", "read"},
            {"isMe", mine},
            {"readByMe", true}};
}

QString frame(const QString &peer, bool open, int i)
{
    const QJsonObject data{{"id", QStringLiteral("%1-%2-%3").arg(peer, open ? "open" : "closed").arg(i)},
                           {"from", peer},
                           {"to", kMe},
                           {"text", QStringLiteral("Новое сообщение %1 в занятой беседе").arg(i)},
                           {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "message"}, {"data", data}}).toJson(QJsonDocument::Compact));
}

void prepare()
{
    if (!bench::openQuietStoreOnce(folders))
        return;
    for (const int stored : {1'000, 10'000, 100'000}) {
        const QString peer = peerOf(stored);
        QList<QVariantMap> records;
        records.reserve(stored);
        for (int i = 0; i < stored; ++i)
            records.append(storedRecord(peer, i));
        StorageService::saveMessages(kMe, peer, records);
        StorageService::chatMessagesBox().flush();
        StorageService::chatMessagesBox().releaseDecoded(StorageService::chatKey(kMe, peer));
    }
    // Opened again, as the application starts: the long histories stay in the file until needed,
    // so the first messages take the path they take after a start.
    StorageService::resetForTests();
    bench::openStoreIn(folders);
}

qint64 bytesWrittenByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Takes the events another thread posts and keeps the longest wait one of them had.
class ClickProbe final : public QObject {
public:
    static inline const QEvent::Type kType = QEvent::Type(QEvent::registerEventType());
    struct Posted final : QEvent {
        Posted(std::chrono::steady_clock::time_point at, double uiCpuAt) : QEvent(kType), at(at), uiCpuAt(uiCpuAt) {}
        std::chrono::steady_clock::time_point at;
        double uiCpuAt;  // the UI thread's CPU time then, in ms
    };
    // The UI thread's CPU clock, readable from the posting thread.
    explicit ClickProbe(clockid_t uiClock) : uiClock(uiClock) {}
    double uiCpuMs() const
    {
        timespec now{};
        clock_gettime(uiClock, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }
    bool event(QEvent *event) override
    {
        if (event->type() != kType)
            return QObject::event(event);
        const auto waited = std::chrono::steady_clock::now() - static_cast<Posted *>(event)->at;
        worst = std::max(worst, std::chrono::duration<double, std::milli>(waited).count());
        worstCpu = std::max(worstCpu, uiCpuMs() - static_cast<Posted *>(event)->uiCpuAt);
        return true;
    }
    clockid_t uiClock;
    double worst = 0;
    double worstCpu = 0;
};

// Runs the event loop for `time`, sleeping while there is nothing to do, as the application does.
void spin(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

void incoming(benchmark::State &state, int stored, bool open)
{
    prepare();
    const QString peer = peerOf(stored);
    bench::FedConnection connection(kMe);
    ChatListEnvironment listEnvironment{SignInEnvironment::standard(), connection.service, VelmoraTrustService::instance(),
                                        NotificationService::instance()};
    ChatListScreen list(listEnvironment.withStandardPages());
    list.resize(1200, 800);
    list.show();
    ChatEnvironment chatEnvironment = bench::chatEnvironmentOver(connection);
    std::unique_ptr<ChatScreen> chat;
    if (open) {
        chat = std::make_unique<ChatScreen>(peer, chatEnvironment, true);
        chat->resize(900, 800);
        chat->show();
    }
    spin(std::chrono::milliseconds(1500));  // opened and painted, the first writes done
    box::Box &history = StorageService::chatMessagesBox();
    const qsizetype before = StorageService::messageCount(kMe, peer);

    double cpu = 0;
    qint64 bytes = 0;
    double worst = 0;
    double worstCpu = 0;
    quint64 writes = 0;
    int fed = 0;
    for (auto _ : state) {
        clockid_t uiClock{};
        pthread_getcpuclockid(pthread_self(), &uiClock);
        ClickProbe probe(uiClock);
        std::atomic<bool> posting{true};
        std::thread clicks([&] {
            while (posting) {
                QCoreApplication::postEvent(&probe, new ClickProbe::Posted(std::chrono::steady_clock::now(), probe.uiCpuMs()));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const qint64 bytesBefore = bytesWrittenByProcess();
        const double cpuBefore = processCpuSeconds();
        const quint64 writesBefore = history.writesDone();
        const auto start = std::chrono::steady_clock::now();
        const int total = kPerSecond * kSeconds;
        // Each tick hands over the frames due by then, so a late tick catches up.
        QEventLoop feeding;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticks, &QTimer::timeout, &feeding, [&] {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            const int due = std::min<int>(total, int(elapsed.count() * kPerSecond / 1000) + 1);
            while (fed < due)
                connection.transport.last->feed(frame(peer, open, fed++));
            if (fed >= total)
                feeding.quit();
        });
        ticks.start(1000 / kPerSecond);
        feeding.exec();
        ticks.stop();
        // The last interval's write, and a compaction that waited for the burst to end.
        spin(std::chrono::milliseconds(1000));
        posting = false;
        clicks.join();
        QApplication::processEvents();
        cpu = processCpuSeconds() - cpuBefore;
        bytes = bytesWrittenByProcess() - bytesBefore;
        writes = history.writesDone() - writesBefore;
        worst = probe.worst;
        worstCpu = probe.worstCpu;
        fed = 0;
    }
    const qsizetype arrived = StorageService::messageCount(kMe, peer) - before;
    if (arrived != qsizetype(kPerSecond) * kSeconds * qsizetype(state.iterations()))
        state.SkipWithError(QStringLiteral("%1 messages reached the stored history, not %2")
                                .arg(arrived)
                                .arg(kPerSecond * kSeconds)
                                .toStdString()
                                .c_str());
    const double messages = double(kPerSecond * kSeconds);
    state.counters["bytes_per_msg"] = double(bytes) / messages;
    state.counters["cpu_ms_per_msg"] = cpu * 1000 / messages;
    state.counters["history_writes"] = double(writes);
    state.counters["worst_click_wait_ms"] = worst;
    state.counters["worst_click_ui_cpu_ms"] = worstCpu;
}

void closed1000(benchmark::State &state) { incoming(state, 1'000, false); }
void closed10000(benchmark::State &state) { incoming(state, 10'000, false); }
void closed100000(benchmark::State &state) { incoming(state, 100'000, false); }
void open1000(benchmark::State &state) { incoming(state, 1'000, true); }
void open10000(benchmark::State &state) { incoming(state, 10'000, true); }
void open100000(benchmark::State &state) { incoming(state, 100'000, true); }

}  // namespace

BENCHMARK(closed1000)->Name("HeavyChatClosed/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(closed10000)->Name("HeavyChatClosed/10000")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(closed100000)->Name("HeavyChatClosed/100000")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(open1000)->Name("HeavyChatOpen/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(open10000)->Name("HeavyChatOpen/10000")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(open100000)->Name("HeavyChatOpen/100000")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(1);
