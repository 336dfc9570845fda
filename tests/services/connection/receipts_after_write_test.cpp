// Nothing is acknowledged that a restart could lose: "message_delivered" and "message_read" for a
// received message, and the outbox entry of a sent one, wait for the history write that holds the
// message; receipts for a conversation that is not open reach its stored records.
#include "messaging_fixture.h"

#include "base/clock.h"
#include "base/values.h"
#include "core/server.h"
#include "features/accounts.h"
#include "platform/box/box_file.h"
#include "platform/box/box_store.h"
#include "services/connection/message_record.h"
#include "services/storage/conversation_changes.h"
#include "services/storage/storage_test_support.h"
#include "support/devserver_fixture.h"
#include "support/live_client.h"

#include <QSignalSpy>

using namespace quelto;
using namespace quelto::test;

namespace {

using HistoryState = SocketLocalStore::HistoryState;

class ReceiptsAfterWrite : public MessagingFixture {
protected:
    void setState(const QString &peer, const QString &id, HistoryState state)
    {
        harness.localStore.historyStates.insert(QStringLiteral("alice\n") + peer + QLatin1Char('\n') + id, state);
    }
    // A write of the conversation ended: what the receipts wait for is looked at again.
    void writeEnded(const QString &peer) { Q_EMIT ConversationChanges::instance().historyWritten("alice", peer); }
    QStringList receiptsSent()
    {
        QStringList out;
        for (const QJsonObject &frame : allSent()) {
            const QString type = frame.value("type").toString();
            if (type == "message_delivered" || type == "message_read")
                out << type + ":" + frame.value("data").toObject().value("messageId").toString();
        }
        return out;
    }
};

}  // namespace

TEST_F(ReceiptsAfterWrite, AReceiptWaitsForTheWriteAndReadNeverOvertakesDelivered)
{
    signIn();
    setState("bob", "7", HistoryState::waiting);
    receive("message", {{"id", "7"}, {"from", "bob"}, {"to", "alice"}, {"text", "hi"}});
    // Delivered again meanwhile, and shown and read: all of it waits for the one write.
    receive("message", {{"id", "7"}, {"from", "bob"}, {"to", "alice"}, {"text", "hi"}});
    service.sendMessageRead("bob", "7", "alice");
    spinFor(20);
    EXPECT_TRUE(receiptsSent().isEmpty());
    EXPECT_EQ(service.awaitedReceiptCount(), 1);

    writeEnded("bob");  // another write of the conversation; this message's still waits
    spinFor(10);
    EXPECT_TRUE(receiptsSent().isEmpty());

    setState("bob", "7", HistoryState::written);
    writeEnded("bob");
    // The waits are looked at in the next turn (once for every write a burst finished).
    ASSERT_TRUE(waitUntil([&] { return !receiptsSent().isEmpty(); }));
    EXPECT_EQ(receiptsSent(), QStringList({"message_delivered:7", "message_read:7"}));
    EXPECT_EQ(service.awaitedReceiptCount(), 0);

    // Written already: acknowledged at once, and a later read goes straight out.
    receive("message", {{"id", "8"}, {"from", "bob"}, {"to", "alice"}, {"text", "again"}});
    service.sendMessageRead("bob", "8", "alice");
    EXPECT_EQ(receiptsSent().mid(2), QStringList({"message_delivered:8", "message_read:8"}));
}

TEST_F(ReceiptsAfterWrite, AMessageNothingStoresIsAcknowledgedOnceItsWaitIsOver)
{
    signIn();
    setState("bob", "9", HistoryState::absent);  // a blocked sender's: no screen keeps it
    receive("message", {{"id", "9"}, {"from", "bob"}, {"to", "alice"}, {"text", "hi"}});
    spinFor(20);
    EXPECT_TRUE(receiptsSent().isEmpty());
    harness.clock.advanceMillis(2000);
    ASSERT_TRUE(waitUntil([&] { return !receiptsSent().isEmpty(); }));
    EXPECT_EQ(receiptsSent(), QStringList({"message_delivered:9"}));
}

TEST_F(ReceiptsAfterWrite, TheOutboxKeepsASentMessageUntilItsHistoryIsWritten)
{
    signIn();
    const QString id = service.sendMessage("bob", "to keep");
    ASSERT_EQ(outbox().size(), 1);
    setState("bob", id, HistoryState::waiting);
    receive("message_sent", {{"id", id}, {"to", "bob"}, {"text", "to keep"}});
    EXPECT_EQ(recorder.count("outbox_sent"), 1);  // the screen shows it sent
    EXPECT_EQ(outbox().size(), 1);                // but the entry is its only copy on the disk
    setState("bob", id, HistoryState::written);
    writeEnded("bob");
    EXPECT_TRUE(waitUntil([&] { return outbox().isEmpty(); }));
}

