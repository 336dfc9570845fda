#pragma once

#include <QString>

#include <optional>

namespace quelto {

// A warning about a message: the text shown in the banner and its level ("high", "medium", or
// "info" for the private chat's own notes, which assess() never gives).
struct ShieldAssessment {
    QString message;
    QString level;

    friend bool operator==(const ShieldAssessment &, const ShieldAssessment &) = default;
};

// Decides on the device, from fixed word patterns, whether a message text looks like an attempt to
// obtain codes, money or access. Nothing leaves the device.
class VelmoraShieldService {
public:
    static const ShieldAssessment &highRisk();
    static const ShieldAssessment &mediumRisk();

    // The warning for `text`, or none. Four groups of words are looked for anywhere in the trimmed
    // text, also inside longer words, ignoring case (Cyrillic included): links, codes, money and
    // urgency. Any of code+urgency, code+link, money+urgency or link+urgency is high; otherwise
    // code+money is medium; anything else (one group alone, link+money, nothing) gives none.
    static std::optional<ShieldAssessment> assess(const QString &text);
};

}  // namespace quelto
