/*
 * Follows one JSON frame from text to envelope and back: decoding, reading type and data, ruling
 * out a key from the text alone, replacing the data and encoding again. Two views of the data are
 * held against each other: data() and dataValue() read only an object, while rawData() and toMap()
 * give back what arrived, whatever its shape. Replacing the data also ends what the received text
 * can say about keys. Events made on this device go through the same accessors. The last test
 * counts the table of message types by direction and looks for repeated entries.
 */
#include "services/connection/frame_envelope.h"
#include "services/connection/message_types.h"

#include "base/values.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QSet>

using namespace quelto;

TEST(FrameEnvelope, DecodesTypeAndData)
{
    // The quoted id stays text, while 10.0 has no fractional part and must read as a whole number,
    // so its variant holds a LongLong and not a double.
    const auto frame = FrameEnvelope::decode(QStringLiteral(R"({"type":"message","data":{"id":"17","fileSize":10.0}})"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type(), QStringLiteral("message"));
    EXPECT_TRUE(frame->hasObjectData());
    EXPECT_EQ(frame->data().value("id"), QStringLiteral("17"));
    EXPECT_EQ(frame->dataValue("fileSize").typeId(), QMetaType::LongLong);
    EXPECT_FALSE(frame->dataValue("missing").isValid());
}

TEST(FrameEnvelope, ToleratesOddShapes)
{
    struct Case {
        const char *text;
        bool decoded;
        bool parseError;
        QString type;
    };
    // No frame and a parse error are separate results. Valid JSON that is not an object, such as
    // [1,2], gives no frame but leaves the error empty; text cut short before its closing brace
    // gives an error as well. A missing or null type still decodes, with an empty type, and the
    // number 7 becomes the text "7".
    const Case cases[] = {
        {R"([1,2])", false, false, ""},
        {R"(42)", false, false, ""},
        {R"("text")", false, false, ""},
        {R"(not json)", false, true, ""},
        {R"({"type":"x")", false, true, ""},
        {R"({"data":{}})", true, false, ""},
        {R"({"type":7,"data":{}})", true, false, "7"},
        {R"({"type":null})", true, false, ""},
    };
    for (const Case &c : cases) {
        QString error;
        const auto frame = FrameEnvelope::decode(QString::fromUtf8(c.text), &error);
        EXPECT_EQ(frame.has_value(), c.decoded) << c.text;
        EXPECT_EQ(!error.isEmpty(), c.parseError) << c.text;
        if (frame) {
            EXPECT_EQ(frame->type(), c.type) << c.text;
        }
    }
}

TEST(FrameEnvelope, TheTypeIsTheOneTheParsedObjectHolds)
{
    // Whatever shortcut the decoding takes, the type equals the parsed object's "type".
    const char *texts[] = {
        R"({"type":"a","x":1,"type":"b"})",
        R"({"type":"a","data":{"type":"z"}})",
        R"({"type":"a\"b","data":{}})",
        R"({"type":"тип","data":{"text":"yyy \"type\" y"}})",
        R"({"type":"","data":{}})",
        R"({"type":"a","data":{"k":"type"}})",
        R"({ "type":"spaced"})",
        R"({"data":{},"type":"second"})",
        R"({"type":"x","z":{"type":"y"},"type":7})",
        R"({"type":"typy","data":{"y":"y"}})",
    };
    for (const char *text : texts) {
        const auto frame = FrameEnvelope::decode(QByteArray(text));
        ASSERT_TRUE(frame) << text;
        // The expected type comes from Qt's own parser instead of being written out, so repeated
        // keys follow whatever that parser does with them. A decoder that took the first "type" it
        // met in the text would have to agree with it here too.
        const QJsonObject parsed = QJsonDocument::fromJson(QByteArray(text)).object();
        EXPECT_EQ(frame->type(), asText(jsonToVariant(parsed.value("type")))) << text;
    }
    // Many types in a row (the shared texts of familiar types must never mix them up).
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 300; ++i) {
            // 7919 shares no factor with 1000, so the 300 values of i give 300 different names: 0,
            // 919, 838 and so on. The later rounds bring the same names again, which meets types
            // already seen as well as new ones.
            const QString type = QStringLiteral("type_%1").arg(i * 7919 % 1000);
            const auto frame = FrameEnvelope::decode(FrameEnvelope::encode(type, QVariantMap{}));
            ASSERT_EQ(frame->type(), type);
        }
    }
}