TEST_F(ReceiptsAfterWrite, ReceiptsOfAConversationThatIsNotOpenReachItsStoredRecords)
{
    signIn();
    service.setActiveChatUser("carol");
    receive("message_delivered", {{"messageId", "11"}, {"from", "alice"}, {"to", "bob"}});
    receive("message_read", {{"messageId", "12"}, {"from", "alice"}, {"to", "bob"}});
    receive("message_read", {{"messageId", "13"}, {"from", "alice"}, {"to", "carol"}});  // the open chat's own
    EXPECT_EQ(harness.localStore.raisedStatuses.value("alice\nbob\n11"), "delivered");
    EXPECT_EQ(harness.localStore.raisedStatuses.value("alice\nbob\n12"), "read");
    EXPECT_FALSE(harness.localStore.raisedStatuses.contains("alice\ncarol\n13"));
}

// --- on the device store ---

namespace {

class DeviceReceipts : public StorageFixture {
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        init();
        StorageService::setUnsavedRetryInterval(20);
    }
    void TearDown() override
    {
        box::faults::clear();
        StorageService::setUnsavedRetryInterval(5000);
        StorageFixture::TearDown();
    }
};

QVariantMap ownRecord(int i, const QString &status)
{
    return {{"id", QString::number(1000 + i)}, {"from", "alice"}, {"to", "bob"}, {"text", QString("m%1").arg(i)},
            {"status", status}};
}

}  // namespace

TEST_F(DeviceReceipts, AReceiptRaisesTheStatusOfAMessageFarBeforeTheLoadedPage)
{
    QList<QVariantMap> stored;
    for (int i = 0; i < 600; ++i)
        stored.append(ownRecord(i, i == 3 ? "queued" : "read"));
    StorageService::saveMessages("alice", "bob", stored);
    StorageSocketLocalStore store;
    store.raiseMessageStatus("alice", "bob", "1003", "delivered");
    EXPECT_EQ(StorageService::getMessages("alice", "bob").at(3).value("status").toString(), "delivered");
    store.raiseMessageStatus("alice", "bob", "1003", "sent");  // never lowered
    EXPECT_EQ(StorageService::getMessages("alice", "bob").at(3).value("status").toString(), "delivered");
    restart();
    EXPECT_EQ(StorageService::getMessages("alice", "bob").at(3).value("status").toString(), "delivered");
}

TEST_F(DeviceReceipts, AFailedHistoryWriteKeepsTheMessageWaitingUntilTheDiskTakesIt)
{
    StorageSocketLocalStore store;
    QSignalSpy failed(&ConversationChanges::instance(), &ConversationChanges::historyWriteFailed);
    QSignalSpy allWritten(&ConversationChanges::instance(), &ConversationChanges::unsavedMessagesWritten);
    const QVariantMap received{{"id", "m1"}, {"from", "bob"}, {"to", "alice"}, {"text", "на полный диск"}};

    box::faults::inject(supportPath(), box::faults::Kind::DiskFull);
    StorageService::appendMessage("alice", "bob", received);
    EXPECT_EQ(store.historyState("alice", "bob", "m1"), HistoryState::waiting);  // the write is under way
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed.first().at(2).toStringList(), QStringList({"m1"}));
    EXPECT_TRUE(failed.first().at(3).toString().contains("No space left on device"));
    // Kept in the box (shown, and written with its next write), and still waiting.
    EXPECT_EQ(StorageService::getMessages("alice", "bob").size(), 1);
    EXPECT_EQ(StorageService::unsavedMessages("alice").size(), 1);
    EXPECT_EQ(store.historyState("alice", "bob", "m1"), HistoryState::waiting);
    // Tried again while the disk is full: still waiting, told once.
    spinFor(100);
    EXPECT_EQ(store.historyState("alice", "bob", "m1"), HistoryState::waiting);

    box::faults::clear();
    ASSERT_TRUE(waitUntil([&] { return store.historyState("alice", "bob", "m1") == HistoryState::written; }));
    EXPECT_EQ(allWritten.size(), 1);
    EXPECT_TRUE(StorageService::unsavedMessages("alice").isEmpty());
    restart();
    ASSERT_EQ(StorageService::getMessages("alice", "bob").size(), 1);
    EXPECT_EQ(StorageService::getMessages("alice", "bob").first().value("text").toString(), "на полный диск");
}

// --- against the stand-in server ---

namespace {

// Keeps every received private message in the device store, as the conversation list does.
void storeReceivedMessages(LiveClient &client)
{
    client.service->addMessageHandler(HandlerKey{&client, "store"}, [](const FrameEnvelope &frame) {
        if (frame.type() != QLatin1String("message"))
            return;
        const QVariantMap data = frame.data();
        StorageService::appendMessage(asText(data.value("to")), asText(data.value("from")), data);
    });
}

}  // namespace

