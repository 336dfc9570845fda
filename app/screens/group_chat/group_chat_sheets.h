#pragma once

#include <QString>
#include <QStringList>

#include "ui/requests.h"

namespace quelto::group_sheets {

// The reaction picker: "Выберите реакцию" over a grid of six columns; the current reaction's cell
// stands out. Closes with the chosen emoji.
SheetRequest reactionPicker(const QStringList &emoji, const QString &current);

// The forward sheet: heading, a search field that filters by lower-cased name, the label and
// preview card, one row per candidate toggling its choice, and the send button. Closes with the
// chosen names in the order they were chosen.
SheetRequest forwardSheet(const QStringList &candidates, const QString &label, const QString &preview);
// The send button's label for that many chosen recipients.
QString forwardSendLabel(int chosen);

}  // namespace quelto::group_sheets
