// The histories as a steady stream of messages meets them: each message costs the file its own
// bytes whatever the history's length, a received message counts as written as soon as the write
// that holds it is in the file (later writes under way or not), and what a crash leaves holds
// every message written, read back by the next start.
#include "services/storage/storage_test_support.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_store.h"
#include "platform/box_test_support.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <functional>
#include <vector>

using namespace quelto;
using namespace quelto::test;

namespace {

// Records differ only in the number i, which goes into both the id and the text, so a test can
// tell from an id which message it has: streamed(100) is m100.
QVariantMap streamed(int i)
{
    return {{"id", QStringLiteral("m%1").arg(i)}, {"from", "bob"}, {"to", "alice"},
            {"text", QStringLiteral("сообщение %1 обычной длины, как в настоящей переписке").arg(i)},
            {"time", "2026-12-15T10:00:00.123"}, {"status", "delivered"}};
}

// Numbers the records by position, m0 to m(count - 1), so a test carries the stream on with
// streamed(count) and finds m5 at index 5.
QList<QVariantMap> historyOf(int count)
{
    QList<QVariantMap> out;
    for (int i = 0; i < count; ++i)
        out.append(streamed(i));
    return out;
}

class HistoryJournal : public StorageFixture {
protected:
    void SetUp() override
    {
        StorageFixture::SetUp();
        init();
    }
    void TearDown() override
    {
        // Faults go first, so that the base class tears down without them even when a test stopped
        // early at a failed ASSERT.
        box::faults::clear();
        StorageFixture::TearDown();
    }
    box::Box &chats() { return StorageService::chatMessagesBox(); }
    // The conversation as the file holds it now, opened by another store: what a crash leaves.
    QStringList idsInTheFile()
    {
        // The box is opened from a copy, so the live file keeps its one store. The copy keeps the
        // file's name, by which the second store finds the box, and the directory is declared
        // before the store so that it is removed after the store is closed.
        QTemporaryDir copy;
        QFile::copy(chats().filePath(), QDir(copy.path()).filePath(QFileInfo(chats().filePath()).fileName()));
        box::BoxStore store(copy.path());
        QStringList ids;
        for (const QVariant &record : store.open(StorageService::chatMessagesBoxName).get(StorageService::chatKey("alice", "bob")).toList())
            ids.append(record.toMap().value("id").toString());
        return ids;
    }
};

}  // namespace

