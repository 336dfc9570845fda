// The first painted frame of a conversation whose screenful is pictures (4000 × 3000 JPEG files
// on disk), beside the same screenful of text messages (the reference). A picture is decoded once
// at the size its bubble shows it, so the ratio says what the pictures add to opening the chat.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <memory>

#include "platform/known_folders.h"
#include "support/private_store.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat/chat_screen_view.h"
#include "screens/conversation/message_list_view.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"

using namespace quelto;

namespace {

// Both benchmarks run through openToFirstFrame and differ only in the peer whose conversation they
// open. The first call to prepare draws the pictures and stores two conversations of equal length,
// record for record alike except for their content, so the gap between the two times comes from
// the pictures. Each iteration then builds a new ChatScreen over that stored data, paints it once
// and destroys it off the clock. The files and the store stay in place for the whole process.
constexpr int kMessages = 12;
const QString kMe = QStringLiteral("alice");
const QString kPictures = QStringLiteral("pictures");
const QString kTexts = QStringLiteral("texts");

bench::PrivateFolders folders;

QVariantMap record(const QString &peer, int i, const QString &picture)
{
    // Sender, receiver and isMe all follow from this one flag, so they agree: record 3 goes from
    // kMe to the peer, record 4 the other way.
    const bool mine = i % 2 == 1;
    QVariantMap r{{"id", QString::number(1'734'000'000'000'000LL + i)},
                  {"from", mine ? kMe : peer},
                  {"to", mine ? peer : kMe},
                  {"time", QDateTime(QDate(2026, 10, 1), QTime(8, 0)).addSecs(i * 60).toString(Qt::ISODateWithMs)},
                  {"status", "read"},
                  {"isMe", mine}};
    // An empty path selects the text form; a path makes an image record that points at the file on
    // disk.
    if (picture.isEmpty()) {
        r.insert("messageType", "text");
        r.insert("text", QStringLiteral("Сообщение номер %1: немного текста, чтобы строка была похожа на настоящую").arg(i));
    } else {
        r.insert("messageType", "image");
        r.insert("text", QStringLiteral("📷 Фото"));
        r.insert("fileName", QStringLiteral("photo_%1.jpg").arg(i));
        r.insert("localMediaPath", picture);
    }
    return r;
}

void prepare()
{
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count, and both benchmarks call this, so the costly set-up must run only once.
    static bool done = false;
    if (done)
        return;
    done = true;
    bench::openStoreIn(folders);
    QList<QVariantMap> pictures;
    QList<QVariantMap> texts;
    for (int i = 0; i < kMessages; ++i) {
        // A camera-sized picture, different in each message.
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 4000, 3000);
        // The remainder keeps the hue within 0 to 359, as fromHsv requires. For i = 11 the
        // gradient runs from hue 319 to (319 + 120) % 360 = 79.
        gradient.setColorAt(0, QColor::fromHsv((i * 29) % 360, 200, 220));
        gradient.setColorAt(1, QColor::fromHsv((i * 29 + 120) % 360, 180, 90));
        painter.fillRect(image.rect(), gradient);
        // Painting must be finished before the image is saved.
        painter.end();
        const QString path = folders.dir.path() + QStringLiteral("/photo_%1.jpg").arg(i);
        image.save(path, "JPEG", 85);
        pictures.append(record(kPictures, i, path));
        texts.append(record(kTexts, i, QString()));
    }
    StorageService::saveMessages(kMe, kPictures, pictures);
    StorageService::saveMessages(kMe, kTexts, texts);
    SocketService::instance().setCurrentUser(kMe);
}

void openToFirstFrame(benchmark::State &state, const QString &peer)
{
    prepare();
    for (auto _ : state) {
        auto screen = std::make_unique<ChatScreen>(peer, ChatEnvironment::standard(), true);
        screen->resize(900, 1000);
        screen->show();
        // Renders the widget at once instead of waiting for the event loop to deliver a paint, so
        // the whole first frame falls inside the timed part.
        const QPixmap frame = screen->grab();
        benchmark::DoNotOptimize(frame);
        // A frame without rows would be quick and mean nothing, so it is reported as an error.
        if (screen->view()->list()->builtRows().isEmpty())
            state.SkipWithError("the list was not painted");
        // Destroying the screen and handling the events it leaves behind stay off the clock, and
        // do not spill into the next iteration.
        state.PauseTiming();
        screen.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void textScreenful(benchmark::State &state) { openToFirstFrame(state, kTexts); }
void pictureScreenful(benchmark::State &state) { openToFirstFrame(state, kPictures); }

}  // namespace

// Process CPU time includes worker threads, so work done off the calling thread is counted as
// well.
BENCHMARK(textScreenful)->Name("PictureScreenful/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(pictureScreenful)->Name("PictureScreenful/pictures_first_frame")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
