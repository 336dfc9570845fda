// The sign-in and registration page's state against a fake connection service and a fake host.
#include "screens/auth/auth_screen_state.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

#include "base/debug_log.h"
#include "screens/auth/auth_screen.h"
#include "screens/auth/sign_in_pages.h"
#include "support/sign_in_fakes.h"
#include "support/wait_until.h"

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;
using Texts = AuthScreenState::Texts;

namespace {

// Tests share one set of fakes in `f` and a page that exists only after `open()`. A test drives
// the page through its text controllers and its actions, then plays the server by handing frames
// to `f.connection.deliver()`. The page's flags and banner are read right after a delivery, while
// the opening of the chat list is polled for. Table tests leave `state` empty and build a fixture
// and page of their own for each row, so that one row's requests don't count in the next.
class AuthScreenStateTest : public ::testing::Test {
protected:
    // Builds and opens the page; `timeout` is the reply timer.
    AuthScreenState &open(std::chrono::milliseconds timeout = 10'000ms)
    {
        // The page is built here and not in the fixture's constructor, so stored credentials, old
        // preferences or a held connect that it should find on opening have to be set on `f`
        // before this call.
        state = std::make_unique<AuthScreenState>(f.environment(), f.host, AuthScreenState::Timings{timeout});
        state->open();
        return *state;
    }

    // Goes straight to the controllers, without widgets or key events. It replaces what the fields
    // held and needs `open()` to have run, since `state` is null until then.
    void type(const QString &userName, const QString &password)
    {
        state->usernameController().setText(userName);
        state->passwordController().setText(password);
    }

    // Waits until the page has sent `count` sign-ins.
    bool waitForLogins(int count) { return waitUntil([&] { return f.connection.logins.size() >= count; }); }

    // Tests poll this after a successful answer. The emptiness check has to come first, because
    // `last()` may not be called on an empty list.
    bool openedChatList() const
    {
        return !f.host.replacements.isEmpty() && f.host.replacements.last().name == SignInPages::chatListRoute;
    }

    // Declared before `state` on purpose of order: members are destroyed in reverse, so the page
    // goes before the environment and host it was built with.
    SignInFixture f;
    std::unique_ptr<AuthScreenState> state;
};

// --- field checks ---------------------------------------------------------------------------

struct RegistrationCase {
    // Names the row in the failure output through SCOPED_TRACE. The sign-in table further down
    // uses the same struct.
    const char *name;
    QString userName;
    QString password;
    QString error;  // empty: accepted
};

// Runs every row on a fresh page in registration mode. Refused rows must show their text at once
// and send nothing; accepted rows must send exactly one registration.
TEST_F(AuthScreenStateTest, RegistrationChecksTheNameAndThePasswordAtTheirLimits)
{
    // A QString's length counts code units, so four of these make 8 and reach the minimum, and
    // sixty-five make 130 and pass the maximum of 128. Counted as characters they would be 4 and
    // 65, and both rows would come out the other way round.
    const QString smile = QStringLiteral("😀");  // two UTF-16 code units
    // The rows sit on both sides of each limit: names of 2 and 3, passwords of 7 and 8, then 128
    // and 129. "  123456  " is 10 long as typed but 6 when trimmed, so it passes only if the
    // password is left untrimmed. In the row "ab" with "1" both fields are wrong, and the name's
    // error has to win.
    const RegistrationCase cases[] = {
        {"name of two after trimming", "  ab  ", "password1", Texts::usernameTooShort},
        {"name of three", "abc", "password1", {}},
        {"name of three after trimming", " Аня ", "password1", {}},
        {"name checked before the password", "ab", "1", Texts::usernameTooShort},
        {"password of 7", "anna", "1234567", Texts::passwordTooShort},
        {"password of 8", "anna", "12345678", {}},
        {"password of 128", "anna", repeated("p", 128), {}},
        {"password of 129", "anna", repeated("p", 129), Texts::passwordTooLong},
        {"blanks around the password count", "anna", "  123456  ", {}},
        {"four emoji are eight code units", "anna", repeated(smile, 4), {}},
        {"sixty-five emoji are too many code units", "anna", repeated(smile, 65), Texts::passwordTooLong},
        {"seven blanks are too short", "anna", repeated(" ", 7), Texts::passwordTooShort},
    };
    for (const RegistrationCase &c : cases) {
        SCOPED_TRACE(c.name);
        // New fakes for each row, so the request lists start empty and the sizes checked below
        // belong to this row alone.
        SignInFixture fixture;
        AuthScreenState page(fixture.environment(), fixture.host);
        page.open();
        page.toggleMode();
        page.usernameController().setText(c.userName);
        page.passwordController().setText(c.password);
        page.registerAccount();
        // The `{}` in an accepted row is an empty QString, which picks the other branch.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(page.errorText(), c.error);
            EXPECT_FALSE(page.isLoading());
            // Requests go out from the event loop, as the wait in the other branch shows. Without
            // running it for a moment, the two checks below would pass even with a request on its
            // way.
            spinFor(20);
            EXPECT_TRUE(fixture.connection.connectAddresses.isEmpty());
            EXPECT_TRUE(fixture.connection.registrations.isEmpty());
        } else {
            // Loading starts within the call itself, before anything has been sent, so this needs
            // no wait.
            EXPECT_TRUE(page.isLoading());
            EXPECT_EQ(page.errorText(), QString());
            // Asserted and not merely expected, because `first()` below needs an entry.
            ASSERT_TRUE(waitUntil([&] { return fixture.connection.registrations.size() == 1; }));
            // The name goes out trimmed, the password exactly as typed.
            EXPECT_EQ(fixture.connection.registrations.first().first, c.userName.trimmed());
            EXPECT_EQ(fixture.connection.registrations.first().second, c.password);
            // Comparing the whole list also proves that the page connected just once.
            EXPECT_EQ(fixture.connection.connectAddresses, QStringList{SignInFixture::kAddress});
            EXPECT_TRUE(page.hasLoginTimeout());
            EXPECT_EQ(page.loadingLine(), Texts::registeringLine);
        }
    }
}

// Signing in has no length limits: "a" with "b" goes out. The name is trimmed before the check, so
// three blanks count as empty, but the password is not, so a single blank is accepted.
TEST_F(AuthScreenStateTest, SignInOnlyNeedsBothFieldsNonEmpty)
{
    const RegistrationCase cases[] = {
        {"both empty", "", "", Texts::enterCredentials},
        {"name of blanks only", "   ", "secret", Texts::enterCredentials},
        {"no password", "anna", "", Texts::enterCredentials},
        {"one-letter name, one-letter password", "a", "b", {}},
        {"a password of one blank", "anna", " ", {}},
    };
    for (const RegistrationCase &c : cases) {
        SCOPED_TRACE(c.name);
        SignInFixture fixture;
        AuthScreenState page(fixture.environment(), fixture.host);
        page.open();
        page.usernameController().setText(c.userName);
        page.passwordController().setText(c.password);
        page.login();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(page.errorText(), c.error);
            EXPECT_FALSE(page.isLoading());
            // Gives a connect that should not have started the time to show up in the list.
            spinFor(20);
            EXPECT_TRUE(fixture.connection.connectAddresses.isEmpty());
        } else {
            ASSERT_TRUE(waitUntil([&] { return fixture.connection.logins.size() == 1; }));
            // The pair holds the trimmed name and the untouched password, the same treatment as in
            // registration.
            EXPECT_EQ(fixture.connection.logins.first(), qMakePair(c.userName.trimmed(), c.password));
            EXPECT_TRUE(page.isLoading());
            EXPECT_EQ(page.loadingLine(), Texts::connectingLine);
        }
    }
}

