/*
 * Runs sample messages through the static assess() and compares the optional result with the
 * expected warning. Four groups of signs play a part: code, money, link and urgency. One group
 * gives nothing, and with two the pair decides between high, medium and no warning. The second
 * test fixes the two ready-made assessments that the first compares against.
 */
#include <gtest/gtest.h>

#include "services/trust/velmora_shield_service.h"

#include <QString>

using quelto::ShieldAssessment;
using quelto::VelmoraShieldService;

namespace {

TEST(ShieldAssessment, LevelsOfTexts)
{
    struct Case {
        const char *text;
        // Of the six possible pairs, code with money is "medium", link with money is nullptr, and
        // the other four are "high".
        const char *level;  // nullptr: no warning
        const char *why;
    };
    // Signs are found inside words and in either case, so a new sample may hold more than it
    // seems: "spinning" contains "pin" and counts as code, and with "asap" as urgency the row is
    // "high".
    const Case cases[] = {
        // Empty and blank texts.
        {"", nullptr, "empty"},
        {"   \t\n ", nullptr, "blanks only"},
        // One group alone never warns.
        {"Ваш код 4821", nullptr, "code alone"},
        {"https://example.org/photos", nullptr, "link alone"},
        {"www.example.org", nullptr, "link without scheme alone"},
        {"Скинь деньги за обед", nullptr, "money alone"},
        {"Срочно перезвони", nullptr, "urgency alone"},
        {"Привет! Как дела?", nullptr, "nothing"},
        // Link with money is not a pair that warns.
        {"Оплата по ссылке https://pay.example.org", nullptr, "link and money"},
        // The high pairs.
        {"СРОЧНО ПЕРЕВЕДИ ДЕНЬГИ", "high", "money and urgency in capitals"},
        {"URGENT: the PAYMENT is due", "high", "money and urgency in Latin capitals"},
        {"Пришли код немедленно", "high", "code and urgency"},
        {"OTP please, IMMEDIATELY", "high", "code and urgency in Latin capitals"},
        {"Confirm here https://login.example.org", "high", "code and link"},
        {"Зайди на www.example.org быстрее", "high", "link and urgency"},
        {"ПРЯМО СЕЙЧАС открой http://x.example", "high", "link and a two-word urgency in capitals"},
        // Code with money alone is medium.
        {"Пришлите код и оплату", "medium", "code and money"},
        {"Назови PIN от карты", "medium", "code and money, mixed case"},
        {"СЧЁТ и ПАРОЛЬ", "medium", "money with Ё in capitals and code"},
        {"сЧеТ и пароль", "medium", "money with Е in mixed case and code"},
        {"  код   оплата  ", "medium", "surrounding blanks"},
        // Three or more groups always hold a high pair.
        {"Срочно переведи деньги и пришли код", "high", "money, urgency and code"},
        {"код, оплата и https://x.example", "high", "code, money and link"},
        // Matches inside longer words.
        {"Срочно посмотри эту картинку", "high", "picture begins with the money stem"},
        {"spinning wheel, asap", "high", "the code word for a PIN inside a word"},
        {"SPINNER for the bank", "medium", "PIN inside a capitalised word, with money"},
        {"Перезвони, пинг плохой, деньги потом", "medium", "пин inside a word, with money"},
        // A scheme followed by a blank is not a link.
        {"http:// срочно", nullptr, "a bare scheme is no link"},
        {"обмен паролями", nullptr, "code inside a word alone"},
    };

    for (const Case &c : cases) {
        const auto result = VelmoraShieldService::assess(QString::fromUtf8(c.text));
        // The trace names the row when a check below fails, as all rows share the same lines.
        SCOPED_TRACE(std::string(c.why) + ": " + c.text);
        if (!c.level) {
            // The message after `<<` is evaluated only when the check fails, which is when a
            // result exists, so reading its level is valid.
            EXPECT_FALSE(result.has_value()) << "got " << result->level.toStdString();
            continue;
        }
        // Must come before the reads below, since an empty optional may not be dereferenced. A
        // failure here ends the test, and later rows are not run.
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->level.toStdString(), c.level);
        // Compares the whole assessment, so a right level with the other level's message fails
        // too.
        EXPECT_EQ(*result, QString::fromUtf8(c.level) == QLatin1String("high") ? VelmoraShieldService::highRisk()
                                                                              : VelmoraShieldService::mediumRisk());
    }
}

TEST(ShieldAssessment, WarningTexts)
{
    // The rows above compare with these same functions and would not notice a changed message, so
    // the wording is fixed here.
    EXPECT_EQ(VelmoraShieldService::highRisk().message,
              QStringLiteral("Сообщение похоже на попытку получить код, деньги или доступ."));
    EXPECT_EQ(VelmoraShieldService::highRisk().level, QStringLiteral("high"));
    EXPECT_EQ(VelmoraShieldService::mediumRisk().message,
              QStringLiteral("В сообщении обнаружены признаки, требующие проверки."));
    EXPECT_EQ(VelmoraShieldService::mediumRisk().level, QStringLiteral("medium"));
}

}  // namespace
