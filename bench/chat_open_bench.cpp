// Opening a conversation of 1 000, 10 000 and 100 000 stored messages from the closed state
// (nothing of it decoded yet) up to its first painted frame, beside what opening must read at the
// least (the reference): the newest page of the stored conversation, decoded from its box. Variants:
// the whole screen (its state loading and ordering that page, the list laying out what it shows,
// one paint), at 10 000 the widgets alone over records already in memory (model, list, header and
// composer to the first paint), and, for scale, reading the conversation's whole frame from the
// disk, which opening no longer does.
//
// Opening a conversation whose one message is a megabyte of text, widgets to the first painted
// frame, beside one QTextLayout of the same text wrapped at the bubble's width (the reference): the
// bubble lays its text out once, in time that grows with the text, and paints only what is shown.
//
// And one delivery-status change in that open conversation (the changed record handed to the
// list model as its row, the list laying that row out again), beside reading one record from
// memory: the change costs a row, not a pass over the conversation.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTextLayout>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <memory>

#include "platform/box/box_store.h"
#include "platform/known_folders.h"
#include "support/private_store.h"
#include "platform/preferences_store.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/chat/private_history.h"
#include "screens/conversation/message_list_model.h"
#include "screens/conversation/message_list_view.h"
#include "screens/conversation/message_row_source.h"
#include "screens/conversation/wrapped_text.h"
#include "theme/chat_style.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"

using namespace quelto;

namespace {

constexpr int kMessages = 10'000;
const QString kMe = QStringLiteral("alice");
const QString kPeer = QStringLiteral("bob");

bench::PrivateFolders folders;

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

// Each size's conversation is with a peer of its own.
QString peerOf(int size) { return kPeer + QString::number(size); }
QString referenceFolder(int size) { return folders.dir.path() + "/reference" + QString::number(size); }

QList<QVariantMap> conversationOf(int size, const QString &peer)
{
    QList<QVariantMap> messages;
    messages.reserve(size);
    const QDateTime start(QDate(2026, 10, 1), QTime(8, 0));
    for (int i = 0; i < size; ++i) {
        QVariantMap message = record(i, start);
        if (message.value("from") == kPeer)
            message.insert("from", peer);
        else
            message.insert("to", peer);
        messages.append(message);
    }
    return messages;
}

void prepare(int size = kMessages)
{
    static bool opened = false;
    if (!opened) {
        opened = true;
        bench::openStoreIn(folders);
        SocketService::instance().setCurrentUser(kMe);
    }
    static QSet<int> done;
    if (done.contains(size))
        return;
    done.insert(size);
    const QString peer = peerOf(size);
    const QList<QVariantMap> messages = conversationOf(size, peer);
    StorageService::saveMessages(kMe, peer, messages);
    StorageService::chatMessagesBox().flush();
    // The same conversation alone in a box file of its own: the reference reads its frame.
    box::BoxStore store(referenceFolder(size));
    QCoro::waitFor(store.open(StorageService::chatMessagesBoxName)
                       .put(StorageService::chatKey(kMe, peer), QVariant(QVariantList(messages.cbegin(), messages.cend()))));
}

// The newest page of the conversation decoded from a box of its own, from the closed state: what an
// opening reads at the least.
void readNewestPage(benchmark::State &state, int size)
{
    prepare(size);
    box::BoxStore store(referenceFolder(size));
    box::Box &stored = store.open(StorageService::chatMessagesBoxName);
    const box::BoxKey key = StorageService::chatKey(kMe, peerOf(size));
    for (auto _ : state) {
        stored.releaseDecoded(key);
        const qsizetype length = stored.listSize(key);
        const QVariantList page = stored.listRange(key, length - PrivateHistory::kPageSize, PrivateHistory::kPageSize);
        if (page.size() != PrivateHistory::kPageSize)
            state.SkipWithError("the reference page is short");
        benchmark::DoNotOptimize(page);
    }
}

// The chat's whole frame read from the disk, as openings once began: for scale.
void readFrameFromDisk(benchmark::State &state, int size)
{
    prepare(size);
    const QString path = QDir(referenceFolder(size)).filePath(box::BoxStore::boxFileName(StorageService::chatMessagesBoxName));
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            state.SkipWithError("no reference file");
        const QByteArray bytes = file.readAll();
        if (bytes.size() < size * 100)
            state.SkipWithError("the reference file is short");
        benchmark::DoNotOptimize(bytes);
    }
}

