// SocketService lifecycle on the fake transport: connect, login, phases, ping, loss, reconnection,
// sign-out and the raw send.
#include "base/debug_log.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;
using Phase = VelmoraConnectionPhase;

namespace {

// Each test gets its own harness, so no channel, timer or saved credential passes from one test to
// the next. Members are built in the order written and torn down in reverse: the log capture
// starts after the harness exists and ends before it goes.
class SocketConnection : public testing::Test {
protected:
    SocketServiceHarness harness;
    // Bound while the members are being built, so it has to stay below the harness it calls.
    SocketService &service = harness.service();
    DebugLogCapture log;

    // A spy keeps one argument list per emission, oldest first, and the phase is argument 0.
    // Expected lists can therefore be compared whole, which checks order and repeats as well as
    // content.
    QList<Phase> phases(const QSignalSpy &spy) const
    {
        QList<Phase> out;
        for (const QList<QVariant> &args : spy)
            out.append(args.at(0).value<Phase>());
        return out;
    }
    // Spins long enough for several reconnection delays to pass.
    void spinPastReconnects() { spinFor(int(harness.service().timings().reconnect.count()) * 4); }
};

}  // namespace

TEST_F(SocketConnection, ConnectOpensTheChannelWithoutWaitingForTheHandshake)
{
    // Created before the connect, otherwise the "connecting" notice would be missed.
    QSignalSpy spy(&service, &SocketService::connectionPhaseChanged);
    EXPECT_TRUE(harness.connect());
    // An ASSERT, because the next line dereferences the channel.
    ASSERT_EQ(harness.transport.channels.size(), 1);
    EXPECT_EQ(harness.channel()->url, QUrl(SocketServiceHarness::kUrl));
    EXPECT_TRUE(service.isConnected());
    EXPECT_FALSE(service.isAuthenticated());
    // "authenticating" is reached by opening the channel alone, with no login sent. It means that
    // a sign-in is still owed, not that one is under way.
    EXPECT_EQ(phases(spy), (QList<Phase>{Phase::connecting, Phase::authenticating}));
    EXPECT_TRUE(log.contains(QStringLiteral("🔌 Подключение к серверу: ws://127.0.0.1:9/ws")));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ WebSocket подключён")));
}

TEST_F(SocketConnection, ConnectToTheSameAddressKeepsTheChannelButReloadsTheEncryptionSwitch)
{
    ASSERT_TRUE(harness.connect());
    EXPECT_FALSE(service.isE2eeEnabled());
    // Set between the two connects, so the first has already run with the switch off and the
    // second has to bring the new value in.
    harness.preferences->setBool("signal_e2ee_enabled_v2", true);
    // Attached after the first connect, so an empty spy at the end means that the second one
    // announced no phase at all.
    QSignalSpy spy(&service, &SocketService::connectionPhaseChanged);
    EXPECT_TRUE(harness.connect());
    EXPECT_EQ(harness.transport.channels.size(), 1);
    EXPECT_TRUE(service.isE2eeEnabled());
    EXPECT_TRUE(spy.isEmpty());
}

TEST_F(SocketConnection, ConnectToAnotherAddressReplacesTheChannel)
{
    ASSERT_TRUE(harness.connect());
    // Taken before the second connect, after which harness.channel() is the replacement.
    FakeSocketChannel *first = harness.channel();
    FrameRecorder recorder(service);
    // Only the port differs, 10 instead of 9, and that is enough to count as another address.
    ASSERT_TRUE(harness.connect(QStringLiteral("ws://127.0.0.1:10/ws")));
    ASSERT_EQ(harness.transport.channels.size(), 2);
    EXPECT_EQ(first->closeCalls, 1);
    first->end();  // the close of the replaced channel tears nothing down
    EXPECT_TRUE(service.isConnected());
    // Handlers hear nothing of a replacement, neither when the old channel is closed nor when its
    // end arrives later.
    EXPECT_EQ(recorder.count("disconnected"), 0);
}

