// The real splash and sign-in pages, offscreen in the root screen, against the stand-in server on
// 127.0.0.1 over real WebSockets: registering, signing in, a restart, signing out.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <memory>

#include "base/clock.h"
#include "core/server.h"
#include "features/accounts.h"
#include "platform/preferences_store.h"
#include "platform/secret_store.h"
#include "screens/settings/settings_widgets.h"
#include "screens/auth/auth_screen.h"
#include "screens/auth/sign_in_connection.h"
#include "screens/chat_list/chat_list_screen.h"
#include "support/app_run.h"
#include "screens/splash/splash_screen.h"
#include "services/language/app_language.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_service.h"
#include "services/connection/web_socket_transport.h"
#include "sign_in_typing.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "ui/navigator.h"
#include "ui/velmora_chat_app.h"

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// Each test gets a server of its own, running in the test's process. A `Device` holds what stays
// on a machine, and an `AppRun` is one run of the app on it, so a restart is a second `AppRun` on
// the same `Device`.
class SignInDevServerTest : public ::testing::Test {
protected:
    // Set before the test body runs, so every account a test makes is hashed with the same number
    // of rounds.
    void SetUp() override { dev.server().state<devserver::Accounts>().hashIterations = 1000; }

    // Built anew with the fixture for each test, so names registered in one test are free again in
    // the next.
    InProcessDevServer dev;
};

// The first loop registers each user on a device of their own; the second starts the app again on
// the same devices, then signs out and in. The second loop relies on what the first left stored.
TEST_F(SignInDevServerTest, NewUsersRegisterAndAreSignedInByThemselvesAfterARestart)
{
    struct User {
        QString name;
        QString password;
    };
    // One name and password in Cyrillic and one in Latin letters, both passwords with blanks, so
    // typing, sending and storing are tried with each.
    const User users[] = {{"Мария", "пароль надёжный"}, {"ivan.petrov", "correct horse 1"}};
    // Declared outside both loops, because the preferences and secrets have to outlast the app
    // runs.
    Device devices[2];

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(users[i].name.toStdString());
        // Ends with the loop's pass, which closes this run before the next loop starts the same
        // device again.
        AppRun run(devices[i], dev.url());
        AuthScreen *auth = run.waitForPage<AuthScreen>();
        ASSERT_NE(auth, nullptr);
        ASSERT_TRUE(waitUntil([&] { return auth->state().isOpen(); }));
        EXPECT_FALSE(auth->state().isLoading());
        QTest::mouseClick(auth->modeSwitch(), Qt::LeftButton);
        // Must hold before going on: in sign-in mode the main button would try an account that
        // doesn't exist yet.
        ASSERT_TRUE(auth->state().isRegisterMode());
        auth->usernameField()->setFocus();
        typeInto(auth->usernameField(), users[i].name);
        typeInto(auth->passwordField(), users[i].password);
        // Checked before the press, since a character lost in typing would otherwise register a
        // different account.
        ASSERT_EQ(auth->usernameField()->text(), users[i].name);
        ASSERT_EQ(auth->passwordField()->text(), users[i].password);
        if (i == 0)
            saveScreenshot(&run.window, "devserver_register_filled_ru");
        QTest::mouseClick(auth->mainButton(), Qt::LeftButton);
        // Read right after the press, while the request is still running.
        EXPECT_EQ(auth->loadingLine()->text(), "Регистрация...");

        ChatListScreen *signedIn = run.waitForPage<ChatListScreen>();
        ASSERT_NE(signedIn, nullptr);
        EXPECT_EQ(signedIn->state().currentUser(), users[i].name);
        // A depth of one means the chat list took the sign-in page's place and there is nothing to
        // go back to.
        EXPECT_EQ(run.root->navigator()->depth(), 1);
        EXPECT_TRUE(run.service.isAuthenticated());
        if (i == 0)
            saveScreenshot(&run.window, "devserver_signed_in_ru");
        // The page can change before storing has finished, so the flag is waited for and the other
        // values are read after it.
        ASSERT_TRUE(waitUntil([&] { return run.preferences.getBool("logged_in") == true; }));
        EXPECT_EQ(run.preferences.getString("username"), users[i].name);
        EXPECT_EQ(devices[i].secrets.values.value(CredentialStorageService::passwordKey), users[i].password);
    }

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(users[i].name.toStdString() + " after a restart");
        // No typing this time: the flag, name and password from the first loop have to be enough.
        AppRun run(devices[i], dev.url());
        ChatListScreen *signedIn = run.waitForPage<ChatListScreen>();
        ASSERT_NE(signedIn, nullptr);
        EXPECT_EQ(signedIn->state().currentUser(), users[i].name);
        // Straight from the splash screen: the sign-in page never showed.
        EXPECT_EQ(run.pagesShown, QStringList{"quelto::ChatListScreen"});
        EXPECT_EQ(run.root->navigator()->depth(), 1);

        // Signing out leads to the sign-in page with both fields filled in, waiting for the user.
        QTest::mouseClick(signedIn->railButton(2), Qt::LeftButton);
        SettingsEntry *signOut = nullptr;
        // The entry may not exist or show yet, so each try looks for it again. The pointer is kept
        // outside the lambda for the click below.
        ASSERT_TRUE(waitUntil([&] {
            signOut = signedIn->findChild<SettingsEntry *>("settingsSignOut");
            return signOut && signOut->isVisible();
        }));
        QTest::mouseClick(signOut, Qt::LeftButton);
        AuthScreen *auth = run.waitForPage<AuthScreen>();
        ASSERT_NE(auth, nullptr);
        ASSERT_TRUE(waitUntil([&] { return auth->passwordField()->text() == users[i].password; }));
        EXPECT_EQ(auth->usernameField()->text(), users[i].name);
        // Leaves time for an automatic sign-in to begin. Both credentials are still stored, so
        // only the cleared flag prevents it.
        spinFor(100);
        EXPECT_FALSE(auth->state().isLoading());
        EXPECT_EQ(run.preferences.getBool("logged_in"), false);
        EXPECT_FALSE(run.service.isConnected());
        if (i == 0)
            saveScreenshot(&run.window, "devserver_signed_out_ru");

        // And signs in again with one press.
        QTest::mouseClick(auth->mainButton(), Qt::LeftButton);
        EXPECT_EQ(auth->loadingLine()->text(), "Подключение...");
        ASSERT_NE(run.waitForPage<ChatListScreen>(), nullptr);
        // Signing in by hand has to set the flag again, so that the next start signs in by itself.
        ASSERT_TRUE(waitUntil([&] { return run.preferences.getBool("logged_in") == true; }));
    }
}

