// Opening the saved-messages screen over 5 000 saved items up to its first painted frame, beside
// reading the same items from the store alone (the reference): the screen costs what its items()
// call and its last screenful cost, not a card per item.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>

#include <qcoro/qcorotask.h>

#include <memory>

#include "platform/box/box_store.h"
#include "platform/known_folders.h"
#include "screens/conversation/message_list_view.h"
#include "screens/saved_messages/saved_messages_screen.h"
#include "services/saved/saved_messages_service.h"
#include "services/storage/storage_service.h"
#include "support/private_store.h"

using namespace quelto;

namespace {

// The first call to prepare writes one list of items straight into the service's box under the
// owner's key, and both benchmarks then read that same list back. One asks the service for the
// items and does nothing more; the other builds a screen on the same service and paints it.
// Neither changes the stored items, so the iterations see the same data.
constexpr int kItems = 5'000;
const QString kOwner = QStringLiteral("anna");

bench::PrivateFolders folders;

void prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    bench::openStoreIn(folders);
    QVariantList items;
    // Counts down, so the stored list starts with the highest id, item 4999, and ends with item 0.
    for (int i = kItems - 1; i >= 0; --i) {
        // Each third item is a note with an empty origin, sent by the owner. The rest alternate by
        // parity: item 5 has a person as its origin, item 4 a group.
        const bool note = i % 3 == 0;
        QVariantMap item{{"id", QString::number(1'734'000'000'000'000LL + i)},
                         {"origin", note ? QString() : (i % 2 ? QStringLiteral("boris") : QStringLiteral("Группа: Команда"))},
                         {"from", note ? kOwner : QStringLiteral("boris")},
                         {"text", QStringLiteral("Запись %1: то, что стоит сохранить, с парой слов для длины строки 🙂").arg(i)},
                         {"messageType", "text"},
                         {"savedAt", "2026-10-01T08:00:00.000"}};
        // One item in ten becomes a file, 500 in all; insert replaces the messageType set above.
        // Notes can be files too, as item 15 is. This benchmark creates nothing at the path given.
        if (i % 10 == 5) {
            item.insert("messageType", "file");
            item.insert("fileName", QStringLiteral("документ-%1.pdf").arg(i));
            item.insert("localMediaPath", folders.dir.filePath(QStringLiteral("gone-%1.pdf").arg(i)));
        }
        items.append(item);
    }
    // Waits for the write to finish, so the first timed read finds the whole list.
    QCoro::waitFor(box::BoxStore::instance().open(SavedMessagesService::kBoxName).put(kOwner, QVariant(items)));
}

void readItems(benchmark::State &state)
{
    prepare();
    for (auto _ : state) {
        const QList<QVariantMap> items = SavedMessagesService::instance().items(kOwner);
        // Reading a missing or partial list would give a flattering reference, so the count is
        // checked on each pass.
        if (items.size() != kItems)
            state.SkipWithError("the items were not stored");
        benchmark::DoNotOptimize(items);
    }
}

void screenToFirstFrame(benchmark::State &state)
{
    prepare();
    for (auto _ : state) {
        auto screen = std::make_unique<SavedMessagesScreen>(kOwner, SavedMessagesService::instance(), SavedMediaEnvironment{},
                                                            false);
        screen->resize(900, 800);
        bool painted = false;
        // Connected before show so that the first paint cannot be missed. The lambda holds a
        // reference to a local of this iteration, which stays valid because the screen is
        // destroyed before the iteration ends.
        QObject::connect(screen->list(), &MessageListView::framePainted, [&painted] { painted = true; });
        screen->show();
        const QPixmap frame = screen->grab();
        benchmark::DoNotOptimize(frame);
        // Two conditions must hold: the list reported a painted frame, and it had built rows to
        // show in it.
        if (!painted || screen->list()->builtRows().isEmpty())
            state.SkipWithError("the list was not painted");
        // Tearing down the screen is not part of opening it, so it is left out of the time.
        state.PauseTiming();
        screen.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

}  // namespace

// Both rows use the same clock and unit, so the screen's time can be set directly against the bare
// read.
BENCHMARK(readItems)->Name("SavedOpen/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(screenToFirstFrame)->Name("SavedOpen/screen_first_frame_5000")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
