// A journaled box: a change to a long list costs the file the change's bytes, the list is written
// whole again only at a fold, a crash at any point leaves what was written, and a reader of the
// format alone (written here, apart from the box's codec) finds each list as one frame after a
// fold and finds every journal frame a well-formed frame.
#include "platform/box/box.h"
#include "platform/box_test_support.h"

#include "base/clock.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QtEndian>

#include <zlib.h>

#include <cstring>
#include <map>
#include <optional>

using namespace quelto;
using namespace quelto::box;
using namespace quelto::box::test;

namespace {

// --- a reader of the format, by its rules alone ---

struct RawFrame {
    bool integerKey = false;
    quint32 integer = 0;
    QString text;
    std::optional<QVariant> value;  // nullopt: a deletion frame
};

class FormatReader {
public:
    explicit FormatReader(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    // Every frame up to the first that cannot be used; `cleanEnd` tells whether that was the end.
    std::vector<RawFrame> frames(bool *cleanEnd = nullptr)
    {
        std::vector<RawFrame> out;
        qsizetype at = 0;
        while (m_bytes.size() - at >= 4) {
            const quint32 length = qFromLittleEndian<quint32>(m_bytes.constData() + at);
            if (length < 8 || length > m_bytes.size() - at)
                break;
            const auto *start = reinterpret_cast<const Bytef *>(m_bytes.constData() + at);
            const quint32 crc = quint32(crc32(0L, start, uInt(length - 4)));
            if (crc != qFromLittleEndian<quint32>(m_bytes.constData() + at + length - 4))
                break;
            m_pos = at + 4;
            m_end = at + length - 4;
            RawFrame frame;
            const quint8 type = byte();
            if (type == 0) {
                frame.integerKey = true;
                frame.integer = u32();
            } else {
                const quint8 n = byte();
                frame.text = QString::fromUtf8(take(n));
            }
            if (m_pos < m_end)
                frame.value = value();
            if (m_pos != m_end || m_bad)
                ADD_FAILURE() << "a frame whose checksum matches holds more or less than one value at " << at;
            out.push_back(std::move(frame));
            at += length;
        }
        if (cleanEnd)
            *cleanEnd = at == m_bytes.size();
        return out;
    }

    // The keys and values a replay of the frames leaves.
    std::map<QString, QVariant> replay()
    {
        std::map<QString, QVariant> live;
        for (RawFrame &frame : frames()) {
            const QString key = frame.integerKey ? QStringLiteral("#%1").arg(frame.integer) : frame.text;
            if (frame.value)
                live.insert_or_assign(key, *frame.value);
            else
                live.erase(key);
        }
        return live;
    }

private:
    quint8 byte()
    {
        if (m_pos + 1 > m_end) {
            m_bad = true;
            return 0;
        }
        return quint8(m_bytes.at(m_pos++));
    }
    quint32 u32()
    {
        if (m_pos + 4 > m_end) {
            m_bad = true;
            return 0;
        }
        const quint32 v = qFromLittleEndian<quint32>(m_bytes.constData() + m_pos);
        m_pos += 4;
        return v;
    }
    QByteArray take(qsizetype n)
    {
        if (m_pos + n > m_end) {
            m_bad = true;
            return {};
        }
        const QByteArray out = m_bytes.mid(m_pos, n);
        m_pos += n;
        return out;
    }
    double real()
    {
        const QByteArray b = take(8);
        if (b.size() != 8)
            return 0;
        quint64 bits = qFromLittleEndian<quint64>(b.constData());
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    QVariant value()
    {
        switch (byte()) {
        case 0: return QVariant();
        case 1: return qlonglong(real());
        case 2: return real();
        case 3: return byte() != 0;
        case 4: return QString::fromUtf8(take(u32()));
        case 9: {
            QStringList list;
            for (quint32 n = u32(); n > 0 && !m_bad; --n)
                list.append(QString::fromUtf8(take(u32())));
            return list;
        }
        case 10: {
            QVariantList list;
            for (quint32 n = u32(); n > 0 && !m_bad; --n)
                list.append(value());
            return list;
        }
        case 11: {
            QVariantMap map;
            for (quint32 n = u32(); n > 0 && !m_bad; --n) {
                const QString k = value().toString();
                map.insert(k, value());
            }
            return map;
        }
        default: m_bad = true; return QVariant();
        }
    }

    QByteArray m_bytes;
    qsizetype m_pos = 0;
    qsizetype m_end = 0;
    bool m_bad = false;
};

QVariantMap journalRecord(int i, const QString &status = QStringLiteral("sent"))
{
    return {{"id", QStringLiteral("m%1").arg(i)}, {"from", "bob"}, {"to", "alice"},
            {"text", QStringLiteral("сообщение номер %1 с текстом обычной длины").arg(i)}, {"status", status}};
}

QVariantList journalRecords(int count)
{
    QVariantList out;
    for (int i = 0; i < count; ++i)
        out.append(journalRecord(i));
    return out;
}

void finishWrite(QCoro::Task<void> task)
{
    QCoro::waitFor(std::move(task));
}

class BoxJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        box = &folder.open();
        box->setJournaled(true);
        box->setSyncWrites(true);
        box->setFoldInterval(std::chrono::hours(1));
        box->setWriteInterval(std::chrono::milliseconds(0), &clock);
    }
    // The file as another process would find it now (a crash leaves this), opened by a new store.
    QVariantList listInACopy(const QString &key = QStringLiteral("alice_bob"), QByteArray bytes = {})
    {
        QTemporaryDir copy;
        writeFile(QDir(copy.path()).filePath("test.box"), bytes.isNull() ? readFile(box->filePath()) : bytes);
        BoxStore store(copy.path());
        Box &other = store.open("test");
        other.setJournaled(true);
        return other.get(key).toList();
    }
    static QString idAt(const QVariantList &list, qsizetype i) { return list.at(i).toMap().value("id").toString(); }

