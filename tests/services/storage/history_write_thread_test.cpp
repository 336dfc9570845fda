// The histories are written by the history box's own thread: a received message is shown and
// stored in memory at once, and acknowledged to the server only once that thread has put it into
// the file; a write that fails there still reaches the screens, and the application's flush on
// hiding or quitting waits for it.
#include "services/storage/storage_test_support.h"

#include "base/clock.h"
#include "base/values.h"
#include "core/server.h"
#include "features/accounts.h"
#include "platform/box/box_file.h"
#include "platform/box/box_store.h"
#include "platform/box_test_support.h"
#include "services/connection/socket_local_store.h"
#include "services/storage/conversation_changes.h"
#include "support/devserver_fixture.h"
#include "support/live_client.h"

#include <QSignalSpy>

#include <thread>

using namespace quelto;
using namespace quelto::test;

namespace {

class HistoryWriteThread : public StorageFixture {
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        init();
    }
    void TearDown() override
    {
        // Needed when a test fails between injecting a fault and clearing it: the fault would
        // otherwise still be there during the teardown.
        box::faults::clear();
        StorageFixture::TearDown();
    }
    box::Box &chats() { return StorageService::chatMessagesBox(); }
    // The ids of the conversation's messages the file holds now: what a crash would leave.
    QStringList idsInTheFile(const QString &me, const QString &peer)
    {
        QTemporaryDir copy;
        QFile::copy(chats().filePath(), QDir(copy.path()).filePath(QFileInfo(chats().filePath()).fileName()));
        box::BoxStore store(copy.path());
        QStringList ids;
        for (const QVariant &record : store.open(StorageService::chatMessagesBoxName).get(StorageService::chatKey(me, peer)).toList())
            ids.append(record.toMap().value("id").toString());
        return ids;
    }
};

// Carries no time or status, just the fields a test compares or needs to place the message in the
// conversation of alice and bob.
QVariantMap received(const QString &id, const QString &text)
{
    return {{"id", id}, {"from", "bob"}, {"to", "alice"}, {"text", text}};
}

}  // namespace

