// SocketService over real WebSockets against the stand-in server on 127.0.0.1.
#include "base/debug_log.h"
#include "core/server.h"
#include "features/accounts.h"
#include "services/connection/web_socket_transport.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// A service on the real WebSocket transport.
struct LiveService {
    // The 100 ms reconnect delay keeps the tests that wait for a reconnect short, and the waits
    // below that give a retry time to show are multiples of it.
    explicit LiveService(SocketService::Timings timings = {.ping = 20'000ms, .reconnect = 100ms, .closeWait = 500ms})
        : preferences(folder.filePath("preferences.json")),
          settings(preferences),
          service(SocketService::Dependencies{transport, settings, localStore, SystemClock::instance(), timings}),
          recorder(service)
    {
    }

    // A true result does not mean the handshake is done: tests below send frames right after it,
    // while the socket is still opening.
    bool connect(const QString &url) { return runTask(service.connect(url)); }

    // The program hashes passwords at full cost, which takes a while on a busy machine.
    bool signUpAndIn(const QString &url, const QString &user, const QString &password, int timeoutMs = 20000)
    {
        if (!connect(url))
            return false;
        service.registerUser(user, password);
        // Either answer ends the wait, so a refused registration goes on to the login and that
        // decides the result. The counts cover the recorder's whole life, so a second call on the
        // same object would pass this wait at once.
        if (!waitUntil([&] { return recorder.count("register_success") + recorder.count("register_error") > 0; },
                       timeoutMs))
            return false;
        service.login(user, password);
        return waitUntil([&] { return service.isAuthenticated(); }, timeoutMs);
    }

    // Members are built in this order and destroyed in reverse. The folder must exist before the
    // preferences path is formed, and the service is built from the transport, settings and store,
    // so it has to come after them and go before them.
    WebSocketTransport transport;
    QTemporaryDir folder;
    PreferencesStore preferences;
    E2eeSettingsService settings;
    InMemorySocketLocalStore localStore;
    SocketService service;
    FrameRecorder recorder;
};

// Called ahead of the first registration, so that hashing takes little of the time the waits
// allow.
void lowerHashCost(devserver::Server &server)
{
    server.state<devserver::Accounts>().hashIterations = 1000;
}

}  // namespace

TEST(SocketServiceLive, RegistersAndSignsInRightAfterConnecting)
{
    InProcessDevServer dev;
    lowerHashCost(dev.server());
    LiveService live;
    ASSERT_TRUE(live.connect(dev.url()));
    // Both frames leave before the handshake has completed; neither may be lost.
    live.service.registerUser(" anna ", "secret1");
    // The frame was handed over while the socket was opening, so this answer proves that it was
    // kept and sent once the handshake completed.
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("register_success") == 1; }));
    EXPECT_GE(live.recorder.count("connected"), 1);
    // The name went in as " anna " and comes back without the spaces.
    EXPECT_EQ(live.recorder.lastData("register_success").value("username").toString(), QStringLiteral("anna"));

    // The server signs "ANNA" in to the account "anna": another spelling is no name of this
    // device's user, so it is refused rather than kept as a second identity.
    live.service.login("ANNA", "secret1");
    // The refusal shows as a disconnected event, and login_success is withheld from the handlers,
    // which is why its count below stays 0.
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("disconnected") >= 1; }));
    EXPECT_FALSE(live.service.isAuthenticated());
    EXPECT_EQ(live.recorder.count("login_success"), 0);

    // The refused sign-in ended the connection, so the correct spelling needs a new one.
    ASSERT_TRUE(live.connect(dev.url()));
    live.service.login("anna", "secret1");
    ASSERT_TRUE(waitUntil([&] { return live.service.isAuthenticated(); }));
    EXPECT_EQ(live.service.connectionPhase(), VelmoraConnectionPhase::connected);
    EXPECT_EQ(live.service.currentUser(), QString("anna"));
    EXPECT_FALSE(live.recorder.lastData("login_success").value("mediaToken").toString().isEmpty());
}

TEST(SocketServiceLive, TheFirstFramesGoOutBeforeTheHandshake)
{
    InProcessDevServer dev;
    lowerHashCost(dev.server());
    // A separate client creates the account, which leaves the service under test with nothing but
    // the login to do.
    FrameClient setup(dev.url());
    ASSERT_TRUE(setup.registerAndLogin("anna", "secret1"));
    LiveService live;
    ASSERT_TRUE(live.connect(dev.url()));
    live.service.login("anna", "secret1");  // the socket is still opening
    live.service.getUsers();
    // The answer to the second frame is awaited and the sign-in is checked right after it without
    // a wait, so the login must have been handled before the users list arrived.
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("users") == 1; }));
    EXPECT_TRUE(live.service.isAuthenticated());
}