// --- signing in -----------------------------------------------------------------------------

TEST_F(AuthScreenStateTest, ASuccessfulSignInStoresTheCredentialsAndOpensTheConversationList)
{
    // The old keys are set before `open()` so that the page finds them. The address and port have
    // to be gone after the sign-in, and the plain-text password is moved as soon as the page
    // opens.
    f.preferences.setString(SignInKeys::legacyIp, "10.0.0.1");
    f.preferences.setInt(SignInKeys::legacyPort, 8080);
    f.preferences.setString(CredentialStorageService::legacyPasswordPreference, "old-plain");
    open();
    // The legacy plain-text password was moved on opening; the fields show it.
    EXPECT_EQ(state->passwordController().text(), "old-plain");
    // Blanks on both fields tell the two treatments apart: they must vanish from the name and
    // survive in the password, both in the request and in the store.
    type("  anna  ", " s3cret pass ");
    state->login();
    EXPECT_TRUE(state->isLoading());
    // The user pressed the button, so this must not pass for the automatic sign-in at opening.
    EXPECT_FALSE(state->isAutoLogin());
    ASSERT_TRUE(waitForLogins(1));
    EXPECT_EQ(f.connection.logins.first(), qMakePair(QString("anna"), QString(" s3cret pass ")));
    EXPECT_TRUE(state->hasLoginTimeout());

    // This frame only confirms the connection. The page goes on loading until the sign-in itself
    // is answered.
    f.connection.deliver("connected");
    EXPECT_TRUE(state->isLoading());
    f.connection.deliver("login_success", {{"username", "anna"}});
    // The flags change during the delivery, whereas the host's replacement is waited for. A page
    // that has navigated is already done loading and has stopped its reply timer.
    EXPECT_TRUE(state->hasNavigated());
    EXPECT_FALSE(state->isLoading());
    EXPECT_FALSE(state->hasLoginTimeout());
    ASSERT_TRUE(waitUntil([&] { return openedChatList(); }));
    // One replacement now, and the same count again after the late frames, shows that a second
    // success doesn't open the list twice.
    EXPECT_EQ(f.host.replacements.size(), 1);
    EXPECT_EQ(f.preferences.getString(SignInKeys::username), QString("anna"));
    EXPECT_EQ(f.storedPassword(), QString(" s3cret pass "));
    EXPECT_EQ(f.preferences.getBool(SignInKeys::loggedIn), true);
    EXPECT_FALSE(f.preferences.contains(SignInKeys::legacyIp));
    EXPECT_FALSE(f.preferences.contains(SignInKeys::legacyPort));
    EXPECT_FALSE(f.preferences.contains(CredentialStorageService::legacyPasswordPreference));
    // The password never reaches the preferences file.
    QFile file(f.preferences.filePath());
    // Reads the file on disk and not the store's own values, so a password written there under any
    // key would be found.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret"));

    // Later frames change nothing.
    f.connection.deliver("login_error", {{"reason", "late"}});
    // After navigation the error would otherwise raise the banner and this success would replace
    // the page again.
    f.connection.deliver("login_success");
    spinFor(20);
    EXPECT_EQ(state->errorText(), QString());
    EXPECT_EQ(f.host.replacements.size(), 1);
}

