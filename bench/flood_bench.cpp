// A hostile or overloaded server floods one kind of frame at 10 000 frames a second for 10 seconds
// (QUELTO_FLOOD_SECONDS changes the length) while the screen that shows them is open; a click
// every 20 ms measures how long the event loop keeps a user waiting (how late a 20 ms timer fires
// is how late a click would be answered). The frames reach the connection service as a socket
// hands them over: each turn of the event loop, those whose time has come.
//
// "Flood<kind>/reference" is the same screen for the same time with no frames (the quiet click),
// "Flood<kind>/flood" the flood; each reports its worst wait as its time, so the printed ratio is
// quiet / flood (the goal: the worst wait under the flood within 100 ms, or within three times
// the quiet one). The "rss_after_vs_before" counter is the resident memory once the flood has
// been handled and the loop has been quiet for two seconds, over the memory before it (goal: at
// most 1.2).
//
//   user_status  the conversation list; 10 000 distinct users going online, then offline, ...
//   users        the conversation list; the whole online list of 100 000 names, 10 times a second
//   typing       the conversation list; 10 000 users typing and stopping
//   reactions    a private chat of 10 000 messages; reactions on them
//   messages     a private chat; new messages in it
//   group        a group chat; new group messages in it
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/group_chat/group_chat_environment.h"
#include "screens/group_chat/group_chat_screen.h"
#include "services/calls/call_service.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/connection/socket_transport.h"
#include "services/language/app_language.h"
#include "services/notify/notification_service.h"
#include "services/storage/storage_service.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/trust/velmora_trust_service.h"
#include "support/fed_connection.h"
#include "support/private_store.h"

using namespace quelto;
using namespace std::chrono_literals;

namespace {

const QString kMe = QStringLiteral("alice");
constexpr int kRate = 10'000;
constexpr auto kClick = 20ms;
// One socket notification hands over at most this many frames.
constexpr int kMostPerTurn = 2'000;

bench::PrivateFolders folders;

using bench::BenchChannel;
using Connection = bench::FedConnection;

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

QString frame(const QString &type, const QJsonObject &data)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", type}, {"data", data}}).toJson(QJsonDocument::Compact));
}

struct Flood {
    std::chrono::microseconds worstWait{0};
    double before = 0;
    double after = 0;
    qint64 delivered = 0;
};

// Runs the loop for `length`, feeding `frames` (cycled) at kRate when there are any, with a click
// every kClick; then lets the loop catch up and stay quiet for two seconds.
Flood run(BenchChannel &channel, const QStringList &frames, int rate, std::chrono::milliseconds length)
{
    Flood result;
    QApplication::processEvents();
    result.before = residentMiB();
    QElapsedTimer clock;
    clock.start();
    bool flooding = true;
    qint64 lastTick = 0;
    QTimer click;
    click.setTimerType(Qt::PreciseTimer);
    click.setInterval(kClick);
    QObject::connect(&click, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (flooding && lastTick > 0) {
            const auto late = std::chrono::nanoseconds(now - lastTick) - kClick;
            result.worstWait = std::max(result.worstWait, std::chrono::duration_cast<std::chrono::microseconds>(late));
        }
        lastTick = now;
    });
    QTimer feeder;
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const auto elapsed = std::chrono::nanoseconds(clock.nsecsElapsed());
        if (elapsed >= length) {
            feeder.stop();
            return;
        }
        const qint64 due = qint64(double(rate) * std::chrono::duration<double>(elapsed).count());
        for (int n = 0; result.delivered < due && n < kMostPerTurn; ++n)
            channel.feed(frames.at(qsizetype(result.delivered++ % frames.size())));
    });
    click.start();
    if (!frames.isEmpty())
        feeder.start();
    const auto runFor = [](std::chrono::milliseconds time) {
        QEventLoop loop;
        QTimer::singleShot(time, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(length);
    // What the flood left is handled; the clicks still count until the loop is quiet again.
    runFor(2s);
    flooding = false;
    click.stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    result.after = residentMiB();
    return result;
}

std::chrono::milliseconds floodLength()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("QUELTO_FLOOD_SECONDS", &ok);
    return std::chrono::seconds(ok && seconds > 0 ? seconds : 10);
}

void prepare()
{
    if (!bench::openQuietStoreOnce(folders))
        return;
}

ChatEnvironment chatEnvironment(Connection &connection) { return bench::chatEnvironmentOver(connection); }

enum class Kind { userStatus, users, typing, reactions, messages, group };

