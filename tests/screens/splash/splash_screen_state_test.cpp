// The splash screen's automatic sign-in against a fake connection service and a fake host.
#include "screens/splash/splash_screen_state.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

#include "screens/auth/sign_in_pages.h"
#include "support/sign_in_fakes.h"
#include "support/wait_until.h"

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;
using Texts = SplashScreenState::Texts;

namespace {

class SplashScreenStateTest : public ::testing::Test {
protected:
    // The short error delay keeps tests quick, and the long reply time keeps that timer out of
    // tests that are not about it. A caller that passes only errorDelay gets the reply time from
    // the defaults of Timings, not the 10 seconds given here.
    SplashScreenState &open(SplashScreenState::Timings timings = {.errorDelay = 60ms, .replyTimeout = 10'000ms})
    {
        state = std::make_unique<SplashScreenState>(f.environment(), f.host, timings);
        state->open();
        return *state;
    }

    // Returns all replacements in order, so comparing with a list of one name also proves that no
    // second page was opened.
    QStringList replacementNames() const
    {
        QStringList names;
        for (const PageRequest &request : f.host.replacements)
            names.append(request.name);
        return names;
    }

    bool waitForLogin() { return waitUntil([&] { return f.connection.logins.size() == 1; }); }

    // Declared before state and therefore destroyed after it. The page takes its handler off the
    // connection when it goes, so the fixture has to outlive it.
    SignInFixture f;
    std::unique_ptr<SplashScreenState> state;
};

TEST_F(SplashScreenStateTest, StartsPreparing)
{
    // Not opened on purpose: these are the values before any work has started.
    SplashScreenState page(f.environment(), f.host);
    EXPECT_EQ(page.statusText(), "Подготовка приложения...");
    EXPECT_TRUE(page.isLoading());
    EXPECT_FALSE(page.hasNavigated());
}

struct NothingUsableCase {
    const char *name;
    QString userName;
    QString password;
    bool loggedIn;
};

TEST_F(SplashScreenStateTest, WithoutUsableCredentialsTheSignInScreenOpensAtOnce)
{
    const NothingUsableCase cases[] = {
        {"signed-in flag false", "anna", "secret-1", false},
        {"no password in the protected store", "anna", "", true},
        {"no user name", "", "secret-1", true},
        {"a user name of blanks", "   ", "secret-1", true},
        {"nothing stored", "", "", false},
    };
    for (const NothingUsableCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row, used instead of the member f, so replacements and
        // connection records start empty.
        SignInFixture fixture;
        fixture.storeCredentials(c.userName, c.password, c.loggedIn);
        SplashScreenState page(fixture.environment(), fixture.host);
        page.open();
        ASSERT_TRUE(waitUntil([&] { return fixture.host.replacements.size() == 1; }));
        EXPECT_EQ(fixture.host.replacements.first().name, SignInPages::authRoute);
        EXPECT_TRUE(page.hasNavigated());
        // No message, no delay, no connection.
        EXPECT_EQ(page.statusText(), Texts::preparing);
        EXPECT_TRUE(fixture.connection.connectAddresses.isEmpty());
        EXPECT_TRUE(fixture.connection.logins.isEmpty());
    }
    {
        SCOPED_TRACE("the signed-in flag missing altogether");
        SignInFixture fixture;
        // Written piece by piece, because storeCredentials takes a value for the flag. A missing
        // flag must count as not signed in, even with both credentials present.
        fixture.preferences.setString(SignInKeys::username, "anna");
        fixture.secrets.values.insert(CredentialStorageService::passwordKey, "secret-1");
        SplashScreenState page(fixture.environment(), fixture.host);
        page.open();
        ASSERT_TRUE(waitUntil([&] { return fixture.host.replacements.size() == 1; }));
        EXPECT_TRUE(fixture.connection.connectAddresses.isEmpty());
    }
}

TEST_F(SplashScreenStateTest, StoredCredentialsSignInByThemselvesAndOpenTheConversationList)
{
    f.storeCredentials("anna", " secret 1 ", true);
    // Without a preset result the connect stays pending until heldConnects.answer(), which makes
    // the text shown during the connect observable.
    f.connection.connectResult.reset();
    open();
    ASSERT_TRUE(waitUntil([&] { return f.connection.heldConnects.pendingCount() == 1; }));
    EXPECT_EQ(state->statusText(), "Подключение к серверу...");
    EXPECT_EQ(f.connection.connectAddresses, QStringList{SignInFixture::kAddress});
    f.connection.heldConnects.answer(true);
    ASSERT_TRUE(waitForLogin());
    EXPECT_EQ(state->statusText(), "Автоматический вход...");
    EXPECT_TRUE(state->isLoading());
    // The password goes out with its blanks: they may belong to it, so it must not be trimmed.
    EXPECT_EQ(f.connection.logins.first(), qMakePair(QString("anna"), QString(" secret 1 ")));

    f.connection.deliver("connected");
    f.connection.deliver("login_success", {{"username", " Anna "}});
    // Checked without waiting, so the frame has to be handled within deliver(). The server's
    // spelling replaces the name used to log in, with its blanks removed: " Anna " becomes "Anna".
    EXPECT_EQ(f.connection.currentUser, "Anna");
    EXPECT_EQ(state->statusText(), "Вход выполнен!");
    EXPECT_TRUE(state->hasNavigated());
    EXPECT_EQ(replacementNames(), QStringList{SignInPages::chatListRoute});
    // A late frame does not replace the page a second time.
    f.connection.deliver("login_error");
    f.connection.deliver("login_success");
    // Longer than the 60 ms error delay, so a delay wrongly started by the late login_error would
    // have opened the sign-in page by now.
    spinFor(100);
    EXPECT_EQ(replacementNames(), QStringList{SignInPages::chatListRoute});
}

TEST_F(SplashScreenStateTest, ASuccessWithoutAUserNameKeepsTheNameTheLoginSet)
{
    f.storeCredentials("anna", "secret-1", true);
    open();
    ASSERT_TRUE(waitForLogin());
    // Set by the login call itself, before any answer. The empty name in the answer must not
    // overwrite it.
    EXPECT_EQ(f.connection.currentUser, "anna");
    f.connection.deliver("login_success", {{"username", ""}});
    EXPECT_EQ(f.connection.currentUser, "anna");
    EXPECT_EQ(replacementNames(), QStringList{SignInPages::chatListRoute});
}

struct FailureCase {
    const char *name;
    const char *type;  // nullptr: connect gives false
    QVariantMap data;
    QString shown;
};

TEST_F(SplashScreenStateTest, AFailureShowsItsReasonThenOpensTheSignInScreen)
{
    // A reason from the server is shown as it is. Without one, the text depends on the type of the
    // frame.
    const FailureCase cases[] = {
        {"the connection cannot be opened", nullptr, {}, "Не удалось подключиться к серверу"},
        {"refused with a reason", "login_error", {{"reason", "Неверное имя пользователя или пароль"}},
         "Неверное имя пользователя или пароль"},
        {"refused without a reason", "login_error", {}, "Ошибка входа"},
        {"connection lost with a reason", "disconnected", {{"reason", "Соединение с сервером закрыто"}},
         "Соединение с сервером закрыто"},
        {"connection lost without a reason", "disconnected", {}, "Соединение с сервером потеряно"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        SignInFixture fixture;
        fixture.storeCredentials("anna", "secret-1", true);
        // In this row the connect gives false, so no login follows, and the block below neither
        // waits for one nor delivers a frame.
        if (!c.type)
            fixture.connection.connectResult = false;
        // Long enough to look at the message and at the still empty replacements before the
        // sign-in page opens.
        SplashScreenState page(fixture.environment(), fixture.host, {.errorDelay = 150ms});
        page.open();
        if (c.type) {
            ASSERT_TRUE(waitUntil([&] { return fixture.connection.logins.size() == 1; }));
            fixture.connection.deliver(c.type, c.data);
        }
        ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
        EXPECT_EQ(page.statusText(), c.shown);
        // Shown for a while before the sign-in screen opens.
        EXPECT_TRUE(fixture.host.replacements.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return fixture.host.replacements.size() == 1; }));
        EXPECT_EQ(fixture.host.replacements.first().name, SignInPages::authRoute);
        // The device keeps the flag and the credentials for the sign-in screen to try again.
        EXPECT_EQ(fixture.preferences.getBool(SignInKeys::loggedIn), true);
        EXPECT_EQ(fixture.storedPassword(), QString("secret-1"));
    }
}

TEST_F(SplashScreenStateTest, ASuccessDuringTheTwoSecondsWins)
{
    f.storeCredentials("anna", "secret-1", true);
    // All three frames below are meant to arrive within these 150 ms, while the first failure is
    // still on display.
    open({.errorDelay = 150ms});
    ASSERT_TRUE(waitForLogin());
    f.connection.deliver("login_error", {{"reason", "Временная ошибка"}});
    EXPECT_EQ(state->statusText(), "Временная ошибка");
    EXPECT_FALSE(state->isLoading());
    // A second failure within the delay neither restarts it nor shows the page twice.
    f.connection.deliver("disconnected", {{"reason", "Соединение с сервером закрыто"}});
    // The newer reason replaces the text, even though the delay keeps running from the first
    // failure.
    EXPECT_EQ(state->statusText(), "Соединение с сервером закрыто");
    f.connection.deliver("login_success", {{"username", "anna"}});
    EXPECT_EQ(state->statusText(), "Вход выполнен!");
    // Twice the error delay. If the success had not cancelled it, the sign-in page would appear as
    // a second replacement.
    spinFor(300);
    EXPECT_EQ(replacementNames(), QStringList{SignInPages::chatListRoute});
}

TEST_F(SplashScreenStateTest, WithoutAnAnswerThePageGivesUpAfterTheReplyTime)
{
    f.storeCredentials("anna", "secret-1", true);
    // Two waits in a row: 60 ms without an answer bring up the message, and 30 ms later the
    // sign-in page opens.
    open({.errorDelay = 30ms, .replyTimeout = 60ms});
    ASSERT_TRUE(waitForLogin());
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(state->statusText(), "Сервер не ответил. Проверьте подключение.");
    ASSERT_TRUE(waitUntil([&] { return f.host.replacements.size() == 1; }));
    EXPECT_EQ(f.host.replacements.first().name, SignInPages::authRoute);
}

TEST_F(SplashScreenStateTest, AnAnswerStopsTheReplyTimer)
{
    f.storeCredentials("anna", "secret-1", true);
    open({.errorDelay = 30ms, .replyTimeout = 60ms});
    ASSERT_TRUE(waitForLogin());
    f.connection.deliver("login_success");
    // More than the 60 ms and 30 ms together. A reply timer still running would have changed the
    // text and opened the sign-in page by the end of it.
    spinFor(150);
    EXPECT_EQ(replacementNames(), QStringList{SignInPages::chatListRoute});
    EXPECT_EQ(state->statusText(), "Вход выполнен!");
}

TEST_F(SplashScreenStateTest, AMalformedServerAddressCountsAsAConnectionFailure)
{
    f.storeCredentials("anna", "secret-1", true);
    // Makes asking for the address throw. The page has to catch this inside its own task and show
    // the general connection text, not the text of the exception.
    f.addressThrows = "VELMORA_SERVER_URL должен быть корректным адресом ws:// или wss://";
    open();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(state->statusText(), "Не удалось подключиться к серверу");
    // The failure comes before the connect call, so no address was ever tried.
    EXPECT_TRUE(f.connection.connectAddresses.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return f.host.replacements.size() == 1; }));
}