    ManualClock clock;
    BoxFolder folder;
    Box *box = nullptr;
};

}  // namespace

TEST_F(BoxJournal, EachKindOfChangeCostsTheFileItsOwnBytesAndReadsBackAfterACrash)
{
    const QString key = "alice_bob";
    QVariantList expected = journalRecords(3000);
    finishWrite(box->put(key, expected));
    const qint64 listBytes = box->frameLength(key);
    ASSERT_GT(listBytes, 300'000);

    struct Case {
        const char *name;
        std::function<QCoro::Task<void>()> change;
        std::function<void(QVariantList &)> same;  // the change done to a plain list
    };
    const QVariantMap added = journalRecord(9000);
    const QVariantMap inserted = journalRecord(9001);
    const QVariantMap changed = journalRecord(17, "read");
    const std::vector<Case> cases = {
        {"append", [&] { return box->appendToList(key, added); }, [&](QVariantList &l) { l.append(added); }},
        {"replace", [&] { return box->editList(key, {{Box::ListEdit::Kind::replace, 17, changed}}); },
         [&](QVariantList &l) { l[17] = changed; }},
        {"remove", [&] { return box->editList(key, {{Box::ListEdit::Kind::remove, 5, {}}}); },
         [&](QVariantList &l) { l.removeAt(5); }},
        {"insert", [&] { return box->editList(key, {{Box::ListEdit::Kind::insert, 100, inserted}}); },
         [&](QVariantList &l) { l.insert(100, inserted); }},
        {"several at once",
         [&] {
             return box->editList(key, {{Box::ListEdit::Kind::remove, 0, {}},
                                        {Box::ListEdit::Kind::replace, 2, changed},
                                        {Box::ListEdit::Kind::insert, 2, inserted}});
         },
         [&](QVariantList &l) {
             l[2] = changed;
             l.insert(2, inserted);
             l.removeAt(0);
         }},
    };
    const qsizetype recordBytes = codec::encodeValue(added).size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = box->fileLength();
        finishWrite(c.change());
        c.same(expected);
        // What the write added: its own frame, never the list.
        EXPECT_LE(box->fileLength() - before, 3 * recordBytes + 256);
        EXPECT_GT(box->journalFrames(key), 0);
        EXPECT_EQ(box->get(key).toList(), expected);
        // A crash now: the list as the journal has it.
        EXPECT_EQ(listInACopy(), expected);
    }
    // Neither listed nor counted: the journal is the box's own.
    EXPECT_EQ(box->keys(), QList<BoxKey>({BoxKey(key)}));
    EXPECT_EQ(box->size(), 1);
    EXPECT_FALSE(box->contains(BoxKey::integer(Box::kJournalKeyBase)));
}