QStringList framesOf(Kind kind, const QString &peer)
{
    QStringList frames;
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    switch (kind) {
    case Kind::userStatus:
        for (int i = 0; i < 2 * kRate; ++i)
            frames << frame("user_status", {{"username", QStringLiteral("user%1").arg(i % kRate)}, {"online", i < kRate}});
        break;
    case Kind::users: {
        QJsonArray names;
        for (int i = 0; i < 100'000; ++i)
            names.append(QStringLiteral("user%1").arg(i));
        frames << frame("users", {{"users", names}});
        break;
    }
    case Kind::typing:
        for (int i = 0; i < 2 * kRate; ++i)
            frames << frame("typing", {{"from", QStringLiteral("user%1").arg(i % kRate)}, {"to", kMe}, {"isTyping", i < kRate}});
        break;
    case Kind::reactions:
        for (int i = 0; i < kRate; ++i)
            frames << frame("reaction_update", {{"messageId", QStringLiteral("m%1").arg(i % 10'000)},
                                                {"from", peer},
                                                {"to", kMe},
                                                {"reactions", QJsonObject{{peer, i % 2 ? "👍" : "🔥"}}},
                                                {"reaction", i % 2 ? "👍" : "🔥"},
                                                {"reactionAdded", true},
                                                {"changedBy", peer}});
        break;
    case Kind::messages:
        for (int i = 0; i < 10 * kRate; ++i)
            frames << frame("message", {{"id", QStringLiteral("%1-%2").arg(peer).arg(i)},
                                        {"from", peer},
                                        {"to", kMe},
                                        {"text", QStringLiteral("Сообщение номер %1 из длинной очереди").arg(i)},
                                        {"time", start.addMSecs(i).toString(Qt::ISODateWithMs)}});
        break;
    case Kind::group:
        for (int i = 0; i < 10 * kRate; ++i)
            frames << frame("group_message", {{"id", QStringLiteral("g-%1").arg(i)},
                                              {"groupId", peer},
                                              {"from", i % 2 ? "bob" : "carol"},
                                              {"text", QStringLiteral("Сообщение %1 в группе").arg(i)},
                                              {"time", start.addMSecs(i).toString(Qt::ISODateWithMs)}});
        break;
    }
    return frames;
}

void flood(benchmark::State &state, Kind kind, bool withFrames)
{
    prepare();
    static int round = 0;
    for (auto _ : state) {
        Connection connection(kMe);
        const QString peer = QStringLiteral("bob%1").arg(++round);
        std::unique_ptr<QWidget> screen;
        switch (kind) {
        case Kind::userStatus:
        case Kind::users:
        case Kind::typing: {
            ChatListEnvironment environment{SignInEnvironment::standard(), connection.service,
                                            VelmoraTrustService::instance(), NotificationService::instance()};
            screen = std::make_unique<ChatListScreen>(environment);
            break;
        }
        case Kind::reactions: {
            QList<QVariantMap> stored;
            const QDateTime start = QDateTime::currentDateTime().addDays(-1);
            for (int i = 0; i < 10'000; ++i)
                stored.append({{"id", QStringLiteral("m%1").arg(i)},
                               {"from", i % 2 ? peer : kMe},
                               {"to", i % 2 ? kMe : peer},
                               {"text", QStringLiteral("Сообщение %1").arg(i)},
                               {"time", start.addSecs(i).toString(Qt::ISODateWithMs)},
                               {"isMe", i % 2 == 0}});
            StorageService::saveMessages(kMe, peer, stored);
            screen = std::make_unique<ChatScreen>(peer, chatEnvironment(connection), true);
            break;
        }
        case Kind::messages:
            screen = std::make_unique<ChatScreen>(peer, chatEnvironment(connection), true);
            break;
        case Kind::group: {
            static PreferencesStore preferences(folders.dir.filePath("group-preferences.json"));
            const GroupChatEnvironment environment{connection.service, preferences, AppLanguageService::instance(),
                                                   SystemClock::instance(), GroupChatCalls::standard()};
            const QVariantMap group{{"id", peer}, {"name", "Bench"}, {"members", QVariantList{kMe, "bob", "carol"}}};
            screen = std::make_unique<GroupChatScreen>(group, environment, true);
            break;
        }
        }
        screen->resize(1100, 800);
        screen->show();
        QApplication::processEvents();
        const QStringList frames = withFrames ? framesOf(kind, peer) : QStringList();
        const int rate = kind == Kind::users ? 10 : kRate;
        const Flood result = run(*connection.transport.last, frames, rate, floodLength());
        state.SetIterationTime(std::max(1e-6, std::chrono::duration<double>(result.worstWait).count()));
        state.counters["worst_wait_ms"] = double(result.worstWait.count()) / 1000.0;
        state.counters["frames"] = double(result.delivered);
        state.counters["rss_before_mib"] = result.before;
        state.counters["rss_after_mib"] = result.after;
        state.counters["rss_after_vs_before"] = result.before > 0 ? result.after / result.before : 0;
        screen.reset();
        QApplication::processEvents();
    }
}

}  // namespace

#define QUELTO_FLOOD(kind, name)                                                                                     \
    BENCHMARK_CAPTURE(flood, name##_reference, Kind::kind, false)                                                     \
        ->Name("Flood" #name "/reference")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);            \
    BENCHMARK_CAPTURE(flood, name##_flood, Kind::kind, true)                                                          \
        ->Name("Flood" #name "/flood")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

QUELTO_FLOOD(userStatus, UserStatus)
QUELTO_FLOOD(users, Users)
QUELTO_FLOOD(typing, Typing)
QUELTO_FLOOD(reactions, Reactions)
QUELTO_FLOOD(messages, Messages)
QUELTO_FLOOD(group, GroupMessages)
