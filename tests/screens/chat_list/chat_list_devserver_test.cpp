// The conversation list of a real application run against the stand-in server on 127.0.0.1,
// with a second client writing to it while the list is open.
#include <gtest/gtest.h>

#include <QTest>

#include "support/app_run.h"
#include "core/server.h"
#include "features/accounts.h"
#include "screens/chat_list/chat_list_pane.h"
#include "screens/chat_list/chat_list_screen.h"
#include "screens/chat_list/chat_list_tile.h"
#include "screens/chat_list/chat_list_screen_state.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/screenshot.h"

using namespace quelto;
using namespace quelto::test;

namespace {

class ChatListDevServerTest : public ::testing::Test {
protected:
    void SetUp() override { dev.server().state<devserver::Accounts>().hashIterations = 1000; }

    // A device on which `user` signed in before: the splash screen signs in by itself.
    static void rememberSignIn(Device &device, const QString &user, const QString &password)
    {
        PreferencesStore preferences(device.preferencesPath());
        preferences.setString("username", user);
        preferences.setBool("logged_in", true);
        device.secrets.values.insert(CredentialStorageService::passwordKey, password);
    }

    InProcessDevServer dev;
};

TEST_F(ChatListDevServerTest, AMessageFromAnotherUserRaisesTheCounterOfItsRowWhileTheListIsOpen)
{
    {
        FrameClient setup(dev.url());
        ASSERT_TRUE(setup.registerAndLogin("boris", "secret-boris"));
    }
    Device device;
    rememberSignIn(device, "boris", "secret-boris");
    AppRun b(device, dev.url());
    ChatListScreen *list = b.waitForPage<ChatListScreen>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return b.service.isAuthenticated() && !list->state().isLoading(); }, kLiveWaitMs));
    EXPECT_TRUE(list->isWideLayout());

    // Anna comes online: she gets a row at once.
    FrameClient anna(dev.url());
    ASSERT_TRUE(anna.registerAndLogin("anna", "secret-anna"));
    ASSERT_TRUE(waitUntil([&] { return list->listPane()->tile("anna") != nullptr; }, kLiveWaitMs));
    EXPECT_EQ(list->listPane()->tile("anna")->row().unread, 0);

    anna.send("message", {{"to", "boris"}, {"text", "Привет, Борис!"}, {"id", "1765000000000001"},
                          {"time", "2026-03-01T19:42:00.000"}});
    ASSERT_TRUE(waitUntil(
        [&] {
            ChatListTile *tile = list->listPane()->tile("anna");
            return tile && tile->row().unread == 1;
        },
        kLiveWaitMs));
    ChatListTile *tile = list->listPane()->tile("anna");
    EXPECT_EQ(tile->subtitleLabel()->fullText(), "Привет, Борис!");
    EXPECT_EQ(tile->timeLabel()->text(), "19:42");
    EXPECT_NE(tile->unreadMarker(), nullptr);
    EXPECT_EQ(StorageService::getUnreadCount("boris", "anna"), 1);
    ASSERT_EQ(StorageService::getMessages("boris", "anna").size(), 1);
    // The server heard that it arrived.
    ASSERT_TRUE(anna.waitFor("message_delivered", kLiveWaitMs).has_value());
    saveScreenshot(&b.window, "devserver_chat_list_unread_ru");

    // A second message counts again; opening the chat clears the counter.
    anna.send("message", {{"to", "boris"}, {"text", "Ты тут?"}, {"id", "1765000000000002"}});
    ASSERT_TRUE(waitUntil([&] { return StorageService::getUnreadCount("boris", "anna") == 2; }, kLiveWaitMs));
    ASSERT_TRUE(waitUntil([&] {
        ChatListTile *t = list->listPane()->tile("anna");
        return t && t->subtitleLabel()->fullText() == "Ты тут?";
    }));
    QTest::mouseClick(list->listPane()->tile("anna"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return list->paneContent() != nullptr; }));
    EXPECT_EQ(StorageService::getUnreadCount("boris", "anna"), 0);
    EXPECT_EQ(list->paneContent()->property("peer").toString(), "anna");
}

TEST_F(ChatListDevServerTest, ASearchFindsARegisteredUserWhoIsOfflineAndHasNeverWritten)
{
    {
        FrameClient setup(dev.url());
        ASSERT_TRUE(setup.registerAndLogin("boris", "secret-boris"));
        FrameClient vera(dev.url());
        ASSERT_TRUE(vera.registerAndLogin("vera", "secret-vera"));
    }
    Device device;
    rememberSignIn(device, "boris", "secret-boris");
    AppRun b(device, dev.url());
    ChatListScreen *list = b.waitForPage<ChatListScreen>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return b.service.isAuthenticated() && !list->state().isLoading(); }, kLiveWaitMs));
    ASSERT_TRUE(waitUntil([&] { return devserver::onlineUsers(dev.server()) == QStringList{"boris"}; }, kLiveWaitMs));
    EXPECT_FALSE(list->state().conversationKeys().contains("vera"));

    list->state().setSearchText("ve");
    ASSERT_TRUE(waitUntil([&] { return list->state().visibleChats().toList() == QStringList{"vera"}; }, kLiveWaitMs));
    const QList<ChatListRow> rows = list->state().rows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_FALSE(rows.first().online);
}

}  // namespace
