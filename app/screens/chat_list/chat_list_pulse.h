#pragma once

// The conversation list's pulse texts and its pulse requests sheet, without widget headers, so the
// list's state can use them.
#include "services/pulse/pulse_service.h"
#include "ui/requests.h"

#include <QString>

namespace quelto::chat_list_pulse {

inline const QString kRequestsSheet = QStringLiteral("pulseRequests");
inline constexpr double kRequestsSheetHeight = 0.72;

// A count on a badge: empty at 0 (the badge is hidden), the number up to 9, then "9+".
QString countText(int count);
// "видеозвонок" or "аудиозвонок".
QString kindText(bool video);
// The strip's status line for the user's phase.
QString dockStatus(VelmoraPulsePhase phase, int countdownSeconds, int remainingMinutes);
// The strip's third line: the status and either all requests or the new ones.
QString dockSummary(const QString &status, int total, int unread);
// The state line of one pulse in the requests sheet, seen by `me`.
QString cardState(const VelmoraPulse &pulse, const QString &me, int remainingMinutes);

// The sheet of all pulses, following the service while it is open. It closes with the peer whose
// card text was tapped (the list then opens that chat), or nothing.
SheetRequest requestsSheet(PulseService &service, const QString &me);

}  // namespace quelto::chat_list_pulse
