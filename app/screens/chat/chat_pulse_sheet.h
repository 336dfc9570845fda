#pragma once

// The private chat's pulse sheet, without widget headers so the chat's state can ask for it.
#include "ui/requests.h"

#include <QString>

#include <functional>
#include <utility>

namespace quelto {

class PulseService;

namespace chat_pulse {

inline const QString kSheetName = QStringLiteral("pulseSheet");
inline constexpr int kSheetWidth = 560;
inline constexpr int kFullWidthBelow = 620;
// The windows the sheet offers, in minutes; the second is chosen when it opens.
inline constexpr int kWindows[] = {15, 60, 240};
inline constexpr int kDefaultWindow = 60;

using Texts = std::function<QString(const QString &key, const QList<std::pair<QString, QString>> &params)>;

// The sheet that invites `peer` or shows the pulse with them, following the service while it is
// open. It closes with what the user chose, as a map: {"action": "request", "video", "minutes"},
// or {"action": "accept" | "decline" | "cancel"}; nothing when dismissed.
SheetRequest pulseSheet(PulseService &service, const QString &peer, int screenWidth, Texts texts);

}  // namespace chat_pulse
}  // namespace quelto
