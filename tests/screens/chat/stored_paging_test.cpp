// A long conversation in the device's local store: the chat opens with its newest page and what
// the pinned banner needs, reads older records as the list scrolls up or jumps, and every change
// it makes reaches the store as a change of those records, never as the loaded part written over
// the whole.
#include "chat_fixture.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/known_folders.h"
#include "services/storage/storage_service.h"

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>

namespace quelto::test {
namespace {

// The ids used below depend on this size: 996, 998 and 999 are taken as lying in the newest page,
// while 10, 20, 50, 100, 300 and 301 must lie before it. A change here or to the page size has to
// keep that split.
constexpr int kStored = 1000;

QString idOf(int i) { return QStringLiteral("m%1").arg(i); }

// Builds record i the same way each time, so a test can rebuild the expected history without
// reading the store. Odd numbers are alice's own messages and even ones come from bob, so 999 is
// hers and 50 is his. Times rise by a minute from 08:00 on 1 October, which puts record 999 at
// 00:39 on 2 October, before the December times given to messages that arrive during the tests.
QVariantMap storedRecord(int i)
{
    const bool mine = i % 2 == 1;
    QVariantMap record = ChatFixture::message(
        idOf(i), mine ? QStringLiteral("alice") : QStringLiteral("bob"), mine ? QStringLiteral("bob") : QStringLiteral("alice"),
        QStringLiteral("text %1").arg(i),
        QDateTime(QDate(2026, 10, 1), QTime(8, 0)).addSecs(i * 60).toString(Qt::ISODateWithMs));
    record.insert("isMe", mine);
    record.insert("status", "read");
    record.insert("readByMe", true);
    // Record 10 carries its pin in itself, while record 20 has none here and is pinned through a
    // separate entry in SetUp. The banner has to find both kinds.
    record.insert("isPinned", i == 10);
    return record;
}

QStringList idsOf(const QList<QVariantMap> &records)
{
    QStringList ids;
    for (const QVariantMap &record : records)
        ids.append(record.value("id").toString());
    return ids;
}

class StoredChatPagingTest : public SignedInChatFixture {
protected:
    // Writes the history through one run of the store and then restarts it, so a test begins with
    // what the file holds and not with records left in memory. The base class comes first because
    // startStore takes the preferences from its harness.
    void SetUp() override
    {
        SignedInChatFixture::SetUp();
        startStore();
        QList<QVariantMap> history;
        for (int i = 0; i < kStored; ++i)
            history.append(storedRecord(i));
        StorageService::saveMessages(kMe, kPeer, history);
        // Pinned through its entry alone, as another device's pin arrives.
        StorageService::addPinnedMessage(kMe, kPeer, {{"messageId", idOf(20)}, {"updatedAt", "2026-12-01T10:00:00"}});
        // The records must be in the file before the restart, since the new run has nothing else
        // to read them from.
        StorageService::chatMessagesBox().flush();
        restartStore();
        storeInUse = &localStore;
    }
    // The base class is torn down first and the storage service is reset after it, so the service
    // is still set up while the fixture closes what it had open.
    void TearDown() override
    {
        SignedInChatFixture::TearDown();
        StorageService::resetForTests();
    }
    void startStore()
    {
        StorageService::Setup setup;
        setup.folders = &folders;
        setup.preferences = harness.preferences.get();
        // Hands the record back unchanged, so what is read later can be compared with storedRecord
        // field by field. The record is taken by value, which keeps it in the coroutine's own
        // frame.
        setup.moveEmbeddedMedia = [](QVariantMap record) -> QCoro::Task<QVariantMap> { co_return record; };
        // Blocks until the store has started. Callers use it on their next line, and the setup
        // they pass is a local that must last until then.
        QCoro::waitFor(StorageService::init(setup));
    }
    // As after a start: the box read from its file, nothing of it decoded.
    void restartStore()
    {
        StorageService::resetForTests();
        startStore();
    }
    // Reads the conversation as the next start of the app would: pending writes go to the file,
    // the service is restarted and the records are decoded from there. A change that reached only
    // memory would therefore be missed in the result. It also replaces the running store, so a
    // test calls it after the chat has done its work.
    QList<QVariantMap> storedNow()
    {
        StorageService::chatMessagesBox().flush();
        restartStore();
        return StorageService::getMessages(kMe, kPeer);
    }