void openToFirstFrame(benchmark::State &state, int size)
{
    prepare(size);
    const QString peer = peerOf(size);
    for (auto _ : state) {
        // From the closed state: nothing of the conversation decoded, as after a start.
        state.PauseTiming();
        StorageService::chatMessagesBox().releaseDecoded(StorageService::chatKey(kMe, peer));
        state.ResumeTiming();
        auto screen = std::make_unique<ChatScreen>(peer, ChatEnvironment::standard(), true);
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
    const MessageRecordList rows(StorageService::getMessages(kMe, peerOf(kMessages)));
    for (auto _ : state) {
        auto view = std::make_unique<ChatScreenView>();
        view->resize(900, 800);
        view->model()->setSource(&rows);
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

QList<QVariantMap> inMemoryConversation()
{
    QList<QVariantMap> messages;
    const QDateTime start(QDate(2026, 10, 1), QTime(8, 0));
    for (int i = 0; i < kMessages; ++i)
        messages.append(record(i, start));
    return messages;
}

void readOneRecord(benchmark::State &state)
{
    const QList<QVariantMap> messages = inMemoryConversation();
    int i = 0;
    for (auto _ : state) {
        const QVariantMap one = messages.at(i);
        benchmark::DoNotOptimize(one.value(QStringLiteral("status")));
        i = (i + 7919) % kMessages;
    }
}

void statusChangeInOpenChat(benchmark::State &state)
{
    MessageRecordList rows(inMemoryConversation());
    ChatScreenView view;
    view.resize(900, 800);
    view.model()->setSource(&rows);
    view.show();
    view.grab();
    // The newest own message, on screen: its receipt goes back and forth.
    const int row = kMessages - 1;
    const QString id = view.model()->idAt(row);
    bool read = true;
    for (auto _ : state) {
        read = !read;
        rows.records()[row].insert(QStringLiteral("status"), read ? QStringLiteral("read") : QStringLiteral("delivered"));
        view.model()->rowUpdated(row);
        view.list()->ensureLayout();
        if (!view.list()->layoutOf(id))
            state.SkipWithError("the changed row was not laid out again");
    }
}

QString megabyteText()
{
    QString text;
    const QString words = QStringLiteral("Очень длинное сообщение, в котором много слов и немного знаков препинания. ");
    while (text.size() < (1 << 20))
        text += words;
    text.truncate(1 << 20);
    return text;
}

void layOutLongText(benchmark::State &state)
{
    const QString text = megabyteText();
    const QFont font = ChatStyle::emojiFont(QApplication::font(), 16);
    for (auto _ : state) {
        QTextLayout layout(text, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(592);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        benchmark::DoNotOptimize(y);
    }
}

void openLongMessage(benchmark::State &state)
{
    MessageRecordList rows(QList<QVariantMap>{
        {{"id", "1"}, {"from", kPeer}, {"to", kMe}, {"text", megabyteText()}, {"time", "2026-10-01T08:00:00.000"},
         {"messageType", "text"}, {"status", "read"}, {"isMe", false}}});
    for (auto _ : state) {
        // Each opening lays the text out afresh, as the first opening after a start does.
        WrappedText::clearCache();
        auto view = std::make_unique<ChatScreenView>();
        view->resize(900, 800);
        view->model()->setSource(&rows);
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

BENCHMARK(layOutLongText)->Name("LongMessage/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(openLongMessage)->Name("LongMessage/open_chat_1mb")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(readOneRecord)->Name("StatusChange/reference")->MeasureProcessCPUTime();
BENCHMARK(statusChangeInOpenChat)->Name("StatusChange/open_chat_10000")->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(readNewestPage, 1k, 1'000)->Name("ChatOpen_1000/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrameFromDisk, 1k, 1'000)->Name("ChatOpen_1000/whole_frame_from_disk")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openToFirstFrame, 1k, 1'000)->Name("ChatOpen_1000/screen_first_frame")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readNewestPage, 10k, 10'000)->Name("ChatOpen_10000/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrameFromDisk, 10k, 10'000)->Name("ChatOpen_10000/whole_frame_from_disk")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openToFirstFrame, 10k, 10'000)->Name("ChatOpen_10000/screen_first_frame")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(widgetsToFirstFrame)->Name("ChatOpen_10000/widgets_first_frame")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readNewestPage, 100k, 100'000)->Name("ChatOpen_100000/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readFrameFromDisk, 100k, 100'000)->Name("ChatOpen_100000/whole_frame_from_disk")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(openToFirstFrame, 100k, 100'000)->Name("ChatOpen_100000/screen_first_frame")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
