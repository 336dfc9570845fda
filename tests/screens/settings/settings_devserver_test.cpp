// The settings page over a real connection service against the stand-in server on 127.0.0.1,
// with a second client that sees what the page changes.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "core/server.h"
#include "features/accounts.h"
#include "features/e2ee.h"
#include "screens/settings/settings_screen_state.h"
#include "support/devserver_fixture.h"
#include "support/live_client.h"
#include "support/sign_in_fakes.h"
#include "support/wait_until.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// Two real clients share one server in the same process. The page works on alice's service, while
// bob only watches what reaches others. The host and preferences are still fakes.
class SettingsDevServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the first sign-up so that both accounts are created with the low count, which
        // keeps every test's set-up short.
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(alice.signUpAndIn(dev.url(), "alice"));
        ASSERT_TRUE(bob.signUpAndIn(dev.url(), "bob"));
        // Storage must be ready before the state is built and started. The last argument hands
        // each message back unchanged.
        runTask(StorageService::init(StorageService::Setup{
            &folders, &signIn.preferences, [](QVariantMap message) -> QCoro::Task<QVariantMap> { co_return message; }}));
        state = std::make_unique<SettingsScreenState>(
            "alice", [] {}, SettingsEnvironment{*alice.service, alice.settings, signIn.language, folders}, signIn.host);
        runTask(state->start());
    }
    void TearDown() override
    {
        // The state goes first, while the storage it works with is still set up.
        state.reset();
        StorageService::resetForTests();
    }
    // Looks straight into the server's memory, so it shows what was really published and not what
    // the client believes.
    bool aliceHasBundle() { return dev.server().state<devserver::KeyBundles>().byUser.contains("alice"); }

    InProcessDevServer dev;
    LiveClient alice;
    LiveClient bob;
    QTemporaryDir scratch;
    SignInFixture signIn;
    // Its initialiser reads `scratch`, which must therefore stay declared above it.
    FixedKnownFolders folders{scratch.filePath("device")};
    std::unique_ptr<SettingsScreenState> state;
};

TEST_F(SettingsDevServerTest, TheProfileShowsWhatTheServerAnswers)
{
    // The spaces around the status and the region are there on purpose: the subtitle expected
    // below has both trimmed and joined by a dot.
    signIn.host.dialogAnswers.script(QVariantMap{{"statusText", " На связи "}, {"about", "Пишу код"}, {"region", "Рига "}});
    // The in-process server can answer within the same turn of the loop that sent the change, so
    // the page showing nothing before the answer is checked against a silent channel instead.
    runTask(state->editProfile());
    ASSERT_TRUE(waitUntil([&] { return state->profileSubtitle() == "На связи · Рига"; }, kLiveWaitMs));
    EXPECT_EQ(state->about(), "Пишу код");

    // The next opening asks the server again.
    state = std::make_unique<SettingsScreenState>(
        "alice", [] {}, SettingsEnvironment{*alice.service, alice.settings, signIn.language, folders}, signIn.host);
    runTask(state->start());
    // The new state starts with nothing from the old one, so the text shows that the change
    // outlived the page.
    ASSERT_TRUE(waitUntil([&] { return state->profileSubtitle() == "На связи · Рига"; }, kLiveWaitMs));
}

TEST_F(SettingsDevServerTest, ANewAvatarReachesTheOtherClient)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    const QString path = scratch.filePath("me.png");
    ASSERT_TRUE(image.save(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file's own bytes in base64 are what bob must receive, so the avatar has to travel
    // without being encoded again.
    const QString base64 = QString::fromLatin1(file.readAll().toBase64());

    signIn.host.fileAnswers.script(PickedFile{path, "me.png"});
    runTask(state->pickAvatar());
    EXPECT_EQ(signIn.host.lastSnackBarText(), "Аватарка обновлена");
    // The message and bob's copy arrive separately: alice's side can be finished before bob's
    // connection has delivered anything.
    ASSERT_TRUE(waitUntil([&] { return bob.localStore.avatars.value("alice") == base64; }, kLiveWaitMs));

    runTask(state->deleteAvatar());
    ASSERT_TRUE(waitUntil([&] { return !bob.localStore.avatars.contains("alice"); }, kLiveWaitMs));
}

TEST_F(SettingsDevServerTest, EncryptionOnPublishesTheBundleAndOffRemovesIt)
{
    ASSERT_FALSE(aliceHasBundle());
    // Only switching on has an answer scripted; switching off below is called without one.
    signIn.host.confirmAnswers.script(true);
    runTask(state->changeE2ee(true), kLiveWaitMs);
    EXPECT_TRUE(state->e2eeEnabled());
    EXPECT_EQ(signIn.host.lastSnackBarText(), "E2EE включено");
    // Checked without waiting, so the bundle must be on the server once the switch-on has
    // finished. The removal below is waited for instead.
    EXPECT_TRUE(aliceHasBundle());

    runTask(state->changeE2ee(false), kLiveWaitMs);
    EXPECT_FALSE(state->e2eeEnabled());
    EXPECT_EQ(signIn.host.lastSnackBarText(), "E2EE выключено");
    ASSERT_TRUE(waitUntil([&] { return !aliceHasBundle(); }, kLiveWaitMs));
    EXPECT_FALSE(runTask(alice.settings.isEnabled()));
}

}  // namespace
