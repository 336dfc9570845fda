// A hostile or overloaded server floods one kind of frame while the conversation list and an open
// chat are on screen, through the path the application takes: a scripted server in a process of
// its own (support/flood_server) sends over a real WebSocket on loopback, the connection service
// reads and decodes it, its frame queue hands the frames on a slice per turn to the pulse service,
// the list (and through it the store) and the open chat. 10 000 frames a second (users lists: 10
// a second) for 10 seconds (QUELTO_FLOOD_SECONDS changes the length).
//
// A timer every 20 ms stands for a click: how late it fires is how long the event loop keeps a
// user waiting. "Flood<kind>/reference" is the same screens for the same time with the server
// silent (the quiet wait); "Flood<kind>/flood" the flood. Each reports its worst wait as its time,
// so the printed ratio is quiet / flood. Goals: the worst wait under the flood within 100 ms or
// within three times the quiet one ("wait_goal_met"), and the resident memory once the flood is
// handled and the loop has been quiet for two seconds at most 1.2 times the memory before it
// ("rss_goal_met"). "frames_sent" counts what the server sent (it holds back, as a server does,
// while more than a few megabytes wait for this client: "frames_held"), "frames_handled" what
// reached the handlers.
//
//   Messages       new messages from the open chat's peer
//   E2eeGarbage    encrypted-looking messages that cannot be decrypted, from the same peer
//   Pulses         pulse invitations from 20 000 senders
//   UsersRepeated  the online list of 100 000 names, the same each time
//   UsersGrowing   the online list of 100 000 names and three more each time
//   Presence       100 000 distinct users coming online one by one
//   UserStatus     10 000 users going online, then offline, ...
//   Typing         10 000 users typing and stopping
//   Reactions      reactions on the messages of the open chat (10 000 stored)
//   GroupMessages  new messages of an open group chat
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/clock.h"
#include "platform/preferences_store.h"
#include "screens/auth/sign_in_environment.h"
#include "screens/chat/chat_screen.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/group_chat/group_chat_environment.h"
#include "screens/group_chat/group_chat_screen.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/connection/web_socket_transport.h"
#include "services/language/app_language.h"
#include "services/notify/notification_service.h"
#include "services/pulse/pulse_service.h"
#include "services/storage/storage_service.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/trust/velmora_trust_service.h"
#include "support/fed_connection.h"
#include "support/private_store.h"
#include "support/spin_until.h"

using namespace quelto;
using namespace std::chrono_literals;

