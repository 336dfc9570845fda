// A long conversation in the box store.
//
// "IncomingMessage_<n>": one message arriving in a closed conversation of n messages (1 000,
// 10 000, 100 000), as the conversation list stores it (looked for among the stored ones, appended
// to the stored list, the turn's write of that list's frame), beside appending the bytes of the
// frame that holds that list with write() (the reference: the format keeps one value per
// conversation, so that write is the floor). "burst_of_50": fifty messages in one turn, which
// must write the conversation's frame once.
//
// "BoxOpen": opening the messages box when its file still holds 60 stale copies of the
// conversation, beside opening the same box compacted (the reference).
#include <benchmark/benchmark.h>

#include "platform/box/box_codec.h"
#include "platform/box/box_store.h"
#include "platform/known_folders.h"
#include "services/storage/storage_service.h"
#include "support/frame_write_reference.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>


using namespace quelto;

namespace {

constexpr int kMessages = 10'000;
const QString kMe = QStringLiteral("alice");
const QString kPeer = QStringLiteral("bob");

QVariantMap record(int i)
{
    const bool mine = i % 2 == 1;
    return {{"id", QString::number(1'734'000'000'000'000LL + i)},
            {"from", mine ? kMe : kPeer},
            {"to", mine ? kPeer : kMe},
            {"text", QStringLiteral("Сообщение номер %1: немного текста, чтобы строка была похожа на настоящую 🙂").arg(i)},
            {"time", QStringLiteral("2026-10-01T08:%1:%2.000").arg((i / 60) % 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0'))},
            {"messageType", "text"},
            {"status", "delivered"},
            {"isMe", mine},
            {"readByMe", true},
            {"isPinned", false},
            {"isEdited", false}};
}

QList<QVariantMap> conversation(int size)
{
    QList<QVariantMap> out;
    out.reserve(size);
    for (int i = 0; i < size; ++i)
        out.append(record(i));
    return out;
}

void incomingReference(benchmark::State &state, int messageCount)
{
    bench::writeConversationFrame(state, kMe, kPeer, conversation(messageCount));
}

void incoming(benchmark::State &state, int messageCount, int burst)
{
    QTemporaryDir dir;
    FixedKnownFolders known(dir.path());
    StorageService::Setup setup;
    setup.folders = &known;
    QCoro::waitFor(StorageService::init(setup));
    StorageService::saveMessages(kMe, kPeer, conversation(messageCount));
    box::Box &box = StorageService::chatMessagesBox();
    box.flush();
    // Closed: what saving left decoded is let go, as after a restart.
    box.releaseDecoded(StorageService::chatKey(kMe, kPeer));
    // The first look-up after a start builds the conversation's index of ids (one pass over it in
    // parts, keeping none of the records); the measured messages are those after it is complete.
    StorageService::completeMessageIndex(kMe, kPeer);
    int next = messageCount;
    for (auto _ : state) {
        const qint64 before = box.fileLength();
        for (int i = 0; i < burst; ++i) {
            // As the conversation list takes a message in: looked for among the stored ones through
            // their index, appended, and written when the event-loop turn ends (compactions included).
            const QVariantMap message = record(next++);
            const QList<QVariantMap> seen = StorageService::findMessages(
                kMe, kPeer, message.value("id").toString(), kPeer, message.value("text").toString(),
                message.value("time").toString());
            for (const QVariantMap &stored : seen)
                if (stored.value("id") == message.value("id"))
                    state.SkipWithError("a new message was taken for a stored one");
            StorageService::appendMessage(kMe, kPeer, message);
        }
        const qint64 frame = box.frameLength(StorageService::chatKey(kMe, kPeer));
        QCoreApplication::processEvents();
        if (box.hasPendingWrites())
            state.SkipWithError("the turn did not write the message");
        // One frame per turn, however many messages came (a compaction may have shortened the file).
        if (!box.isCompacting() && box.fileLength() > before && box.fileLength() - before != frame)
            state.SkipWithError("the turn wrote more than the conversation's one frame");
    }
    StorageService::resetForTests();
}

// A box folder whose messages box holds the conversation once (compacted), or after `rewrites`
// saves of it that each added one message, as a version that never compacted by size left it
// (written frame by frame, since today's box would compact it).
QString boxFolder(QTemporaryDir &dir, int rewrites)
{
    QList<QVariantMap> messages = conversation(kMessages - rewrites);
    const QString key = StorageService::chatKey(kMe, kPeer);
    QByteArray file;
    for (int i = 0;; ++i) {
        const QVariant value(QVariantList(messages.cbegin(), messages.cend()));
        box::codec::appendFrame(file, key, &value);
        if (i == rewrites)
            break;
        messages.append(record(kMessages - rewrites + i));
    }
    QFile out(QDir(dir.path()).filePath(StorageService::chatMessagesBoxName + box::BoxStore::kBoxExtension));
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        std::abort();
    return dir.path();
}

void openBox(benchmark::State &state, int rewrites)
{
    QTemporaryDir dir;
    const QString folder = boxFolder(dir, rewrites);
    {
        box::BoxStore store(folder);
        if (rewrites > 0 && store.open(StorageService::chatMessagesBoxName).staleEntries() < rewrites)
            state.SkipWithError("the stale copies were compacted away: the file does not show the case");
    }
    const QString key = StorageService::chatKey(kMe, kPeer);
    for (auto _ : state) {
        box::BoxStore store(folder);
        const QVariant value = store.open(StorageService::chatMessagesBoxName).get(key);
        if (value.toList().size() != kMessages)
            state.SkipWithError("the conversation was not read back");
        benchmark::DoNotOptimize(value);
    }
}

void openCompacted(benchmark::State &state) { openBox(state, 0); }
void openWithStaleCopies(benchmark::State &state) { openBox(state, 60); }

}  // namespace

BENCHMARK_CAPTURE(incomingReference, 1k, 1'000)->Name("IncomingMessage_1000/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(incoming, 1k, 1'000, 1)->Name("IncomingMessage_1000/one")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(incomingReference, 10k, 10'000)->Name("IncomingMessage_10000/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(incoming, 10k, 10'000, 1)->Name("IncomingMessage_10000/one")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(incoming, 10k_burst, 10'000, 50)->Name("IncomingMessage_10000/burst_of_50")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(incomingReference, 100k, 100'000)->Name("IncomingMessage_100000/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(incoming, 100k, 100'000, 1)->Name("IncomingMessage_100000/one")->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(openCompacted)->Name("BoxOpen/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(openWithStaleCopies)->Name("BoxOpen/stale_60")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
