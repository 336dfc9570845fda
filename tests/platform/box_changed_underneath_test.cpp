// The box file changed underneath an open box (a sync tool, a restore, a second copy of the
// program), and a disk that fills: what the box acknowledged is never lost, reading never
// crashes, the change is reported, and the next open reads everything.
#include "box_test_support.h"

#include "support/await_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QThreadPool>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

using namespace quelto::box;
using namespace quelto::box::test;
using quelto::test::runTask;

namespace {

QVariantMap chatRecord(int i)
{
    return {{"id", QString::number(1734000000000000LL + i)},
            {"from", i % 2 ? "anna" : "boris"},
            {"text", QStringLiteral("Сообщение номер %1, чтобы запись была подлиннее").arg(i)},
            {"isMe", i % 2 == 1}};
}

QVariantList chatRecords(int from, int count)
{
    QVariantList out;
    for (int i = from; i < from + count; ++i)
        out.append(chatRecord(i));
    return out;
}

// Collects what the store's damage listener hears while it lives.
struct DamageReports {
    struct Report {
        QString box, keptAs, why;
    };
    QList<Report> reports;
    DamageReports()
    {
        BoxStore::setDamageListener([this](const QString &box, const QString &keptAs, const QString &why) {
            reports.append({box, keptAs, why});
        });
    }
    ~DamageReports() { BoxStore::setDamageListener({}); }
};

// The file's time stamp moves on the kernel's coarse clock: a change made in the same tick as the
// box's own write would carry the same stamp. A program that rewrites a file does so later.
void letTheFileClockTick()
{
    QThread::msleep(25);
}

bool resizeFile(const QString &path, qint64 size)
{
    return ::truncate(QFile::encodeName(path).constData(), off_t(size)) == 0;
}

bool zeroBytes(const QString &path, qint64 at, qint64 count)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    if (fd < 0)
        return false;
    const QByteArray zeros(qsizetype(count), '\0');
    const bool ok = ::pwrite(fd, zeros.constData(), size_t(count), off_t(at)) == ssize_t(count);
    ::close(fd);
    return ok;
}

struct ChangeCase {
    const char *name;
    std::function<bool(const QString &path, qint64 size)> apply;
    bool leavesAFile;  // something stays at the path to be kept aside
    bool overwritesTheEnd = false;  // the bytes at the file's end, where its last frame lies, are gone
};

const QList<ChangeCase> &changeCases()
{
    static const QList<ChangeCase> cases{
        {"cut to nothing", [](const QString &path, qint64) { return resizeFile(path, 0); }, true, true},
        {"cut by half", [](const QString &path, qint64 size) { return resizeFile(path, size / 2); }, true, true},
        {"cut by 4 KiB", [](const QString &path, qint64 size) { return resizeFile(path, size - 4096); }, true, true},
        {"30 000 bytes zeroed in the middle", [](const QString &path, qint64 size) { return zeroBytes(path, size / 3, 30000); },
         true, true},
        {"replaced by a rename",
         [](const QString &path, qint64) {
             const QString other = path + ".other";
             return writeFile(other, frame(textKey("stranger") + textValue("a file of somebody else"))) &&
                    ::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0;
         },
         true},
        {"deleted", [](const QString &path, qint64) { return QFile::remove(path); }, false},
    };
    return cases;
}

// What the box does next, after the change.
enum class Then { append, close, compact, grow };

std::string thenName(Then then)
{
    switch (then) {
    case Then::append: return ", then a write";
    case Then::close: return ", then closed";
    case Then::compact: return ", then compacted";
    case Then::grow: return ", then grown in background";
    }
    return {};
}

}  // namespace

