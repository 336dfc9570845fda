#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "screens/chat/chat_message_menu.h"
#include "ui/requests.h"

namespace quelto {

struct E2eeSafetyNumber;

// The sheets and dialogs of the private chat's message actions, encryption and trust panels, as
// requests for the ScreenHost. Each names its request so that a fake host can tell them apart,
// and each closes with a plain value (described below) that the state reads.
namespace chat_panels {

inline const QString kActionMenu = QStringLiteral("messageActionMenu");
inline const QString kReactionPicker = QStringLiteral("reactionPicker");
inline const QString kDeleteForEveryone = QStringLiteral("deleteForEveryone");
inline const QString kDeleteForMe = QStringLiteral("deleteForMe");
inline const QString kForward = QStringLiteral("forwardMessage");
inline const QString kTrustSheet = QStringLiteral("trustActions");
inline const QString kReportReason = QStringLiteral("reportReason");
inline const QString kTrustExplanation = QStringLiteral("trustExplanation");
inline const QString kE2eeExplanation = QStringLiteral("e2eeExplanation");
inline const QString kE2eeKeyChanged = QStringLiteral("e2eeKeyChanged");
inline const QString kSafetyNumber = QStringLiteral("e2eeSafetyNumber");

// The quick-reaction strip: a heart, five emoji and the picker.
const QStringList &quickReactions();

// Closes with an entry's value, "react:" + an emoji of the strip, or "picker".
DialogRequest messageActionMenu(const QList<ChatMessageMenuEntry> &entries, int width);
// Closes with the chosen emoji; `current` is highlighted.
SheetRequest reactionPicker(const QStringList &emojis, const QString &current);
// Closes with true for "Удалить для всех", false for "Отмена".
SheetRequest deleteForEveryoneSheet(const QString &peer);
// Closes with true for "Удалить у себя", false for "Отмена".
SheetRequest deleteForMeSheet();
// Closes with {"recipients": names in the order chosen, "comment": the comment trimmed}.
SheetRequest forwardSheet(const QStringList &candidates, const QHash<QString, QString> &avatars, const QString &origin,
                          const QString &preview);

struct TrustSheetTexts {
    QString whatIsTrust{};
    QString trustTitle{};
    QString trustSubtitle{};
    QString blockTitle{};
    QString blockSubtitle{};
    QString reportTitle{};
    QString reportSubtitle{};
};
// Closes with "trust", "block" or "report"; `onInfo` opens the explanation over it.
SheetRequest trustSheet(const QString &peer, const QString &message, const TrustSheetTexts &texts, bool trusted,
                        bool blocked, bool reported, std::function<void()> onInfo);
// Closes with the chosen reason's label.
DialogRequest reportReasonDialog(const QString &title, const QString &text, const QStringList &reasons);
// Closes with true from its button.
DialogRequest trustExplanation(const QString &title, const QString &text, const QString &button);
// Both close with true from the filled button, false from the other.
DialogRequest e2eeExplanation(const QString &title, const QString &text, const QString &notNow, const QString &enable);
DialogRequest e2eeKeyChanged(const QString &title, const QString &text, const QString &continueLabel, const QString &verify);

struct SafetyNumberTexts {
    QString title{};
    QString explanation{};
    QString verified{};
    QString copy{};
    QString close{};
    QString codesMatch{};
};
// Closes with true from "codes match" (disabled when already verified), false from "close";
// "copy" calls `onCopy` and leaves it open.
DialogRequest safetyNumberDialog(const SafetyNumberTexts &texts, const E2eeSafetyNumber &number, bool verified,
                                 std::function<void()> onCopy);

}  // namespace chat_panels
}  // namespace quelto
