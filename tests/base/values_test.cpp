/*
 * Fixes the rules for reading loosely typed QVariant values as booleans, text, integers, maps and
 * lists, and for turning them into JSON and back. Many inputs pass through parsed(), so they have
 * the types that jsonToVariant() really gives.
 */
#include "base/values.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace quelto;

namespace {

// QJsonDocument takes an array or object at the top, so the value is wrapped in brackets and taken
// out again; this lets "42" or "null" stand alone.
QVariant parsed(const char *json)
{
    return jsonToVariant(QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0));
}

}  // namespace

TEST(Values, IsTrueOnlyForABooleanTrue)
{
    // Nothing is coerced: 1, the text "true" and a list holding true all count as not true.
    EXPECT_TRUE(isTrue(true));
    for (const QVariant &v : {QVariant(false), QVariant(1), QVariant(QStringLiteral("true")), QVariant(),
                              QVariant(QVariantList{true}), parsed("1")})
        EXPECT_FALSE(isTrue(v)) << v.typeName();
}

// The one rule by which every service and screen reads a record value as text (messages, frames,
// media metadata, stored lists): the same value gives the same text everywhere.
TEST(Values, AsTextAndTrimmed)
{
    struct Case {
        const char *name;
        QVariant value;
        QString text;
    };
    // The large integers catch a detour through double: 9007199254740993 is 2^53 + 1 and would
    // come back as 9007199254740992, and the unsigned maximum does not fit a signed 64-bit
    // integer. Whole reals lose their ".0", and maps and lists become compact JSON.
    const Case cases[] = {
        {"absent", QVariant(), ""},
        {"null from JSON", parsed("null"), ""},
        {"text untouched", QVariant(QStringLiteral("  Анна ")), "  Анна "},
        {"empty text", QVariant(QString()), ""},
        {"true", QVariant(true), "true"},
        {"false", QVariant(false), "false"},
        {"integer from JSON", parsed("42"), "42"},
        {"negative integer", parsed("-7"), "-7"},
        {"int", QVariant(int(8081)), "8081"},
        {"large unsigned", QVariant::fromValue<quint64>(18446744073709551615ULL), "18446744073709551615"},
        {"integer beyond doubles", QVariant::fromValue<qint64>(9007199254740993LL), "9007199254740993"},
        {"whole real from JSON", parsed("1.0"), "1"},
        {"whole real", QVariant(3.0), "3"},
        {"negative whole real", QVariant(-2.0), "-2"},
        {"fraction from JSON", parsed("1.5"), "1.5"},
        {"fraction in its shortest form", QVariant(0.1), "0.1"},
        {"float", QVariant(0.25f), "0.25"},
        {"map as compact JSON", QVariant(QVariantMap{{"a", 1}}), "{\"a\":1}"},
        {"nested map", parsed(R"({"b":[1,"x",null],"a":true})"), "{\"a\":true,\"b\":[1,\"x\",null]}"},
        {"empty map", QVariant(QVariantMap{}), "{}"},
        {"text list", QVariant(QStringList{"x", "y"}), "[\"x\",\"y\"]"},
        {"list of any values", QVariant(QVariantList{1, 2.5, QStringLiteral("z")}), "[1,2.5,\"z\"]"},
        {"empty list", QVariant(QVariantList{}), "[]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(asText(c.value), c.text);
        // trimmed() has to agree with asText() on every case and differ only in the outer blanks.
        EXPECT_EQ(trimmed(c.value), c.text.trimmed());
    }
    EXPECT_EQ(trimmed(QStringLiteral("\t bob \n")), QStringLiteral("bob"));
}

TEST(Values, IntegralJsonNumbersBecomeIntegers)
{
    // The type follows the value and not the spelling: 1.0 becomes an integer, 2.5 stays a double.
    EXPECT_EQ(parsed("1.0").typeId(), QMetaType::LongLong);
    EXPECT_EQ(parsed("123456789012").toLongLong(), 123456789012LL);
    EXPECT_EQ(parsed("2.5").typeId(), QMetaType::Double);
    // The rule reaches into nested maps and lists: 2.0 inside "b" becomes an integer, while the
    // quoted "3" stays text.
    const QVariantMap nested = parsed(R"({"a":{"b":[1,2.0,"3"]}})").toMap();
    const QVariantList list = nested.value("a").toMap().value("b").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].typeId(), QMetaType::LongLong);
    EXPECT_EQ(list[2].typeId(), QMetaType::QString);
}

TEST(Values, AsInteger)
{
    // Whole numbers and text that is a whole number after trimming are read; fractions, trailing
    // letters, absent values and booleans give nullopt, so true is not taken for 1.
    EXPECT_EQ(asInteger(parsed("8081")), 8081);
    EXPECT_EQ(asInteger(QStringLiteral(" 8081 ")), 8081);
    EXPECT_EQ(asInteger(parsed("80.5")), std::nullopt);
    EXPECT_EQ(asInteger(QStringLiteral("80a")), std::nullopt);
    EXPECT_EQ(asInteger(QVariant()), std::nullopt);
    EXPECT_EQ(asInteger(QVariant(true)), std::nullopt);
    EXPECT_EQ(asIntegerOr(QStringLiteral("x"), 8081), 8081);
}

TEST(Values, MapsAndListsReadTolerantly)
{
    // A value of the wrong type reads as empty and raises no error.
    EXPECT_TRUE(asMap(QStringLiteral("x")).isEmpty());
    EXPECT_TRUE(asList(QVariantMap{{"a", 1}}).isEmpty());
    EXPECT_EQ(asTextList(QVariantList{1, QStringLiteral("b"), true}), QStringList({"1", "b", "true"}));
}

TEST(Values, RecordsRoundTripThroughJson)
{
    const QVariantMap record{{"s", QStringLiteral("текст 👋")}, {"i", qint64(5)}, {"d", 2.5}, {"b", false},
                             {"l", QStringList{"a"}},           {"m", QVariantMap{{"k", QVariant()}}}};
    const QJsonObject json = mapToJson(record);
    // The absent value is written as an explicit null. A dropped key would read as undefined, for
    // which isNull() is false.
    EXPECT_TRUE(json.value("m").toObject().value("k").isNull());
    const QVariantMap back = jsonToMap(json);
    EXPECT_EQ(back.value("s"), record.value("s"));
    EXPECT_EQ(back.value("i").toLongLong(), 5);
    EXPECT_EQ(back.value("d").toDouble(), 2.5);
    // The QStringList comes back as a QVariantList, since JSON does not keep the list's C++ type.
    EXPECT_EQ(back.value("l").toList(), QVariantList{QStringLiteral("a")});
}

TEST(Values, JsonStringEscaping)
{
    QByteArray out;
    appendJsonString(out, u"a\"b\\c\n\x01й");
    EXPECT_EQ(out, QByteArray("\"a\\\"b\\\\c\\n\\u0001") + QStringLiteral("й").toUtf8() + "\"");
    EXPECT_EQ(QJsonDocument::fromJson("[" + out + "]").array().at(0).toString(), QStringLiteral("a\"b\\c\n\x01й"));
}
