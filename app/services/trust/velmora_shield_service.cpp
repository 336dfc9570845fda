/*
 * Reduces a message text to four yes/no answers, one for each word group, and maps their
 * combinations to a warning or to none. The patterns and the two warnings are function-local
 * statics, built on first use and shared by later calls, so assess() itself keeps no state between
 * messages.
 */
#include "services/trust/velmora_shield_service.h"

#include <QRegularExpression>

namespace quelto {
namespace {

// Compiled once, on first use; case-insensitive matching covers Cyrillic as well as Latin letters.
struct ShieldPatterns {
    QRegularExpression url;
    QRegularExpression code;
    QRegularExpression money;
    QRegularExpression urgency;

    static QRegularExpression compile(const char *pattern)
    {
        // The patterns contain Cyrillic letters, so the bytes must be decoded as UTF-8 before they
        // are compiled.
        QRegularExpression expression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption);
        // Compiles the pattern now instead of during the first match.
        expression.optimize();
        return expression;
    }

    // Word stems are used so that endings do not matter: "парол" finds both "пароль" and
    // "паролем". The same substring matching makes "shopping" count as a code word, through "pin".
    ShieldPatterns()
        : url(compile(R"((https?://|www\.)[^\s]+)")),
          code(compile("(код|парол|одноразов|otp|pin|пин|verification|confirm)")),
          money(compile("(деньг|перевод|оплат|карт|сч[её]т|money|payment|bank)")),
          urgency(compile("(срочно|немедленно|прямо сейчас|быстрее|urgent|immediately|asap)"))
    {
    }
};

const ShieldPatterns &patterns()
{
    static const ShieldPatterns compiled;
    return compiled;
}

}  // namespace

const ShieldAssessment &VelmoraShieldService::highRisk()
{
    static const ShieldAssessment assessment{
        QStringLiteral("Сообщение похоже на попытку получить код, деньги или доступ."), QStringLiteral("high")};
    return assessment;
}

const ShieldAssessment &VelmoraShieldService::mediumRisk()
{
    static const ShieldAssessment assessment{QStringLiteral("В сообщении обнаружены признаки, требующие проверки."),
                                             QStringLiteral("medium")};
    return assessment;
}

std::optional<ShieldAssessment> VelmoraShieldService::assess(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    const ShieldPatterns &p = patterns();
    const bool link = p.url.match(trimmed).hasMatch();
    const bool code = p.code.match(trimmed).hasMatch();
    const bool money = p.money.match(trimmed).hasMatch();
    const bool urgency = p.urgency.match(trimmed).hasMatch();

    // The high combinations are tested before code+money, because a text with code, money and
    // urgency fits both and must get the stronger level. For "Срочно переведи деньги", urgency and
    // money are true, so the result is high.
    if ((code && urgency) || (code && link) || (money && urgency) || (link && urgency))
        return highRisk();
    if (code && money)
        return mediumRisk();
    return std::nullopt;
}

}  // namespace quelto