TEST_F(SocketConnection, OverlappingConnectsRunOneAfterTheOther)
{
    // Both tasks exist before either is run to its end. The second asks for the address that the
    // first opens, so it succeeds on that channel and the transport is asked once. Running them
    // side by side would open two.
    auto a = service.connect(QString::fromLatin1(SocketServiceHarness::kUrl));
    auto b = service.connect(QString::fromLatin1(SocketServiceHarness::kUrl));
    EXPECT_TRUE(runTask(std::move(a)));
    EXPECT_TRUE(runTask(std::move(b)));
    EXPECT_EQ(harness.transport.openedUrls.size(), 1);
}

TEST_F(SocketConnection, AFailedFirstConnectSchedulesNoReconnection)
{
    // Refuses just the next open. A refused attempt is still listed in openedUrls, which is why
    // the counts below are 1 and not 0.
    harness.transport.failNextOpens = 1;
    QSignalSpy spy(&service, &SocketService::connectionPhaseChanged);
    EXPECT_FALSE(harness.connect());
    EXPECT_FALSE(service.isConnected());
    EXPECT_EQ(phases(spy), (QList<Phase>{Phase::connecting, Phase::disconnected}));
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Не удалось подключиться: transport refused to open")));
    spinPastReconnects();
    // The one entry is the refused attempt itself; a scheduled retry would have made it 2 by now.
    EXPECT_EQ(harness.transport.openedUrls.size(), 1);

    EXPECT_FALSE(harness.connect(QStringLiteral("http://127.0.0.1/ws")));
    EXPECT_EQ(harness.transport.openedUrls.size(), 1);  // a bad address never reaches the transport
}

// Spaces around a name are noise, but in a password they are part of the secret, so just the name
// is trimmed.
TEST_F(SocketConnection, LoginSendsTrimmedNameAndUntrimmedPassword)
{
    ASSERT_TRUE(harness.connect());
    service.login(QStringLiteral("  alice "), QStringLiteral(" pass word "));
    EXPECT_EQ(harness.channel()->lastSent("login"),
              (QJsonObject{{"username", "alice"}, {"password", " pass word "}}));
    // The name is taken over as soon as login is called, before the server has answered.
    // isAuthenticated is what tells whether it has been confirmed.
    EXPECT_EQ(service.currentUser(), QString("alice"));
    EXPECT_EQ(service.connectionPhase(), Phase::authenticating);
    // Checks the raw text because comparing QJsonObjects ignores key order. Qt writes an object's
    // keys sorted, which would put "data" first; the frame must start with "type".
    EXPECT_TRUE(harness.channel()->sent.last().startsWith(QStringLiteral(R"({"type":"login","data":)")));
    // The password never reaches the log.
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("pass word")));
}

TEST_F(SocketConnection, LoginWithoutNameOrPasswordDoesNothing)
{
    ASSERT_TRUE(harness.connect());
    QSignalSpy spy(&service, &SocketService::connectionPhaseChanged);
    // The name is judged after trimming, so three spaces count as no name.
    struct Case {
        QString name;
        QString password;
    } cases[] = {{"", "pw"}, {"   ", "pw"}, {"alice", ""}};
    for (const Case &c : cases)
        service.login(c.name, c.password);
    EXPECT_TRUE(harness.channel()->sent.isEmpty());
    EXPECT_EQ(service.currentUser(), std::nullopt);
    // The spy was attached after the connect, so a refused login may not even repeat the current
    // phase.
    EXPECT_TRUE(spy.isEmpty());
}

// Registration is no sign-in: it leaves currentUser unset and the phase where the connect put it.
TEST_F(SocketConnection, RegisterSendsWithoutChecksOrStateChange)
{
    ASSERT_TRUE(harness.connect());
    service.registerUser(QStringLiteral(" bob "), QStringLiteral(" pw "));
    // Null strings are sent too, and arrive as empty JSON strings rather than as null or missing
    // keys.
    service.registerUser(QString(), QString());
    const QList<QJsonObject> frames = harness.channel()->sentFrames();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0].value("data").toObject(), (QJsonObject{{"username", "bob"}, {"password", " pw "}}));
    EXPECT_EQ(frames[1].value("data").toObject(), (QJsonObject{{"username", ""}, {"password", ""}}));
    EXPECT_EQ(service.currentUser(), std::nullopt);
    EXPECT_EQ(service.connectionPhase(), Phase::authenticating);
}

