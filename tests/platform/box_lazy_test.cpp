// The box holds what it read encoded and decodes a value when it is first read: what it then
// gives must be what decoding the whole file at once gives, damaged ends included, and a list
// that grows by appends must be stored exactly as a put of the longer list would store it.
#include "box_test_support.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/box/box_codec.h"
#include "support/await_task.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QFile>

#include <functional>
#include <zlib.h>

using quelto::ErrorKind;
using quelto::QueltoError;

using namespace quelto::box;
using namespace quelto::box::test;
using quelto::test::runTask;

namespace {

QVariantMap record(int i)
{
    return {{"id", QString::number(1734000000000000LL + i)},
            {"from", i % 2 ? "anna" : "boris"},
            {"text", QStringLiteral("Сообщение %1").arg(i)},
            {"isMe", i % 2 == 1},
            {"fileSize", i},
            {"reactions", QVariantMap{{"👍", QStringList{"anna"}}}},
            {"replyTo", i % 3 ? QVariant() : QVariant(QVariantMap{{"id", QString::number(i - 1)}})}};
}

QVariantList records(int from, int count)
{
    QVariantList out;
    for (int i = from; i < from + count; ++i)
        out.append(record(i));
    return out;
}

// The values the file's usable frames leave, decoded all at once: the reference.
std::map<QString, QVariant> replayed(const QByteArray &bytes)
{
    std::map<QString, QVariant> out;
    for (const codec::Frame &frame : codec::scanFrames(bytes).frames) {
        if (frame.value)
            out.insert_or_assign(frame.key.text(), *frame.value);
        else
            out.erase(frame.key.text());
    }
    return out;
}

QByteArray frameOf(const QString &key, const QVariant &value)
{
    QByteArray out;
    codec::appendFrame(out, key, &value);
    return out;
}

}  // namespace

TEST(BoxLazyValues, ReadValuesEqualTheWholeFileDecodedAtOnce)
{
    QByteArray file;
    file += frameOf("chat_long", records(0, 300));
    file += frameOf("chat_short", records(0, 3));
    file += frameOf("text", "hello");
    file += frameOf("count", qlonglong(7));
    file += frameOf("names", QStringList{"anna", "boris"});
    file += frameOf("mixed", QVariantList{1, "two", QVariant(), QVariantList{3.5, true}, record(1)});
    file += frameOf("empty", QVariantList());
    file += frameOf("chat_long", records(0, 301));  // replaces the first
    QByteArray deletion;
    codec::appendFrame(deletion, BoxKey("count"), nullptr);
    file += deletion;
    const qsizetype whole = file.size();
    file += frameOf("late", records(5, 40));
    const qsizetype lateStart = whole;

    QByteArray flipped = file;
    flipped[lateStart + 20] = char(flipped[lateStart + 20] ^ 0x10);
    const std::pair<const char *, QByteArray> cases[] = {
        {"an intact file", file},
        {"a last frame cut short", file.left(file.size() - 3)},
        {"a damaged last frame", flipped},
        {"a length field cut off", file.left(lateStart + 2)},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        BoxFolder folder;
        ASSERT_TRUE(writeFile(folder.path("test.box"), bytes));
        const std::map<QString, QVariant> expected = replayed(bytes);

        const quint64 decodedBefore = codec::decodedValues();
        Box &box = folder.open();
        EXPECT_EQ(codec::decodedValues(), decodedBefore);  // opening decodes nothing

        EXPECT_EQ(box.textKeys().size(), qsizetype(expected.size()));
        for (const auto &[key, value] : expected) {
            SCOPED_TRACE(key.toStdString());
            const qsizetype size = box.listSize(key);
            if (value.typeId() == QMetaType::QVariantList) {
                const QVariantList list = value.toList();
                ASSERT_EQ(size, list.size());
                // Ranges read before and after the whole value is decoded.
                EXPECT_EQ(box.listRange(key, size - 2, 2), list.mid(size - 2, 2));
                EXPECT_EQ(box.listRange(key, -1, 3), list.mid(0, 2));
                EXPECT_EQ(box.listRange(key, size - 1, 100), list.mid(size - 1));
                EXPECT_EQ(box.get(key), value);
                EXPECT_EQ(box.listRange(key, 1, 2), list.mid(1, 2));
            } else {
                EXPECT_EQ(size, -1);
                EXPECT_TRUE(box.listRange(key, 0, 5).isEmpty());
                EXPECT_EQ(box.get(key), value);
            }
        }
        // A damaged end is cut off as before, and nothing decoded afresh changes what is kept.
        EXPECT_EQ(box.fileLength(), bytes.size() == file.size() && bytes == file ? file.size() : lateStart);
        std::map<QString, QVariant> reread;
        box.forEach([&](const BoxKey &key, const QVariant &value) { reread.emplace(key.text(), value); });
        EXPECT_EQ(reread, expected);
    }
}

TEST(BoxLazyValues, AFrameThatPassesItsChecksumButDoesNotParseStillFailsTheOpen)
{
    // An element with an unknown tag deep in a list: nothing decodes it at open, yet the box
    // refuses to open as before.
    const QByteArray body = textKey("chat") + QByteArray(1, '\x0a') + le32(2) + textValue("fine") + QByteArray(1, '\x0c');
    BoxFolder folder;
    ASSERT_TRUE(writeFile(folder.path("test.box"), frame(body)));
    try {
        folder.open();
        FAIL() << "opened";
    } catch (const QueltoError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::box);
        EXPECT_EQ(error.message(), "Cannot read, unknown typeId: 12. Did you forget to register an adapter?");
    }
}

