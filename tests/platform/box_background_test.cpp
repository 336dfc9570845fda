// A box whose file work is done by a thread of its own: where the appends and compactions are
// written, what reads see and what tasks wait for while a write is under way, how a failed write
// is undone when newer changes came meanwhile, and what flushing and closing wait for.
#include "box_test_support.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <map>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using quelto::ErrorKind;
using quelto::QueltoError;

using namespace quelto::box;
using namespace quelto::box::test;

namespace {

QVariantMap listMessage(int i)
{
    return {{"id", QString::number(1734000000000000LL + i)}, {"from", "anna"}, {"to", "boris"},
            {"text", QStringLiteral("message %1").arg(i)}};
}

bool writeDone(const QCoro::Task<void> &task) { return task.isReady(); }

}  // namespace

TEST(BoxInBackground, AppendsAndCompactionsAreWrittenByTheBoxsOwnThread)
{
    struct Case {
        const char *name;
        std::function<void(Box &)> work;
        QString file;  // whose writes are looked at
    };
    const std::vector<Case> cases{
        {"a small value", [](Box &box) { box.put("k", "v"); }, ".box"},
        {"a long list grown", [](Box &box) {
             QVariantList chat;
             for (int i = 0; i < 2000; ++i)
                 chat.append(listMessage(i));
             box.put("chat", chat);
             box.appendToList("chat", listMessage(2000));
         }, ".box"},
        // Far past the rule's stale frames: the box compacts by itself.
        {"a compaction", [](Box &box) {
             for (int i = 0; i < 80; ++i) {
                 QCoro::Task<void> written = box.put("k", i);
                 ASSERT_TRUE(quelto::test::waitUntil([&] { return writeDone(written); }));
             }
         }, ".boxc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        Box &box = folder.open();
        box.setWritesInBackground(true);
        WriteGate gate(folder.path("test.box"));
        c.work(box);
        ASSERT_TRUE(quelto::test::waitUntil([&] { return !box.hasPendingWrites() && !box.isCompacting(); }));
        const auto writers = gate.writers();
        ASSERT_EQ(writers.count(c.file), 1u);
        EXPECT_EQ(writers.at(c.file), std::set<std::thread::id>{box.writerThreadId()});
        EXPECT_NE(box.writerThreadId(), std::this_thread::get_id());
        const QString key = box.textKeys().first();
        const QVariant last = box.get(key);
        EXPECT_EQ(folder.reopen().get(key), last);
    }
}

TEST(BoxInBackground, AWriteUnderWayLetsReadsSeeTheNewestValueAndItsTasksWaitForTheFile)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.setWritesInBackground(true);
    WriteGate gate(folder.path("test.box"));
    QVariantList chat;
    for (int i = 0; i < 100; ++i)
        chat.append(listMessage(i));
    QCoro::Task<void> stored = box.putAll({{"k", "old"}, {"chat", chat}});
    ASSERT_TRUE(quelto::test::waitUntil([&] { return writeDone(stored); }));
    const QByteArray before = readFile(folder.path("test.box"));
    const quint64 writes = box.writesDone();

    gate.hold();
    QCoro::Task<void> first = box.put("k", "first");
    box.appendToList("chat", listMessage(100));
    ASSERT_TRUE(quelto::test::waitUntil([&] { return gate.waiting() == 1; }));
    EXPECT_EQ(box.get("k"), QVariant("first"));
    QCoro::Task<void> second = box.putAll({{"k", "second"}, {"other", 2}});
    EXPECT_EQ(box.get("k"), QVariant("second"));
    EXPECT_EQ(box.get("other"), QVariant(2));
    // The list being written grows meanwhile, a message at a time, and reads have all of it.
    for (int i = 100; i < 140; ++i) {
        if (i > 100)
            box.appendToList("chat", listMessage(i));
        chat.append(listMessage(i));
        EXPECT_EQ(box.listSize("chat"), chat.size());
    }
    EXPECT_EQ(box.get("chat").toList(), chat);
    quelto::test::spinFor(50);
    // Nothing is told written that the file does not hold, and the newer change waits its turn.
    EXPECT_FALSE(writeDone(first));
    EXPECT_FALSE(writeDone(second));
    EXPECT_EQ(gate.waiting(), 1);
    EXPECT_EQ(readFile(folder.path("test.box")), before);
    EXPECT_EQ(box.writesDone(), writes);

    gate.release();
    ASSERT_TRUE(quelto::test::waitUntil([&] { return writeDone(first) && writeDone(second); }));
    EXPECT_FALSE(failsWithBoxError(first));
    EXPECT_FALSE(failsWithBoxError(second));
    EXPECT_EQ(box.writesDone(), writes + 2);
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("k"), QVariant("second"));
    EXPECT_EQ(reopened.get("other"), QVariant(2));
    EXPECT_EQ(reopened.get("chat").toList(), chat);
}

