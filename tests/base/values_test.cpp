#include "base/values.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace quelto;

namespace {

QVariant parsed(const char *json)
{
    return jsonToVariant(QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0));
}

}  // namespace

TEST(Values, IsTrueOnlyForABooleanTrue)
{
    EXPECT_TRUE(isTrue(true));
    for (const QVariant &v : {QVariant(false), QVariant(1), QVariant(QStringLiteral("true")), QVariant(),
                              QVariant(QVariantList{true}), parsed("1")})
        EXPECT_FALSE(isTrue(v)) << v.typeName();
}

TEST(Values, AsTextAndTrimmed)
{
    struct Case {
        QVariant value;
        QString text;
    };
    const Case cases[] = {
        {QVariant(), ""},
        {QVariant(QStringLiteral("  Анна ")), "  Анна "},
        {QVariant(true), "true"},
        {QVariant(false), "false"},
        {parsed("42"), "42"},
        {parsed("1.0"), "1"},
        {parsed("-7"), "-7"},
        {parsed("1.5"), "1.5"},
        {parsed("null"), ""},
        {QVariant(QVariantMap{{"a", 1}}), "{\"a\":1}"},
        {QVariant(QStringList{"x", "y"}), "[\"x\",\"y\"]"},
        {QVariant::fromValue<qint64>(9007199254740993LL), "9007199254740993"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(asText(c.value), c.text) << c.value.typeName();
    EXPECT_EQ(trimmed(QStringLiteral("\t bob \n")), QStringLiteral("bob"));
}

TEST(Values, IntegralJsonNumbersBecomeIntegers)
{
    EXPECT_EQ(parsed("1.0").typeId(), QMetaType::LongLong);
    EXPECT_EQ(parsed("123456789012").toLongLong(), 123456789012LL);
    EXPECT_EQ(parsed("2.5").typeId(), QMetaType::Double);
    const QVariantMap nested = parsed(R"({"a":{"b":[1,2.0,"3"]}})").toMap();
    const QVariantList list = nested.value("a").toMap().value("b").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].typeId(), QMetaType::LongLong);
    EXPECT_EQ(list[2].typeId(), QMetaType::QString);
}

TEST(Values, AsInteger)
{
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
    EXPECT_TRUE(asMap(QStringLiteral("x")).isEmpty());
    EXPECT_TRUE(asList(QVariantMap{{"a", 1}}).isEmpty());
    EXPECT_EQ(asTextList(QVariantList{1, QStringLiteral("b"), true}), QStringList({"1", "b", "true"}));
}

TEST(Values, RecordsRoundTripThroughJson)
{
    const QVariantMap record{{"s", QStringLiteral("текст 👋")}, {"i", qint64(5)}, {"d", 2.5}, {"b", false},
                             {"l", QStringList{"a"}},           {"m", QVariantMap{{"k", QVariant()}}}};
    const QJsonObject json = mapToJson(record);
    EXPECT_TRUE(json.value("m").toObject().value("k").isNull());
    const QVariantMap back = jsonToMap(json);
    EXPECT_EQ(back.value("s"), record.value("s"));
    EXPECT_EQ(back.value("i").toLongLong(), 5);
    EXPECT_EQ(back.value("d").toDouble(), 2.5);
    EXPECT_EQ(back.value("l").toList(), QVariantList{QStringLiteral("a")});
}

TEST(Values, JsonStringEscaping)
{
    QByteArray out;
    appendJsonString(out, u"a\"b\\c\n\x01й");
    EXPECT_EQ(out, QByteArray("\"a\\\"b\\\\c\\n\\u0001") + QStringLiteral("й").toUtf8() + "\"");
    EXPECT_EQ(QJsonDocument::fromJson("[" + out + "]").array().at(0).toString(), QStringLiteral("a\"b\\c\n\x01й"));
}