TEST_F(DeviceReceipts, ABurstIsWrittenOncePerIntervalAndEachMessageAcknowledgedOnlyOnceTheFileHoldsIt)
{
    ManualClock clock;
    StorageService::setHistoryWriteInterval(StorageService::kHistoryWriteIntervalMs, &clock);
    box::Box &chats = StorageService::chatMessagesBox();
    InProcessDevServer dev;
    dev.server().state<devserver::Accounts>().hashIterations = 1000;
    LiveClient anna;
    ASSERT_TRUE(anna.signUpAndIn(dev.url(), "anna"));
    StorageSocketLocalStore deviceStore;
    LiveClient bob(LiveClient::liveTimings(), &deviceStore);
    storeReceivedMessages(bob);
    ASSERT_TRUE(bob.signUpAndIn(dev.url(), "bob"));
    const auto delivered = [&] {
        QStringList ids;
        for (const QVariantMap &frame : anna.recorder->frames)
            if (frame.value("type").toString() == "message_delivered")
                ids.append(frame.value("data").toMap().value("messageId").toString());
        return ids;
    };
    // What a crash leaves: the file as it stands, opened by another store.
    const auto idsInTheFile = [&] {
        QTemporaryDir copy;
        QFile::copy(chats.filePath(), QDir(copy.path()).filePath(QFileInfo(chats.filePath()).fileName()));
        box::BoxStore store(copy.path());
        QStringList ids;
        for (const QVariant &record : store.open(StorageService::chatMessagesBoxName).get(StorageService::chatKey("anna", "bob")).toList())
            ids.append(record.toMap().value("id").toString());
        return ids;
    };

    // After a quiet spell the first message is written as its turn ends, and acknowledged.
    const QString first = anna.service->sendMessage("bob", "первое");
    ASSERT_TRUE(waitUntil([&] { return delivered().size() == 1; }));
    EXPECT_EQ(delivered(), QStringList({first}));
    const quint64 writes = chats.writesDone();

    // A burst inside the next interval: shown and stored in memory at once, none acknowledged.
    QStringList burst;
    for (int i = 0; i < 10; ++i)
        burst.append(anna.service->sendMessage("bob", QStringLiteral("сообщение %1").arg(i)));
    ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("message") == 11; }));
    EXPECT_EQ(StorageService::getMessages("bob", "anna").size(), 11);
    spinFor(100);
    EXPECT_EQ(delivered(), QStringList({first}));
    EXPECT_EQ(bob.service->awaitedReceiptCount(), 10);
    EXPECT_EQ(chats.writesDone(), writes);
    // A crash now loses none of what was acknowledged.
    for (const QString &id : delivered())
        EXPECT_TRUE(idsInTheFile().contains(id)) << id.toStdString();

    // The interval over: one write for the whole burst, then every receipt.
    clock.advanceMillis(StorageService::kHistoryWriteIntervalMs);
    ASSERT_TRUE(waitUntil([&] { return delivered().size() == 11; }));
    EXPECT_EQ(chats.writesDone(), writes + 1);
    EXPECT_EQ(idsInTheFile(), QStringList{first} + burst);
    EXPECT_EQ(bob.service->awaitedReceiptCount(), 0);
}

TEST_F(DeviceReceipts, AMessageReceivedOnAFullDiskIsNotAcknowledgedAndArrivesAfterARestartWithRoom)
{
    InProcessDevServer dev;
    dev.server().state<devserver::Accounts>().hashIterations = 1000;
    LiveClient anna;
    ASSERT_TRUE(anna.signUpAndIn(dev.url(), "anna"));
    StorageSocketLocalStore deviceStore;
    QString id;
    {
        LiveClient bob(LiveClient::liveTimings(), &deviceStore);
        storeReceivedMessages(bob);
        ASSERT_TRUE(bob.signUpAndIn(dev.url(), "bob"));
        QSignalSpy failed(&ConversationChanges::instance(), &ConversationChanges::historyWriteFailed);
        box::faults::inject(supportPath(), box::faults::Kind::DiskFull);
        id = anna.service->sendMessage("bob", "пока диск полон");
        ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("message") == 1; }));
        ASSERT_TRUE(waitUntil([&] { return failed.size() >= 1; }));
        // The server still holds it: no receipt went out, so none reaches anna.
        spinFor(300);
        EXPECT_EQ(anna.recorder->count("message_delivered"), 0);
        EXPECT_EQ(bob.service->awaitedReceiptCount(), 1);
    }
    // The application ends with the disk still full (its memory gone), and starts again with room.
    restart();
    box::faults::clear();
    EXPECT_TRUE(StorageService::getMessages("bob", "anna").isEmpty());
    LiveClient bob(LiveClient::liveTimings(), &deviceStore);
    storeReceivedMessages(bob);
    ASSERT_TRUE(runTask(bob.service->connect(dev.url())));
    bob.service->login("bob", "secret1");
    ASSERT_TRUE(waitUntil([&] { return bob.service->isAuthenticated(); }, 20000));
    bob.service->getOfflineMessages();
    ASSERT_TRUE(waitUntil([&] { return anna.recorder->count("message_delivered") == 1; }));
    EXPECT_EQ(anna.recorder->lastData("message_delivered").value("messageId").toString(), id);
    const QList<QVariantMap> stored = StorageService::getMessages("bob", "anna");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().value("text").toString(), "пока диск полон");
}