// Keeps the first sign-in waiting for its connection and tries every other action meanwhile. Each
// of them must be dropped, not queued for later.
TEST_F(AuthScreenStateTest, TheButtonIsIgnoredWhileARequestRuns)
{
    open();
    type("anna", "secret-1");
    // With no result set, the fake keeps the connect in `heldConnects` until `answer()` is called,
    // so the page stays loading for as long as the test needs.
    f.connection.connectResult.reset();
    state->login();
    state->login();
    // The mode must not change either, or the running sign-in would be shown under the
    // registration heading.
    state->toggleMode();
    state->registerAccount();
    ASSERT_TRUE(waitUntil([&] { return f.connection.heldConnects.pendingCount() == 1; }));
    spinFor(20);
    EXPECT_EQ(f.connection.connectAddresses.size(), 1);
    EXPECT_FALSE(state->isRegisterMode());
    // Lets the held connect succeed. Only now can the sign-in be sent.
    ASSERT_TRUE(f.connection.heldConnects.answer(true));
    ASSERT_TRUE(waitForLogins(1));
    // Leaves time for a second sign-in to appear, in case a press had been remembered.
    spinFor(20);
    EXPECT_EQ(f.connection.logins.size(), 1);
    EXPECT_TRUE(f.connection.registrations.isEmpty());
}

// A reply timer that fires ends the loading but does not cancel the request. The page keeps what
// it sent, so an answer that comes afterwards can still complete the sign-in.
TEST_F(AuthScreenStateTest, TheReplyTimerShowsAnErrorAndALateSuccessStillSignsIn)
{
    // A short period, so the timer fires during the test in place of the usual 10 seconds.
    open(30ms);
    type("anna", "first-pass");
    state->login();
    ASSERT_TRUE(waitForLogins(1));
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(state->errorText(), Texts::noReply);
    EXPECT_FALSE(state->isAutoLogin());
    EXPECT_FALSE(state->hasLoginTimeout());
    EXPECT_TRUE(f.host.replacements.isEmpty());

    // The user edits the fields after the timer; the late answer belongs to what was sent.
    type("boris", "other-pass");
    // The fields now hold "boris", but the request on its way was for "anna" with "first-pass".
    // Storing the fields' text here would save credentials that the server has not accepted.
    f.connection.deliver("login_success", {{"username", "anna"}});
    ASSERT_TRUE(waitUntil([&] { return openedChatList(); }));
    // The timer's banner has to go as well, since the answer did come.
    EXPECT_EQ(state->errorText(), QString());
    EXPECT_EQ(f.preferences.getString(SignInKeys::username), QString("anna"));
    EXPECT_EQ(f.storedPassword(), QString("first-pass"));
    EXPECT_EQ(f.preferences.getBool(SignInKeys::loggedIn), true);
}

// The frames delivered here carry no request number, so order is the only link between an answer
// and its sign-in. The first answer uses up "wrong-pass", which leaves "right-pass" for the
// second.
TEST_F(AuthScreenStateTest, AnswersAreMatchedToTheSignInsInTheOrderTheyWereSent)
{
    // The first request has to run out before the second can be sent, because presses are ignored
    // while the page is loading.
    open(20ms);
    type("anna", "wrong-pass");
    state->login();
    ASSERT_TRUE(waitForLogins(1));
    ASSERT_TRUE(waitUntil([&] { return state->errorText() == Texts::noReply; }));
    type("anna", "right-pass");
    state->login();
    ASSERT_TRUE(waitForLogins(2));
    // The first request is refused, the second accepted.
    f.connection.deliver("login_error", {{"reason", "Неверное имя пользователя или пароль"}});
    EXPECT_EQ(state->errorText(), "Неверное имя пользователя или пароль");
    // Gives the fields a third value, so the stored password can be right only if it came from the
    // second request.
    type("typed-later", "typed-later");
    f.connection.deliver("login_success", {{"username", "anna"}});
    ASSERT_TRUE(waitUntil([&] { return openedChatList(); }));
    EXPECT_EQ(f.storedPassword(), QString("right-pass"));
    EXPECT_EQ(f.preferences.getString(SignInKeys::username), QString("anna"));
}