TEST_F(SocketConnection, LoginSuccessCompletesTheSignInWithTheTrimmedName)
{
    ASSERT_TRUE(harness.connect());
    FrameRecorder recorder(service);
    QSignalSpy spy(&service, &SocketService::connectionPhaseChanged);
    service.login("  alice ", "secret1");
    // Padded differently from the login name on purpose: the name is trimmed on both sides before
    // it is compared and stored.
    harness.channel()->receiveFrame("login_success", {{"username", "  alice  "}, {"mediaToken", "t"}});
    // Handlers are told of a successful sign-in in a later turn, so the test has to wait. A
    // "login_error" is checked without waiting in the tests further down.
    ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == 1; }));
    EXPECT_TRUE(service.isAuthenticated());
    EXPECT_EQ(service.currentUser(), QString("alice"));
    EXPECT_EQ(phases(spy), QList<Phase>{Phase::connected});  // login kept "authenticating": no second notice
    EXPECT_TRUE(log.contains(QStringLiteral("👤 Текущий пользователь: alice")));
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ FCM token не отправлен: token пустой")));

    // A repeated confirmation for the same user still reaches the handlers, but the phase is
    // already "connected", so the spy stays at one.
    harness.channel()->receiveFrame("login_success", {{"username", "alice"}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == 2; }));
    EXPECT_EQ(spy.size(), 1);
}

// The confirmed name is trimmed and then compared with letter case intact: " ALICE " becomes
// "ALICE", which is not "alice". A mismatch closes the channel before any handler sees the
// success, and then takes the usual path of a loss: one "disconnected", then a reconnection with
// the credentials kept from login.
TEST_F(SocketConnection, ASignInConfirmedForAnotherUserIsRefusedAndSignedInAgainAsTheOwnUser)
{
    struct Case {
        const char *name;
        bool midSession;
        QString confirmed;
    } cases[] = {
        {"another user while signing in", false, "mallory"},
        {"another user in the middle of the session", true, "mallory"},
        // The same account in other letters is another name here, never a second identity.
        {"the own name in capitals", true, " ALICE "},
        {"the own name capitalised while signing in", false, "Alice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A harness per case, since each ends signed in on its second channel and the channel
        // counts must start from zero.
        SocketServiceHarness h;
        SocketService &s = h.service();
        if (c.midSession) {
            ASSERT_TRUE(h.signIn("alice", "secret1"));
        } else {
            ASSERT_TRUE(h.connect());
            s.login("alice", "secret1");
        }
        // Attached after the sign-in of the mid-session cases, whose own "login_success" would
        // otherwise be counted below.
        FrameRecorder recorder(s);
        FakeSocketChannel *first = h.channel();
        first->receiveFrame("login_success", {{"username", c.confirmed}, {"mediaToken", "t"}});
        EXPECT_TRUE(first->closed);
        EXPECT_FALSE(s.isAuthenticated());
        // The own name survives the refusal, because the reconnection signs in with it.
        EXPECT_EQ(s.currentUser(), QString("alice"));
        EXPECT_EQ(recorder.count("login_success"), 0) << "no screen hears of the other user";
        EXPECT_EQ(recorder.count("disconnected"), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("⛔ Сервер подтвердил вход другого пользователя: соединение закрыто")));
        // The reconnection signs in as the device's own user, who is then signed in.
        ASSERT_TRUE(waitUntil([&] { return h.transport.channels.size() == 2 && h.channel() && h.channel()->sentCount("login") == 1; }));
        EXPECT_EQ(h.channel()->lastSent("login"), (QJsonObject{{"username", "alice"}, {"password", "secret1"}}));
        h.channel()->receiveFrame("login_success", {{"username", "alice"}});
        ASSERT_TRUE(waitUntil([&] { return s.isAuthenticated(); }));
        EXPECT_EQ(s.currentUser(), QString("alice"));
    }
}

