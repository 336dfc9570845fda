// A steady stream of received messages into one stored conversation, through the store as the
// application drives it (each message appended in its own turn, receipts waiting for the write
// that holds it, writes on the history box's own thread, each flushed to the disk): the bytes the
// process wrote per message (from /proc/self/io), the box file's size against its live bytes, how
// many messages a second became acknowledgeable, and the longest a message waited for that.
// Reference: the same stream into a box that writes each changed list whole (no journal).
//
// Rows: messages per second (5, 20, 100) × records already in the conversation (1 000, 12 000,
// 100 000). Each runs QUELTO_STREAM_SECONDS seconds (10 by default, to keep the whole run near a
// quarter of an hour; the goals are per message and hold at any duration between folds).
#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "platform/box/box.h"
#include "platform/box/box_codec.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"
#include "services/storage/conversation_changes.h"
#include "services/storage/storage_service.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <deque>
#include <memory>

using namespace quelto;

namespace {

qint64 writtenBytes()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLongLong();
    return -1;
}

QVariantMap received(qint64 i)
{
    return {{"id", QStringLiteral("1734%1").arg(i, 12, 10, QLatin1Char('0'))},
            {"from", "bob"},
            {"to", "alice"},
            {"text", QStringLiteral("Привет! Сообщение номер %1, чтобы текст был похож на настоящий.").arg(i)},
            {"time", "2026-12-15T10:00:00.123"},
            {"messageType", "text"},
            {"status", "delivered"},
            {"isMe", false}};
}

int streamSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("QUELTO_STREAM_SECONDS");
    return seconds > 0 ? seconds : 10;
}

void runStream(benchmark::State &state, bool journaled)
{
    const int rate = int(state.range(0));
    const int history = int(state.range(1));
    for (auto _ : state) {
        QTemporaryDir dir;
        FixedKnownFolders folders(dir.path());
        PreferencesStore preferences(QDir(dir.path()).filePath("preferences.json"));
        StorageService::EmbeddedMediaMover mover = [](QVariantMap m) -> QCoro::Task<QVariantMap> { co_return m; };
        QCoro::waitFor(StorageService::init({&folders, &preferences, mover}));
        box::Box &chats = StorageService::chatMessagesBox();
        if (!journaled) {
            // As the store wrote before the journal: each changed list whole, not flushed.
            chats.setJournaled(false);
            chats.setSyncWrites(false);
        }
        QList<QVariantMap> records;
        records.reserve(history);
        for (int i = 0; i < history; ++i)
            records.append(received(i));
        StorageService::saveMessages("alice", "bob", records);
        StorageService::flushHistoryWrites();
        records.clear();

        const qint64 encoded = box::codec::encodeValue(received(history)).size();
        std::deque<std::pair<QString, qint64>> waiting;  // id, when it was appended (ms)
        QElapsedTimer clock;
        clock.start();
        qint64 acknowledged = 0;
        qint64 worstWaitMs = 0;
        double worstSizeRatio = 0;
        const auto settle = [&] {
            while (!waiting.empty() &&
                   StorageService::messageWriteState("alice", "bob", waiting.front().first) == StorageService::WriteState::written) {
                worstWaitMs = std::max(worstWaitMs, clock.elapsed() - waiting.front().second);
                waiting.pop_front();
                ++acknowledged;
            }
            const qint64 live = std::max<qint64>(chats.liveBytes(), 1);
            worstSizeRatio = std::max(worstSizeRatio, double(QFileInfo(chats.filePath()).size()) / double(live));
        };
        QObject context;
        QObject::connect(&ConversationChanges::instance(), &ConversationChanges::historyWritten, &context, settle);
        const qint64 before = writtenBytes();
        qint64 sent = 0;
        const qint64 total = qint64(rate) * streamSeconds();
        QTimer producer;
        producer.setTimerType(Qt::PreciseTimer);
        QEventLoop loop;
        QObject::connect(&producer, &QTimer::timeout, &context, [&] {
            // As many as the rate asks for by now: a slow turn catches up.
            const qint64 due = std::min(total, clock.elapsed() * rate / 1000 + 1);
            for (; sent < due; ++sent) {
                const QVariantMap message = received(history + sent);
                StorageService::appendMessage("alice", "bob", message);
                waiting.emplace_back(message.value("id").toString(), clock.elapsed());
            }
            settle();
            if (sent >= total)
                producer.stop();
        });
        producer.start(std::max(1, 1000 / rate / 2));
        QTimer finish;
        QObject::connect(&finish, &QTimer::timeout, &context, [&] {
            settle();
            if (sent >= total && waiting.empty())
                loop.quit();
        });
        finish.start(20);
        QTimer::singleShot(qint64(streamSeconds()) * 1000 + 60'000, &loop, &QEventLoop::quit);
        loop.exec();
        const double seconds = double(clock.elapsed()) / 1000.0;
        const qint64 streamed = writtenBytes() - before;
        const qint64 beforeFold = writtenBytes();
        StorageService::flushHistoryWrites();
        const qint64 fold = writtenBytes() - beforeFold;

        state.counters["bytes_per_msg"] = double(streamed) / double(std::max<qint64>(sent, 1));
        state.counters["goal_bytes"] = double(4096 + 2 * encoded);
        state.counters["size_per_live"] = worstSizeRatio;
        state.counters["receipts_per_s"] = double(acknowledged) / seconds;
        state.counters["worst_wait_ms"] = double(worstWaitMs);
        state.counters["fold_MB"] = double(fold) / 1e6;
        state.counters["msgs"] = double(sent);
        StorageService::resetForTests();
    }
}

void HistoryStream_journal(benchmark::State &state)
{
    runStream(state, true);
}

void HistoryStream_wholeList(benchmark::State &state)
{
    runStream(state, false);
}

void arguments(benchmark::internal::Benchmark *b)
{
    for (const int history : {1000, 12000, 100000})
        for (const int rate : {5, 20, 100})
            b->Args({rate, history});
    b->ArgNames({"per_s", "records"})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(HistoryStream_journal)->Apply(arguments);
BENCHMARK(HistoryStream_wholeList)->Apply(arguments);
