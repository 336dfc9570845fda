// The exact bytes of box files: frames pinned by hand, every value tag, and frames the reader refuses.
#include "platform/box/box_codec.h"
#include "box_test_support.h"
#include "support/error_kind.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>
#include <limits>

using quelto::ErrorKind;
using quelto::QueltoError;

using namespace quelto::box;
using namespace quelto::box::test;

namespace {

struct GoldenCase {
    const char *name;
    BoxKey key;
    QVariant value;
    const char *hex;  // computed independently of this code, from the layout of the format
};

// Lists of one list each, `depth` deep, ending in a null.
QByteArray deeplyNested(int depth)
{
    // Each level costs five bytes, the tag 0x0a and a count of 1, so depth 200 gives 1001 bytes.
    // The counts are true and nothing is left over, which leaves the nesting as the one thing a
    // reader can object to.
    QByteArray out;
    for (int i = 0; i < depth; ++i)
        out += "\x0a" + le32(1);
    return out + QByteArray(1, '\0');
}

}  // namespace

TEST(BoxFormat, FramesMatchTheirHandComputedBytes)
{
    QVariantMap map{{"n", 2}, {"id", "1"}};
    // Each string is a whole file. The integer key case splits as 0f000000 (15 bytes in the
    // frame), 00 (integer key), 07000000 (the key), 0301 (boolean true), then four checksum bytes.
    // A list of texts (09) gives its items a length but no tag, while a list of any values (0a)
    // tags each item. The map is built with "n" first yet is written with "id" first, because
    // QVariantMap sorts its keys. In the last case the key length 08 counts UTF-8 bytes, not the
    // four letters.
    const GoldenCase cases[] = {
        {"text under a one-letter key", "a", "ok", "1200000001016104020000006f6bfe141d33"},
        {"integer key", BoxKey::integer(7), true, "0f00000000070000000301c71650b9"},
        {"integer as a real", "n", 5, "1400000001016e010000000000001440a61ca104"},
        {"real", "r", 1.5, "1400000001017202000000000000f83f4891cf32"},
        {"null", "z", QVariant(), "0c00000001017a000856235e"},
        {"list of texts", "l", QStringList{"x", ""}, "1900000001016c09020000000100000078000000001c1e1e8e"},
        {"list of any values", "v", QVariantList{1, "x", QVariant()},
         "200000000101760a0300000001000000000000f03f040100000078002ca857e7"},
        {"map with text keys", "m", map,
         "2c00000001016d0b020000000402000000696404010000003104010000006e0100000000000000405f9d6a78"},
        {"UTF-8 key and text", QString::fromUtf8("ключ"), QString::fromUtf8("да"),
         "1b0000000108d0bad0bbd18ed1870404000000d0b4d0b001c3078b"},
    };
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the file holds this one frame and no earlier one.
        BoxFolder folder;
        Box &box = folder.open();
        box.put(c.key, c.value);
        EXPECT_EQ(folder.bytes().toHex(), QByteArray(c.hex));
    }
}

TEST(BoxFormat, TheOneLetterFrameIsLaidOutFieldByField)
{
    BoxFolder folder;
    folder.open().put("a", "ok");
    const QByteArray bytes = folder.bytes();
    ASSERT_EQ(bytes.size(), 18);
    // The length counts the whole frame, itself and the checksum included: 4 + 3 + 1 + 4 + 2 + 4 =
    // 18.
    EXPECT_EQ(bytes.left(4), le32(18));
    EXPECT_EQ(bytes.mid(4, 3), QByteArray::fromHex("010161"));
    EXPECT_EQ(bytes.mid(7, 1), QByteArray::fromHex("04"));
    EXPECT_EQ(bytes.mid(8, 4), le32(2));
    EXPECT_EQ(bytes.mid(12, 2), QByteArray("ok"));
    // The checksum is zlib's CRC-32 over the 14 bytes before it, so it covers the length field as
    // well as the key and the value.
    EXPECT_EQ(bytes.mid(14), le32(quint32(crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), 14))));
}