// A name of spaces trims to nothing and is treated as not given, not as another user, so the
// sign-in goes through under the name passed to login.
TEST_F(SocketConnection, LoginSuccessWithoutANameKeepsTheLoginName)
{
    ASSERT_TRUE(harness.connect());
    FrameRecorder recorder(service);
    service.login("alice", "secret1");
    harness.channel()->receiveFrame("login_success", {{"username", "   "}});
    ASSERT_TRUE(waitUntil([&] { return recorder.count("login_success") == 1; }));
    EXPECT_TRUE(service.isAuthenticated());
    EXPECT_EQ(service.connectionPhase(), Phase::connected);
    EXPECT_EQ(service.currentUser(), QString("alice"));
    EXPECT_FALSE(log.contains(QStringLiteral("👤 Текущий пользователь")));
}

TEST_F(SocketConnection, PingsEveryIntervalWhileConnected)
{
    ASSERT_TRUE(harness.connect());
    // Kept in a local so that its frames can still be counted after the sign-out.
    FakeSocketChannel *channel = harness.channel();
    ASSERT_TRUE(waitUntil([&] { return channel->sentCount("ping") >= 2; }));
    EXPECT_EQ(channel->lastSent("ping"), QJsonObject{});
    runTask(service.disconnect());
    const int pings = channel->sentCount("ping");
    // Two intervals are long enough for a ping timer that outlived the sign-out to show itself.
    spinFor(int(service.timings().ping.count()) * 2);
    EXPECT_EQ(channel->sentCount("ping"), pings);
}

