// Paging a group's history into an open group page: pages of 60 messages, the newest first and
// then ever older ones, up to 10 000 messages, each frame decoded and handed to the page (its
// state inserts the page by time, reading each message's time once, and the list model takes the
// rows). The reference decodes the same frames alone. The ratio shows what the page adds to the
// parsing it cannot avoid.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "screens/group_chat/group_chat_environment.h"
#include "screens/group_chat/group_chat_screen.h"
#include "screens/group_chat/group_chat_screen_state.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"

#include "support/private_folders.h"

using namespace quelto;

namespace {

constexpr int kMessages = 10'000;
constexpr int kPage = 60;
const QString kGroupId = QStringLiteral("g1");

bench::PrivateFolders folder;

// The frames the server would send, newest page first.
const QList<QByteArray> &frames()
{
    static const QList<QByteArray> pages = [] {
        const QDateTime start(QDate(2026, 10, 1), QTime(8, 0));
        auto time = [&](int i) { return start.addSecs(i * 53).toString(Qt::ISODateWithMs); };
        QList<QByteArray> out;
        for (int end = kMessages; end > 0; end -= kPage) {
            QJsonArray messages;
            for (int i = std::max(0, end - kPage); i < end; ++i)
                messages.append(QJsonObject{{"id", QStringLiteral("m%1").arg(i)},
                                            {"groupId", kGroupId},
                                            {"from", i % 3 ? "bob" : "carol"},
                                            {"text", QStringLiteral("Сообщение %1 в группе, немного текста 🙂").arg(i)},
                                            {"time", time(i)},
                                            {"reactions", QJsonObject{}}});
            QJsonObject data{{"groupId", kGroupId}, {"messages", messages}, {"hasMore", end > kPage}};
            if (end < kMessages)
                data.insert("before", time(end));
            out.append(FrameEnvelope::encode(QStringLiteral("group_messages"), data));
        }
        return out;
    }();
    return pages;
}

void decodeAlone(benchmark::State &state)
{
    for (auto _ : state) {
        qsizetype count = 0;
        for (const QByteArray &text : frames()) {
            const std::optional<FrameEnvelope> frame = FrameEnvelope::decode(text);
            count += frame->data().value("messages").toList().size();
        }
        if (count != kMessages)
            state.SkipWithError("the frames did not hold every message");
    }
}

void pageIntoOpenGroup(benchmark::State &state)
{
    static PreferencesStore preferences(folder.dir.filePath("preferences.json"));
    const GroupChatEnvironment environment{SocketService::instance(), preferences, AppLanguageService::instance(),
                                           SystemClock::instance(), GroupChatCalls::standard()};
    const QVariantMap group{{"id", kGroupId}, {"name", "Bench"}, {"members", QVariantList{"alice", "bob", "carol"}}};
    for (auto _ : state) {
        state.PauseTiming();
        auto screen = std::make_unique<GroupChatScreen>(group, environment, true);
        screen->resize(600, 800);
        screen->show();
        state.ResumeTiming();
        for (const QByteArray &text : frames()) {
            const std::optional<FrameEnvelope> frame = FrameEnvelope::decode(text);
            screen->state().handleMessage(*frame);
        }
        if (screen->state().messages().size() != kMessages)
            state.SkipWithError("the page did not list every message");
        state.PauseTiming();
        screen.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(decodeAlone)->Name("GroupHistory/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(pageIntoOpenGroup)->Name("GroupHistory/pages_of_60_to_10000")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