TEST_F(HistoryJournal, AMessageCostsTheFileItsOwnBytesWhateverTheHistorysLength)
{
    // The yardstick is a record with a six-digit number in its id and text, more digits than the
    // loops below reach (12039 at most), so no streamed message is longer than it.
    const qint64 encoded = box::codec::encodeValue(streamed(999'999)).size();
    // One bound serves both lengths: a cost that grew with the history would show at 12000 even if
    // it passed at 1000.
    for (const int length : {1000, 12000}) {
        SCOPED_TRACE(length);
        StorageService::saveMessages("alice", "bob", historyOf(length));
        StorageService::flushHistoryWrites();
        // Taken after the flush, so the bytes of the starting history are not charged to the
        // messages that follow.
        const qint64 before = chats().fileLength();
        constexpr int kMessages = 40;
        for (int i = 0; i < kMessages; ++i) {
            StorageService::appendMessage("alice", "bob", streamed(length + i));
            chats().flush();  // each message its own write, as a slow stream has it
        }
        const qint64 perMessage = (chats().fileLength() - before) / kMessages;
        // Room for two encoded records and 128 bytes of framing, with no term for the length.
        // Writing the whole list for each message would exceed it by far.
        EXPECT_LE(perMessage, 2 * encoded + 128);
        // Guards against a low cost that comes from dropping messages: 1040 in the first round,
        // 12040 in the second.
        EXPECT_EQ(StorageService::messageCount("alice", "bob"), length + kMessages);
    }
}

TEST_F(HistoryJournal, AReceivedMessageIsWrittenOnceItsWriteIsDoneWhileLaterWritesAreUnderWay)
{
    // The appends below are not followed by a flush, so their writes have to start by themselves;
    // the interval of 0 keeps the waits from sitting out a pause.
    StorageService::setHistoryWriteInterval(0);
    StorageService::saveMessages("alice", "bob", historyOf(100));
    StorageService::flushHistoryWrites();
    StorageService::appendMessage("alice", "bob", streamed(100));
    // m100 has to be in the file before the gate closes, as the test is about whether it stays
    // written afterwards.
    ASSERT_TRUE(waitUntil([&] { return StorageService::messageWriteState("alice", "bob", "m100") == StorageService::WriteState::written; }));

    // The stream goes on: a write of the conversation is always under way.
    box::test::WriteGate gate(chats().filePath());
    gate.hold();
    StorageService::appendMessage("alice", "bob", streamed(101));
    // Once m101's write stands at the gate, m102 comes too late to be part of it and needs a later
    // one. That gives one message written, one under way and one queued.
    ASSERT_TRUE(waitUntil([&] { return gate.waiting() == 1; }));
    StorageService::appendMessage("alice", "bob", streamed(102));
    // The state belongs to the message and not to the conversation: m100 stays written though the
    // same conversation has writes outstanding.
    EXPECT_EQ(StorageService::messageWriteState("alice", "bob", "m100"), StorageService::WriteState::written);
    EXPECT_EQ(StorageService::messageWriteState("alice", "bob", "m101"), StorageService::WriteState::waiting);
    EXPECT_EQ(StorageService::messageWriteState("alice", "bob", "m102"), StorageService::WriteState::waiting);
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return StorageService::messageWriteState("alice", "bob", "m101") == StorageService::WriteState::written; }));
    ASSERT_TRUE(waitUntil([&] { return StorageService::messageWriteState("alice", "bob", "m102") == StorageService::WriteState::written; }));
    // Skipping the first 100 ids leaves exactly the three streamed ones, so this also catches a
    // message written twice or out of order.
    EXPECT_EQ(idsInTheFile().mid(100), QStringList({"m100", "m101", "m102"}));
}

TEST_F(HistoryJournal, WhatACrashLeavesIsReadBackAndHidingTheWindowFoldsTheJournal)
{
    StorageService::saveMessages("alice", "bob", historyOf(300));
    StorageService::flushHistoryWrites();
    for (int i = 300; i < 320; ++i)
        StorageService::appendMessage("alice", "bob", streamed(i));
    // Changes a record deep inside the history, so the journal has to carry a replacement as well
    // as appends.
    StorageService::changeMessages("alice", "bob", "m5", [](QVariantMap &record) {
        record.insert("status", "read");
        return StorageService::RecordChange::changed;
    });
    // Flushing the box puts the changes into the file but leaves them as journal frames, unlike
    // flushHistoryWrites() below, after which none remain.
    chats().flush();
    const QString key = StorageService::chatKey("alice", "bob");
    EXPECT_GT(chats().journalFrames(key), 0);
    // A crash now: the next start reads the journal back.
    const QStringList inTheFile = idsInTheFile();
    // 300 saved and 20 appended; the change to m5 adds no record.
    ASSERT_EQ(inTheFile.size(), 320);
    EXPECT_EQ(inTheFile.last(), "m319");

    StorageService::flushHistoryWrites();
    EXPECT_EQ(chats().journalFrames(key), 0);
    EXPECT_FALSE(chats().hasPendingWrites());
    restart();
    const QList<QVariantMap> stored = StorageService::getMessages("alice", "bob");
    ASSERT_EQ(stored.size(), 320);
    // streamed() gives every record the status "delivered", so "read" can come only from the
    // change, kept through both the folding and the restart.
    EXPECT_EQ(stored.at(5).value("status").toString(), "read");
    EXPECT_EQ(StorageService::getChatUsers("alice"), QStringList({"bob"}));
}