// A disconnect ends the loading but must not make the page forget its last request. The success
// that follows answers no new press of the button, yet it concerns the same credentials.
TEST_F(AuthScreenStateTest, ASignInRepeatedAfterAReconnectionStoresWhatThisPageLastSent)
{
    open();
    type("anna", "secret-1");
    state->login();
    ASSERT_TRUE(waitForLogins(1));
    f.connection.deliver("disconnected", {{"reason", "Соединение с сервером закрыто"}});
    EXPECT_EQ(state->errorText(), "Соединение с сервером закрыто");
    EXPECT_FALSE(state->isLoading());
    // The connection service signs in again by itself with the same credentials.
    type("someone-else", "not-sent");
    // No `login()` comes before this delivery. The page has to fall back on "secret-1", the last
    // password it sent, and not on the fields.
    f.connection.deliver("login_success", {{"username", "anna"}});
    ASSERT_TRUE(waitUntil([&] { return openedChatList(); }));
    EXPECT_EQ(f.preferences.getString(SignInKeys::username), QString("anna"));
    EXPECT_EQ(f.storedPassword(), QString("secret-1"));
}

// A success can arrive although this page sent nothing. It still opens the chat list, but the
// typed text was not what the server accepted, so none of it may be stored.
TEST_F(AuthScreenStateTest, ASignInThisPageNeverSentChangesNoStoredCredentials)
{
    // The flag is false, so opening fills the fields without sending a sign-in. It also has to be
    // false at the end, which shows that the storing step was skipped as a whole.
    f.storeCredentials("anna", "stored-pass", false);
    open();
    type("boris", "typed-pass");
    DebugLogCapture log;
    f.connection.deliver("login_success", {{"username", "anna"}});
    ASSERT_TRUE(waitUntil([&] { return openedChatList(); }));
    EXPECT_EQ(f.preferences.getString(SignInKeys::username), QString("anna"));
    EXPECT_EQ(f.storedPassword(), QString("stored-pass"));
    EXPECT_EQ(f.preferences.getBool(SignInKeys::loggedIn), false);
    EXPECT_FALSE(log.contains("typed-pass"));
}

// The server has accepted the sign-in by the time storing fails, so the user goes on to the chat
// list and the failure goes to the log only, without a banner.
TEST_F(AuthScreenStateTest, AFailureToStoreIsLoggedAndTheConversationListOpensAllTheSame)
{
    open();
    type("anna", "secret-1");
    state->login();
    ASSERT_TRUE(waitForLogins(1));
    // Set once the sign-in is out, so that the failure hits the storing and not the reading of the
    // secret when the page opened.
    f.secrets.failNext = 1;
    DebugLogCapture log;
    f.connection.deliver("login_success", {{"username", "anna"}});
    ASSERT_TRUE(waitUntil([&] { return openedChatList(); }));
    // Both log lines are checked, since reporting a failure and then a success would be just as
    // wrong.
    EXPECT_TRUE(log.contains("⚠️ Ошибка сохранения пользователя: "));
    EXPECT_FALSE(log.contains("💾 Пользователь сохранён"));
    // The steps after the failed one are skipped: no automatic sign-in next time.
    EXPECT_FALSE(f.preferences.contains(SignInKeys::loggedIn));
    EXPECT_EQ(f.storedPassword(), std::nullopt);
    EXPECT_EQ(state->errorText(), QString());
}

// --- registration ---------------------------------------------------------------------------

TEST_F(AuthScreenStateTest, ARegistrationIsFollowedBySignInWithTheSameCredentials)
{
    open();
    state->toggleMode();
    // The blanks around the name must be gone from the registration and from the sign-in that
    // follows it.
    type(" Анна ", "пароль-12345");
    state->registerAccount();
    ASSERT_TRUE(waitUntil([&] { return f.connection.registrations.size() == 1; }));
    EXPECT_EQ(state->loadingLine(), Texts::registeringLine);

    // Had the fields changed meanwhile, the sign-in still uses the account just created.
    type("changed", "changed-too");
    f.connection.deliver("register_success", {{"username", "Анна"}});
    // The sign-in is sent during the delivery of the registration's answer, so there is nothing to
    // wait for. The pair below has to come from the registration and not from the changed fields.
    ASSERT_EQ(f.connection.logins.size(), 1);
    EXPECT_EQ(f.connection.logins.first(), qMakePair(QString("Анна"), QString("пароль-12345")));
    EXPECT_TRUE(state->isLoading());
    EXPECT_FALSE(state->isAutoLogin());
    // The user sees one action: the registration line stays up through the sign-in as well.
    EXPECT_EQ(state->loadingLine(), Texts::registeringLine);
    // The timer started again: it fires a full period after the answer, not after the request.
    EXPECT_TRUE(state->hasLoginTimeout());

    f.connection.deliver("login_success", {{"username", "Анна"}});
    ASSERT_TRUE(waitUntil([&] { return openedChatList(); }));
    EXPECT_EQ(f.preferences.getString(SignInKeys::username), QString("Анна"));
    EXPECT_EQ(f.storedPassword(), QString("пароль-12345"));
}