TEST(SocketServiceLive, AWrongPasswordIsReportedAndNotRetried)
{
    InProcessDevServer dev;
    lowerHashCost(dev.server());
    FrameClient setup(dev.url());
    ASSERT_TRUE(setup.registerAndLogin("anna", "secret1"));
    int logins = 0;
    LiveService live;
    ASSERT_TRUE(live.connect(dev.url()));
    live.service.login("anna", "wrong-password");
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("login_error") == 1; }));
    EXPECT_FALSE(live.service.isAuthenticated());
    EXPECT_EQ(live.recorder.lastData("login_error").value("reason").toString(),
              QStringLiteral("Неверное имя пользователя или пароль"));

    // Counting starts here, after the failed attempt, so a non-zero value could come only from a
    // login sent later.
    dev.server().on("login", [&](devserver::Server &, devserver::Client &, const QJsonObject &) { ++logins; });
    // The setup client is signed in as anna and keeps its connection. The service's login failed,
    // so its connection has no user and is the one to be closed.
    for (devserver::Client *client : dev.server().clients())
        if (client->user.isEmpty())
            client->socket->close();
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("disconnected") == 1; }));
    // 500 ms is five times the reconnect delay of 100 ms, enough for an unwanted retry to show up
    // in the counter.
    spinFor(500);
    EXPECT_EQ(logins, 0);
    EXPECT_FALSE(live.service.isConnected());
}

TEST(SocketServiceLive, PingsReachTheServer)
{
    InProcessDevServer dev;
    int pings = 0;
    dev.server().on("ping", [&](devserver::Server &, devserver::Client &, const QJsonObject &data) {
        EXPECT_TRUE(data.isEmpty());
        ++pings;
    });
    // No one signs in here: pings depend on the connection alone. At 50 ms apart, three of them
    // take about 150 ms, and asking for three shows that the timer repeats.
    LiveService live({.ping = 50ms, .reconnect = 100ms, .closeWait = 500ms});
    ASSERT_TRUE(live.connect(dev.url()));
    EXPECT_TRUE(waitUntil([&] { return pings >= 3; }));
}

TEST(SocketServiceLive, ADroppedConnectionReconnectsAndSignsInAgain)
{
    InProcessDevServer dev;
    lowerHashCost(dev.server());
    LiveService live;
    ASSERT_TRUE(live.signUpAndIn(dev.url(), "anna", "secret1"));
    // The service counts as authenticated before its handlers see login_success, so the helper may
    // return before the recorder has it. Waiting for the first one gives the later count of 2 a
    // firm base.
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("login_success") == 1; }));

    for (devserver::Client *client : dev.server().clients())
        client->socket->close();  // the server drops every connection
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("disconnected") == 1; }));
    EXPECT_EQ(live.recorder.lastData("disconnected").value("reason").toString(),
              QStringLiteral("Соединение с сервером закрыто"));
    // The test does not call login again: the second success comes from the service signing in
    // with the credentials it kept.
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("login_success") == 2; }));
    EXPECT_TRUE(live.service.isAuthenticated());
    // Exactly one entry: the dropped connection no longer counts as online beside the new one.
    EXPECT_EQ(devserver::onlineUsers(dev.server()), QStringList{"anna"});
}

TEST(SocketServiceLive, ReconnectsOnceTheServerIsBack)
{
    auto server = std::make_unique<devserver::Server>();
    lowerHashCost(*server);
    // Port 0 lets the system pick a free port. It is remembered because the service goes on
    // retrying the same address, so the second server must listen there.
    ASSERT_TRUE(server->listen(0));
    const quint16 port = server->port();
    const QString url = server->url();
    LiveService live;
    ASSERT_TRUE(live.signUpAndIn(url, "anna", "secret1"));
    // A copy by value, taken before the server and its state are destroyed. Without it the new
    // server would not know anna and the repeated login would fail.
    const devserver::Accounts accounts = server->state<devserver::Accounts>();

    DebugLogCapture log;
    server.reset();  // the server goes away
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("disconnected") == 1; }));
    // A few attempts fail while it is down: each one after the first follows a failed one.
    ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("🔄 Попытка переподключения...")) >= 3; }));
    EXPECT_NE(live.service.connectionPhase(), VelmoraConnectionPhase::connected);

    server = std::make_unique<devserver::Server>();
    // The whole struct is restored, so the lowered hashIterations comes along with the accounts.
    server->state<devserver::Accounts>() = accounts;
    ASSERT_TRUE(server->listen(port));
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("login_success") == 2; }, 30000));
    EXPECT_TRUE(live.service.isAuthenticated());
}