TEST_F(SplashScreenStateTest, APageClosedMeanwhileDoesNothingMore)
{
    f.storeCredentials("anna", "secret-1", true);
    f.connection.connectResult.reset();
    open();
    ASSERT_TRUE(waitUntil([&] { return f.connection.heldConnects.pendingCount() == 1; }));
    // Hidden while the connect is pending. The connect then succeeds, and the page must check that
    // it is still shown before it logs in.
    f.host.shown = false;
    f.connection.heldConnects.answer(true);
    spinFor(50);
    EXPECT_TRUE(f.connection.logins.isEmpty());
    EXPECT_TRUE(f.host.replacements.isEmpty());
    // The text stays where it was when the page closed, so the continuation stopped before its
    // next step.
    EXPECT_EQ(state->statusText(), "Подключение к серверу...");

    // Frames to a closed page change nothing either.
    f.connection.deliver("login_error", {{"reason", "x"}});
    f.connection.deliver("login_success", {{"username", "boris"}});
    spinFor(100);
    EXPECT_TRUE(f.host.replacements.isEmpty());
    EXPECT_NE(f.connection.currentUser, "boris");

    // A state destroyed during its connect is not touched when the connect ends.
    f.host.shown = true;
    // The host is shown again, so this time only the destruction can stop the page. The earlier
    // connect has been answered, and the one pending below belongs to this second page.
    auto page = std::make_unique<SplashScreenState>(f.environment(), f.host);
    page->open();
    ASSERT_TRUE(waitUntil([&] { return f.connection.heldConnects.pendingCount() == 1; }));
    page.reset();
    // Resumes work whose page no longer exists. It has to notice that before it uses a member; a
    // login recorded here would mean it went on.
    f.connection.heldConnects.answer(true);
    spinFor(50);
    EXPECT_TRUE(f.connection.logins.isEmpty());
}

