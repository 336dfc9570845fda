// Two signed-in services exchange private messages through the stand-in server over real
// WebSockets: the outbox, receipts and notifications, a server that goes down and comes back, and
// a long run with random drops in which every message must arrive exactly once.
#include "base/clock.h"
#include "base/debug_log.h"
#include "core/server.h"
#include "features/accounts.h"
#include "platform/known_folders.h"
#include "services/notify/app_visibility.h"
#include "services/media/media_transfer_service.h"
#include "services/notify/notification_service.h"
#include "services/connection/web_socket_transport.h"
#include "services/notify/window_channel.h"
#include "support/devserver_fixture.h"
#include "support/fake_toast_backend.h"
#include "support/live_client.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QWebSocket>

#include <memory>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

class LiveMessaging : public testing::Test {
protected:
    void SetUp() override
    {
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(anna.signUpAndIn(dev.url(), "anna"));
        ASSERT_TRUE(bob.signUpAndIn(dev.url(), "bob"));
    }

    // Drops the connections of `user` from the server's side.
    void dropConnectionsOf(const QString &user)
    {
        for (devserver::Client *client : dev.server().clients())
            if (client->user == user)
                client->socket->abort();
    }

    InProcessDevServer dev;
    LiveClient anna;
    LiveClient bob;
};

}  // namespace

TEST_F(LiveMessaging, ATextGoesFromAToBAndReceiptsComeBack)
{
    bob.setForeground(false);
    const QString id = anna.service->sendMessage("bob", "Привет, Боб!");
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(anna.outbox().size(), 1);

    ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("message") == 1; }));
    const QVariantMap received = bob.recorder->lastData("message");
    EXPECT_EQ(received.value("id").toString(), id);
    EXPECT_EQ(received.value("from").toString(), "anna");
    EXPECT_EQ(received.value("text").toString(), "Привет, Боб!");

    // The server's acknowledgement clears the outbox; bob's device reports the delivery.
    ASSERT_TRUE(waitUntil([&] { return anna.recorder->count("outbox_sent") == 1; }));
    EXPECT_TRUE(anna.outbox().isEmpty());
    EXPECT_EQ(anna.recorder->lastData("message_sent").value("text").toString(), "Привет, Боб!");
    ASSERT_TRUE(waitUntil([&] { return anna.recorder->count("message_delivered") == 1; }));
    EXPECT_EQ(anna.recorder->lastData("message_delivered").value("messageId").toString(), id);

    // The chat screen on bob's side reports it read.
    bob.service->sendMessageRead("anna", id, "bob");
    ASSERT_TRUE(waitUntil([&] { return anna.recorder->count("message_read") == 1; }));
    EXPECT_EQ(anna.recorder->lastData("message_read").value("messageId").toString(), id);

    // Bob's window was in the background: one toast for anna's message.
    ASSERT_TRUE(waitUntil([&] { return bob.toasts.shown.size() == 1; }));
    EXPECT_EQ(bob.toasts.shown.first().payload, "message:anna");
    EXPECT_EQ(bob.toasts.shown.first().body, "Привет, Боб!");
    EXPECT_TRUE(anna.toasts.shown.isEmpty());

    // With anna's chat open in front, bob gets no toast.
    bob.setForeground(true);
    bob.service->setActiveChatUser("anna");
    anna.service->sendMessage("bob", "второе");
    ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("message") == 2; }));
    spinFor(20);
    EXPECT_EQ(bob.toasts.shown.size(), 1);
}

TEST_F(LiveMessaging, MessagesSentWhileTheServerIsDownArriveExactlyOnceWhenItIsBack)
{
    const quint16 port = dev.port();
    DebugLogCapture log;
    anna.service->sendMessage("bob", "before");
    ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("message") == 1 && anna.outbox().isEmpty(); }));
    // Bob's device has acknowledged it, so it is not handed out again after the restart.
    ASSERT_TRUE(waitUntil([&] { return anna.recorder->count("message_delivered") == 1; }));

    dev.server().close();
    ASSERT_TRUE(waitUntil([&] { return !anna.service->isConnected() && !bob.service->isConnected(); }));
    QStringList ids;
    for (int i = 0; i < 20; ++i)
        ids.append(anna.service->sendMessage("bob", QStringLiteral("down %1").arg(i)));
    ASSERT_EQ(anna.outbox().size(), 20);
    for (const QVariantMap &entry : anna.outbox())
        EXPECT_EQ(entry.value("status").toString(), "queued");
    // A few failed reconnection attempts go by (both devices try).
    ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("🔄 Попытка переподключения...")) >= 6; }));

    ASSERT_TRUE(dev.server().listen(port));
    ASSERT_TRUE(waitUntil([&] { return anna.outbox().isEmpty(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return bob.receivedIds().size() == 21; }, 20000));
    spinFor(200);
    const QHash<QString, int> received = bob.receivedIds();
    for (const QString &id : ids)
        EXPECT_EQ(received.value(id), 1) << id.toStdString();
    EXPECT_EQ(received.size(), 21);
    EXPECT_EQ(bob.recorder->count("message"), 21);
    // After the reconnection bob's service resynchronised, and delivery receipts reached anna. The
    // end of the resync may come after the messages (anna's may reach bob live, before it).
    EXPECT_TRUE(waitUntil([&] { return bob.recorder->count("offline_messages_complete") >= 1; }, 20000));
    EXPECT_TRUE(waitUntil([&] { return anna.recorder->count("message_delivered") >= 21; }, 20000));
}

TEST_F(LiveMessaging, AThousandMessagesWithRandomDropsEachArriveExactlyOnce)
{
    QRandomGenerator random(20240611);
    QStringList ids;
    int drops = 0;
    for (int i = 0; i < 1000; ++i) {
        ids.append(anna.service->sendMessage("bob", QStringLiteral("message %1").arg(i)));
        ASSERT_FALSE(ids.last().isEmpty());
        if (random.bounded(40) == 0) {
            // The server drops anna's connection, sometimes before it has read what she wrote.
            dropConnectionsOf("anna");
            ++drops;
        }
        if (random.bounded(4) == 0)
            spinFor(int(random.bounded(3)));
    }
    ASSERT_GT(drops, 5);
    ASSERT_TRUE(waitUntil([&] { return anna.outbox().isEmpty(); }, 120000)) << anna.outbox().size() << " left";
    ASSERT_TRUE(waitUntil([&] { return bob.receivedIds().size() == 1000; }, 60000)) << bob.receivedIds().size();
    spinFor(200);

    const QHash<QString, int> received = bob.receivedIds();
    int duplicates = 0;
    for (const QString &id : ids)
        if (received.value(id) != 1)
            ++duplicates;
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(received.size(), 1000);
    EXPECT_GE(anna.recorder->count("disconnected"), 1);
    // The drops made the service sign in again and take up entries a second time.
    EXPECT_GT(anna.recorder->count("login_success"), 1);
    EXPECT_GT(anna.recorder->count("outbox_sending") + anna.recorder->count("outbox_queued"), 1000);
}