TEST(BoxChangedUnderneath, NothingAcknowledgedIsLostAndTheNextOpenReadsEverything)
{
    for (const ChangeCase &change : changeCases()) {
        for (const Then then : {Then::append, Then::close, Then::compact, Then::grow}) {
            SCOPED_TRACE(std::string(change.name) + thenName(then));
            DamageReports damage;
            BoxFolder folder;
            const QString path = folder.path("test.box");
            const int stored = 3000;
            {
                Box &box = folder.open();
                runTask(box.put("chat", chatRecords(0, stored)));
                runTask(box.put("other", "kept"));
                runTask(box.appendToList("chat", chatRecord(stored)));  // grows the list's frame in place
                letTheFileClockTick();
                ASSERT_TRUE(change.apply(path, QFileInfo(path).size()));

                // Reading goes on from what the box holds: nothing vanished under it.
                EXPECT_EQ(box.listSize("chat"), stored + 1);
                EXPECT_EQ(box.listRange("chat", stored - 9, 10), chatRecords(stored - 9, 10));
                EXPECT_EQ(box.get("other"), QVariant("kept"));
                switch (then) {
                case Then::append:
                    runTask(box.appendToList("chat", chatRecord(stored + 1)));  // acknowledged: must survive
                    runTask(box.put("other", "changed"));
                    EXPECT_EQ(damage.reports.size(), 1);
                    break;
                case Then::close: break;
                case Then::compact:
                    box.compact();
                    EXPECT_EQ(damage.reports.size(), 1);
                    break;
                case Then::grow:
                    box.setWritesInBackground(true);
                    runTask(box.appendToList("chat", chatRecord(stored + 1)));
                    runTask(box.appendToList("chat", chatRecord(stored + 2)));
                    box.setWritesInBackground(false);
                    EXPECT_EQ(damage.reports.size(), 1);
                    break;
                }
            }
            folder.store->closeAll();
            ASSERT_EQ(damage.reports.size(), 1);
            const DamageReports::Report &report = damage.reports.first();
            EXPECT_EQ(report.box, "test");
            EXPECT_FALSE(report.why.isEmpty());
            if (change.leavesAFile) {
                ASSERT_FALSE(report.keptAs.isEmpty());
                EXPECT_TRUE(QFileInfo(report.keptAs).fileName().startsWith("test.box.damaged-")) << report.keptAs.toStdString();
                EXPECT_TRUE(QFileInfo::exists(report.keptAs));
            } else {
                EXPECT_TRUE(report.keptAs.isEmpty());
            }

            Box &reopened = folder.reopen();
            const int expected = then == Then::append ? stored + 2 : then == Then::grow ? stored + 3 : stored + 1;
            EXPECT_EQ(reopened.listSize("chat"), expected);
            EXPECT_EQ(reopened.get("chat").toList(), chatRecords(0, expected));
            EXPECT_EQ(reopened.get("other"), QVariant(then == Then::append ? "changed" : "kept"));
            // The rewritten file is whole: a second open finds no damage either.
            EXPECT_EQ(damage.reports.size(), 1);
        }
    }
}

TEST(BoxChangedUnderneath, AListGivenBackToTheFileIsReadFromTheFileTheBoxHoldsOpen)
{
    // The list is the file's last frame, and the box no longer holds its bytes: a change that
    // leaves the box's file as it was (a rename over it, a deletion) loses nothing; one that
    // overwrites it in place loses that list, which is told and kept aside, and nothing else.
    // The same when the list has grown since by appends the writer was to make it whole with.
    for (const ChangeCase &change : changeCases()) {
        for (const Then then : {Then::append, Then::close, Then::compact, Then::grow}) {
            SCOPED_TRACE(std::string(change.name) + thenName(then));
            DamageReports damage;
            BoxFolder folder;
            const QString path = folder.path("test.box");
            const int stored = 3000;
            {
                Box &box = folder.open();
                runTask(box.put("other", "kept"));
                runTask(box.put("chat", chatRecords(0, stored)));
                ASSERT_GT(box.releaseWrittenLists(), 0);
                letTheFileClockTick();
                ASSERT_TRUE(change.apply(path, QFileInfo(path).size()));
                EXPECT_EQ(box.listSize("chat"), stored);
                switch (then) {
                case Then::append: runTask(box.put("other", "changed")); break;
                case Then::grow:
                    box.setWritesInBackground(true);
                    {
                        // Its list lost underneath, an append to it is never told it was written.
                        QCoro::Task<void> first = box.appendToList("chat", chatRecord(stored));
                        EXPECT_EQ(failsWithBoxError(first), change.overwritesTheEnd);
                    }
                    runTask(box.appendToList("chat", chatRecord(stored + 1)));
                    box.setWritesInBackground(false);
                    break;
                case Then::close: break;
                case Then::compact:
                    try {
                        box.compact();
                        EXPECT_FALSE(change.overwritesTheEnd);
                    } catch (const quelto::QueltoError &) {
                        EXPECT_TRUE(change.overwritesTheEnd);  // the list failed its check as it was copied
                    }
                    break;
                }
                EXPECT_EQ(box.get("other"), QVariant(then == Then::append ? "changed" : "kept"));
            }
            folder.store->closeAll();
            // The change itself, and the lost list's bytes as far as they were left.
            ASSERT_EQ(damage.reports.size(), change.overwritesTheEnd ? 2 : 1);
            for (const DamageReports::Report &report : damage.reports) {
                EXPECT_EQ(report.box, "test");
                EXPECT_FALSE(report.why.isEmpty());
            }
            EXPECT_EQ(damage.reports.last().keptAs.isEmpty(), !change.leavesAFile);

            Box &reopened = folder.reopen();
            EXPECT_EQ(reopened.get("other"), QVariant(then == Then::append ? "changed" : "kept"));
            if (change.overwritesTheEnd && then == Then::grow)
                EXPECT_EQ(reopened.get("chat").toList(), QVariantList{chatRecord(stored + 1)});  // appended after the loss
            else if (change.overwritesTheEnd)
                EXPECT_FALSE(reopened.contains("chat"));
            else
                EXPECT_EQ(reopened.get("chat").toList(), chatRecords(0, then == Then::grow ? stored + 2 : stored));
            EXPECT_EQ(damage.reports.size(), change.overwritesTheEnd ? 2 : 1);
        }
    }
}