TEST(BoxLazyValues, AppendingWritesWhatAPutOfTheLongerListWouldAndATurnWritesOnce)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.put("chat", records(0, 40));
    box.put("other", "kept");
    box.flush();
    const quint64 revision = box.revision("chat");

    // A burst in one turn: one frame, the last list.
    const qint64 start = box.fileLength();
    const quint64 elementsBefore = codec::decodedElements();
    for (int i = 40; i < 90; ++i)
        box.appendToList("chat", record(i));
    EXPECT_EQ(codec::decodedElements(), elementsBefore);  // nothing already stored is decoded
    EXPECT_NE(box.revision("chat"), revision);
    EXPECT_EQ(box.listSize("chat"), 90);
    EXPECT_EQ(box.listRange("chat", 88, 5), records(88, 2));
    const QByteArray written = folder.bytes().mid(start);
    EXPECT_EQ(written, frameOf("chat", records(0, 90)));

    // Across turns, with the list decoded and then not: each append its own frame, as a put.
    for (const bool decodedFirst : {true, false}) {
        SCOPED_TRACE(decodedFirst ? "decoded" : "not decoded");
        if (decodedFirst)
            (void)box.get("chat");
        else
            box.releaseDecoded("chat");
        const qint64 before = box.fileLength();
        const QVariantList expected = box.get("chat").toList() + QVariantList{record(500)};
        box.appendToList("chat", record(500));
        EXPECT_EQ(folder.bytes().mid(before), frameOf("chat", expected));
        EXPECT_EQ(box.get("chat").toList(), expected);
    }

    // A key without such a list gets a list of the one element.
    box.appendToList("other", record(1));
    box.appendToList("new", record(2));
    EXPECT_EQ(box.get("other").toList(), QVariantList{record(1)});
    EXPECT_EQ(box.get("new").toList(), QVariantList{record(2)});

    const QVariant chat = box.get("chat");
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("chat"), chat);
    EXPECT_EQ(reopened.get("new").toList(), QVariantList{record(2)});
}

TEST(BoxLazyValues, AFailedAppendIsUndone)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.put("chat", records(0, 40));
    box.flush();
    const QByteArray before = folder.bytes();
    {
        InjectedFault fault(folder.dir.path(), faults::Kind::DiskFull);
        QCoro::Task<void> task = box.appendToList("chat", record(40));
        EXPECT_EQ(box.listSize("chat"), 41);
        EXPECT_TRUE(failsWithBoxError(task));
    }
    EXPECT_EQ(box.listSize("chat"), 40);
    EXPECT_EQ(box.get("chat").toList(), records(0, 40));
    EXPECT_EQ(folder.bytes(), before);
    box.appendToList("chat", record(40));
    EXPECT_EQ(folder.reopen().get("chat").toList(), records(0, 41));
}

TEST(BoxLazyValues, EditingAListWritesWhatAPutOfTheEditedListWouldDecodingNothing)
{
    BoxFolder folder;
    Box &box = folder.open();
    const QVariantList base = records(0, 60);
    using Kind = Box::ListEdit::Kind;
    struct Case {
        const char *name;
        std::vector<Box::ListEdit> edits;
        QVariantList expected;
    };
    const auto with = [&](const std::function<void(QVariantList &)> &change) {
        QVariantList list = base;
        change(list);
        return list;
    };
    const Case cases[] = {
        {"one replaced", {{Kind::replace, 30, record(900)}}, with([](QVariantList &l) { l[30] = record(900); })},
        {"the first and last removed", {{Kind::remove, 59, {}}, {Kind::remove, 0, {}}},
         with([](QVariantList &l) { l.removeLast(); l.removeFirst(); })},
        {"inserted at the start, twice in the middle in order, at the end",
         {{Kind::insert, 60, record(903)}, {Kind::insert, 10, record(901)}, {Kind::insert, 10, record(902)},
          {Kind::insert, 0, record(900)}},
         with([](QVariantList &l) {
             l.append(record(903));
             l.insert(10, record(902));
             l.insert(10, record(901));
             l.insert(0, record(900));
         })},
        {"an insertion before a replaced one, the later of two changes counting, out of range ignored",
         {{Kind::insert, 5, record(900)}, {Kind::remove, 5, {}}, {Kind::replace, 5, record(901)},
          {Kind::replace, 60, record(902)}, {Kind::remove, -1, {}}},
         with([](QVariantList &l) {
             l[5] = record(901);
             l.insert(5, record(900));
         })},
    };
    for (const bool decodedFirst : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (decodedFirst ? ", decoded" : ", not decoded"));
            box.put("chat", base);
            box.flush();
            if (decodedFirst)
                (void)box.get("chat");
            else
                box.releaseDecoded("chat");
            const qint64 before = box.fileLength();
            const quint64 elements = codec::decodedElements();
            box.editList("chat", c.edits);
            box.flush();
            EXPECT_EQ(codec::decodedElements(), elements);
            EXPECT_EQ(folder.bytes().mid(before), frameOf("chat", c.expected));
            EXPECT_EQ(box.listSize("chat"), c.expected.size());
            EXPECT_EQ(box.listRange("chat", 0, 3), c.expected.mid(0, 3));
            EXPECT_EQ(box.get("chat").toList(), c.expected);
        }
    }
    // A key without a list gets what the insertions make of an empty one.
    box.editList("new", {{Kind::replace, 0, record(1)}, {Kind::insert, 0, record(2)}});
    EXPECT_EQ(box.get("new").toList(), QVariantList{record(2)});

    // A failed write is undone, in memory and in the file.
    box.put("chat", base);
    box.flush();
    const QByteArray file = folder.bytes();
    {
        InjectedFault fault(folder.dir.path(), faults::Kind::DiskFull);
        QCoro::Task<void> task = box.editList("chat", {{Kind::remove, 3, {}}});
        EXPECT_EQ(box.listSize("chat"), 59);
        box.flush();
        EXPECT_TRUE(failsWithBoxError(task));
    }
    EXPECT_EQ(box.get("chat").toList(), base);
    EXPECT_EQ(folder.bytes(), file);
    EXPECT_EQ(folder.reopen().get("chat").toList(), base);
}

