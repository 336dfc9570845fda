// One change to one message of a closed conversation of n stored messages (10 000, 100 000), as
// the chat and the conversation list store it (the record found by its bytes, decoded alone,
// changed, and the turn's write of the conversation's frame), beside appending the bytes of that
// frame with write() (the reference: the format keeps one value per conversation, so that write
// is the floor). "edit": a message in the middle and the quote of it, as an edit frame changes
// them; "reaction_newest": the newest message, as the open chat stores a reaction; "delete": a
// message in the middle removed (and put back outside the timing).
#include <benchmark/benchmark.h>

#include "platform/box/box.h"
#include "platform/known_folders.h"
#include "services/storage/storage_service.h"
#include "support/frame_write_reference.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QTemporaryDir>


using namespace quelto;

namespace {

const QString kMe = QStringLiteral("alice");
const QString kPeer = QStringLiteral("bob");

QString idOf(int i) { return QString::number(1'734'000'000'000'000LL + i); }

QVariantMap record(int i)
{
    const bool mine = i % 2 == 1;
    QVariantMap out{{"id", idOf(i)},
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
    if (i % 10 == 9)
        out.insert("replyTo", QVariantMap{{"id", idOf(i - 1)}, {"from", i % 2 ? kPeer : kMe}, {"text", "quoted"}});
    return out;
}

QList<QVariantMap> conversation(int size)
{
    QList<QVariantMap> out;
    out.reserve(size);
    for (int i = 0; i < size; ++i)
        out.append(record(i));
    return out;
}

void writeReference(benchmark::State &state, int messageCount)
{
    bench::writeConversationFrame(state, kMe, kPeer, conversation(messageCount));
}

enum class Kind { edit, reactionNewest, remove };

void change(benchmark::State &state, int messageCount, Kind kind)
{
    QTemporaryDir dir;
    FixedKnownFolders known(dir.path());
    StorageService::Setup setup;
    setup.folders = &known;
    QCoro::waitFor(StorageService::init(setup));
    const QList<QVariantMap> messages = conversation(messageCount);
    StorageService::saveMessages(kMe, kPeer, messages);
    box::Box &box = StorageService::chatMessagesBox();
    box.flush();
    const QString key = StorageService::chatKey(kMe, kPeer);
    box.releaseDecoded(key);
    using Change = StorageService::RecordChange;
    const int middle = messageCount / 2 + 8;  // record(middle + 1) quotes it
    const QString middleId = idOf(middle);
    int round = 0;
    for (auto _ : state) {
        ++round;
        if (kind == Kind::edit) {
            const QString text = QStringLiteral("изменено %1").arg(round);
            const int changed = StorageService::changeMessages(kMe, kPeer, middleId, [&](QVariantMap &m) {
                if (m.value("id") == middleId) {
                    m.insert("text", text);
                    m.insert("isEdited", true);
                    return Change::changed;
                }
                QVariantMap quote = m.value("replyTo").toMap();
                if (quote.value("id") != middleId)
                    return Change::keep;
                quote.insert("text", text);
                m.insert("replyTo", quote);
                return Change::changed;
            });
            if (changed != 2)
                state.SkipWithError("the edit did not reach the message and its quote");
        } else if (kind == Kind::reactionNewest) {
            QVariantMap newest = messages.last();
            newest.insert("reactions", QVariantMap{{kPeer, round % 2 ? "👍" : "🎉"}});
            StorageService::replaceMessages(kMe, kPeer, {newest});
        } else {
            if (StorageService::changeMessages(kMe, kPeer, middleId, [&](QVariantMap &m) {
                    return m.value("id") == middleId ? Change::remove : Change::keep;
                }) != 1)
                state.SkipWithError("the message was not removed");
        }
        QCoreApplication::processEvents();  // the end of the turn: the frame is written
        if (box.hasPendingWrites())
            state.SkipWithError("the turn did not write the change");
        if (kind == Kind::remove) {
            state.PauseTiming();
            StorageService::insertMessage(kMe, kPeer, record(middle), idOf(middle + 1));
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    if (StorageService::messageCount(kMe, kPeer) != messageCount)
        state.SkipWithError("the conversation lost or gained messages");
    StorageService::resetForTests();
}

}  // namespace

BENCHMARK_CAPTURE(writeReference, 10k, 10'000)->Name("StoredChange_10000/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(change, 10k_edit, 10'000, Kind::edit)->Name("StoredChange_10000/edit")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(change, 10k_reaction, 10'000, Kind::reactionNewest)
    ->Name("StoredChange_10000/reaction_newest")->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(change, 10k_delete, 10'000, Kind::remove)->Name("StoredChange_10000/delete")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeReference, 100k, 100'000)->Name("StoredChange_100000/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(change, 100k_edit, 100'000, Kind::edit)->Name("StoredChange_100000/edit")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(change, 100k_reaction, 100'000, Kind::reactionNewest)
    ->Name("StoredChange_100000/reaction_newest")->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(change, 100k_delete, 100'000, Kind::remove)->Name("StoredChange_100000/delete")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