// The look at the text may only ever say "no" for a key that the frame cannot hold.
TEST(FrameEnvelope, AKeyIsRuledOutOnlyWhenTheTextCannotHoldIt)
{
    struct Case {
        const char *text;
        bool mayHave;
    };
    const Case cases[] = {
        {R"({"type":"m","data":{"from":"bob","text":"hi"}})", false},
        {R"({"type":"m","data":{"isMe":true}})", true},
        {R"({"type":"m","data":{"reply":{"isMe":true}}})", true},
        {R"({"type":"m","data":{"text":"isMe"}})", true},
        {R"({"type":"m","data":{"is\u004De":true}})", true},
        {R"({"type":"m","data":{"text":"a\"b"}})", true},
        {R"({"type":"m","data":{"isMeToo":1,"xisMe":2}})", false},
        {R"({"type":"m","data":{"tail":"isM"}})", false},
    };
    // None of the texts holds "status", so the cases that expect true on account of "isMe" pass
    // only if the search goes on after the first key has failed.
    const QLatin1StringView keys[] = {QLatin1StringView("status"), QLatin1StringView("isMe")};
    for (const Case &c : cases) {
        const auto frame = FrameEnvelope::decode(QByteArray(c.text));
        ASSERT_TRUE(frame) << c.text;
        EXPECT_EQ(frame->mayHaveAnyKey(keys), c.mayHave) << c.text;
        // A true answer may be mistaken and costs only a closer look. A false one must be right,
        // so it is checked against the decoded data.
        if (!c.mayHave) {
            EXPECT_FALSE(frame->dataContains("isMe")) << c.text;
        }
    }
    // Data rewritten or built here is not the text any more.
    auto frame = FrameEnvelope::decode(QByteArray(cases[0].text));
    // The same text answered false above. After setData() it no longer describes the data, so the
    // answer has to turn to true; an event built here has no received text at all and answers true
    // for the same reason.
    frame->setData({{"isMe", true}});
    EXPECT_TRUE(frame->mayHaveKey(QLatin1StringView("isMe")));
    EXPECT_TRUE(FrameEnvelope::localEvent("x").mayHaveKey(QLatin1StringView("isMe")));
}

TEST(FrameEnvelope, DataThatIsNotAnObjectReadsEmptyButIsKeptAsReceived)
{
    const auto frame = FrameEnvelope::decode(QStringLiteral(R"({"type":"t","data":[1,2],"extra":{"k":true}})"));
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->hasObjectData());
    EXPECT_TRUE(frame->data().isEmpty());
    EXPECT_FALSE(frame->dataValue("0").isValid());
    EXPECT_EQ(frame->rawData().toList().size(), 2);
    const QVariantMap whole = frame->toMap();
    EXPECT_EQ(whole.value("extra").toMap().value("k"), true);
    EXPECT_EQ(whole.value("data").toList().size(), 2);

    // Absent data differs from data of another shape: rawData() is invalid, and toMap() leaves the
    // key out instead of adding an empty object.
    const auto missing = FrameEnvelope::decode(QStringLiteral(R"({"type":"t"})"));
    EXPECT_TRUE(missing->data().isEmpty());
    EXPECT_FALSE(missing->rawData().isValid());
    EXPECT_FALSE(missing->toMap().contains("data"));
}