TEST(BoxLazyValues, ElementsAreFoundByTheirBytesFromTheEnd)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.put("chat", records(0, 60));
    box.put("text", "not a list");
    box.flush();
    box.releaseDecoded("chat");
    const quint64 elements = codec::decodedElements();
    const QByteArray id38 = QByteArray::number(1734000000000000LL + 38);
    EXPECT_EQ(box.lastListElementContaining("chat", id38), 38);
    EXPECT_EQ(box.lastListElementContaining("chat", id38, 38), -1);
    EXPECT_EQ(box.lastListElementContaining("chat", id38, -1, 38), 38);
    EXPECT_EQ(box.lastListElementContaining("chat", id38, -1, 39), -1);
    // Several elements hold these bytes (3 and 30 to 39): the last one before the bound.
    const QByteArray three = QStringLiteral("Сообщение 3").toUtf8();
    EXPECT_EQ(box.lastListElementContaining("chat", three), 39);
    EXPECT_EQ(box.lastListElementContaining("chat", three, 39), 38);
    EXPECT_EQ(box.lastListElementContaining("chat", three, 30), 3);
    EXPECT_EQ(box.lastListElementContaining("chat", three, 3), -1);
    // Bytes that only occur across the end of one element and the start of the next name none.
    const QByteArray across = codec::encodeValue(record(20)).right(3) + codec::encodeValue(record(21)).left(3);
    EXPECT_EQ(box.lastListElementContaining("chat", across), -1);
    EXPECT_EQ(box.lastListElementContaining("chat", "no such bytes"), -1);
    EXPECT_EQ(box.lastListElementContaining("chat", QByteArray(), 7), 6);
    EXPECT_EQ(box.lastListElementContaining("text", "list"), -1);
    EXPECT_EQ(box.lastListElementContaining("none", "list"), -1);
    EXPECT_EQ(codec::decodedElements(), elements);
}

namespace {

// Collects what the store's damage listener hears while it lives.
struct HeardDamage {
    QStringList keptAs;
    HeardDamage()
    {
        BoxStore::setDamageListener([this](const QString &, const QString &kept, const QString &) { keptAs.append(kept); });
    }
    ~HeardDamage() { BoxStore::setDamageListener({}); }
};

}  // namespace

