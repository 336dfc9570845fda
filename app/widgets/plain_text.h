#pragma once

#include <QString>

namespace quelto {

// A tooltip guesses its format as a label left to itself does: a name such as "<b>X</b>" would be
// read as markup. This one shows `text` as the characters it is (a text that reads as no markup
// comes back as it is).
QString plainToolTip(const QString &text);

}  // namespace quelto