TEST_F(HistoryWriteThread, AReceivedMessageIsAcknowledgedOnlyOnceTheWriterHasPutItIntoTheFile)
{
    InProcessDevServer dev;
    dev.server().state<devserver::Accounts>().hashIterations = 1000;
    LiveClient anna;
    ASSERT_TRUE(anna.signUpAndIn(dev.url(), "anna"));
    // Declared before bob, who holds a pointer to it, so that it outlives him.
    StorageSocketLocalStore deviceStore;
    LiveClient bob(LiveClient::liveTimings(), &deviceStore);
    // Every received private message is stored, as the conversation list does.
    bob.service->addMessageHandler(HandlerKey{&bob, "store"}, [](const FrameEnvelope &frame) {
        if (frame.type() != QLatin1String("message"))
            return;
        const QVariantMap data = frame.data();
        // The recipient comes first, as the owner of the history: Anna's message to Bob lands
        // under ("bob", "anna"), the pair the checks below ask for.
        StorageService::appendMessage(asText(data.value("to")), asText(data.value("from")), data);
    });
    ASSERT_TRUE(bob.signUpAndIn(dev.url(), "bob"));
    // Counted at the sender, so it shows that the acknowledgement went all the way through the
    // server.
    const auto delivered = [&] { return anna.recorder->count("message_delivered"); };

    // Closed before anything is sent, so the write that carries the message is the one that stops
    // here.
    box::test::WriteGate gate(chats().filePath());
    gate.hold();
    const QString id = anna.service->sendMessage("bob", "держите запись");
    ASSERT_TRUE(waitUntil([&] { return bob.recorder->count("message") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    // Shown and readable at once, while the write that holds it waits.
    ASSERT_EQ(StorageService::getMessages("bob", "anna").size(), 1);
    EXPECT_EQ(StorageService::getMessages("bob", "anna").first().value("id").toString(), id);
    EXPECT_EQ(StorageService::messageWriteState("bob", "anna", id), StorageService::WriteState::waiting);
    // An acknowledgement that must not come cannot be waited for, so a premature one is given 300
    // ms to show up.
    spinFor(300);
    EXPECT_EQ(delivered(), 0);
    EXPECT_EQ(bob.service->awaitedReceiptCount(), 1);
    // Together with the awaited receipt above, this ties the missing acknowledgement to the file
    // not holding the message yet.
    EXPECT_FALSE(idsInTheFile("bob", "anna").contains(id));

    gate.release();
    ASSERT_TRUE(waitUntil([&] { return delivered() == 1; }));
    EXPECT_EQ(anna.recorder->lastData("message_delivered").value("messageId").toString(), id);
    // Read without another wait: by the time Anna hears of the delivery, the message must already
    // be in the file.
    EXPECT_EQ(idsInTheFile("bob", "anna"), QStringList({id}));
    EXPECT_EQ(StorageService::messageWriteState("bob", "anna", id), StorageService::WriteState::written);
    const auto writers = gate.writers();
    // Asserted first because at() throws for a missing key.
    ASSERT_EQ(writers.count(".box"), 1u);
    EXPECT_EQ(writers.at(".box"), std::set<std::thread::id>{chats().writerThreadId()});
    EXPECT_NE(chats().writerThreadId(), std::this_thread::get_id());
}

TEST_F(HistoryWriteThread, AWriteThatFailsOnTheWriterReachesTheScreensAndTheMessageWaits)
{
    // Both spies exist before the first append, so no signal of either write can slip past them.
    QSignalSpy failed(&ConversationChanges::instance(), &ConversationChanges::historyWriteFailed);
    QSignalSpy written(&ConversationChanges::instance(), &ConversationChanges::historyWritten);
    box::test::WriteGate gate(chats().filePath());
    gate.hold();
    StorageService::appendMessage("alice", "bob", received("m1", "первое"));
    // The fault has to strike a write already under way, so it is injected only after m1's write
    // has reached the gate.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    // The disk fills while the write is under way; a second message comes meanwhile.
    box::faults::inject(supportPath(), box::faults::Kind::DiskFull);
    StorageService::appendMessage("alice", "bob", received("m2", "второе"));
    EXPECT_EQ(StorageService::getMessages("alice", "bob").size(), 2);
    gate.release();
    // One failure for the write that held m1 and another for the later attempt, which m2 needed
    // because it arrived after the first had begun.
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 2; }));
    // Names m1 alone, since m2 was not in that write.
    EXPECT_EQ(failed.at(0).at(2).toStringList(), QStringList({"m1"}));
    EXPECT_TRUE(failed.at(0).at(3).toString().contains("No space left on device"));
    EXPECT_EQ(written.size(), 0);
    EXPECT_EQ(StorageService::messageWriteState("alice", "bob", "m1"), StorageService::WriteState::waiting);
    // Neither message is dropped after the failures: both are kept as unsaved, for the retry to
    // pick up.
    EXPECT_EQ(StorageService::unsavedMessages("alice").size(), 2);

    // The disk has room again before the retry, and the short interval keeps the wait brief; it is
    // put back to 5000 once m2 is written.
    box::faults::clear();
    StorageService::setUnsavedRetryInterval(1);
    StorageService::retryUnsavedMessages();
    ASSERT_TRUE(waitUntil([&] { return StorageService::messageWriteState("alice", "bob", "m2") == StorageService::WriteState::written; }));
    StorageService::setUnsavedRetryInterval(5000);
    // Both messages are there once and in the order they came, though their first writes failed.
    EXPECT_EQ(idsInTheFile("alice", "bob"), QStringList({"m1", "m2"}));
}

TEST_F(HistoryWriteThread, HidingOrQuittingWaitsForTheWriteUnderWayAndWritesWhatIsLeft)
{
    box::test::WriteGate gate(chats().filePath());
    gate.hold();
    StorageService::appendMessage("alice", "bob", received("m1", "в пути"));
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    // Arrives while m1's write is held, so the flush has both a write to wait for and a message
    // still to write.
    StorageService::appendMessage("alice", "bob", received("m2", "ждёт"));
    // The gate is opened from another thread because the flush blocks this one until the held
    // write is through; a release placed after it would never be reached.
    std::thread releaser([&] { gate.release(); });
    StorageService::flushHistoryWrites();
    // A std::thread destroyed while still joinable ends the program, and this one refers to the
    // local gate.
    releaser.join();
    EXPECT_FALSE(chats().hasPendingWrites());
    EXPECT_EQ(idsInTheFile("alice", "bob"), QStringList({"m1", "m2"}));
}