TEST(BoxFormat, ADeletionFrameCarriesOnlyTheKey)
{
    BoxFolder folder;
    Box &box = folder.open();
    box.put("a", "ok");
    box.flush();  // in a turn of its own, or the removal would leave nothing to write
    box.remove("a");
    // The file is only added to: the first frame stays and the removal follows it. A removal ends
    // right after the key, 4 + 3 + 4 = 11 bytes (0b). A stored null still carries its tag byte and
    // is one byte longer, which is how the two are told apart.
    EXPECT_EQ(folder.bytes().toHex(), QByteArray("1200000001016104020000006f6bfe141d33") + "0b0000000101613c8107bd");
    box.remove("a");  // not present: nothing written
    EXPECT_EQ(folder.bytes().size(), 18 + 11);
    EXPECT_FALSE(folder.reopen().contains("a"));
}

// The files are put together here from tags and payloads instead of by a put, so the reader is
// checked on its own, also for layouts such as a map with an integer key.
TEST(BoxFormat, EveryTagIsRead)
{
    struct TagCase {
        const char *name;
        QByteArray value;
        QVariant expected;
    };
    const TagCase cases[] = {
        {"0 null", QByteArray::fromHex("00"), QVariant()},
        {"1 integer", "\x01" + le64(-42.0), QVariant(qlonglong(-42))},
        {"2 real", "\x02" + le64(0.25), QVariant(0.25)},
        {"3 boolean, any non-zero byte is true", QByteArray::fromHex("0307"), QVariant(true)},
        {"3 boolean false", QByteArray::fromHex("0300"), QVariant(false)},
        {"4 text", textValue("héllo"), QVariant(QString::fromUtf8("héllo"))},
        {"5 bytes", "\x05" + le32(3) + QByteArray::fromHex("00ff10"), QVariant(QByteArray::fromHex("00ff10"))},
        {"6 integers", "\x06" + le32(2) + le64(3) + le64(-1), QVariant(QVariantList{qlonglong(3), qlonglong(-1)})},
        {"7 reals", "\x07" + le32(2) + le64(0.5) + le64(-2.5), QVariant(QVariantList{0.5, -2.5})},
        {"8 booleans", "\x08" + le32(3) + QByteArray::fromHex("000102"), QVariant(QVariantList{false, true, true})},
        {"9 texts", "\x09" + le32(2) + le32(1) + "a" + le32(0), QVariant(QStringList{"a", ""})},
        {"10 any values", "\x0a" + le32(2) + QByteArray::fromHex("00") + textValue("x"), QVariant(QVariantList{QVariant(), "x"})},
        {"11 map", "\x0b" + le32(1) + textValue("k") + "\x0a" + le32(0), QVariant(QVariantMap{{"k", QVariantList{}}})},
        {"11 map with a repeated key: the later value wins", "\x0b" + le32(3) + textValue("b") + textValue("1") +
                                                                    textValue("a") + textValue("2") + textValue("b") + textValue("3"),
         QVariant(QVariantMap{{"a", "2"}, {"b", "3"}})},
        {"11 map with an integer key", "\x0b" + le32(1) + "\x01" + le64(12) + textValue("v"), QVariant(QVariantMap{{"12", "v"}})},
    };
    for (const TagCase &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        ASSERT_TRUE(writeFile(folder.path("test.box"), frame(textKey("k") + c.value)));
        // With a default that is a text, a key that was not found cannot pass for the stored null
        // of the first case.
        const QVariant read = folder.open().get("k", "missing");
        // QVariant compares numbers across types, so an integer read as a real would still pass
        // the comparison of values below.
        EXPECT_EQ(read.metaType(), c.expected.metaType());
        EXPECT_EQ(read, c.expected);
    }
}

