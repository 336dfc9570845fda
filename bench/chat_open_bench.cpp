// Opening a conversation of 10 000 stored messages up to its first painted frame, beside loading the
// same records from the box alone (the reference: the box file opened afresh and the conversation
// read). Two variants: the whole screen (its state loading, normalising and sorting the stored
// conversation, the list laying out what it shows, one paint), and the widgets alone over records
// already in memory (model, list, header and composer to the first paint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <memory>

#include "platform/box/box_store.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"

using namespace quelto;

namespace {

constexpr int kMessages = 10'000;
const QString kMe = QStringLiteral("alice");
const QString kPeer = QStringLiteral("bob");

// The whole run works in a folder of its own, never in the user's.
struct PrivateFolders {
    QTemporaryDir dir;
    PrivateFolders()
    {
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8());
        qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toUtf8());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};
PrivateFolders folders;

QVariantMap record(int i, const QDateTime &start)
{
    const bool mine = i % 2 == 1;
    return {{"id", QString::number(1'734'000'000'000'000LL + i)},
            {"from", mine ? kMe : kPeer},
            {"to", mine ? kPeer : kMe},
            {"text", QStringLiteral("Сообщение номер %1: немного текста, чтобы строка была похожа на настоящую 🙂").arg(i)},
            {"time", start.addSecs(i * 97).toString(Qt::ISODateWithMs)},
            {"messageType", "text"},
            {"status", "read"},
            {"isMe", mine},
            {"readByMe", true},
            {"isPinned", false},
            {"isEdited", false}};
}

QString referenceFolder() { return folders.dir.path() + "/reference"; }

void prepare()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static FixedKnownFolders known(folders.dir.path() + "/app");
    StorageService::Setup setup;
    setup.folders = &known;
    QCoro::waitFor(StorageService::init(setup));
    QList<QVariantMap> messages;
    const QDateTime start(QDate(2026, 10, 1), QTime(8, 0));
    for (int i = 0; i < kMessages; ++i)
        messages.append(record(i, start));
    StorageService::saveMessages(kMe, kPeer, messages);
    SocketService::instance().setCurrentUser(kMe);
    // The same records in a box of their own, for the reference to open from its file.
    box::BoxStore store(referenceFolder());
    QCoro::waitFor(store.open(StorageService::chatMessagesBoxName).put(StorageService::chatKey(kMe, kPeer), QVariant(QVariantList(messages.cbegin(), messages.cend()))));
}

void readFromBox(benchmark::State &state)
{
    prepare();
    const QString key = StorageService::chatKey(kMe, kPeer);
    for (auto _ : state) {
        box::BoxStore store(referenceFolder());
        const QVariantList messages = store.open(StorageService::chatMessagesBoxName).get(key).toList();
        if (messages.size() != kMessages)
            state.SkipWithError("the conversation was not stored");
        benchmark::DoNotOptimize(messages);
    }
}

void openToFirstFrame(benchmark::State &state)
{
    prepare();
    for (auto _ : state) {
        auto screen = std::make_unique<ChatScreen>(kPeer, ChatEnvironment::standard(), true);
        screen->resize(900, 800);
        bool painted = false;
        QObject::connect(screen->view()->list(), &MessageListView::framePainted, [&painted] { painted = true; });
        screen->show();
        const QPixmap frame = screen->grab();
        benchmark::DoNotOptimize(frame);
        if (!painted || screen->view()->list()->builtRows().isEmpty())
            state.SkipWithError("the list was not painted");
        state.PauseTiming();
        screen.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void widgetsToFirstFrame(benchmark::State &state)
{
    prepare();
    const QList<QVariantMap> messages = StorageService::getMessages(kMe, kPeer);
    for (auto _ : state) {
        auto view = std::make_unique<ChatScreenView>();
        view->resize(900, 800);
        view->model()->setMessages(messages);
        view->show();
        const QPixmap frame = view->grab();
        benchmark::DoNotOptimize(frame);
        if (view->list()->builtRows().isEmpty())
            state.SkipWithError("the list was not painted");
        state.PauseTiming();
        view.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(readFromBox)->Name("ChatOpen/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(openToFirstFrame)->Name("ChatOpen/screen_first_frame")->Unit(benchmark::kMillisecond);
BENCHMARK(widgetsToFirstFrame)->Name("ChatOpen/widgets_first_frame")->Unit(benchmark::kMillisecond);
