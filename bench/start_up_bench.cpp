// Starting up with a long stored history: from opening the local store to the signed-in
// conversation list painted, with 50 conversations of 10 000 messages, beside a Qt Widgets window
// that reads the same box file's bytes and paints (the reference); and the same with no history
// at all beside a window that only says hello. Both run inside this process, so what a process
// start costs (loading the libraries, the application object) is left out of both sides.
//
// The counters give the memory the start-up added (resident set, after the list is painted) as a
// multiple of the box files' size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <malloc.h>
#include <memory>
#include <unistd.h>

#include "platform/box/box_store.h"
#include "platform/known_folders.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat_list/chat_list_screen.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "support/private_folders.h"

using namespace quelto;

namespace {

constexpr int kConversations = 50;
constexpr int kMessagesEach = 10'000;
const QString kMe = QStringLiteral("alice");

bench::PrivateFolders folders;

QString supportFolder(bool history) { return folders.dir.path() + (history ? "/long" : "/empty"); }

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
    SocketService::instance().setCurrentUser(kMe);
}

qint64 boxFilesSize(bool history)
{
    qint64 size = 0;
    for (const QFileInfo &file : QDir(supportFolder(history)).entryInfoList({"*.box"}, QDir::Files))
        size += file.size();
    return size;
}

qint64 residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

void startApp(benchmark::State &state, bool history)
{
    prepare();
    static FixedKnownFolders known;
    known.setApplicationSupport(supportFolder(history));
    known.setDocuments(folders.dir.path() + "/documents");
    StorageService::Setup setup;
    setup.folders = &known;
    qint64 growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StorageService::resetForTests();
        QApplication::processEvents();
        malloc_trim(0);
        const qint64 before = residentBytes();
        state.ResumeTiming();

        QCoro::waitFor(StorageService::init(setup));
        std::unique_ptr<ChatListScreen> screen(ChatListScreen::standard(SignInEnvironment::standard()));
        screen->resize(1200, 800);
        screen->show();
        screen->renderNow();
        const QPixmap frame = screen->grab();
        benchmark::DoNotOptimize(frame);
        if (screen->state().conversationKeys().size() != (history ? kConversations : 0))
            state.SkipWithError("the list does not show the stored conversations");

        state.PauseTiming();
        growth = std::max(growth, residentBytes() - before);
        screen.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    StorageService::resetForTests();
    const qint64 size = boxFilesSize(history);
    state.counters["rss_growth_MB"] = double(growth) / (1 << 20);
    state.counters["box_files_MB"] = double(size) / (1 << 20);
    if (size > 0)
        state.counters["rss_over_box"] = double(growth) / double(size);
}

void startReference(benchmark::State &state, bool history)
{
    prepare();
    const QString path = QDir(supportFolder(true)).filePath(box::BoxStore::boxFileName(StorageService::chatMessagesBoxName));
    for (auto _ : state) {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *label = new QLabel(&window);
        layout->addWidget(label);
        if (history) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                state.SkipWithError("no box file");
            const QByteArray bytes = file.readAll();
            label->setText(QStringLiteral("%1 bytes").arg(bytes.size()));
        } else {
            label->setText(QStringLiteral("Hello"));
        }
        window.resize(1200, 800);
        window.show();
        const QPixmap frame = window.grab();
        benchmark::DoNotOptimize(frame);
    }
}

void startAppWithHistory(benchmark::State &state) { startApp(state, true); }
void startAppEmpty(benchmark::State &state) { startApp(state, false); }
void readBoxInWindow(benchmark::State &state) { startReference(state, true); }
void helloWindow(benchmark::State &state) { startReference(state, false); }

}  // namespace

BENCHMARK(readBoxInWindow)->Name("StartUp_50x10000/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(startAppWithHistory)->Name("StartUp_50x10000/app")->Unit(benchmark::kMillisecond);
BENCHMARK(helloWindow)->Name("StartUp_empty/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(startAppEmpty)->Name("StartUp_empty/app")->Unit(benchmark::kMillisecond);