TEST_F(BoxJournal, AfterAFoldTheFormatAloneReadsOneListAndEveryJournalFrameWasAWellFormedFrame)
{
    const QString key = "alice_bob";
    finishWrite(box->put(key, journalRecords(500)));
    finishWrite(box->put("other", QStringLiteral("value")));
    for (int i = 500; i < 520; ++i)
        finishWrite(box->appendToList(key, journalRecord(i)));
    finishWrite(box->editList(key, {{Box::ListEdit::Kind::replace, 3, journalRecord(3, "read")}}));
    QVariantList expected = journalRecords(520);
    expected[3] = journalRecord(3, "read");

    // Before the fold: the journal frames are frames of the format, under integer keys of the
    // journal's range, each naming its list first.
    bool cleanEnd = false;
    int journalFrames = 0;
    for (const RawFrame &frame : FormatReader(readFile(box->filePath())).frames(&cleanEnd)) {
        if (!frame.integerKey)
            continue;
        ++journalFrames;
        EXPECT_GE(frame.integer, Box::kJournalKeyBase);
        ASSERT_TRUE(frame.value.has_value());
        const QVariantList value = frame.value->toList();
        ASSERT_GE(value.size(), 2);
        EXPECT_EQ(value.first().toString(), key);
        for (qsizetype g = 1; g < value.size(); ++g)
            for (const QVariant &edit : value.at(g).toList())
                EXPECT_EQ(edit.toList().size(), 3);
    }
    EXPECT_TRUE(cleanEnd);
    EXPECT_EQ(journalFrames, 21);

    const qint64 before = box->fileLength();
    box->foldJournal();
    box->flush();
    // One whole write of the list, the journal frames removed with it.
    EXPECT_LT(box->fileLength() - before, box->frameLength(key) + 21 * 16 + 64);
    EXPECT_EQ(box->journalFrames(key), 0);
    const std::map<QString, QVariant> live = FormatReader(readFile(box->filePath())).replay();
    EXPECT_EQ(live.size(), 2u);
    ASSERT_EQ(live.count(key), 1u);
    EXPECT_EQ(live.at(key).toList(), expected);
    EXPECT_EQ(live.at("other").toString(), "value");
    EXPECT_EQ(listInACopy(), expected);
}

TEST_F(BoxJournal, AFoldCutShortByACrashAppliesNoChangeTwice)
{
    const QString key = "alice_bob";
    finishWrite(box->put(key, journalRecords(200)));
    for (int i = 200; i < 210; ++i)
        finishWrite(box->appendToList(key, journalRecord(i)));
    const qint64 beforeFold = box->fileLength();
    box->foldJournal();
    box->flush();
    const QByteArray folded = readFile(box->filePath());
    // The list's frame reached the file, the removals of its journal frames did not (or only
    // some did): the journal frames before the list's frame are older than it.
    for (const qint64 cut : {beforeFold + box->frameLength(key), beforeFold + box->frameLength(key) + 13,
                             qint64(folded.size()) - 5}) {
        SCOPED_TRACE(cut);
        const QVariantList list = listInACopy(key, folded.left(cut));
        ASSERT_EQ(list.size(), 210);
        EXPECT_EQ(idAt(list, 209), "m209");
        EXPECT_EQ(idAt(list, 208), "m208");
    }
    // Cut inside the list's frame: the journal still holds everything.
    const QVariantList beforeIt = listInACopy(key, folded.left(beforeFold + 100));
    ASSERT_EQ(beforeIt.size(), 210);
}