TEST(BoxFormat, IntegersTravelAsRealsAndReadSafely)
{
    struct IntCase {
        const char *name;
        double stored;
        qlonglong expected;
    };
    // Converting a double outside the target's range is undefined in C++, so the reader has to
    // clamp before it converts. The edge is 2^63: the largest qint64, 2^63 - 1, has no double of
    // its own and rounds up to 2^63, so that value must already count as too large.
    const IntCase cases[] = {
        {"truncates towards zero", -2.7, -2},
        {"NaN reads as 0", std::nan(""), 0},
        {"far above the range clamps", 1e300, std::numeric_limits<qint64>::max()},
        {"2^63 clamps", 9223372036854775808.0, std::numeric_limits<qint64>::max()},
        {"far below the range clamps", -1e300, std::numeric_limits<qint64>::min()},
        {"-infinity clamps", -std::numeric_limits<double>::infinity(), std::numeric_limits<qint64>::min()},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        ASSERT_TRUE(writeFile(folder.path("test.box"), frame(textKey("k") + "\x01" + le64(c.stored))));
        EXPECT_EQ(folder.open().get("k"), QVariant(c.expected));
    }

    BoxFolder folder;
    // A double has 53 bits of precision, so 2^53 + 1 = 9007199254740993 is the first positive
    // integer it cannot hold. It comes back as 9007199254740992.
    const qlonglong big = (qlonglong(1) << 53) + 1;
    folder.open().put("big", big);
    EXPECT_EQ(folder.reopen().get("big"), QVariant(qlonglong(1) << 53));
}

// A frame with a wrong checksum is cut off and set aside when the box opens. Here the checksum is
// right and the content is not, so the open must throw and change nothing on disk.
TEST(BoxFormat, AFrameThatPassesItsChecksumButCannotBeReadFailsTheOpen)
{
    struct BadCase {
        const char *name;
        QByteArray body;
        const char *message;  // exact text, or null for "any clear error"
    };
    // Each body breaks one rule. Tag 0c is 12, one past the map's 11. The text claims 100 bytes
    // and has 3, the key claims 9 and has 2. The list claims 4294967295 items with none behind it,
    // so the count cannot be believed before it is held against the frame's size. In 0301ff the
    // boolean ends at 01 and ff is left over.
    const BadCase cases[] = {
        {"unknown key type", QByteArray::fromHex("02") + textValue("x"), "Unsupported key type. Frame might be corrupted."},
        {"tag without a reader", textKey("k") + QByteArray::fromHex("0c"),
         "Cannot read, unknown typeId: 12. Did you forget to register an adapter?"},
        {"text runs past the frame", textKey("k") + "\x04" + le32(100) + "abc", nullptr},
        {"key runs past the frame", QByteArray::fromHex("0109") + "ab", nullptr},
        {"list count beyond the frame", textKey("k") + "\x0a" + le32(0xFFFFFFFF), nullptr},
        {"bytes left after the value", textKey("k") + QByteArray::fromHex("0301ff"), nullptr},
        {"no key at all", QByteArray(), nullptr},
        {"nested too deeply", textKey("k") + deeplyNested(200), nullptr},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        BoxFolder folder;
        // The bad frame sits between two good ones, so neither opening with just the first nor
        // skipping ahead to the last would pass.
        const QByteArray file = frame(textKey("ok") + textValue("kept")) + frame(c.body) + frame(textKey("z") + QByteArray(1, '\0'));
        ASSERT_TRUE(writeFile(folder.path("test.box"), file));
        try {
            folder.open();
            ADD_FAILURE() << "the box opened";
        } catch (const QueltoError &error) {
            EXPECT_EQ(error.kind(), ErrorKind::box);
            if (c.message)
                EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
            else
                EXPECT_FALSE(error.message().isEmpty());
        }
        EXPECT_EQ(folder.bytes(), file);  // left untouched
        EXPECT_EQ(QDir(folder.dir.path()).entryList({"*.damaged-*"}), QStringList());
    }
}

