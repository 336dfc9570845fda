/*
 * Holds compactJson to byte equality with QJsonDocument's compact output, so Qt supplies the
 * expected value and no JSON text is spelled out here. One test walks a table of hand-picked
 * objects, the other builds random objects from a fixed seed. Both hand the same QJsonObject to
 * compactJson and to qtJson, so a difference in key order, escaping or number format fails the
 * comparison.
 */
#include "services/crypto/compact_json.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRandomGenerator>

#include <limits>

using namespace quelto;

namespace {

QByteArray qtJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString units(std::initializer_list<char16_t> codes)
{
    // Appending one code unit at a time puts unpaired surrogates into the string as given, with no
    // conversion that could replace them.
    QString text;
    for (char16_t c : codes)
        text.append(QChar(c));
    return text;
}

}  // namespace

// Whatever the payload holds, the text is Qt's own compact form: a reader sees the same document
// and the bytes a peer receives do not depend on which writer produced them.
TEST(CompactJson, WritesWhatQtWrites)
{
    QString controls;
    // Starts at U+0000, which goes in as an ordinary character and does not end the string.
    for (char16_t c = 0; c < 0x20; ++c)
        controls.append(QChar(c));
    const double inf = std::numeric_limits<double>::infinity();
    // The name is printed when a case fails. The integer 9007199254740993 is 2^53 + 1, which a
    // double would round to 9007199254740992, so it catches integers written by way of a double.
    // Inserting an undefined value leaves its key out of a QJsonObject, so "others" holds three
    // keys.
    const struct {
        const char *name;
        QJsonObject object;
    } cases[] = {
        {"empty", QJsonObject{}},
        {"message", QJsonObject{{"from", "alice"}, {"id", "1734000000000000"}, {"text", "Привет, как дела? 👋"},
                                {"time", "2026-12-15T10:00:00.123"}, {"to", "bob"}}},
        {"escapes", QJsonObject{{"controls", controls}, {"quote\"key\\", "a\"b\\c/d\x7f"}}},
        {"non-ASCII keys", QJsonObject{{"ключ", "значение"}, {"😀", "中文"}, {QString(QChar(0xffff)), "end"}}},
        {"lone surrogates", QJsonObject{{"high", units({u'a', 0xd83d, u'b'})}, {"low", units({0xde00, u'x'})},
                                        {"end", units({u'z', 0xd83d})}, {"pair", units({0xd83d, 0xde00})}}},
        {"numbers", QJsonObject{{"zero", 0}, {"minus zero", -0.0}, {"half", 1.5}, {"big", 1e300}, {"tiny", 5e-324},
                                {"whole real", 1734000000000000.0}, {"int max", std::numeric_limits<qint64>::max()},
                                {"int min", std::numeric_limits<qint64>::min()}, {"above 2^53", qint64(9007199254740993)},
                                {"negative", -42}, {"inf", inf}, {"nan", std::numeric_limits<double>::quiet_NaN()}}},
        {"others", QJsonObject{{"yes", true}, {"no", false}, {"null", QJsonValue::Null},
                               {"undefined", QJsonValue(QJsonValue::Undefined)}}},
        {"nested", QJsonObject{{"reply", QJsonObject{{"id", "7"}, {"media", QJsonObject{{"size", 20971520}}}}},
                               {"list", QJsonArray{1, "two", QJsonArray{}, QJsonObject{}, QJsonValue::Null, 2.25}},
                               {"empty list", QJsonArray{}},
                               {"empty object", QJsonObject{}}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compactJson(c.object), qtJson(c.object)) << c.name;
}

TEST(CompactJson, RandomTextAndLongValuesMatchQt)
{
    // The fixed seed repeats the same sequence on each run, so the round number printed on failure
    // is enough to reproduce it.
    QRandomGenerator random(20261216);
    // Code units from every range that is written differently: ASCII, escapes, two and three byte
    // UTF-8, surrogates alone and in pairs.
    const char16_t picks[] = {u'a', u' ', u'"', u'\\', 0x01, 0x1f, 0x7f, 0x80, 0x7ff, 0x800, 0xd7ff,
                              0xd800, 0xdbff, 0xdc00, 0xdfff, 0xe000, 0xfffd, 0xffff};
    for (int round = 0; round < 500; ++round) {
        QJsonObject object;
        // The upper bound is exclusive: one to five fields, named k0 to k4.
        const int fields = random.bounded(1, 6);
        for (int f = 0; f < fields; ++f) {
            QString text;
            // Some values far past the writer's first buffer, so that it grows mid-string.
            const int length = random.bounded(0, round % 50 == 0 ? 4000 : 40);
            // Rounds 0, 50, 100 and so on draw lengths up to 3999, the others up to 39. Zero is
            // possible too, which covers empty strings.
            for (int i = 0; i < length; ++i)
                text.append(QChar(picks[random.bounded(int(std::size(picks)))]));
            object.insert(QStringLiteral("k%1").arg(f), text);
        }
        ASSERT_EQ(compactJson(object), qtJson(object)) << round;
    }
}