TEST_F(HistoryJournal, AFileThatLostFramesOrWasReplacedWhileClosedIsToldAndACrashCutTailIsNot)
{
    struct Case {
        const char *name;
        // Alters the closed file at the path and returns whether it managed to; the test asserts
        // this, so a change that did not happen cannot pass for a case.
        std::function<bool(const QString &path)> change;
        // Whether the next start must tell the user of a loss. Where it is false, all 200 messages
        // must still be there.
        bool lost;
    };
    // Another box file, longer than the one it replaces, moved into its place.
    const auto replacedBy = [](const QList<QVariantMap> &records) {
        // The records are captured by value because the returned function runs later, from the
        // table of cases.
        return [records](const QString &path) {
            QTemporaryDir other;
            {
                // The inner block closes this store before its file is moved away.
                box::BoxStore store(other.path());
                box::Box &box = store.open(StorageService::chatMessagesBoxName);
                QVariantList list;
                for (const QVariantMap &record : records)
                    list.append(record);
                runTask(box.put(StorageService::chatKey("alice", "bob"), list));
            }
            const QString moved = QDir(other.path()).filePath(QFileInfo(path).fileName());
            // The size is compared first, so the case fails rather than test a shorter file, which
            // length alone would give away. std::rename replaces an existing target, which
            // QFile::rename refuses to do.
            return QFileInfo(moved).size() >= QFileInfo(path).size() && std::rename(moved.toLocal8Bit(), path.toLocal8Bit()) == 0;
        };
    };
    QList<QVariantMap> others;
    // 2000 records against the 200 saved make the other file the longer one. The ids overlap with
    // the saved ones, and the texts differ.
    for (int i = 0; i < 2000; ++i) {
        QVariantMap record = streamed(i);
        record.insert("text", QStringLiteral("другое сообщение %1").arg(i));
        others.append(record);
    }
    const std::vector<Case> cases = {
        {"left as it was", [](const QString &) { return true; }, false},
        {"replaced by another box file at least as long", replacedBy(others), true},
        {"replaced by a file of zeros at least as long",
         [](const QString &path) {
             const QString next = path + ".other";
             QFile file(next);
             // Flushed before the rename because the file is still open and its zeros could
             // otherwise still sit in QFile's buffer.
             return file.open(QIODevice::WriteOnly) && file.write(QByteArray(QFileInfo(path).size() + 100, '\0')) > 0 &&
                    file.flush() && std::rename(next.toLocal8Bit(), path.toLocal8Bit()) == 0;
         },
         true},
        {"replaced by a copy of itself", [](const QString &path) {
             // A new file with the same bytes: nothing is lost, so a check that went by the file's
             // identity instead of its content would fail here.
             const QString next = path + ".copy";
             return QFile::copy(path, next) && std::rename(next.toLocal8Bit(), path.toLocal8Bit()) == 0;
         },
         false},
        {"emptied", [](const QString &path) { return QFile::resize(path, 0); }, true},
        {"deleted", [](const QString &path) { return QFile::remove(path); }, true},
        {"cut in half", [](const QString &path) { return QFile::resize(path, QFileInfo(path).size() / 2); }, true},
        {"an append cut short by a crash",
         [](const QString &path) {
             // Appending leaves the bytes of the 200 messages whole. The length 6 is passed
             // explicitly because the bytes begin with a zero, at which a plain C string would
             // end.
             QFile file(path);
             // The start of a frame of 4 KiB of which only its first bytes reached the file.
             return file.open(QIODevice::Append) && file.write(QByteArray("\x00\x10\x00\x00\x01\x09", 6)) == 6;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StorageService::saveMessages("alice", "bob", historyOf(200));
        // Drops the notices earlier cases raised, so that the list read after the start below is
        // this case's own.
        StorageService::takeStorageNotices();
        StorageService::resetForTests();  // closed as the application ends
        ASSERT_TRUE(c.change(supportPath("chat_messages.box")));
        preferences->reload();
        init();
        const QStringList notices = StorageService::takeStorageNotices();
        if (c.lost) {
            // Exactly one notice, naming the box and saying that something was lost.
            ASSERT_EQ(notices.size(), 1) << notices.join("\n").toStdString();
            EXPECT_TRUE(notices.first().contains("chat_messages")) << notices.first().toStdString();
            EXPECT_TRUE(notices.first().contains("потеряно")) << notices.first().toStdString();
        } else {
            EXPECT_TRUE(notices.isEmpty()) << notices.join("\n").toStdString();
            EXPECT_EQ(StorageService::messageCount("alice", "bob"), 200);
        }
    }
}