TEST_F(BoxJournal, ListsAreFoldedByThemselvesOnlyOnceTheirJournalIsWorthItAndTheIntervalIsOver)
{
    box->setFoldInterval(std::chrono::minutes(1));
    const QString key = "alice_bob";
    finishWrite(box->put(key, journalRecords(400)));
    const qint64 listBytes = box->frameLength(key);
    const qint64 recordBytes = codec::encodeValue(journalRecord(1)).size();
    int next = 400;
    const auto appendWorth = [&](qint64 bytes) {
        for (qint64 added = 0; added < bytes; added += recordBytes)
            finishWrite(box->appendToList(key, journalRecord(next++)));
    };
    // Worth a fold, but within the minute: no fold.
    appendWorth(listBytes / 4);
    EXPECT_GT(box->journalFrames(key), 0);
    clock.advanceMillis(59'000);
    finishWrite(box->appendToList(key, journalRecord(next++)));
    EXPECT_GT(box->journalFrames(key), 0);
    // The minute over: the next write folds it.
    clock.advanceMillis(2'000);
    finishWrite(box->appendToList(key, journalRecord(next++)));
    box->flush();
    EXPECT_EQ(box->journalFrames(key), 0);
    // A journal small against its list waits, however long.
    finishWrite(box->appendToList(key, journalRecord(next++)));
    clock.advanceMillis(3'600'000);
    finishWrite(box->appendToList(key, journalRecord(next++)));
    EXPECT_EQ(box->journalFrames(key), 2);
    EXPECT_EQ(listInACopy().size(), next);
}

TEST_F(BoxJournal, AWriteTheDiskRefusesKeepsTheChangeAndWritesItOnceTheDiskTakesIt)
{
    const QString key = "alice_bob";
    finishWrite(box->put(key, journalRecords(50)));
    std::optional<QCoro::Task<void>> refused;
    {
        InjectedFault full(folder.dir.path(), faults::Kind::DiskFull);
        refused.emplace(box->appendToList(key, journalRecord(50)));
        box->flush();
    }
    EXPECT_TRUE(failsWithBoxError(*refused));
    // Kept in memory, not in the file yet.
    EXPECT_EQ(box->listSize(key), 51);
    EXPECT_EQ(listInACopy().size(), 50);
    // A later change goes after it; both reach the file with the next write.
    finishWrite(box->appendToList(key, journalRecord(51)));
    finishWrite(box->whenWritten());
    const QVariantList list = listInACopy();
    ASSERT_EQ(list.size(), 52);
    EXPECT_EQ(idAt(list, 50), "m50");
    EXPECT_EQ(idAt(list, 51), "m51");
}

TEST_F(BoxJournal, TheFileStaysWithinTwiceItsLiveBytesUnderAStreamOfFoldsAndEdits)
{
    box->setFoldInterval(std::chrono::milliseconds(0));
    const QString key = "alice_bob";
    finishWrite(box->put(key, journalRecords(4000)));
    qint64 worst = 0;
    int next = 4000;
    for (int round = 0; round < 60; ++round) {
        for (int i = 0; i < 10; ++i)
            finishWrite(box->appendToList(key, journalRecord(next++)));
        finishWrite(box->editList(key, {{Box::ListEdit::Kind::replace, qsizetype(round), journalRecord(round, "read")}}));
        box->foldJournal();
        box->flush();
        worst = std::max(worst, box->fileLength() - 2 * box->liveBytes());
    }
    EXPECT_LE(worst, qint64(5) * 1024 * 1024);
    const QVariantList list = listInACopy();
    ASSERT_EQ(list.size(), next);
    EXPECT_EQ(list.at(59).toMap().value("status").toString(), "read");
}

TEST_F(BoxJournal, ACompactionKeepsTheJournalFramesAFoldHasNotReplaced)
{
    const QString key = "alice_bob";
    finishWrite(box->put(key, journalRecords(300)));
    for (int i = 0; i < 80; ++i)
        finishWrite(box->put("counter", i));  // stale frames enough to compact
    for (int i = 300; i < 305; ++i)
        finishWrite(box->appendToList(key, journalRecord(i)));
    box->compact();
    EXPECT_EQ(box->journalFrames(key), 5);
    EXPECT_EQ(box->staleEntries(), 0);
    const QVariantList list = listInACopy();
    ASSERT_EQ(list.size(), 305);
    EXPECT_EQ(idAt(list, 304), "m304");
    // And the box opened again reads them back the same.
    Box &reopened = folder.reopen();
    reopened.setJournaled(true);
    EXPECT_EQ(reopened.listSize(key), 305);
    EXPECT_EQ(reopened.get("counter").toLongLong(), 79);
}

TEST_F(BoxJournal, AListABurstGrewIsFoldedAndGivenBackToTheFileOnceTheBurstIsOver)
{
    const QString key = "alice_bob";
    finishWrite(box->put(key, journalRecords(3000)));
    ASSERT_GE(box->frameLength(key), qint64(Box::kLeftInFileBytes));
    QVariantList expected = journalRecords(3000);
    for (int i = 3000; i < 5000; ++i) {
        expected.append(journalRecord(i));
        finishWrite(box->appendToList(key, journalRecord(i)));
    }
    ASSERT_GT(box->journalFrames(key), 0);
    // Quiet for a moment: folded, written, and let go, however short its journal is.
    ASSERT_TRUE(quelto::test::waitUntil([&] { return !box->holdsFrame(key); }, 10000));
    EXPECT_EQ(box->journalFrames(key), 0);
    EXPECT_EQ(box->listSize(key), 5000);
    EXPECT_EQ(listInACopy(), expected);
}

// --- a disk that fills while messages arrive ---

TEST(BoxJournalFullDisk, EveryChangeWaitingOnAFullDiskIsWrittenOnceThereIsRoomWithoutARestart)
{
    runOnSmallDisk(QStringLiteral("BoxJournalOnASmallDisk.*"), 2048);
}

TEST(BoxJournalOnASmallDisk, AStreamIntoOneListWaitsWhileTheDiskIsFullAndIsWrittenWhenRoomComes)
{
    const QString disk = qEnvironmentVariable(kSmallDiskVariable);
    if (disk.isEmpty())
        GTEST_SKIP() << "run by BoxJournalFullDisk on a small disk";
    const QString folderPath = QDir(disk).filePath("boxes");
    ASSERT_TRUE(QDir().mkpath(folderPath));
    const QString filler = QDir(disk).filePath("filler");
    QVariantList expected = journalRecords(1500);
    int refused = 0;
    {
        BoxStore store(folderPath);
        Box &box = store.open("chat_messages");
        box.setJournaled(true);
        box.setSyncWrites(true);
        box.setFoldInterval(std::chrono::milliseconds(0));
        finishWrite(box.put("chat", expected));
        // Something else takes the disk but for a little room.
        {
            QFile file(filler);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (file.write(block) == block.size() && file.flush()) {
            }
        }
        QFile::resize(filler, QFileInfo(filler).size() - 96 * 1024);
        // Messages keep coming: the journal takes them while it fits, then the disk refuses.
        for (int i = 1500; i < 3000 && refused < 300; ++i) {
            expected.append(journalRecord(i));
            QCoro::Task<void> write = box.appendToList("chat", journalRecord(i));
            if (i % 5 == 0)
                box.flush();
            refused += failsWithBoxError(write) ? 1 : 0;
        }
        ASSERT_GT(refused, 0);
        // Nothing undone: every message is still at hand.
        ASSERT_EQ(box.get("chat").toList(), expected);

        ASSERT_TRUE(QFile::remove(filler));
        finishWrite(box.whenWritten());
        EXPECT_FALSE(box.hasPendingWrites());
    }
    // Each message once, in order, after a new start.
    BoxStore reopened(folderPath);
    EXPECT_EQ(reopened.open("chat_messages").get("chat").toList(), expected);
}