TEST(BoxFormat, KeysTheFormatCannotHoldAreRefusedNotCut)
{
    BoxFolder folder;
    Box &box = folder.open();
    // The key's length is stored in one byte, so 255 UTF-8 bytes is the most a text key can have.
    const QString longest(255, u'k');
    box.put(longest, 1);
    const QByteArray before = folder.bytes();
    // U+00E9 takes two bytes in UTF-8, so the second key is too long at 128 characters. A check
    // that counted characters would let it through.
    for (const QString &key : {QString(256, u'k'), QString(128, QChar(0xE9)) /* 256 UTF-8 bytes */}) {
        EXPECT_THROW_KIND(box.put(key, 1), ErrorKind::box);
        // The good entry is listed ahead of the bad one, so a putAll that stored entries as it
        // checked them could leave "fine" behind.
        EXPECT_THROW_KIND(box.putAll({{"fine", 1}, {key, 2}}), ErrorKind::box);
        EXPECT_FALSE(box.contains(key));
        EXPECT_FALSE(box.contains("fine"));  // nothing of a refused call is applied
    }
    // No tag stands for a date and time, so such a value is refused instead of being turned into
    // something else.
    EXPECT_THROW_KIND(box.put("when", QDateTime::currentDateTime()), ErrorKind::box);
    EXPECT_FALSE(box.contains("when"));
    EXPECT_EQ(folder.bytes(), before);
    EXPECT_EQ(folder.reopen().keys(), QList<BoxKey>({longest}));
}

TEST(BoxFormat, TypedValuesRoundTripThroughTheFile)
{
    // The blob is given its length because it starts with a zero byte, where a plain C string
    // would end.
    const QVariantMap message{{"id", "1734000000000000"}, {"text", QString::fromUtf8("Привет 👋")}, {"isMe", true},
                              {"fileSize", 123456789}, {"reactions", QVariantMap{{"👍", QStringList{"anna"}}}},
                              {"replyTo", QVariant()}, {"ratio", 0.5}, {"blob", QByteArray("\x00\x01", 2)}};
    BoxFolder folder;
    Box &box = folder.open();
    box.put("list", QVariantList{message, message});
    box.put("hash", QVariantHash{{"b", 1}, {"a", "x"}});
    box.put("uint", 4294967295u);
    Box &reopened = folder.reopen();
    QVariantMap expected = message;
    // The int put in comes back as a 64-bit integer. The comparison of lists would accept either
    // type, hence the separate check of the type id.
    expected["fileSize"] = qlonglong(123456789);
    EXPECT_EQ(reopened.get("list"), QVariant(QVariantList{expected, expected}));
    EXPECT_EQ(reopened.get("list").toList().first().toMap().value("fileSize").metaType().id(), QMetaType::LongLong);
    // The format has one kind of map, so a QVariantHash is read back as a QVariantMap.
    EXPECT_EQ(reopened.get("hash"), QVariant(QVariantMap{{"a", "x"}, {"b", qlonglong(1)}}));
    EXPECT_EQ(reopened.get("uint"), QVariant(qlonglong(4294967295LL)));
}

TEST(BoxFormat, KeysAreOrderedIntegersFirstThenTextsByCodeUnit)
{
    BoxFolder folder;
    Box &box = folder.open();
    // This pair tells code unit order from code point order: D83D is below FF5E, so the emoji
    // comes first, though U+1F600 is the higher code point and its UTF-8 bytes also sort higher.
    const QString emoji = QString::fromUtf8("😀");         // U+1F600: code units D83D DE00
    const QString fullwidth = QString(QChar(0xFF5E));    // one code unit above the surrogates
    for (const BoxKey &key : {BoxKey("b"), BoxKey::integer(10), BoxKey(fullwidth), BoxKey("B"), BoxKey(emoji),
                              BoxKey::integer(2), BoxKey("a_b"), BoxKey("ab")})
        box.put(key, 1);
    // Integers go by value, 2 before 10, where texts would give "10" first. Texts ignore the
    // locale: "B" (42) is before "a" (61), and "a_b" before "ab" because the underscore (5F) is
    // below "b" (62).
    const QList<BoxKey> expected{BoxKey::integer(2), BoxKey::integer(10), "B", "a_b", "ab", "b", emoji, fullwidth};
    EXPECT_EQ(box.keys(), expected);
    // The frames lie in the file in the order of the puts, so the sorting has to be done again on
    // opening.
    EXPECT_EQ(folder.reopen().keys(), expected);
    EXPECT_EQ(folder.store->open("test").textKeys(), QStringList({"B", "a_b", "ab", "b", emoji, fullwidth}));
}
