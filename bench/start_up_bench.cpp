// Starting up: from the start of a process to the signed-in conversation list painted, with no
// history and with 50 conversations of 10 000 messages, against a Qt Widgets window that only
// says hello (the reference); beside them, a plain window that reads the same box file's bytes and
// shows their count, for what merely reading the history takes. Each start is a process of its
// own (the messenger: support/start_up_probe; the windows: support/start_up_window, a program
// linked against Qt Widgets only), so loading the libraries and making the application object
// count on both sides; the time runs from spawning it until it reports its first paint.
//
// The history is the one a previous run of the messenger left: written, then opened by the local
// store as the application opens it and closed again.
//
// The counters give the resident memory of the started process when it reported its paint, that
// as a multiple of the box files' size, and the start with history's memory as a multiple of the
// start without (rss_over_empty).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/box/box_store.h"
#include "platform/known_folders.h"
#include "services/storage/storage_service.h"
#include "support/private_folders.h"

using namespace quelto;

namespace {

constexpr int kConversations = 50;
constexpr int kMessagesEach = 10'000;
const QString kMe = QStringLiteral("alice");

bench::PrivateFolders folders;

QString supportFolder(bool history)
{
    const QString kept = qEnvironmentVariable("QUELTO_START_UP_FOLDER");
    return (kept.isEmpty() ? folders.dir.path() : kept) + (history ? "/long" : "/empty");
}

QVariantMap record(const QString &peer, int i)
{
    const bool mine = i % 2 == 1;
    return {{"id", QStringLiteral("%1-%2").arg(peer).arg(i)},
            {"from", mine ? kMe : peer},
            {"to", mine ? peer : kMe},
            {"text", QStringLiteral("Сообщение номер %1: немного текста, чтобы строка была похожа на настоящую 🙂").arg(i)},
            {"time", QStringLiteral("2026-10-01T08:%1:%2.000").arg((i / 60) % 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0'))},
            {"messageType", "text"},
            {"status", "read"},
            {"isMe", mine},
            {"readByMe", true},
            {"isPinned", false},
            {"isEdited", false}};
}

void prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (QFileInfo::exists(QDir(supportFolder(true)).filePath(box::BoxStore::boxFileName(StorageService::chatMessagesBoxName))))
        return;  // kept from an earlier run
    QDir().mkpath(supportFolder(false));
    box::BoxStore store(supportFolder(true));
    box::Box &chats = store.open(StorageService::chatMessagesBoxName);
    for (int c = 0; c < kConversations; ++c) {
        const QString peer = QStringLiteral("peer%1").arg(c, 2, 10, QChar('0'));
        QVariantList messages;
        messages.reserve(kMessagesEach);
        for (int i = 0; i < kMessagesEach; ++i)
            messages.append(record(peer, i));
        chats.put(StorageService::chatKey(kMe, peer), messages);
        chats.flush();
        chats.releaseDecoded(StorageService::chatKey(kMe, peer));
    }
    store.closeAll();
    // One start of the local store as the application makes it, and its end.
    static FixedKnownFolders known;
    known.setApplicationSupport(supportFolder(true));
    known.setDocuments(supportFolder(true) + QStringLiteral("/documents"));
    StorageService::Setup setup;
    setup.folders = &known;
    setup.moveEmbeddedMedia = [](QVariantMap message) -> QCoro::Task<QVariantMap> { co_return message; };
    QCoro::waitFor(StorageService::init(setup));
    box::BoxStore::instance().closeAll();
}

qint64 boxFilesSize(bool history)
{
    qint64 size = 0;
    for (const QFileInfo &file : QDir(supportFolder(history)).entryInfoList({"*.box"}, QDir::Files))
        size += file.size();
    return size;
}

struct Started {
    double seconds = 0;
    qint64 residentBytes = 0;
};

// Spawns the probe with `arguments` and waits for its report; the time runs from the spawn to the
// report.
std::optional<Started> startProbe(const QString &name, const QStringList &arguments)
{
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationDirPath() + "/" + name);
    std::vector<QByteArray> owned{program};
    for (const QString &argument : arguments)
        owned.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Its log lines would run into the table.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    QByteArray line;
    char buffer[256];
    while (!line.contains('\n')) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, got);
    }
    const auto end = std::chrono::steady_clock::now();
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const QList<QByteArray> fields = line.trimmed().split(' ');
    if (fields.size() != 2 || fields[0] != "painted")
        return std::nullopt;
    return Started{std::chrono::duration<double>(end - begin).count(), fields[1].toLongLong()};
}

// The start without history's resident memory, for the start with it to be measured against.
qint64 emptyResident = 0;

void measure(benchmark::State &state, const QString &program, const QStringList &arguments, qint64 boxBytes,
             bool emptyApp = false)
{
    qint64 resident = 0;
    for (auto _ : state) {
        const std::optional<Started> started = startProbe(program, arguments);
        if (!started) {
            state.SkipWithError("the started process did not report its paint");
            return;
        }
        state.SetIterationTime(started->seconds);
        resident = std::max(resident, started->residentBytes);
    }
    state.counters["rss_MB"] = double(resident) / (1 << 20);
    if (emptyApp)
        emptyResident = resident;
    if (boxBytes > 0) {
        state.counters["box_files_MB"] = double(boxBytes) / (1 << 20);
        state.counters["rss_over_box"] = double(resident) / double(boxBytes);
        if (emptyResident > 0)
            state.counters["rss_over_empty"] = double(resident) / double(emptyResident);
    }
}

void startAppWithHistory(benchmark::State &state)
{
    prepare();
    measure(state, "start_up_probe", {"app", supportFolder(true), kMe}, boxFilesSize(true));
}

void startAppEmpty(benchmark::State &state)
{
    prepare();
    measure(state, "start_up_probe", {"app", supportFolder(false), kMe, "empty"}, 0, true);
}

void readBoxInWindow(benchmark::State &state)
{
    prepare();
    measure(state, "start_up_window", {"reference", QDir(supportFolder(true)).filePath(box::BoxStore::boxFileName(StorageService::chatMessagesBoxName))}, 0);
}

void helloWindow(benchmark::State &state) { measure(state, "start_up_window", {"hello"}, 0); }

}  // namespace

BENCHMARK(helloWindow)->Name("StartUp/reference")->UseManualTime()->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(startAppEmpty)->Name("StartUp/app_empty")->UseManualTime()->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(startAppWithHistory)->Name("StartUp/app_50x10000")->UseManualTime()->MinTime(2)->Unit(benchmark::kMillisecond);
BENCHMARK(readBoxInWindow)->Name("StartUp/window_reading_the_box")->UseManualTime()->MinTime(2)->Unit(benchmark::kMillisecond);