TEST_F(SplashScreenStateTest, TheErrorDelayEndsWithThePage)
{
    f.storeCredentials("anna", "secret-1", true);
    f.connection.connectResult = false;
    open({.errorDelay = 40ms});
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    f.host.shown = false;
    // Three times the error delay. The delay ran out on a hidden page, and the sign-in screen must
    // not open.
    spinFor(120);
    EXPECT_TRUE(f.host.replacements.isEmpty());
}

TEST_F(SplashScreenStateTest, TheHandlerLivesAsLongAsThePageAndNothingIsWritten)
{
    f.storeCredentials("anna", "secret-1", true);
    // The raw bytes of the preferences file are compared, so a change to any key would show, not
    // just to those of the sign-in.
    QFile file(f.preferences.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    // Closed so that the same object can be opened again below and read from the start.
    file.close();
    open();
    EXPECT_EQ(f.connection.handlerCount(), 1);
    ASSERT_TRUE(waitForLogin());
    f.connection.deliver("login_success", {{"username", "anna"}});
    // Destroys the page after a complete sign-in. Its handler must leave the connection with it,
    // or a later frame would reach a dead object.
    state.reset();
    EXPECT_EQ(f.connection.handlerCount(), 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // Just the stored password: the sign-in added nothing to the protected store.
    EXPECT_EQ(f.secrets.values.size(), 1);
}

}  // namespace