TEST(BoxInBackground, AFailedWriteIsUndoneExceptWhereANewerChangeCameMeanwhile)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.setWritesInBackground(true);
    QVariantList chat;
    for (int i = 0; i < 100; ++i)
        chat.append(listMessage(i));
    QCoro::Task<void> stored = box.putAll({{"k", "old"}, {"other", "old"}, {"chat", chat}});
    ASSERT_TRUE(quelto::test::waitUntil([&] { return writeDone(stored); }));
    const QByteArray before = readFile(folder.path("test.box"));

    WriteGate gate(folder.path("test.box"));
    gate.hold();
    QCoro::Task<void> first = box.putAll({{"k", "a"}, {"other", "a"}, {"added", "a"}});
    QCoro::Task<void> grown = box.appendToList("chat", listMessage(100));
    ASSERT_TRUE(quelto::test::waitUntil([&] { return gate.waiting() == 1; }));
    // Changed again while the first write waits: k, the list, and the key the first one added.
    QCoro::Task<void> second = box.put("k", "b");
    QCoro::Task<void> grownAgain = box.appendToList("chat", listMessage(101));
    QCoro::Task<void> removal = box.remove("added");
    {
        InjectedFault full(folder.dir.path(), faults::Kind::DiskFull);
        gate.release();
        EXPECT_TRUE(failsWithBoxError(first));
        EXPECT_TRUE(failsWithBoxError(grown));
        // What nothing changed since is back; the newer changes stay until their own write.
        EXPECT_EQ(box.get("other"), QVariant("old"));
        EXPECT_EQ(box.get("k"), QVariant("b"));
        EXPECT_FALSE(box.contains("added"));
        EXPECT_TRUE(failsWithBoxError(second));
        EXPECT_TRUE(failsWithBoxError(grownAgain));
        // Written, or rather not, with them: the key stays absent all the same.
        EXPECT_TRUE(failsWithBoxError(removal));
        EXPECT_FALSE(box.contains("added"));
        EXPECT_EQ(box.get("k"), QVariant("old"));
        EXPECT_EQ(box.get("chat").toList(), chat);
        EXPECT_EQ(readFile(folder.path("test.box")), before);
    }

    // The box carries on from its last good frame.
    QCoro::Task<void> after = box.appendToList("chat", listMessage(102));
    ASSERT_TRUE(quelto::test::waitUntil([&] { return writeDone(after); }));
    EXPECT_FALSE(failsWithBoxError(after));
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("k"), QVariant("old"));
    EXPECT_EQ(reopened.get("other"), QVariant("old"));
    EXPECT_FALSE(reopened.contains("added"));
    chat.append(listMessage(102));
    EXPECT_EQ(reopened.get("chat").toList(), chat);
}

TEST(BoxInBackground, FlushingAndClosingWaitForTheWriterAndWriteWhatIsLeft)
{
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closing" : "flushing");
        BoxFolder folder;
        Box &box = folder.open();
        box.setWritesInBackground(true);
        WriteGate gate(folder.path("test.box"));
        gate.hold();
        QCoro::Task<void> first = box.put("k", "first");
        ASSERT_TRUE(quelto::test::waitUntil([&] { return gate.waiting() == 1; }));
        QCoro::Task<void> second = box.put("k", "second");
        // Released while the flush or close may already wait for it.
        std::thread releaser([&] { gate.release(); });
        if (close) {
            folder.store->closeAll();
        } else {
            box.flush();
            EXPECT_TRUE(writeDone(first));
            EXPECT_TRUE(writeDone(second));
            EXPECT_FALSE(box.hasPendingWrites());
        }
        releaser.join();
        // What a crash right now would leave: the file as it stands.
        QTemporaryDir copy;
        ASSERT_TRUE(QFile::copy(folder.path("test.box"), QDir(copy.path()).filePath("test.box")));
        BoxStore store(copy.path());
        EXPECT_EQ(store.open("test").get("k"), QVariant("second"));
    }
}