    // Built from the harness's folder, which exists by then because base class members are
    // constructed before those of this class.
    FixedKnownFolders folders{harness.folder.filePath(QStringLiteral("app"))};
    StorageChatStore localStore;
};

TEST_F(StoredChatPagingTest, OpensWithItsNewestPageAndThePinnedRecordsFromFurtherBack)
{
    // The counter keeps running across the whole process, so the cost of opening is the difference
    // from this value. The limit below allows 20 elements beyond one page; decoding the whole
    // history would add at least 1000.
    const quint64 decodedBefore = box::codec::decodedElements();
    ChatScreenState &chat = open();
    EXPECT_EQ(chat.messages().size(), PrivateHistory::kPageSize);
    EXPECT_EQ(chat.messages().last().value("id").toString(), idOf(kStored - 1));
    EXPECT_EQ(chat.history().olderStoredCount(), kStored - PrivateHistory::kPageSize);
    // The page and the two pinned records, not the history between them.
    EXPECT_LE(box::codec::decodedElements() - decodedBefore, quint64(PrivateHistory::kPageSize + 20));
    EXPECT_EQ(idsOf(chat.pins().pinnedMessages()), QStringList({idOf(10), idOf(20)}));

    // Scrolling up reads the next page before the list runs out, as one change of the list.
    QSignalSpy inserted(&chat, &ChatScreenState::messagesInserted);
    // The return value is the number of records read. They must arrive as a single insertion at
    // index 0, which leaves the list starting exactly two pages from the end.
    EXPECT_EQ(chat.history().loadOlderMessages(), PrivateHistory::kPageSize);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.first().at(0).toInt(), 0);
    EXPECT_EQ(chat.messages().first().value("id").toString(), idOf(kStored - 2 * PrivateHistory::kPageSize));
    expectListFollowsState();