TEST_F(SignInDevServerTest, ARefusedSignInShowsTheServersReasonAndStoresNothing)
{
    // A second client creates the account beforehand, so the app meets an existing name with a
    // different password.
    FrameClient setup(dev.url());
    ASSERT_TRUE(setup.registerAndLogin("anna", "secret-1"));
    Device device;
    AppRun run(device, dev.url());
    AuthScreen *auth = run.waitForPage<AuthScreen>();
    ASSERT_NE(auth, nullptr);
    ASSERT_TRUE(waitUntil([&] { return auth->state().isOpen(); }));
    typeInto(auth->usernameField(), "anna");
    typeInto(auth->passwordField(), "not-the-password");
    QTest::mouseClick(auth->mainButton(), Qt::LeftButton);
    // The answer takes a real trip to the server, so the wait uses the limit for live connections.
    ASSERT_TRUE(waitUntil([&] { return !auth->state().isLoading(); }, kLiveWaitMs));
    EXPECT_EQ(auth->errorBanner()->text(), "Неверное имя пользователя или пароль");
    EXPECT_TRUE(auth->errorBanner()->isVisible());
    saveScreenshot(&run.window, "devserver_refused_ru");
    // Name, flag and password are stored only once the server has accepted them, so a refusal
    // leaves a new device empty.
    EXPECT_FALSE(run.preferences.contains("username"));
    EXPECT_FALSE(run.preferences.contains("logged_in"));
    EXPECT_TRUE(device.secrets.values.isEmpty());

    // A name that is taken is refused by the server with its own reason.
    QTest::mouseClick(auth->modeSwitch(), Qt::LeftButton);
    // With the old banner gone, the text checked below can only come from the second answer.
    EXPECT_FALSE(auth->errorBanner()->isVisible());
    // The name field still holds "anna". The new password is 16 long and passes the page's own
    // check, so the refusal has to come from the server.
    auth->state().passwordController().setText("another-password");
    QTest::mouseClick(auth->mainButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !auth->state().isLoading(); }, kLiveWaitMs));
    EXPECT_EQ(auth->errorBanner()->text(), "Пользователь с таким именем уже существует");
    EXPECT_EQ(run.root->navigator()->depth(), 1);
    EXPECT_TRUE(qobject_cast<AuthScreen *>(run.root->navigator()->top()) != nullptr);
}

// Both pages try the stored credentials in turn, first the splash screen and then the sign-in
// page, and each shows the server's reason.
TEST_F(SignInDevServerTest, AStoredSignInThatTheServerRefusesShowsTheReasonThenTheSignInPage)
{
    Device device;
    {
        // The block closes this store before the app opens the same file.
        PreferencesStore preferences(device.preferencesPath());
        // No account of this name was registered with this test's server, so the stored sign-in is
        // bound to be refused.
        preferences.setString("username", "ghost");
        preferences.setBool("logged_in", true);
        device.secrets.values.insert(CredentialStorageService::passwordKey, "whatever-1");
    }
    AppRun run(device, dev.url());
    // The splash screen is already on top once the run is built, so it is taken directly and not
    // waited for.
    auto *splash = qobject_cast<SplashScreen *>(run.root->navigator()->top());
    ASSERT_NE(splash, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !splash->state().isLoading(); }, kLiveWaitMs));
    EXPECT_EQ(splash->status()->text(), "Неверное имя пользователя или пароль");
    saveScreenshot(&run.window, "devserver_splash_refused_ru");
    // The sign-in page then tries the stored credentials once more by itself, and shows the reason.
    AuthScreen *auth = run.waitForPage<AuthScreen>();
    ASSERT_NE(auth, nullptr);
    ASSERT_TRUE(waitUntil([&] { return auth->usernameField()->text() == "ghost"; }));
    // Waits for the text and not for the end of loading, because the page isn't loading before its
    // automatic attempt starts either.
    ASSERT_TRUE(waitUntil([&] { return auth->errorBanner()->text() == "Неверное имя пользователя или пароль"; },
                          kLiveWaitMs));
    EXPECT_FALSE(auth->state().isLoading());
    // Nothing was removed from the device.
    EXPECT_EQ(run.preferences.getBool("logged_in"), true);
    EXPECT_EQ(device.secrets.values.value(CredentialStorageService::passwordKey), "whatever-1");
}

}  // namespace