TEST(FrameEnvelope, RewrittenDataReplacesTheReceivedOne)
{
    auto frame = FrameEnvelope::decode(QStringLiteral(R"({"type":"message","data":"cipher","x":1})"));
    ASSERT_TRUE(frame);
    // Only "data" changes, from a text to an object; the neighbouring key "x" has to survive in
    // toMap().
    frame->setData(QVariantMap{{"text", QStringLiteral("привет")}});
    EXPECT_TRUE(frame->hasObjectData());
    EXPECT_EQ(frame->dataValue("text"), QStringLiteral("привет"));
    EXPECT_EQ(frame->toMap().value("data").toMap().value("text"), QStringLiteral("привет"));
    EXPECT_EQ(frame->toMap().value("x").toLongLong(), 1);
}

TEST(FrameEnvelope, LocalEventsHaveTheSameShape)
{
    const FrameEnvelope event = FrameEnvelope::localEvent("disconnected", {{"reason", "Выход из приложения"}});
    EXPECT_TRUE(event.isLocalEvent());
    EXPECT_EQ(event.type(), QStringLiteral("disconnected"));
    // The whole map is compared, so the mark behind isLocalEvent() must not show up as an extra
    // key.
    EXPECT_EQ(event.toMap(), (QVariantMap{{"type", "disconnected"}, {"data", QVariantMap{{"reason", "Выход из приложения"}}}}));
}

TEST(FrameEnvelope, EncodesTypeBeforeDataWithExactlyTwoKeys)
{
    const QByteArray text = FrameEnvelope::encode(u"a\"b", QVariantMap{{"z", 1}, {"a", QStringLiteral("я")}});
    // The order of the keys can only be checked on the bytes. Inside the data "a" comes before "z"
    // because a QVariantMap is sorted by key, and the Cyrillic letter is written as plain UTF-8,
    // not as an escape.
    EXPECT_EQ(text, QByteArray(R"({"type":"a\"b","data":{"a":")") + QStringLiteral("я").toUtf8() + R"(","z":1}})");
    EXPECT_EQ(FrameEnvelope::encode(u"ping", QVariantMap{}), QByteArray(R"({"type":"ping","data":{}})"));
    const QJsonObject back = QJsonDocument::fromJson(text).object();
    // QJsonObject lists its keys sorted, so "data" coming first here says nothing about the order
    // in the text.
    EXPECT_EQ(back.keys(), QStringList({"data", "type"}));
}

TEST(MessageTypes, TheTableHasEveryTypeOnce)
{
    int toServer = 0, fromServer = 0, local = 0;
    QSet<QString> seen;
    for (const MessageTypeEntry &entry : messageTypeTable()) {
        // The direction is part of the key because one name may go both ways: "message" is listed
        // to the server and from it, and that is no repetition.
        const QString key = QString(entry.name) + QString::number(int(entry.direction));
        EXPECT_FALSE(seen.contains(key)) << QString(entry.name).toStdString();
        seen.insert(key);
        switch (entry.direction) {
        case MessageDirection::toServer: ++toServer; break;
        case MessageDirection::fromServer: ++fromServer; break;
        case MessageDirection::local: ++local; break;
        }
    }
    // These totals have to be changed together with the table whenever a type is added or removed.
    EXPECT_EQ(toServer, 82);
    EXPECT_EQ(fromServer, 84);
    EXPECT_EQ(local, 6);
    EXPECT_TRUE(isKnownMessageType("message", MessageDirection::toServer));
    EXPECT_TRUE(isKnownMessageType("message", MessageDirection::fromServer));
    EXPECT_TRUE(isKnownMessageType("outbox_failed", MessageDirection::local));
    EXPECT_FALSE(isKnownMessageType("login", MessageDirection::fromServer));
    // The constant ends in an underscore because register is a C++ keyword; the name on the wire
    // does not have it.
    EXPECT_EQ(QString(MessageType::register_), QStringLiteral("register"));
}