// Reads the time left on the timer before and after the answer, so the test doesn't have to wait
// for the full 10 seconds.
TEST_F(AuthScreenStateTest, TheTimerRestartsWhenTheRegistrationIsAnswered)
{
    open();
    state->toggleMode();
    type("anna", "password-1");
    state->registerAccount();
    ASSERT_TRUE(waitUntil([&] { return f.connection.registrations.size() == 1; }));
    // At least 300 ms have gone by here. Had the timer simply run on, it could show no more than
    // 9'700 ms below, so the bound of 9'800 separates a restart from none and still leaves 200 ms
    // for a slow machine.
    ASSERT_TRUE(waitUntil([&] { return state->loginTimeoutRemaining() <= 9'700ms; }));
    f.connection.deliver("register_success");
    // A full period again from the answer.
    EXPECT_GT(state->loginTimeoutRemaining(), 9'800ms);
    EXPECT_TRUE(state->isLoading());
}

// Covers the second half of a registration: the account is answered for, but the automatic sign-in
// after it gets no reply.
TEST_F(AuthScreenStateTest, TheTimerFiresOnceAPeriodPassesWithoutAnAnswerToTheSignInAfterRegistering)
{
    // The period holds for each step on its own: 40 ms for the registration's answer, then 40 ms
    // again for the sign-in's.
    open(40ms);
    state->toggleMode();
    type("anna", "password-1");
    state->registerAccount();
    ASSERT_TRUE(waitUntil([&] { return f.connection.registrations.size() == 1; }));
    f.connection.deliver("register_success");
    ASSERT_EQ(f.connection.logins.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return state->errorText() == Texts::noReply; }));
    EXPECT_FALSE(state->isLoading());
    // Running out of time doesn't switch the page back to sign-in mode.
    EXPECT_TRUE(state->isRegisterMode());
}

// --- failures -------------------------------------------------------------------------------

struct FailureCase {
    // The frame type as the page receives it. It decides which fixed text stands in for an absent
    // reason.
    const char *type;
    // An empty map means a frame without a reason. A reason that is present but empty has to be
    // treated the same way.
    QVariantMap data;
    QString shown;
};

// Each row runs in both modes, because the text depends on the frame and not on the mode: a
// "register_error" without a reason gives `Texts::registerFailed` in sign-in mode too.
TEST_F(AuthScreenStateTest, FailureFramesShowTheirReasonOrAFixedText)
{
    const FailureCase cases[] = {
        {"login_error", {{"reason", "Неверное имя пользователя или пароль"}}, "Неверное имя пользователя или пароль"},
        {"login_error", {}, Texts::loginFailed},
        {"login_error", {{"reason", ""}}, Texts::loginFailed},
        {"register_error", {{"reason", "Пользователь с таким именем уже существует"}},
         "Пользователь с таким именем уже существует"},
        {"register_error", {}, Texts::registerFailed},
        {"error", {{"reason", "Сначала войдите в аккаунт"}}, "Сначала войдите в аккаунт"},
        {"error", {}, Texts::genericError},
        {"disconnected", {{"reason", "Ошибка подключения к серверу"}}, "Ошибка подключения к серверу"},
        {"disconnected", {}, Texts::connectionLost},
    };
    for (const FailureCase &c : cases) {
        for (const bool registerMode : {false, true}) {
            // The std::string has to come first, as two plain C strings can't be joined with `+`.
            SCOPED_TRACE(std::string(c.type) + (registerMode ? " in registration mode" : " in sign-in mode"));
            SignInFixture fixture;
            AuthScreenState page(fixture.environment(), fixture.host);
            page.open();
            if (registerMode)
                page.toggleMode();
            page.usernameController().setText("anna");
            page.passwordController().setText("password-1");
            // `submit()` runs the action of the current mode, so one call serves both passes of
            // the loop.
            page.submit();
            // A running reply timer shows in either mode that the page is waiting for an answer,
            // without looking at the list of sign-ins or registrations.
            ASSERT_TRUE(waitUntil([&] { return page.hasLoginTimeout(); }));
            fixture.connection.deliver(c.type, c.data);
            EXPECT_EQ(page.errorText(), c.shown);
            EXPECT_FALSE(page.isLoading());
            // A timer left running would later replace the server's reason with `Texts::noReply`.
            EXPECT_FALSE(page.hasLoginTimeout());
            // Fields and mode stay as they were.
            EXPECT_EQ(page.usernameController().text(), "anna");
            EXPECT_EQ(page.passwordController().text(), "password-1");
            EXPECT_EQ(page.isRegisterMode(), registerMode);
            EXPECT_TRUE(fixture.host.replacements.isEmpty());
        }
    }
}

// An error is shown even when the page has asked for nothing, and it must not start or leave any
// loading.
TEST_F(AuthScreenStateTest, AServerErrorWhileIdleShowsItsReason)
{
    open();
    f.connection.deliver("error", {{"reason", "Сервер перегружен"}});
    EXPECT_EQ(state->errorText(), "Сервер перегружен");
    EXPECT_FALSE(state->isLoading());
    // A frame that has nothing to do with signing in leaves the banner alone.
    f.connection.deliver("users", {{"users", QVariantList{}}});
    EXPECT_EQ(state->errorText(), "Сервер перегружен");
}

// The connection can fail in three ways: connect gives false, connect throws, or finding the
// address throws. All of them show the same text, and a thrown message stays out of the banner.
TEST_F(AuthScreenStateTest, AConnectionThatCannotOpenOrThrowsGivesTheConnectionText)
{
    {
        SCOPED_TRACE("connect gives false");
        SignInFixture fixture;
        fixture.connection.connectResult = false;
        AuthScreenState page(fixture.environment(), fixture.host);
        page.open();
        page.usernameController().setText("anna");
        page.passwordController().setText("password-1");
        page.login();
        ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
        EXPECT_EQ(page.errorText(), Texts::cannotConnect);
        EXPECT_TRUE(fixture.connection.logins.isEmpty());
        // Nothing was sent, so there is no reply to wait for and no timer may run.
        EXPECT_FALSE(page.hasLoginTimeout());
    }
    for (const bool registerMode : {false, true}) {
        for (const bool addressFails : {false, true}) {
            SCOPED_TRACE(std::string(registerMode ? "registration" : "sign-in")
                         + (addressFails ? ", the address is malformed" : ", connect throws"));
            SignInFixture fixture;
            if (addressFails)
                fixture.addressThrows = "VELMORA_SERVER_URL должен быть корректным адресом ws:// или wss://";
            else
                fixture.connection.connectThrows = "сокет сломан";
            // Listening starts before the page is built, so its whole life is covered.
            DebugLogCapture log;
            AuthScreenState page(fixture.environment(), fixture.host);
            page.open();
            if (registerMode)
                page.toggleMode();
            page.usernameController().setText("anna");
            page.passwordController().setText("password-1");
            page.submit();
            ASSERT_TRUE(waitUntil([&] { return !page.isLoading(); }));
            EXPECT_EQ(page.errorText(), Texts::cannotConnect);
            EXPECT_FALSE(page.hasLoginTimeout());
            EXPECT_TRUE(fixture.connection.logins.isEmpty());
            EXPECT_TRUE(fixture.connection.registrations.isEmpty());
            // Only the start of the log line is checked. It tells which of the two actions failed,
            // while the banner is the same for both.
            EXPECT_TRUE(log.contains(registerMode ? "❌ Ошибка регистрации: " : "❌ Ошибка подключения: "));
        }
    }
}

// Two ways for a page to go while its connect is pending: it is no longer shown but still exists,
// or it is destroyed. In both the late result must have no effect.
TEST_F(AuthScreenStateTest, APageClosedWhileConnectingChangesNothing)
{
    f.connection.connectResult.reset();
    open();
    type("anna", "password-1");
    state->login();
    ASSERT_TRUE(waitUntil([&] { return f.connection.heldConnects.pendingCount() == 1; }));
    f.host.shown = false;
    // For a shown page this result would end the loading and show `Texts::cannotConnect`.
    f.connection.heldConnects.answer(false);
    spinFor(30);
    // Still loading, because the page has to give up before it touches any of its state, and not
    // merely before it shows the error.
    EXPECT_TRUE(state->isLoading());
    EXPECT_EQ(state->errorText(), QString());
    EXPECT_TRUE(f.connection.logins.isEmpty());

    // And a state destroyed while its connection opens is not touched afterwards.
    f.host.shown = true;
    auto page = std::make_unique<AuthScreenState>(f.environment(), f.host);
    page->open();
    page->usernameController().setText("anna");
    page->passwordController().setText("password-1");
    page->login();
    // One pending connect and not two: the first page's was used up by the answer above, so the
    // next answer belongs to this page.
    ASSERT_TRUE(waitUntil([&] { return f.connection.heldConnects.pendingCount() == 1; }));
    page.reset();
    // True this time, since a page that went on would then send its sign-in. Using the destroyed
    // state here would be an access to freed memory.
    f.connection.heldConnects.answer(true);
    spinFor(30);
    EXPECT_TRUE(f.connection.logins.isEmpty());
}

// Delivers a refusal and then a success to a hidden page. Loading that stays on shows that neither
// was handled, and no flag or navigation may follow.
TEST_F(AuthScreenStateTest, FramesReachNoPageThatIsNoLongerShown)
{
    open();
    type("anna", "password-1");
    state->login();
    ASSERT_TRUE(waitForLogins(1));
    f.host.shown = false;
    f.connection.deliver("login_error", {{"reason", "x"}});
    f.connection.deliver("login_success");
    spinFor(20);
    EXPECT_TRUE(state->isLoading());
    EXPECT_FALSE(state->hasNavigated());
    EXPECT_TRUE(f.host.replacements.isEmpty());
    EXPECT_FALSE(f.preferences.contains(SignInKeys::loggedIn));
}

// --- modes, language, opening and closing ---------------------------------------------------

TEST_F(AuthScreenStateTest, SwitchingModeClearsTheBannerAndKeepsTheFields)
{
    open();
    // A name of two letters fails the registration check without any connection, which is a quick
    // way to get a banner.
    type("an", "short");
    state->toggleMode();
    EXPECT_TRUE(state->isRegisterMode());
    state->registerAccount();
    EXPECT_EQ(state->errorText(), Texts::usernameTooShort);
    state->toggleMode();
    EXPECT_FALSE(state->isRegisterMode());
    // The banner spoke of a registration rule that does not hold for signing in, so it must not
    // outlast the switch.
    EXPECT_EQ(state->errorText(), QString());
    EXPECT_EQ(state->usernameController().text(), "an");
    EXPECT_EQ(state->passwordController().text(), "short");
}

TEST_F(AuthScreenStateTest, WhatThePageShowsFollowsTheMode)
{
    open();
    // The caption, heading and button come as keys that `text()` turns into words of the chosen
    // language, whereas the mode switch and the tagline come as finished text.
    EXPECT_EQ(state->captionKey(), "welcome");
    EXPECT_EQ(state->headingKey(), "login");
    EXPECT_EQ(state->mainButtonKey(), "loginButton");
    EXPECT_EQ(state->modeSwitchText(), "Нет аккаунта? Регистрация");
    EXPECT_EQ(state->tagline(), "VELMOR • KAVRI • SECURE CHAT");
    state->toggleMode();
    EXPECT_EQ(state->captionKey(), "create");
    EXPECT_EQ(state->headingKey(), "register");
    EXPECT_EQ(state->mainButtonKey(), "registerButton");
    EXPECT_EQ(state->modeSwitchText(), "Уже есть аккаунт? Войти");
    EXPECT_EQ(state->tagline(), "VELMOR • KAVRI • REGISTRATION");
    EXPECT_EQ(state->text(state->mainButtonKey()), "ЗАРЕГИСТРИРОВАТЬСЯ");
}

TEST_F(AuthScreenStateTest, TheLanguageChoiceIsStoredAndLockedWhileLoading)
{
    open();
    state->toggleMode();
    EXPECT_EQ(state->languageCode(), "system");
    state->selectLanguage("en");
    // Waits for the stored value, since choosing a language does not promise that it has been
    // written when the call returns.
    ASSERT_TRUE(waitUntil([&] { return f.preferences.getString(AppLanguageService::kPreferenceKey) == QString("en"); }));
    EXPECT_EQ(state->languageCode(), "en");
    EXPECT_EQ(state->text("registerButton"), "CREATE ACCOUNT");

    // Holds the connect so that the page stays loading while the second choice is made.
    f.connection.connectResult.reset();
    // Both fields pass the registration checks. Otherwise the page would show an error, not load,
    // and the lock would go untested.
    type("anna", "password-1");
    state->registerAccount();
    state->selectLanguage("de");
    spinFor(20);
    EXPECT_EQ(state->languageCode(), "en");
}

TEST_F(AuthScreenStateTest, OpeningSignsInByItselfWhenTheFlagAndBothCredentialsAreStored)
{
    // The third argument is the signed-in flag. With it and both credentials stored, opening the
    // page is enough to send a sign-in.
    f.storeCredentials("anna", " stored pass ", true);
    open();
    EXPECT_EQ(state->usernameController().text(), "anna");
    EXPECT_EQ(state->passwordController().text(), " stored pass ");
    EXPECT_TRUE(state->isLoading());
    EXPECT_TRUE(state->isAutoLogin());
    // The automatic sign-in has a loading line of its own, unlike the one after a press.
    EXPECT_EQ(state->loadingLine(), Texts::autoLoginLine);
    ASSERT_TRUE(waitForLogins(1));
    EXPECT_EQ(f.connection.logins.first(), qMakePair(QString("anna"), QString(" stored pass ")));
    f.connection.deliver("login_error", {{"reason", "Неверное имя пользователя или пароль"}});
    // A refusal ends the automatic attempt, and the page then waits for the user as usual.
    EXPECT_FALSE(state->isAutoLogin());
    EXPECT_FALSE(state->isLoading());
}

struct OpeningCase {
    const char *name;
    QString userName;
    QString password;
    // Passed to `storeCredentials()` as the flag that permits the automatic sign-in.
    bool loggedIn;
};

// Each row lacks at least one of the three conditions: the flag, a password, or a name that isn't
// blank. The fields are filled all the same, even with the name made of blanks.
TEST_F(AuthScreenStateTest, OpeningOnlyFillsTheFieldsOtherwise)
{
    const OpeningCase cases[] = {
        {"signed out: both credentials stay", "anna", "secret-1", false},
        {"no password stored", "anna", "", true},
        {"no name stored", "", "secret-1", true},
        {"a name of blanks cannot sign in", "   ", "secret-1", true},
        {"nothing stored", "", "", false},
    };
    for (const OpeningCase &c : cases) {
        SCOPED_TRACE(c.name);
        SignInFixture fixture;
        fixture.storeCredentials(c.userName, c.password, c.loggedIn);
        AuthScreenState page(fixture.environment(), fixture.host);
        page.open();
        // The stored name and password fill the fields, and nothing signs in by itself.
        EXPECT_TRUE(waitUntil([&] {
            return page.usernameController().text() == c.userName && page.passwordController().text() == c.password;
        }));
        // The automatic sign-in would start after the fields are filled, so the loop runs a little
        // longer before its absence is checked.
        spinFor(20);
        EXPECT_FALSE(page.isLoading());
        EXPECT_FALSE(page.isAutoLogin());
        EXPECT_TRUE(fixture.connection.connectAddresses.isEmpty());
    }
}

// Text typed early takes precedence over the stored credentials as a whole: neither field is
// filled in and nothing is sent.
TEST_F(AuthScreenStateTest, WhatTheUserTypedBeforeTheStoredCredentialsArriveIsKept)
{
    // The same kind of data that signs in by itself in the test above, so the typed text is the
    // only thing that can hold it back.
    f.storeCredentials("anna", "secret-1", true);
    // Built by hand, because the fixture's `open()` leaves no gap between making the page and
    // opening it, and the text has to be typed in that gap.
    state = std::make_unique<AuthScreenState>(f.environment(), f.host);
    state->usernameController().setText("bo");
    state->open();
    spinFor(20);
    EXPECT_EQ(state->usernameController().text(), "bo");
    // The stored password must not be put beside another name, so this field stays empty too.
    EXPECT_EQ(state->passwordController().text(), QString());
    EXPECT_FALSE(state->isLoading());
    EXPECT_TRUE(f.connection.connectAddresses.isEmpty());
}

TEST_F(AuthScreenStateTest, TheHandlerLivesAsLongAsThePage)
{
    open();
    EXPECT_EQ(f.connection.handlerCount(), 1);
    // Opening twice must not register a second handler, or each frame would be handled twice.
    state->open();
    EXPECT_EQ(f.connection.handlerCount(), 1);
    type("anna", "password-1");
    state->login();
    ASSERT_TRUE(waitForLogins(1));
    EXPECT_TRUE(state->hasLoginTimeout());
    // Destroyed while a request is unanswered and the timer runs, which is when a handler left
    // behind would do harm.
    state.reset();
    EXPECT_EQ(f.connection.handlerCount(), 0);
}

// Goes through a refused sign-in and then a full registration with one capture, so the last check
// covers the log lines of both routes.
TEST_F(AuthScreenStateTest, OnlyTheNameIsLogged)
{
    DebugLogCapture log;
    open();
    type("anna", "Very-Secret-42");
    state->login();
    ASSERT_TRUE(waitForLogins(1));
    f.connection.deliver("connected");
    // Also ends the loading, without which the mode switch and the registration below would be
    // ignored.
    f.connection.deliver("login_error");
    EXPECT_TRUE(log.contains("🔌 Подключение к: " + SignInFixture::kAddress));
    EXPECT_TRUE(log.contains("🔐 Отправляем логин: anna"));
    EXPECT_TRUE(log.contains("🟢 Сервер подтвердил подключение"));
    EXPECT_TRUE(log.contains("📩 AuthScreen получил: login_error"));

    state->toggleMode();
    state->registerAccount();
    ASSERT_TRUE(waitUntil([&] { return f.connection.registrations.size() == 1; }));
    f.connection.deliver("register_success");
    f.connection.deliver("login_success", {{"username", "anna"}});
    ASSERT_TRUE(waitUntil([&] { return openedChatList(); }));
    EXPECT_TRUE(log.contains("🆕 Подключение для регистрации: " + SignInFixture::kAddress));
    EXPECT_TRUE(log.contains("💾 Пользователь сохранён"));
    // Counted over everything since before the page was opened, including the storing of the
    // credentials.
    EXPECT_EQ(log.count("Very-Secret-42"), 0);
}

}  // namespace

// Makes a real damaged file, has the store reload it, and then builds the pages through
// `SignInPages`, since the notice is handed to the page there.
TEST(SignInPagesNotice, ADamagedPreferencesFileKeptAsideIsExplainedOnTheSignInPage)
{
    SignInFixture f;
    QFile damaged(f.preferences.filePath());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{ \"version\": 1, \"values\": ");  // cut short
    damaged.close();
    // The store has already read its preferences by now, so it meets the damage only when told to
    // read the file again.
    f.preferences.reload();
    // The text looked for below is this path. An empty one would be contained in any banner and
    // prove nothing.
    ASSERT_FALSE(f.preferences.damagedCopy().isEmpty());

    const PageRequest page = SignInPages::authScreen(f.environment());
    // The built widget has no other owner here, so the test takes it over.
    std::unique_ptr<QWidget> screen(page.build());
    auto *auth = qobject_cast<AuthScreen *>(screen.get());
    ASSERT_NE(auth, nullptr);
    EXPECT_TRUE(auth->state().errorText().contains(f.preferences.damagedCopy())) << auth->state().errorText().toStdString();
    // Told once: the next sign-in page of this run says nothing of it.
    std::unique_ptr<QWidget> again(SignInPages::authScreen(f.environment()).build());
    // Both pages come from the same fixture and the first still exists, so that the notice was
    // told has to be remembered outside the page.
    EXPECT_TRUE(qobject_cast<AuthScreen *>(again.get())->state().errorText().isEmpty());
}
