// The outbox in the device store: entries survive a restart of the application and go out with
// the flush after the next sign-in; pins of "pinned_message_updated" reach the stored conversation.
#include "base/clock.h"
#include "platform/known_folders.h"
#include "services/notify/app_visibility.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/media/media_transfer_service.h"
#include "services/notify/notification_service.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_service.h"
#include "services/storage/storage_test_support.h"
#include "services/notify/window_channel.h"
#include "support/fake_socket_transport.h"
#include "support/fake_toast_backend.h"

#include <QJsonObject>

using namespace quelto;
using namespace quelto::test;

namespace {

// One run of the application's connection service on the opened device store.
struct Application {
    // The members are initialised in the order of their declaration below, whatever the order of
    // this list. Each one handed to another here is therefore declared before its user, for
    // example toasts, visibility and clock before notifications.
    explicit Application(const QString &folder)
        : preferences(folder + "/socket-preferences.json"),
          settings(preferences),
          folders(folder + "/media"),
          media(folders, clock),
          visibility(channel),
          notifications(toasts, visibility, clock)
    {
        // The dependencies refer to members of this object, so the service is usable only while
        // the Application lives.
        SocketService::Dependencies dependencies{transport, settings, store, clock, {}};
        dependencies.visibility = &visibility;
        dependencies.notifications = &notifications;
        dependencies.mediaTransfer = &media;
        service = std::make_unique<SocketService>(dependencies);
    }
    // The transport is a fake, so the address leads nowhere and the test itself plays the server
    // by feeding in the login answer. A failed ASSERT leaves only this method, and the calling
    // test runs on.
    void signIn()
    {
        ASSERT_TRUE(runTask(service->connect("ws://127.0.0.1:9/ws")));
        service->login("alice", "secret1");
        transport.last()->receiveFrame("login_success", {{"username", "alice"}});
        ASSERT_TRUE(waitUntil([&] { return service->isAuthenticated(); }));
    }

    ManualClock clock;
    FakeSocketTransport transport;
    PreferencesStore preferences;
    E2eeSettingsService settings;
    StorageSocketLocalStore store;
    FixedKnownFolders folders;
    MediaTransferService media;
    WindowChannel channel;
    AppVisibility visibility;
    FakeToastBackend toasts;
    NotificationService notifications;
    // Declared last, so it is destroyed first, while the members it was given still exist.
    std::unique_ptr<SocketService> service;
};

class StoredOutbox : public StorageFixture {};

}  // namespace

TEST_F(StoredOutbox, EntriesSurviveARestartAndGoWithTheNextFlush)
{
    init();
    QString id;
    {
        // The inner block ends the first application before the restart, so only the device store
        // carries the message over.
        Application first(dir.path());
        first.signIn();
        first.transport.last()->end();  // the connection drops
        id = first.service->sendMessage("bob", "после перезапуска");
        ASSERT_FALSE(id.isEmpty());
        ASSERT_EQ(StorageService::getOutboxMessages("alice").size(), 1);
    }
    restart();
    ASSERT_EQ(StorageService::getOutboxMessages("alice").size(), 1);
    EXPECT_EQ(StorageService::getOutboxMessages("alice").first().value("status").toString(), "queued");

    Application second(dir.path());
    second.signIn();
    // The sign-in alone triggers the resend; the test calls no send on the second application. The
    // id is the one returned before the restart.
    const QJsonObject sent = second.transport.last()->lastSent("message");
    EXPECT_EQ(sent.value("id").toString(), id);
    EXPECT_EQ(sent.value("text").toString(), "после перезапуска");
    // Sending does not remove the entry, it only moves it from "queued" to "sending". The
    // acknowledgement below removes it.
    EXPECT_EQ(StorageService::getOutboxMessages("alice").first().value("status").toString(), "sending");

    second.transport.last()->receiveFrame("message_sent", {{"id", id}, {"e2ee", false}});
    EXPECT_TRUE(StorageService::getOutboxMessages("alice").isEmpty());
    // A second restart shows that the removal was stored too and not only made in memory.
    restart();
    EXPECT_TRUE(StorageService::getOutboxMessages("alice").isEmpty());
}

TEST_F(StoredOutbox, PinUpdatesAndAvatarsReachTheDeviceStore)
{
    init();
    // The message is stored beforehand because the pin must show up in two places: in the list of
    // pins and as "isPinned" on the message itself.
    StorageService::saveMessages("alice", "bob", {{{"id", "5"}, {"from", "bob"}, {"to", "alice"}, {"text", "x"}}});
    Application app(dir.path());
    app.signIn();
    app.transport.last()->receiveFrame("pinned_message_updated",
                                       {{"peer", "bob"}, {"messageId", "5"}, {"pinned", true}, {"updatedAt", "2024-05-01"}});
    const QList<QVariantMap> pins = StorageService::getPinnedMessages("alice", "bob");
    ASSERT_EQ(pins.size(), 1);
    EXPECT_EQ(pins.first().value("messageId").toString(), "5");
    EXPECT_TRUE(StorageService::getMessages("alice", "bob").first().value("isPinned").toBool());

    // The avatar arrives without any request from the test and is read back exactly as received.
    app.transport.last()->receiveFrame("avatar_data", {{"username", "bob"}, {"avatar", "QUJD"}});
    EXPECT_EQ(StorageService::getAvatar("bob"), QString("QUJD"));
}