    // A jump to a pinned record further back reads down to it, and the banner still shows it once.
    EXPECT_TRUE(chat.history().loadMessagesUpTo(idOf(20)));
    // The jump reads down to the target and stops there, not at a page boundary, so records 0 to
    // 19 are still unread. Record 20 is now in the loaded list as well as in its pin entry, and
    // must not appear twice in the banner.
    EXPECT_EQ(chat.messages().first().value("id").toString(), idOf(20));
    EXPECT_EQ(idsOf(chat.pins().pinnedMessages()), QStringList({idOf(10), idOf(20)}));
    // Reaching the very first record leaves nothing older in the store, and the loaded list is
    // then the whole conversation.
    EXPECT_TRUE(chat.history().loadMessagesUpTo(idOf(0)));
    EXPECT_EQ(chat.history().olderStoredCount(), 0);
    EXPECT_EQ(chat.messages().size(), kStored);
    EXPECT_EQ(idsOf(chat.pins().pinnedMessages()), QStringList({idOf(10), idOf(20)}));
}

// Runs the cases one after another on the same store, with a parallel copy of the history changed
// by hand in step. Neither is reset between cases, so a later case also proves that earlier
// changes survived, and the order of the cases matters.
TEST_F(StoredChatPagingTest, ChangesMadeWithOnlyAPageLoadedKeepEveryStoredMessage)
{
    QList<QVariantMap> expected;
    for (int i = 0; i < kStored; ++i)
        expected.append(storedRecord(i));
    // Looks the record up by id because deletions shift positions: once 100 is gone, record 300
    // sits at index 299. There is no check for a missing id, so a case must not ask for a record
    // that an earlier one removed.
    const auto at = [&](int i) -> QVariantMap & {
        return *std::find_if(expected.begin(), expected.end(), [&](const QVariantMap &r) { return r.value("id") == idOf(i); });
    };
    const auto removeId = [&](int i) { expected.removeIf([&](const QVariantMap &r) { return r.value("id") == idOf(i); }); };
    struct Case {
        const char *name;
        std::function<void()> change;
        std::function<void()> expect;
    };
    const QList<Case> cases{
        {"a reaction to a listed message",
         [this] {
             frame("reaction_update", {{"messageId", idOf(998)}, {"from", "bob"}, {"to", "alice"},
                                         {"reactions", QVariantMap{{"bob", "🎉"}}}});
         },
         [&] {
             at(998).insert("reactions", QVariantMap{{"bob", "🎉"}});
         }},
        {"a reaction to a pinned message further back",
         [this] {
             frame("reaction_update", {{"messageId", idOf(10)}, {"from", "bob"}, {"to", "alice"},
                                         {"reactions", QVariantMap{{"bob", "👍"}}}});
         },
         [&] { at(10).insert("reactions", QVariantMap{{"bob", "👍"}}); }},
        {"reactions to a message further back, the latest kept",
         [this] {
             // Three changes to one unloaded record follow each other with no read of the store
             // between them, so each has to build on the one before. The last, the handshake, is
             // what must be stored.
             for (const char *emoji : {"😂", "👍", "🤝"})
                 frame("reaction_update", {{"messageId", idOf(301)}, {"from", "alice"}, {"to", "bob"},
                                             {"reactions", QVariantMap{{"bob", QString::fromUtf8(emoji)}}}});
         },
         [&] { at(301).insert("reactions", QVariantMap{{"bob", "🤝"}}); }},
        {"an edit of a message further back",
         [this] {
             frame("message_edited", {{"messageId", idOf(300)}, {"from", "bob"}, {"to", "alice"},
                                        {"newText", "changed"}, {"editedAt", "2026-12-01T11:00:00"}});
         },
         [&] {
             at(300).insert("text", "changed");
             at(300).insert("isEdited", true);
             at(300).insert("editedAt", "2026-12-01T11:00:00");
         }},
        {"a deletion for everyone of a listed message",
         [this] { frame("message_deleted", {{"messageId", idOf(996)}, {"from", "bob"}, {"to", "alice"}}); },
         [&] { removeId(996); }},
        {"a deletion for everyone of a message further back",
         [this] { frame("message_deleted", {{"messageId", idOf(100)}, {"from", "bob"}, {"to", "alice"}}); },
         [&] { removeId(100); }},
        {"an unpin from the banner of a pinned message further back",
         [this] {
             // The banner lists record 10 before record 20, so the first entry is the one whose
             // expected pin is cleared below. It is a copy, so the toggle cannot change it midway.
             QVariantMap pinned = state->pins().pinnedMessages().first();
             state->pins().togglePinnedMessage(pinned);
         },
         [&] { at(10).insert("isPinned", false); }},
        {"a failed send of a listed own message",
         [this] { frame("outbox_failed", {{"id", idOf(999)}, {"to", "bob"}, {"text", "text 999"}}); },
         [&] { at(999).insert("status", "failed"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open();
        c.change();
        c.expect();
        // The chat is closed before the store is read again. What gets compared is then what the
        // chat had handed over by its end, and the next case opens a new chat on the restarted
        // store.
        state->dispose();
        rows.reset();
        state.reset();
        const QList<QVariantMap> stored = storedNow();
        // Stops the test on a different count, because the loop below uses the same index for both
        // lists. After the two deletions both must hold 998 records.
        ASSERT_EQ(stored.size(), expected.size());
        EXPECT_EQ(idsOf(stored), idsOf(expected));
        for (qsizetype i = 0; i < stored.size(); ++i) {
            // The loaded page may be stored as the chat shows it; only what changed differs.
            QVariantMap read = stored.at(i);
            // These two fields may be present in records that went through the loaded page and are
            // not in the expected ones, so they are left out of the comparison. A missing
            // reactions map counts the same as an empty one, on both sides.
            read.remove("reactionUsers");
            read.remove("reaction");
            if (!read.contains("reactions"))
                read.insert("reactions", QVariantMap());
            QVariantMap wanted = expected.at(i);
            if (!wanted.contains("reactions"))
                wanted.insert("reactions", QVariantMap());
            if (read != wanted)
                ADD_FAILURE() << "stored record " << i << " differs: " << read.value("id").toString().toStdString();
        }
    }
}

// Only the newest page is in memory, so a search of the loaded list cannot recognise record 50.
// The duplicate has to be found in the store, or the message would show up again and be stored
// twice.
TEST_F(StoredChatPagingTest, AMessageDeliveredAgainWhoseFirstCopyIsFurtherBackIsNotAddedTwice)
{
    ChatScreenState &chat = open();
    const QVariantMap first = storedRecord(50);  // well before the loaded page
    frame("message", {{"id", first.value("id")}, {"from", "bob"}, {"to", "alice"}, {"text", first.value("text")},
                      {"time", first.value("time")}});
    spinFor(10);
    EXPECT_EQ(chat.messages().size(), PrivateHistory::kPageSize);
    const QList<QVariantMap> stored = storedNow();
    EXPECT_EQ(stored.size(), kStored);
    EXPECT_EQ(idsOf(stored).count(idOf(50)), 1);
}

TEST_F(StoredChatPagingTest, AMessageThatCouldNotBeStoredSaysSoOnItsBubbleUntilItIs)
{
    ChatScreenState &chat = open();
    // A short interval lets the retry happen within the wait below. The setting belongs to the
    // service and not to this chat, so it is raised again before the test ends.
    StorageService::setUnsavedRetryInterval(20);
    // The fault starts after the chat has opened, so the history is already loaded and the new
    // message is what meets the full disk.
    box::faults::inject(folders.applicationSupport(), box::faults::Kind::DiskFull);
    frame("message", {{"id", "fresh"}, {"from", "bob"}, {"to", "alice"}, {"text", "на полный диск"},
                      {"time", "2026-12-02T10:00:00.000"}});
    // Gives false both for a stored message and for one that is not in the list. The first wait
    // therefore shows that the message is listed and marked; the second alone could not tell
    // success from loss, which is why the store is read afterwards.
    const auto mark = [&] {
        for (const QVariantMap &record : chat.messages())
            if (record.value("id") == "fresh")
                return record.value("notStored").toBool();
        return false;
    };
    EXPECT_TRUE(waitUntil(mark));
    // Nothing else is sent after this, so the mark can go only if the store tries the earlier
    // write again by itself.
    box::faults::clear();
    EXPECT_TRUE(waitUntil([&] { return !mark(); }));
    StorageService::setUnsavedRetryInterval(5000);
    const QList<QVariantMap> stored = storedNow();
    ASSERT_EQ(stored.size(), kStored + 1);
    EXPECT_EQ(stored.last().value("text").toString(), "на полный диск");
    EXPECT_FALSE(stored.last().contains("notStored"));  // what this run knew is never stored
}

TEST_F(StoredChatPagingTest, AConversationFileChangedWhileTheChatIsOpenLosesNothing)
{
    const QString file = QDir(folders.applicationSupport()).filePath("chat_messages.box");
    // Both kinds of damage are done in turn to the same conversation, the second to the file that
    // was rebuilt after the first.
    const QList<std::pair<const char *, std::function<bool()>>> changes{
        {"cut to nothing", [&] { return QFile::resize(file, 0); }},
        {"deleted", [&] { return QFile::remove(file); }},
    };
    // Counts the messages that must survive, 1001 after the first round and 1002 after the second.
    // It also numbers the new message, giving after-1000 and after-1001, so the second is not
    // taken for a repeat of the first.
    int expected = kStored;
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        ChatScreenState &chat = open();
        QThread::msleep(25);  // a later tick of the file clock than the store's own writes
        ASSERT_TRUE(change());
        // Older pages come from what the store holds: nothing vanishes under the reader.
        EXPECT_EQ(chat.history().loadOlderMessages(), PrivateHistory::kPageSize);
        frame("message", {{"id", QString("after-%1").arg(expected)}, {"from", "bob"}, {"to", "alice"},
                          {"text", "после"}, {"time", "2026-12-03T10:00:00.000"}});
        spinFor(20);
        ++expected;
        const QList<QVariantMap> stored = storedNow();  // as after a restart
        ASSERT_EQ(stored.size(), expected);
        EXPECT_EQ(stored.last().value("text").toString(), "после");
        QStringList first;
        for (int i = 0; i < kStored; ++i)
            first.append(idOf(i));
        // The original thousand must come first and in their old order, with the messages added in
        // this test behind them.
        EXPECT_EQ(idsOf(stored).mid(0, kStored), first);
    }
}

}  // namespace
}  // namespace quelto::test