// A drop ends the session but keeps the user and password, which is what allows the automatic
// sign-in. An error and an end of stream differ only in the reason given to the handlers; when
// both arrive, the first one counts and the other is logged and ignored.
TEST_F(SocketConnection, ADropWhileSignedInReconnectsOnceAndSignsInAgain)
{
    struct Case {
        const char *name;
        bool error;
        QString reason;
    } cases[] = {{"end of stream", false, "Соединение с сервером закрыто"},
                 {"error", true, "Ошибка подключения к серверу"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SocketServiceHarness h;
        SocketService &s = h.service();
        ASSERT_TRUE(h.signIn("alice", "secret1"));
        FrameRecorder recorder(s);
        // Attached once signed in, so the list below starts with the loss and not with the first
        // connect.
        QSignalSpy spy(&s, &SocketService::connectionPhaseChanged);
        FakeSocketChannel *first = h.channel();
        if (c.error) {
            first->fail("boom");
            first->end();  // an error may be followed by the end: still one loss
        } else {
            first->end();
        }
        EXPECT_FALSE(s.isConnected());
        EXPECT_FALSE(s.isAuthenticated());
        EXPECT_EQ(s.currentUser(), QString("alice"));
        ASSERT_EQ(recorder.count("disconnected"), 1);
        EXPECT_EQ(recorder.lastData("disconnected").value("reason").toString(), c.reason);
        if (c.error) {
            EXPECT_TRUE(log.contains(QStringLiteral("ℹ️ Игнорировано событие заменённого WebSocket")));
        }

        ASSERT_TRUE(waitUntil([&] { return h.transport.channels.size() == 2 && h.channel() && h.channel()->sentCount("login") == 1; }));
        EXPECT_EQ(h.channel()->lastSent("login"), (QJsonObject{{"username", "alice"}, {"password", "secret1"}}));
        // Read before the server confirms, so "connected" is not there yet. The repeated login
        // adds no second "authenticating".
        EXPECT_EQ(phases(spy), (QList<Phase>{Phase::disconnected, Phase::connecting, Phase::authenticating}));
        h.channel()->receiveFrame("login_success", {{"username", "alice"}});
        ASSERT_TRUE(waitUntil([&] { return s.isAuthenticated(); }));
        // Had the error and the end each armed a timer, the second would fire within these three
        // delays and open a third channel.
        spinFor(int(s.timings().reconnect.count()) * 3);
        EXPECT_EQ(h.transport.channels.size(), 2);  // a single timer was armed
    }
}

TEST_F(SocketConnection, ReconnectionRetriesUntilTheServerIsBack)
{
    ASSERT_TRUE(harness.signIn());
    harness.transport.failNextOpens = 2;
    harness.channel()->end();
    // Four opens: the first connect, two refused attempts and the one that succeeds. A refused
    // attempt must therefore arm the next timer itself, as no channel exists whose end could do
    // it.
    ASSERT_TRUE(waitUntil([&] { return harness.transport.openedUrls.size() == 4; }));
    EXPECT_TRUE(service.isConnected());
    ASSERT_TRUE(harness.channel());
    EXPECT_EQ(harness.channel()->sentCount("login"), 1);
}

// Unlike a refused open, this attempt gets a channel, which fails before any sign-in is confirmed.
// The loss must count as a reason to try again even though the session was not restored.
TEST_F(SocketConnection, AReconnectionAttemptWhoseHandshakeFailsSchedulesTheNext)
{
    ASSERT_TRUE(harness.signIn());
    harness.channel()->end();
    ASSERT_TRUE(waitUntil([&] { return harness.transport.channels.size() == 2; }));
    harness.channel()->fail("refused");
    ASSERT_TRUE(waitUntil([&] { return harness.transport.channels.size() == 3; }));
}

TEST_F(SocketConnection, EventsOfAnOldChannelAreIgnored)
{
    ASSERT_TRUE(harness.signIn());
    FakeSocketChannel *first = harness.channel();  // the fake transport keeps it alive
    first->end();
    ASSERT_TRUE(waitUntil([&] { return harness.transport.channels.size() == 2; }));
    harness.channel()->receiveFrame("login_success", {{"username", "alice"}});
    ASSERT_TRUE(waitUntil([&] { return service.isAuthenticated(); }));
    FrameRecorder recorder(service);
    // Cleared so that the count below covers just the two late events, one line for the error and
    // one for the end.
    log.clear();
    first->fail("late error");
    first->end();
    EXPECT_TRUE(service.isConnected());
    EXPECT_TRUE(service.isAuthenticated());
    EXPECT_EQ(recorder.count("disconnected"), 0);
    EXPECT_EQ(log.count(QStringLiteral("ℹ️ Игнорировано отключение старого WebSocket")), 2);
}

// No login was called, so there are no credentials to sign in with again, and a reconnection has
// nothing to restore.
TEST_F(SocketConnection, ALossBeforeAnyLoginTellsTheHandlersButDoesNotReconnect)
{
    ASSERT_TRUE(harness.connect());
    FrameRecorder recorder(service);
    harness.channel()->end();
    EXPECT_EQ(recorder.count("disconnected"), 1);
    EXPECT_EQ(service.connectionPhase(), Phase::disconnected);
    spinPastReconnects();
    EXPECT_EQ(harness.transport.openedUrls.size(), 1);
}

TEST_F(SocketConnection, ARejectedPasswordIsNotRetriedByTheReconnectionLoop)
{
    ASSERT_TRUE(harness.connect());
    FrameRecorder recorder(service);
    service.login("alice", "wrong");
    // A refusal that answers a sign-in drops the stored credentials from the retry loop; the drop
    // that follows is then treated like a loss before any login.
    harness.channel()->receiveFrame("login_error", {{"reason", "Неверное имя пользователя или пароль"}});
    EXPECT_EQ(recorder.count("login_error"), 1);  // the screens still see it
    harness.channel()->end();
    spinPastReconnects();
    EXPECT_EQ(harness.transport.openedUrls.size(), 1);

    // Signing in again with other credentials restores the automatic re-login.
    ASSERT_TRUE(harness.connect());
    service.login("alice", "right");
    // The channel ends before the server has answered: calling login is enough to make the loop
    // active again, with no confirmation needed.
    harness.channel()->end();
    // Three opens: the first connect, the one made by hand after the refusal, and the automatic
    // one.
    ASSERT_TRUE(waitUntil([&] { return harness.transport.openedUrls.size() == 3 && harness.channel()
                                       && harness.channel()->sentCount("login") == 1; }));
    EXPECT_EQ(harness.channel()->lastSent("login").value("password").toString(), QStringLiteral("right"));
}

// What counts is whether a session stands when the refusal arrives. During a session it answers
// nothing current, so it is logged, kept from the handlers, and leaves the credentials in place
// for the next drop.
TEST_F(SocketConnection, AStrayRefusalWhileSignedInDoesNotStopReconnection)
{
    ASSERT_TRUE(harness.signIn());
    FrameRecorder recorder(service);
    harness.channel()->receiveFrame("login_error", {{"reason", "late answer"}});
    EXPECT_TRUE(service.isAuthenticated());
    EXPECT_EQ(recorder.count("login_error"), 0);  // the session stands: no screen reacts to it
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Отказ во входе при активной сессии пропущен: late answer")));

    harness.channel()->end();
    ASSERT_TRUE(waitUntil([&] { return harness.transport.channels.size() == 2 && harness.channel()
                                       && harness.channel()->sentCount("login") == 1; }));
    EXPECT_EQ(harness.channel()->lastSent("login").value("password").toString(), QStringLiteral("secret1"));
}

TEST_F(SocketConnection, ARefusalTellsTheHandlersWhetherItAnsweredTheAutomaticReSignIn)
{
    // A screen's sign-in refused: not automatic.
    ASSERT_TRUE(harness.connect());
    FrameRecorder recorder(service);
    service.login("alice", "wrong");
    // The frame itself claims "automatic", yet the handlers must get false: the service sets this
    // field from what it knows and overwrites whatever the server sent.
    harness.channel()->receiveFrame("login_error", {{"reason", "bad"}, {"automatic", true}});
    ASSERT_EQ(recorder.count("login_error"), 1);
    EXPECT_EQ(recorder.lastData("login_error").value("automatic"), QVariant(false));

    // The reconnection loop's sign-in refused: automatic, and no further attempts.
    service.login("alice", "secret1");
    harness.channel()->receiveFrame("login_success", {{"username", "alice"}});
    ASSERT_TRUE(waitUntil([&] { return service.isAuthenticated(); }));
    harness.channel()->end();
    ASSERT_TRUE(waitUntil([&] { return harness.transport.channels.size() == 2 && harness.channel()
                                       && harness.channel()->sentCount("login") == 1; }));
    harness.channel()->receiveFrame("login_error", {{"reason", "Пользователь не найден"}});
    ASSERT_EQ(recorder.count("login_error"), 2);
    EXPECT_EQ(recorder.lastData("login_error").value("automatic"), QVariant(true));
    EXPECT_EQ(recorder.lastData("login_error").value("reason").toString(), QStringLiteral("Пользователь не найден"));
    // The refused automatic sign-in has ended the loop, so this drop opens nothing and the count
    // stays at two: the first channel and one reconnection.
    harness.channel()->end();
    spinPastReconnects();
    EXPECT_EQ(harness.transport.channels.size(), 2);
}

TEST_F(SocketConnection, SignOutTellsTheHandlersAndStopsEverything)
{
    ASSERT_TRUE(harness.signIn());
    // Both are set beforehand so that the checks below show the sign-out clearing them.
    service.setActiveChatUser("bob");
    service.setActiveGroupId(QString("g1"));
    FrameRecorder recorder(service);
    FakeSocketChannel *channel = harness.channel();
    runTask(service.disconnect());
    ASSERT_EQ(recorder.count("disconnected"), 1);
    EXPECT_EQ(recorder.lastData("disconnected").value("reason").toString(), QStringLiteral("Выход из приложения"));
    EXPECT_FALSE(service.isConnected());
    EXPECT_FALSE(service.isAuthenticated());
    EXPECT_EQ(service.connectionPhase(), Phase::disconnected);
    EXPECT_EQ(service.currentUser(), std::nullopt);
    EXPECT_EQ(service.activeChatUser(), std::nullopt);
    EXPECT_EQ(service.activeGroupId(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("🔌 Ручной выход. Автовход отключён.")));
    EXPECT_EQ(service.messageHandlerCount(), 1);  // handlers stay
    EXPECT_EQ(channel->closeCalls, 1);
    // The end of the channel that the sign-out closed arrives late. It must neither tell the
    // handlers a second time nor start a reconnection, so both counts below stay at one.
    channel->end();
    spinPastReconnects();
    EXPECT_EQ(harness.transport.openedUrls.size(), 1);
    EXPECT_EQ(recorder.count("disconnected"), 1);
}

TEST_F(SocketConnection, SignOutDuringAPendingReconnectionCancelsIt)
{
    ASSERT_TRUE(harness.signIn());
    // Arms the reconnection timer; the sign-out comes before it has opened anything.
    harness.channel()->end();
    runTask(service.disconnect());
    spinPastReconnects();
    EXPECT_EQ(harness.transport.openedUrls.size(), 1);
}

TEST_F(SocketConnection, SignOutAbandonsAConnectThatIsStillClosingTheOldChannel)
{
    ASSERT_TRUE(harness.connect());
    // Holds the connect at the step where it waits for the old channel to close, which leaves time
    // for the sign-out to get in between.
    harness.channel()->closeDelay = 50ms;
    // Has to be another address, as a connect to the current one keeps the channel and closes
    // nothing.
    auto pending = service.connect(QStringLiteral("ws://127.0.0.1:10/ws"));
    runTask(service.disconnect());
    // The abandoned connect finishes with false instead of hanging, and the new address is never
    // opened. If it carried on after the close, it would leave a live channel behind a signed-out
    // user.
    EXPECT_FALSE(runTask(std::move(pending)));
    EXPECT_EQ(harness.transport.openedUrls.size(), 1);
    EXPECT_FALSE(service.isConnected());
}

TEST_F(SocketConnection, SendingWhileDisconnectedReturnsFalseAndLogs)
{
    EXPECT_FALSE(service.send("get_users", {}));
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Нет подключения. Не отправлено: get_users")));
    ASSERT_TRUE(harness.connect());
    // An open channel is enough for these sends; no sign-in is needed.
    EXPECT_TRUE(service.sendPulse("pulse_sync", {}));
    EXPECT_TRUE(service.sendGroupCall("group_call_sync", {}));
    EXPECT_TRUE(log.contains(QStringLiteral("📤 Отправлено: pulse_sync")));
    // The other way to get false: the service is connected but the channel refuses the frame. The
    // caller sees the same result, and only the log line tells the two apart.
    harness.channel()->acceptSends = false;
    EXPECT_FALSE(service.send("get_users", {}));
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Ошибка отправки: ")));
}

TEST_F(SocketConnection, ActiveChatUser)
{
    service.setActiveChatUser("  bob ");
    EXPECT_EQ(service.activeChatUser(), QString("bob"));
    EXPECT_TRUE(log.contains(QStringLiteral("💬 Активный чат: bob")));
    // A clear that names a chat works only while that chat is the active one, so closing one chat
    // cannot wipe out another opened since.
    service.clearActiveChatUser("carol");  // another chat: nothing
    EXPECT_EQ(service.activeChatUser(), QString("bob"));
    service.clearActiveChatUser(" bob ");
    EXPECT_EQ(service.activeChatUser(), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("💬 Активный чат закрыт: bob")));

    service.setActiveChatUser("dave");
    service.clearActiveChatUser();
    EXPECT_EQ(service.activeChatUser(), std::nullopt);
    service.setActiveChatUser("erin");
    // A blank name trims to nothing and closes the active chat, just like the clear without a name
    // above.
    service.setActiveChatUser("  ");
    EXPECT_EQ(service.activeChatUser(), std::nullopt);
}

// An id is the clock in microseconds, raised by one when that value is already used. With the
// clock standing at 5000 the first id is "5000" and the second "5001".
TEST_F(SocketConnection, MessageIdsNeverRepeatWithinOneMicrosecond)
{
    const QString a = service.nextMessageId();
    const QString b = service.nextMessageId();
    // Holds because the harness clock does not move between the calls; with a running clock the
    // two readings would differ.
    EXPECT_EQ(a, QString::number(harness.clock.nowMicros()));
    EXPECT_EQ(b.toLongLong(), a.toLongLong() + 1);
}

// Needs no fixture, as the conversion depends on the phase alone. The text carries the type name
// before the dot, not just the bare phase.
TEST(ConnectionPhase, TextForm)
{
    EXPECT_EQ(toString(Phase::authenticating), QStringLiteral("VelmoraConnectionPhase.authenticating"));
    EXPECT_EQ(toString(Phase::disconnected), QStringLiteral("VelmoraConnectionPhase.disconnected"));
}
