// Scrolling a group page through 200 picture bubbles, top to bottom, painting each position;
// the reference scrolls the same 200 rows as text. Each picture must be scaled only once, however
// often its row is painted. The ratio shows what the pictures cost.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "screens/conversation/message_list_view.h"
#include "screens/group_chat/group_bubble_painter.h"
#include "screens/group_chat/group_chat_environment.h"
#include "screens/group_chat/group_chat_screen.h"
#include "screens/group_chat/group_chat_screen_state.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"

#include "support/private_folders.h"

using namespace quelto;

namespace {

constexpr int kRows = 200;
const QString kGroupId = QStringLiteral("g1");

bench::PrivateFolders folder;

QString pictureBase64(int i)
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
    QPainter(&image).drawEllipse(100, 100, 300, 200);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

FrameEnvelope page(bool pictures)
{
    const QDateTime start(QDate(2026, 11, 1), QTime(8, 0));
    static const QString picture = pictureBase64(1);
    QJsonArray messages;
    for (int i = 0; i < kRows; ++i) {
        QJsonObject m{{"id", QStringLiteral("m%1").arg(i)},
                      {"groupId", kGroupId},
                      {"from", i % 2 ? "bob" : "carol"},
                      {"text", pictures ? QStringLiteral("📷 Фото") : QStringLiteral("Сообщение %1, строка текста").arg(i)},
                      {"time", start.addSecs(i * 61).toString(Qt::ISODateWithMs)}};
        if (pictures) {
            m.insert("messageType", "image");
            m.insert("fileName", QStringLiteral("p%1.png").arg(i));
            m.insert("mediaData", picture);
        }
        messages.append(m);
    }
    return *FrameEnvelope::decode(
        FrameEnvelope::encode(QStringLiteral("group_messages"), QJsonObject{{"groupId", kGroupId}, {"messages", messages}, {"hasMore", false}}));
}

void scroll(benchmark::State &state, bool pictures)
{
    static PreferencesStore preferences(folder.dir.filePath("preferences.json"));
    const GroupChatEnvironment environment{SocketService::instance(), preferences, AppLanguageService::instance(),
                                           SystemClock::instance(), GroupChatCalls::standard()};
    const QVariantMap group{{"id", kGroupId}, {"name", "Bench"}, {"members", QVariantList{"alice", "bob", "carol"}}};
    const FrameEnvelope frame = page(pictures);
    for (auto _ : state) {
        state.PauseTiming();
        auto screen = std::make_unique<GroupChatScreen>(group, environment, true);
        screen->resize(600, 800);
        screen->show();
        screen->state().handleMessage(frame);
        MessageListView *list = screen->list();
        list->ensureLayout();
        QImage target(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        state.ResumeTiming();
        // Pictures decode on worker threads: each screenful waits for its own, so the scaling is
        // measured with the painting.
        const auto settle = [&screen] {
            while (screen->bubblePainter().pictures().pending() > 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
        for (qreal offset = 0; offset <= list->maxOffset(); offset += 240) {
            list->setOffset(offset);
            list->viewport()->render(&target);
            settle();
        }
        const int scaledDown = screen->bubblePainter().scaledPictures();
        // And back up: rows still in the picture cache paint again from their scaled pictures;
        // those the cache's budget let go are decoded again.
        for (qreal offset = list->maxOffset(); offset >= 0; offset -= 240) {
            list->setOffset(offset);
            list->viewport()->render(&target);
            settle();
        }
        state.PauseTiming();
        // Each picture once, give or take the few rows the page painted while it first settled
        // (their decoding, on a worker, was for the width the page had then).
        if (pictures && scaledDown > kRows + 3) {
            state.SkipWithError("a picture was scaled more than once on the way down");
            break;
        }
        screen.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK_CAPTURE(scroll, text, false)->Name("GroupMediaScroll/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scroll, pictures, true)->Name("GroupMediaScroll/image_bubbles_200")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