TEST(BoxLazyValues, ALargeListTheIndexDescribesIsLeftInTheFileAndReadByItsEndAlone)
{
    // A conversation long enough to stay in the file, after a small value.
    const int count = 3000;
    const QVariantList chat = records(0, count);
    const QByteArray changedText = QStringLiteral("Сообщение 1500").toUtf8();
    enum class Change { none, decayedMiddle, decayedMiddleNoIndex, rewrittenWithItsChecksum };
    const std::pair<const char *, Change> cases[] = {
        {"as the box left it", Change::none},
        {"its middle decayed", Change::decayedMiddle},
        {"its middle decayed, without an index", Change::decayedMiddleNoIndex},
        {"a text changed by another program that fixed the checksum", Change::rewrittenWithItsChecksum},
    };
    for (const auto &[name, change] : cases) {
        SCOPED_TRACE(name);
        HeardDamage damage;
        BoxFolder folder;
        qint64 chatStart = 0;
        {
            Box &box = folder.open();
            box.put("small", "kept");
            box.flush();
            chatStart = box.fileLength();
            box.put("chat", chat);
            box.flush();
        }
        folder.store->closeAll();
        ASSERT_TRUE(QFile::exists(folder.path("test.boxi")));
        QByteArray bytes = readFile(folder.path("test.box"));
        const qsizetype chatLength = bytes.size() - qsizetype(chatStart);
        ASSERT_GE(chatLength, qsizetype(Box::kLeftInFileBytes));
        QVariantList expected = chat;
        if (change == Change::decayedMiddle || change == Change::decayedMiddleNoIndex) {
            const qsizetype at = qsizetype(chatStart) + chatLength / 2;
            bytes[at] = char(bytes[at] ^ 0x20);
        } else if (change == Change::rewrittenWithItsChecksum) {
            const qsizetype at = bytes.indexOf(changedText) + changedText.size() - 1;
            bytes[at] = '9';
            const QByteArray body = bytes.mid(qsizetype(chatStart), chatLength - 4);
            bytes = bytes.left(qsizetype(chatStart)) + body + le32(quint32(crc32(0L, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
            QVariantMap changed = expected[1500].toMap();
            changed.insert("text", QStringLiteral("Сообщение 1509"));
            expected[1500] = changed;
        }
        ASSERT_TRUE(writeFile(folder.path("test.box"), bytes));
        if (change == Change::decayedMiddleNoIndex) {
            ASSERT_TRUE(QFile::remove(folder.path("test.boxi")));
        }

        const quint64 decodedBefore = codec::decodedElements();
        Box &box = folder.reopen();
        EXPECT_EQ(box.get("small"), QVariant("kept"));
        if (change == Change::decayedMiddleNoIndex || change == Change::decayedMiddle) {
            // Read and checked at the open, the index or not (what it says of a frame is believed
            // only once the frame's own checksum holds): the file is cut at the damaged frame.
            EXPECT_EQ(box.fileLength(), chatStart);
            EXPECT_FALSE(box.contains("chat"));
            EXPECT_EQ(box.listSize("chat"), -1);
            ASSERT_EQ(damage.keptAs.size(), 1);
            EXPECT_EQ(readFile(damage.keptAs.first()), bytes.mid(qsizetype(chatStart), chatLength));
            // Written anew, the key takes the place of the damaged frame.
            box.put("chat", QVariantList{record(1)});
            box.compact();
            EXPECT_EQ(box.fileLength(), chatStart + frameOf("chat", QVariantList{record(1)}).size());
            Box &reopened = folder.reopen();
            EXPECT_EQ(reopened.get("chat").toList(), QVariantList{record(1)});
            EXPECT_EQ(reopened.get("small"), QVariant("kept"));
            continue;
        }
        // A frame left in the file is not decoded at the open, only its checksum summed.
        EXPECT_EQ(box.fileLength(), bytes.size());
        EXPECT_EQ(box.listSize("chat"), count);
        EXPECT_EQ(box.listRange("chat", count - 8, 8), expected.mid(count - 8));
        EXPECT_EQ(codec::decodedElements(), decodedBefore + 8);
        EXPECT_TRUE(damage.keptAs.isEmpty());

        // Anything before its end reads the whole frame and checks it first.
        EXPECT_EQ(box.listRange("chat", 1498, 5), expected.mid(1498, 5));
        EXPECT_EQ(box.get("chat").toList(), expected);
        EXPECT_TRUE(damage.keptAs.isEmpty());
    }
}

TEST(BoxLazyValues, AFileCutUnderAFrameLeftInItLosesOnlyThatFrameAndKeepsWhatWasWritten)
{
    HeardDamage damage;
    BoxFolder folder;
    {
        Box &box = folder.open();
        box.put("chat", records(0, 3000));
        box.flush();
    }
    folder.store->closeAll();
    Box &box = folder.reopen();
    ASSERT_EQ(box.listSize("chat"), 3000);
    runTask(box.put("later", "written after the open"));
    // Another program cuts the file inside the list's frame, which the box never read.
    ASSERT_TRUE(QFile::resize(folder.path("test.box"), 1000));
    EXPECT_EQ(box.get("chat"), QVariant());
    EXPECT_EQ(box.get("later"), QVariant("written after the open"));
    box.verifyFile();
    folder.store->closeAll();
    Box &reopened = folder.reopen();
    EXPECT_FALSE(reopened.contains("chat"));
    EXPECT_EQ(reopened.get("later"), QVariant("written after the open"));
    // The frame's bytes as far as they were left, and the cut file itself, are kept.
    EXPECT_EQ(damage.keptAs.size(), 2);
}

TEST(BoxLazyValues, AnIndexThatDoesNotTellTheTruthOfItsFrameIsNotBelieved)
{
    // The index is a file of its own, with a checksum of its own: one written anew by another
    // program (or by a fault) passes that, and must not make the list read as anything else.
    const int count = 3000;
    struct Case {
        const char *name;
        std::function<void(QByteArray &index)> forge;
    };
    // magic, version, file length, frame count; then the first frame: offset, length, checksum,
    // the list's length, how many elements are described, their starts.
    constexpr qsizetype kCountAt = 4 + 4 + 8 + 4 + 8 + 4 + 4;
    constexpr qsizetype kStartsAt = kCountAt + 4 + 4;
    const std::vector<Case> cases = {
        {"one element more", [](QByteArray &index) { qToLittleEndian(quint32(count + 1), index.data() + kCountAt); }},
        {"the largest length", [](QByteArray &index) { qToLittleEndian(quint32(0xFFFFFFFFu), index.data() + kCountAt); }},
        {"starts moved by a byte",
         [](QByteArray &index) {
             for (int i = 0; i < 3; ++i) {
                 char *at = index.data() + kStartsAt + 4 * i;
                 qToLittleEndian(qFromLittleEndian<quint32>(at) + 1, at);
             }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        {
            Box &box = folder.open();
            box.put("chat", records(0, count));
            box.flush();
        }
        folder.store->closeAll();
        QByteArray index = readFile(folder.path("test.boxi"));
        ASSERT_GT(index.size(), kStartsAt + 16);
        c.forge(index);
        const quint32 crc = quint32(crc32(0L, reinterpret_cast<const Bytef *>(index.constData()), uInt(index.size() - 4)));
        qToLittleEndian(crc, index.data() + index.size() - 4);
        ASSERT_TRUE(writeFile(folder.path("test.boxi"), index));

        Box &box = folder.reopen();
        EXPECT_EQ(box.listSize("chat"), count);
        EXPECT_EQ(box.listRange("chat", count - 3, 3), records(count - 3, 3));
        runTask(box.appendToList("chat", record(count)));
        EXPECT_EQ(box.listRange("chat", count - 1, 2), records(count - 1, 2));
        Box &reopened = folder.reopen();
        EXPECT_EQ(reopened.get("chat").toList(), records(0, count + 1));
    }
}

TEST(BoxLazyValues, BytesALargeListWasFoundNotToHoldAreKnownAfterAReopenWithoutReadingIt)
{
    HeardDamage damage;
    BoxFolder folder;
    {
        Box &box = folder.open();
        box.put("chat", records(0, 3000));
        box.flush();
        EXPECT_FALSE(box.encodedValueContains("chat", "mediaData"));
        EXPECT_TRUE(box.encodedValueContains("chat", "Сообщение 2999"));
    }
    folder.store->closeAll();

    Box &box = folder.reopen();
    ASSERT_FALSE(box.holdsFrame("chat"));
    EXPECT_FALSE(box.encodedValueContains("chat", "mediaData"));
    EXPECT_EQ(box.framesReadBack(), 0u);
    // Bytes never searched for need the frame.
    EXPECT_TRUE(box.encodedValueContains("chat", "Сообщение 2999"));
    EXPECT_EQ(box.framesReadBack(), 1u);
    EXPECT_TRUE(damage.keptAs.isEmpty());
}

TEST(BoxLazyValues, AGrowingLargeListStaysDecodedOnlyWhileItIsAmongTheValuesReadLast)
{
    // An append to a list held decoded grows its decoded form too; a history that is only ever
    // appended to must not keep a second, decoded copy of itself that nobody reads.
    const int count = 3000;
    struct Case {
        const char *name;
        std::function<void(Box &)> before;  // what happens before the appends
        bool readsAgain;                    // the read after them decodes the list again
    };
    const QList<Case> cases{
        {"grown from one element, never read", [](Box &box) { box.put("chat", records(0, 1)); }, true},
        {"read while short, then grown",
         [](Box &box) {
             box.put("chat", records(0, 1));
             box.get("chat");
         },
         true},
        {"read once large, then grown",
         [](Box &box) {
             box.put("chat", records(0, 1));
             for (int i = 1; i < count / 2; ++i)
                 box.appendToList("chat", record(i));
             box.get("chat");
         },
         false},
        {"read, then two other large values read since",
         [](Box &box) {
             box.put("chat", records(0, 1));
             for (int i = 1; i < count / 2; ++i)
                 box.appendToList("chat", record(i));
             box.get("chat");
             box.put("other1", records(0, count));
             box.put("other2", records(0, count));
             box.get("other1");
             box.get("other2");
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        Box &box = folder.open();
        c.before(box);
        for (qsizetype i = box.listSize("chat"); i < count; ++i)
            box.appendToList("chat", record(int(i)));
        ASSERT_GE(box.frameLength("chat"), qint64(256 * 1024));
        const quint64 decodedBefore = codec::decodedValues();
        EXPECT_EQ(box.get("chat").toList(), records(0, count));
        EXPECT_EQ(codec::decodedValues(), decodedBefore + (c.readsAgain ? 1 : 0));
        // Read now, it stays decoded through the next appends.
        box.appendToList("chat", record(count));
        const quint64 decodedAfter = codec::decodedValues();
        EXPECT_EQ(box.get("chat").toList(), records(0, count + 1));
        EXPECT_EQ(codec::decodedValues(), decodedAfter);
        box.flush();
        EXPECT_EQ(folder.reopen().get("chat").toList(), records(0, count + 1));
    }
}

// --- lists given back to the file once written ---

namespace {

// A box holding a small value and a list long enough to be given back to the file, written twice
// so that the file keeps a replaced frame for a compaction to leave out.
Box &withReleasedList(BoxFolder &folder, int count)
{
    Box &box = folder.open();
    box.put("small", "kept");
    box.put("chat", records(0, count - 1));
    box.flush();
    box.appendToList("chat", record(count - 1));
    box.flush();
    EXPECT_GE(box.frameLength("chat"), qint64(Box::kLeftInFileBytes));
    EXPECT_GT(box.releaseWrittenLists(), 0);
    EXPECT_FALSE(box.holdsFrame("chat"));
    EXPECT_TRUE(box.holdsFrame("small"));
    return box;
}

}  // namespace

TEST(BoxReleasedLists, AReleasedListReadsBackAsWrittenAlsoAfterACompactionAndAReopen)
{
    const int count = 3000;
    const QVariantList chat = records(0, count);
    enum class Then { nothing, compaction, reopen, compactionAndReopen };
    const std::pair<const char *, Then> cases[] = {
        {"as released", Then::nothing},
        {"after a compaction", Then::compaction},
        {"after a reopen", Then::reopen},
        {"after a compaction and a reopen", Then::compactionAndReopen},
    };
    for (const auto &[name, then] : cases) {
        SCOPED_TRACE(name);
        HeardDamage damage;
        BoxFolder folder;
        Box *box = &withReleasedList(folder, count);
        if (then == Then::compaction || then == Then::compactionAndReopen) {
            const qint64 before = box->fileLength();
            box->compact();
            EXPECT_LT(box->fileLength(), before);  // the replaced frame is left out
            EXPECT_FALSE(box->holdsFrame("chat"));  // copied without being kept
        }
        if (then == Then::reopen || then == Then::compactionAndReopen)
            box = &folder.reopen();
        EXPECT_EQ(box->listSize("chat"), count);
        // Its end is at hand without the rest of it.
        const quint64 decodedBefore = codec::decodedElements();
        EXPECT_EQ(box->listRange("chat", count - 10, 10), chat.mid(count - 10));
        EXPECT_EQ(codec::decodedElements(), decodedBefore + 10);
        EXPECT_FALSE(box->holdsFrame("chat"));
        EXPECT_FALSE(box->encodedValueContains("chat", "mediaData"));
        // Anything else reads the frame back.
        EXPECT_EQ(box->listRange("chat", 1498, 4), chat.mid(1498, 4));
        EXPECT_EQ(box->get("chat").toList(), chat);
        EXPECT_EQ(box->get("small"), QVariant("kept"));
        EXPECT_TRUE(damage.keptAs.isEmpty());
        // Read back and let go again, it is the same list.
        box->releaseWrittenLists();
        EXPECT_FALSE(box->holdsFrame("chat"));
        EXPECT_EQ(box->get("chat").toList(), chat);
    }
}

TEST(BoxReleasedLists, NothingIsLetGoThatTheFileDoesNotHoldYet)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.put("chat", records(0, 3000));
    // Still to be written: the value lives only in memory.
    EXPECT_EQ(box.releaseWrittenLists(), 0);
    EXPECT_TRUE(box.holdsFrame("chat"));
    box.flush();
    // A short list and a large value that is not a list stay whole.
    box.put("short", records(0, 5));
    box.put("picture", QString(200'000, QLatin1Char('x')));
    box.flush();
    EXPECT_GT(box.releaseWrittenLists(), 0);
    EXPECT_FALSE(box.holdsFrame("chat"));
    EXPECT_TRUE(box.holdsFrame("short"));
    EXPECT_TRUE(box.holdsFrame("picture"));
    // A failed write leaves what the file holds, released or not.
    {
        InjectedFault full(folder.dir.path(), faults::Kind::DiskFull);
        QCoro::Task<void> append = box.appendToList("chat", record(3000));
        box.flush();
        EXPECT_TRUE(failsWithBoxError(append));
        EXPECT_FALSE(box.holdsFrame("chat"));  // as the file holds it, not as the failed write had it
        EXPECT_EQ(box.listSize("chat"), 3000);
    }
    EXPECT_EQ(box.get("chat").toList(), records(0, 3000));
    EXPECT_EQ(folder.reopen().get("chat").toList(), records(0, 3000));
}

TEST(BoxReleasedLists, AReleasedListChangedAgainIsWrittenWholeAndRight)
{
    const int count = 3000;
    using Change = std::function<void(Box &)>;
    struct Case {
        const char *name;
        Change change;
        QVariantList expected;
    };
    QVariantList edited = records(0, count);
    edited[1200] = record(-1);
    edited.removeAt(2000);
    edited.insert(10, record(-2));
    const QList<Case> cases{
        {"an append", [](Box &box) { box.appendToList("chat", record(3000)); }, records(0, count + 1)},
        {"edits in its middle",
         [](Box &box) {
             box.editList("chat", {{Box::ListEdit::Kind::replace, 1200, record(-1)},
                                   {Box::ListEdit::Kind::remove, 2000, {}},
                                   {Box::ListEdit::Kind::insert, 10, record(-2)}});
         },
         edited},
        {"a put of another list", [](Box &box) { box.put("chat", records(7, 2900)); }, records(7, 2900)},
        {"an append and an edit in one turn",
         [](Box &box) {
             box.appendToList("chat", record(3000));
             box.editList("chat", {{Box::ListEdit::Kind::remove, 0, {}}});
         },
         records(1, count)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeardDamage damage;
        BoxFolder folder;
        Box &box = withReleasedList(folder, count);
        const qint64 end = box.fileLength();
        c.change(box);
        box.flush();
        EXPECT_EQ(box.get("chat").toList(), c.expected);
        // The new frame is the whole list, as a put of it would write it.
        const QByteArray file = readFile(folder.path("test.box"));
        EXPECT_EQ(file.mid(qsizetype(end)), frameOf("chat", c.expected));
        EXPECT_EQ(replayed(file).at("chat").toList(), c.expected);
        box.releaseWrittenLists();
        EXPECT_EQ(box.listRange("chat", c.expected.size() - 3, 3), c.expected.mid(c.expected.size() - 3));
        Box &reopened = folder.reopen();
        EXPECT_EQ(reopened.get("chat").toList(), c.expected);
        EXPECT_EQ(reopened.get("small"), QVariant("kept"));
        EXPECT_TRUE(damage.keptAs.isEmpty());
    }
}

TEST(BoxReleasedLists, WritesThatPauseGiveTheirListsBackAndTheNextChangeTakesItUp)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.setWriteInterval(std::chrono::milliseconds(20));
    box.setWritesInBackground(true);
    // A history that grows a message at a time, over many turns, and one written whole that
    // gets a few messages meanwhile: only what the burst grew is let go.
    const int count = 3000;
    box.put("long", records(0, count));
    for (int i = 0; i < count; ++i) {
        box.appendToList("chat", record(i));
        if (i % 100 == 99) {
            box.appendToList("long", record(count + i / 100));
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(quelto::test::waitUntil([&] { return !box.holdsFrame("chat"); }));
    EXPECT_TRUE(box.holdsFrame("long"));
    // Grown again, it is not read back; read back, it stays at hand through a message more.
    runTask(box.appendToList("chat", record(count)));
    EXPECT_FALSE(box.holdsFrame("chat"));
    EXPECT_EQ(box.listRange("chat", count - 1, 2), records(count - 1, 2));
    EXPECT_EQ(box.get("chat").toList(), records(0, count + 1));
    runTask(box.appendToList("chat", record(count + 1)));
    runTask(box.appendToList("long", record(-1)));
    EXPECT_TRUE(box.holdsFrame("chat"));
    // Asked for, every written list goes.
    ASSERT_TRUE(quelto::test::waitUntil([&] { return !box.hasPendingWrites(); }));
    EXPECT_GT(box.releaseWrittenLists(), 0);
    EXPECT_FALSE(box.holdsFrame("chat"));
    EXPECT_FALSE(box.holdsFrame("long"));
    box.setWritesInBackground(false);
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("chat").toList(), records(0, count + 2));
    EXPECT_EQ(reopened.listSize("long"), count + 31);
}

// Paced as the application paces histories, the compaction a burst made due waits two write
// intervals after the last write, and the release as long after the last change: the release
// comes first unless it waits. It waits, so the compaction copies the history from memory
// instead of reading it back whole on the writer's thread (whose heap then keeps that much).
TEST(BoxReleasedLists, AHistoryIsLetGoOnlyOnceTheCompactionThatWaitedForTheSameQuietIsDone)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.setWriteInterval(std::chrono::milliseconds(300));
    box.setWritesInBackground(true);
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 100; ++k)
            box.put(QStringLiteral("k%1").arg(k), round);
        box.flush();
    }
    const int count = 3000;
    for (int i = 0; i < count; ++i) {
        box.appendToList("chat", record(i));
        if (i % 100 == 99)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(quelto::test::waitUntil([&] { return !box.holdsFrame("chat"); }));
    EXPECT_EQ(box.staleEntries(), 0) << "let go before the compaction, which had to read it back";
    EXPECT_FALSE(box.isCompacting());
    box.setWritesInBackground(false);
    Box &reopened = folder.reopen();
    EXPECT_EQ(reopened.get("chat").toList(), records(0, count));
    EXPECT_EQ(reopened.get("k99"), QVariant(qlonglong(1)));
}

TEST(BoxReleasedLists, AppendsToAReleasedListAreMadeIntoItsWholeFrameByTheWriter)
{
    // A long history given back to the file keeps growing: only the new messages are held, and
    // the writer makes each write's whole frame from the file's bytes and those, so the thread
    // the box is used on never reads the history back for it.
    const int count = 3000;
    struct Case {
        const char *name;
        int appends;
        int perWrite;          // appends awaited together
        bool writeHeld;        // more appends come while the writer's first write waits
    };
    const Case cases[] = {
        {"one append", 1, 1, false},
        {"many appends, several writes", 300, 60, false},
        {"appends while the first write waits", 200, 200, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeardDamage damage;
        BoxFolder folder;
        Box &box = withReleasedList(folder, count);
        box.setWritesInBackground(true);
        const quint64 readBack = box.framesReadBack();
        const quint64 writes = box.writesDone();
        int next = count;
        if (c.writeHeld) {
            WriteGate gate(folder.path("test.box"));
            gate.hold();
            QCoro::Task<void> first = box.appendToList("chat", record(next++));
            ASSERT_TRUE(quelto::test::waitUntil([&] { return gate.waiting() > 0; }));
            std::vector<QCoro::Task<void>> later;
            while (next < count + c.appends)
                later.push_back(box.appendToList("chat", record(next++)));
            EXPECT_EQ(box.listSize("chat"), count + c.appends);
            gate.release();
            runTask(std::move(first));
            for (QCoro::Task<void> &task : later)
                runTask(std::move(task));
        } else {
            while (next < count + c.appends) {
                std::vector<QCoro::Task<void>> tasks;
                for (int i = 0; i < c.perWrite && next < count + c.appends; ++i)
                    tasks.push_back(box.appendToList("chat", record(next++)));
                for (QCoro::Task<void> &task : tasks)
                    runTask(std::move(task));
            }
        }
        const QVariantList expected = records(0, count + c.appends);
        EXPECT_GT(box.writesDone(), writes);
        EXPECT_EQ(box.framesReadBack(), readBack);
        EXPECT_FALSE(box.holdsFrame("chat"));
        EXPECT_EQ(box.listSize("chat"), expected.size());
        EXPECT_EQ(box.listRange("chat", expected.size() - 5, 5), expected.mid(expected.size() - 5));
        EXPECT_EQ(box.frameLength("chat"), frameOf("chat", expected).size());
        // The file's last frame is the whole list, as a put of it would write it.
        const QByteArray file = readFile(folder.path("test.box"));
        EXPECT_TRUE(file.endsWith(frameOf("chat", expected)));
        EXPECT_EQ(replayed(file).at("chat").toList(), expected);
        // A read of the rest reads it back, once.
        EXPECT_EQ(box.get("chat").toList(), expected);
        EXPECT_EQ(box.framesReadBack(), readBack + 1);
        box.setWritesInBackground(false);
        Box &reopened = folder.reopen();
        EXPECT_EQ(reopened.get("chat").toList(), expected);
        EXPECT_EQ(reopened.get("small"), QVariant("kept"));
        EXPECT_TRUE(damage.keptAs.isEmpty());
    }
}

TEST(BoxReleasedLists, AListGrownFromTheFileSurvivesCompactionsAndAFailedWrite)
{
    const int count = 3000;
    HeardDamage damage;
    BoxFolder folder;
    Box &box = withReleasedList(folder, count);
    box.setWritesInBackground(true);
    const quint64 readBack = box.framesReadBack();
    runTask(box.appendToList("chat", record(count)));
    // Grown again while a compaction copies the file: what it grows from moves with the file.
    {
        WriteGate copy(folder.path("test.boxc"));
        copy.hold();
        for (int i = 0; !box.isCompacting(); ++i) {
            ASSERT_LT(i, 200);
            runTask(box.put("small", i));
        }
        ASSERT_TRUE(quelto::test::waitUntil([&] { return copy.waiting() > 0; }));
        QCoro::Task<void> grown = box.appendToList("chat", record(count + 1));
        copy.release();
        runTask(std::move(grown));
    }
    ASSERT_TRUE(quelto::test::waitUntil([&] { return !box.isCompacting() && !box.hasPendingWrites(); }));
    EXPECT_EQ(box.listRange("chat", count - 1, 3), records(count - 1, 3));
    // A write the disk refuses undoes its appends only.
    {
        InjectedFault full(folder.dir.path(), faults::Kind::DiskFull);
        QCoro::Task<void> refused = box.appendToList("chat", record(-1));
        EXPECT_TRUE(failsWithBoxError(refused));
    }
    EXPECT_EQ(box.listSize("chat"), count + 2);
    runTask(box.appendToList("chat", record(count + 2)));
    box.compact();
    // Neither the writes nor the compactions read it back here.
    EXPECT_EQ(box.framesReadBack(), readBack);
    EXPECT_FALSE(box.holdsFrame("chat"));
    EXPECT_EQ(box.get("chat").toList(), records(0, count + 3));
    box.setWritesInBackground(false);
    EXPECT_EQ(folder.reopen().get("chat").toList(), records(0, count + 3));
    EXPECT_TRUE(damage.keptAs.isEmpty());
}

TEST(BoxReleasedLists, AHistoryABurstChangedInPlaceLetsItsDecodedCopyGoOnceQuietAndReadsTheSame)
{
    // A burst of reactions changes records of a long history without growing it: the box's decoded
    // copy of it goes once the changes pause (the bytes stay at hand); one only read meanwhile, or
    // too short to matter, stays decoded.
    struct Case {
        const char *name;
        int count;
        bool changed;
        bool staysDecoded;
    };
    const Case cases[] = {
        {"long, changed", 3000, true, false},
        {"long, only read", 3000, false, true},
        {"short, changed", 20, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        Box &box = folder.open();
        box.setWriteInterval(std::chrono::milliseconds(20));
        box.setWritesInBackground(true);
        QVariantList expected = records(0, c.count);
        runTask(box.put("chat", expected));
        const quint64 written = box.burstsReleased();
        ASSERT_TRUE(quelto::test::waitUntil([&] { return box.burstsReleased() > written; }));
        ASSERT_EQ(box.get("chat").toList(), expected);
        ASSERT_TRUE(box.holdsDecoded("chat"));
        for (int i = 0; i < 200; ++i) {
            if (c.changed) {
                const qsizetype at = (i * 7) % c.count;
                QVariantMap changed = expected.at(at).toMap();
                changed.insert("reactions", QVariantMap{{"🔥", QStringList{QStringLiteral("user%1").arg(i)}}});
                expected[at] = changed;
                box.editList("chat", {Box::ListEdit{Box::ListEdit::Kind::replace, at, changed}});
            } else {
                box.put("other", i);
                EXPECT_EQ(box.listRange("chat", i % c.count, 1), expected.mid(i % c.count, 1));
            }
            if (i % 20 == 19)
                QCoreApplication::processEvents();
        }
        const quint64 released = box.burstsReleased();
        ASSERT_TRUE(quelto::test::waitUntil([&] { return box.burstsReleased() > released; }));
        EXPECT_EQ(box.holdsDecoded("chat"), c.staysDecoded);
        EXPECT_TRUE(box.holdsFrame("chat"));
        const quint64 decodedBefore = codec::decodedValues();
        EXPECT_EQ(box.get("chat").toList(), expected);
        EXPECT_EQ(codec::decodedValues(), decodedBefore + (c.staysDecoded ? 0 : 1));
        box.setWritesInBackground(false);
        EXPECT_EQ(folder.reopen().get("chat").toList(), expected);
    }
}