TEST(BoxChangedUnderneath, AReadBeforeAnyWriteNoticesTheChangeAndKeepsTheFileAside)
{
    DamageReports damage;
    BoxFolder folder;
    Box &box = folder.open();
    runTask(box.put("chat", chatRecords(0, 500)));
    letTheFileClockTick();
    ASSERT_TRUE(resizeFile(folder.path("test.box"), 0));
    box.verifyFile();
    ASSERT_EQ(damage.reports.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(damage.reports.first().keptAs));
    EXPECT_EQ(QFileInfo(folder.path("test.box")).size(), box.fileLength());
    box.verifyFile();  // told once: the new file is the box's own
    EXPECT_EQ(damage.reports.size(), 1);
}

// --- a disk that fills ---

TEST(BoxFullDisk, AFullDiskRefusesTheWriteKeepsTheBoxAndTakesItOnceThereIsRoom)
{
    runOnSmallDisk(QStringLiteral("BoxOnASmallDisk.*"), 1024);
}

TEST(BoxOnASmallDisk, AppendsUntilTheDiskIsFullThenAfterSpaceIsFreed)
{
    const QString disk = qEnvironmentVariable(kSmallDiskVariable);
    if (disk.isEmpty())
        GTEST_SKIP() << "run by BoxFullDisk on a small disk";
    // Room taken by something else, given back later.
    const QString filler = QDir(disk).filePath("filler");
    ASSERT_TRUE(writeFile(filler, QByteArray(400 * 1024, 'x')));
    const QString folderPath = QDir(disk).filePath("boxes");
    ASSERT_TRUE(QDir().mkpath(folderPath));
    int acknowledged = 0;
    {
        BoxStore store(folderPath);
        Box &box = store.open("chat_messages");
        // Every append writes the list's whole frame: it fails once the disk lacks room for it.
        bool refused = false;
        for (int i = 0; i < 20000 && !refused; ++i) {
            QCoro::Task<void> write = box.appendToList("chat", chatRecord(i));
            refused = failsWithBoxError(write);
            if (refused) {
                // A compaction frees the old file's blocks on a worker thread; until that is done
                // the disk is fuller than it will be. A refused write is tried again later anyway.
                QThreadPool::globalInstance()->waitForDone();
                QCoro::Task<void> again = box.appendToList("chat", chatRecord(i));
                refused = failsWithBoxError(again);
            }
            if (!refused)
                acknowledged = i + 1;
        }
        ASSERT_TRUE(refused);
        ASSERT_GT(acknowledged, 100);
        // Undone in memory, nothing acknowledged gone, and reads go on.
        EXPECT_EQ(box.listSize("chat"), acknowledged);
        EXPECT_EQ(box.listRange("chat", acknowledged - 1, 1), chatRecords(acknowledged - 1, 1));

        ASSERT_TRUE(QFile::remove(filler));
        runTask(box.appendToList("chat", chatRecord(acknowledged)));
        ++acknowledged;
    }
    BoxStore reopened(folderPath);
    EXPECT_EQ(reopened.open("chat_messages").get("chat").toList(), chatRecords(0, acknowledged));
}