namespace {

const QString kMe = QStringLiteral("alice");
constexpr auto kClick = 20ms;
constexpr auto kQuietAfter = 2s;

bench::PrivateFolders folders;

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

void runFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The connection service of the application over a real WebSocket to the scripted server, signed
// in as kMe, with a pulse service of its own on it.
struct LiveConnection {
    LiveConnection()
        : preferences(folder.filePath(QStringLiteral("preferences.json"))), settings(preferences),
          service(SocketService::Dependencies{transport, settings, localStore, SystemClock::instance(), {}}),
          pulses(PulseService::Dependencies{
              .isBusy = [] { return false; },
              .currentUser = [this] { return service.currentUserName(); },
              .send = [this](const QString &type, const QVariantMap &data) { return service.sendPulse(type, data); },
              .startCall = [](QString, bool) -> QCoro::Task<void> { co_return; },
              .clock = SystemClock::instance(),
          })
    {
        pulses.initialize(service);
        service.addMessageHandler(HandlerKey{this, "bench"}, [this](const FrameEnvelope &frame) {
            ++handled[frame.type()];
            if (frame.type() == QLatin1String("bench_count")) {
                sent = frame.data().value(QStringLiteral("sent")).toLongLong();
                held = frame.data().value(QStringLiteral("held")).toLongLong();
                counted = true;
            }
        });
    }
    ~LiveConnection()
    {
        service.removeMessageHandler(HandlerKey{this, "bench"});
        pulses.dispose();
        server.kill();
        server.waitForFinished(5'000);
    }

    bool start()
    {
        server.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/flood_server"));
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start();
        if (!server.waitForStarted(10'000))
            return false;
        int port = -1;
        if (!bench::spinUntil([&] {
                if (server.canReadLine()) {
                    const QByteArray line = server.readLine().trimmed();
                    if (line.startsWith("port "))
                        port = line.mid(5).toInt();
                }
                return port > 0 || server.state() != QProcess::Running;
            }, 10'000) || port <= 0)
            return false;
        if (!QCoro::waitFor(service.connect(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port))))
            return false;
        service.login(kMe, QStringLiteral("password1"));
        return bench::spinUntil([&] { return service.isAuthenticated(); }, 10'000);
    }

    QTemporaryDir folder;
    PreferencesStore preferences;
    E2eeSettingsService settings;
    InMemorySocketLocalStore localStore;
    WebSocketTransport transport;
    SocketService service;
    PulseService pulses;
    QProcess server;
    QHash<QString, qint64> handled;
    qint64 sent = 0;
    qint64 held = 0;
    bool counted = false;
};

enum class Kind { messages, e2ee, pulses, usersRepeated, usersGrowing, presence, userStatus, typing, reactions, group };

struct KindInfo {
    const char *script;   // the server's name of it
    const char *counted;  // the frame type the handlers see
    int rate;             // frames a second
};

// In the order of Kind.
constexpr KindInfo kKinds[] = {
    {"messages", "message", 10'000},        {"e2ee", "message", 10'000},
    {"pulses", "pulse_invite", 10'000},     {"users_repeated", "users", 10},
    {"users_growing", "users", 10},         {"presence", "user_status", 10'000},
    {"user_status", "user_status", 10'000}, {"typing", "typing", 10'000},
    {"reactions", "reaction_update", 10'000}, {"group", "group_message", 10'000},
};

std::chrono::milliseconds floodLength()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("QUELTO_FLOOD_SECONDS", &ok);
    return std::chrono::seconds(ok && seconds > 0 ? seconds : 10);
}

std::unique_ptr<QWidget> openChat(Kind kind, const QString &peer, LiveConnection &connection)
{
    if (kind == Kind::group) {
        static PreferencesStore preferences(folders.dir.filePath("group-preferences.json"));
        const GroupChatEnvironment environment{connection.service, preferences, AppLanguageService::instance(),
                                               SystemClock::instance(), GroupChatCalls::standard()};
        const QVariantMap group{{"id", peer}, {"name", "Bench"}, {"members", QVariantList{kMe, "bob", "carol"}}};
        return std::make_unique<GroupChatScreen>(group, environment, true);
    }
    if (kind == Kind::reactions) {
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
    }
    return std::make_unique<ChatScreen>(peer, bench::chatEnvironmentOver(connection.service, &connection.pulses), true);
}

void flood(benchmark::State &state, Kind kind, bool withFrames)
{
    bench::openQuietStoreOnce(folders);
    static int round = 0;
    const KindInfo info = kKinds[int(kind)];
    for (auto _ : state) {
        LiveConnection connection;
        if (!connection.start()) {
            state.SkipWithError("the scripted server could not be reached");
            return;
        }
        const QString peer = QStringLiteral("bob%1").arg(++round);
        ChatListEnvironment environment{SignInEnvironment::standard(), connection.service,
                                        VelmoraTrustService::instance(), NotificationService::instance()};
        environment.pulses = &connection.pulses;
        environment.pulseCount = [&connection] { return connection.pulses.pulseCount(); };
        auto list = std::make_unique<ChatListScreen>(environment);
        list->resize(420, 800);
        list->show();
        std::unique_ptr<QWidget> chat = openChat(kind, peer, connection);
        chat->resize(800, 800);
        chat->show();
        // Settled: the list's first requests answered (by nothing) and the screens painted.
        runFor(1s);
        const double before = residentMiB();

        const std::chrono::milliseconds length = floodLength();
        connection.service.send(QStringLiteral("bench_flood"),
                                {{"kind", QString::fromLatin1(info.script)},
                                 {"rate", withFrames ? info.rate : 0},
                                 {"seconds", double(length.count()) / 1000.0},
                                 {"peer", peer}});
        QElapsedTimer clock;
        clock.start();
        std::chrono::microseconds worst{0};
        qint64 lastTick = 0;
        QTimer click;
        click.setTimerType(Qt::PreciseTimer);
        click.setInterval(kClick);
        QObject::connect(&click, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (lastTick > 0) {
                const auto late = std::chrono::nanoseconds(now - lastTick) - kClick;
                worst = std::max(worst, std::chrono::duration_cast<std::chrono::microseconds>(late));
            }
            lastTick = now;
        });
        click.start();
        runFor(length);
        // What the flood left is handled; the clicks still count until the loop is quiet again.
        runFor(kQuietAfter);
        click.stop();
        connection.service.send(QStringLiteral("bench_count"), {});
        bench::spinUntil([&] { return connection.counted; }, 30'000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double after = residentMiB();

        state.SetIterationTime(std::max(1e-6, std::chrono::duration<double>(worst).count()));
        state.counters["worst_wait_ms"] = double(worst.count()) / 1000.0;
        state.counters["frames_sent"] = double(connection.sent);
        state.counters["frames_held"] = double(connection.held);
        state.counters["frames_handled"] = double(connection.handled.value(QString::fromLatin1(info.counted)));
        state.counters["rss_before_mib"] = before;
        state.counters["rss_after_mib"] = after;
        state.counters["rss_after_vs_before"] = before > 0 ? after / before : 0;
        static QHash<int, std::chrono::microseconds> quiet;
        if (!withFrames)
            quiet.insert(int(kind), worst);
        state.counters["wait_goal_met"] = worst <= std::max<std::chrono::microseconds>(100ms, 3 * quiet.value(int(kind))) ? 1 : 0;
        state.counters["rss_goal_met"] = before > 0 && after / before <= 1.2 ? 1 : 0;
        chat.reset();
        list.reset();
        QApplication::processEvents();
    }
}

}  // namespace

#define QUELTO_FLOOD(kind, name)                                                                                     \
    BENCHMARK_CAPTURE(flood, name##_reference, Kind::kind, false)                                                     \
        ->Name("Flood" #name "/reference")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);            \
    BENCHMARK_CAPTURE(flood, name##_flood, Kind::kind, true)                                                          \
        ->Name("Flood" #name "/flood")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

QUELTO_FLOOD(messages, Messages)
QUELTO_FLOOD(e2ee, E2eeGarbage)
QUELTO_FLOOD(pulses, Pulses)
QUELTO_FLOOD(usersRepeated, UsersRepeated)
QUELTO_FLOOD(usersGrowing, UsersGrowing)
QUELTO_FLOOD(presence, Presence)
QUELTO_FLOOD(userStatus, UserStatus)
QUELTO_FLOOD(typing, Typing)
QUELTO_FLOOD(reactions, Reactions)
QUELTO_FLOOD(group, GroupMessages)
