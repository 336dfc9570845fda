// The box holds what it read encoded and decodes a value when it is first read: what it then
// gives must be what decoding the whole file at once gives, damaged ends included, and a list
// that grows by appends must be stored exactly as a put of the longer list would store it.
#include "box_test_support.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/box/box_codec.h"

using namespace quelto::box;
using namespace quelto::box::test;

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
    } catch (const BoxError &error) {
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