TEST(SocketServiceLive, SignOutClosesTheConnectionForGood)
{
    InProcessDevServer dev;
    lowerHashCost(dev.server());
    LiveService live;
    ASSERT_TRUE(live.signUpAndIn(dev.url(), "anna", "secret1"));
    runTask(live.service.disconnect());
    ASSERT_TRUE(waitUntil([&] { return devserver::onlineUsers(dev.server()).isEmpty(); }));
    // Four reconnect delays pass; a retry after the sign-out would show as a client on the server.
    spinFor(400);
    EXPECT_TRUE(dev.server().clients().empty());
    EXPECT_EQ(live.recorder.count("disconnected"), 1);
}

TEST(SocketServiceLive, SignsInAgainstTheDevServerProgram)
{
    DevServerProcess dev;
    ASSERT_TRUE(dev.started()) << dev.process().readAllStandardError().toStdString();
    LiveService live;
    // The server is another process, so its hash cost cannot be lowered from here and the helper's
    // 20 s default has to cover it.
    ASSERT_TRUE(live.signUpAndIn(dev.url(), "Борис", "пароль-123"));
    EXPECT_EQ(live.recorder.count("register_success"), 1);
    EXPECT_EQ(live.service.currentUser(), QString("Борис"));
    live.service.updateUserProfile(" о себе ", "", "");
    ASSERT_TRUE(waitUntil([&] { return live.recorder.count("user_profile_updated") == 1; }));
    EXPECT_EQ(live.recorder.lastData("user_profile_updated").value("about").toString(), QStringLiteral("о себе"));
    // The server's log never holds the password: read it up to the line of the sign-in.
    QByteArray written;
    QString serverLog;
    ASSERT_TRUE(waitUntil([&] {
        // Output arrives in pieces that may end in the middle of a two-byte Cyrillic letter, so
        // the bytes are collected and the whole is decoded anew each time.
        written += dev.process().readAllStandardError();
        serverLog = QString::fromUtf8(written);
        return serverLog.contains(QStringLiteral("signed in Борис"));
    })) << serverLog.toStdString();
    EXPECT_TRUE(serverLog.contains(QStringLiteral("registered Борис")));
    EXPECT_FALSE(serverLog.contains(QStringLiteral("пароль-123")));
}

TEST(WebSocketChannel, KeepsABoundedQueueUntilTheHandshake)
{
    // A TCP server that accepts but never answers the WebSocket handshake.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    WebSocketChannel channel(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort())));
    // The TCP connection is up but the WebSocket handshake stays unanswered, so the frames below
    // can only be queued.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    for (int i = 0; i < WebSocketChannel::kMaxPendingFrames; ++i)
        ASSERT_TRUE(channel.sendText(QStringLiteral("{\"type\":\"ping\",\"data\":{}}")));
    // One frame past the limit is refused, however short it is, and the queue keeps what it had.
    EXPECT_FALSE(channel.sendText(QStringLiteral("{}")));
    EXPECT_EQ(channel.pendingFrames(), WebSocketChannel::kMaxPendingFrames);
    runTask(channel.close(200ms));
    EXPECT_EQ(channel.pendingFrames(), 0);
    // The queue is empty again, so this refusal comes from the closed channel and not from the
    // limit.
    EXPECT_FALSE(channel.sendText(QStringLiteral("{}")));
}

TEST(WebSocketChannel, AnUnreachableServerIsAnErrorEvent)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    // Binding first and closing again yields a port that was free a moment ago, so a connection to
    // it is refused.
    probe.close();  // nothing listens there now
    WebSocketChannel channel(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    QString error;
    QObject::connect(&channel, &SocketChannel::errorOccurred, [&](const QString &e) { error = e; });
    EXPECT_TRUE(waitUntil([&] { return !error.isEmpty(); }));
}
