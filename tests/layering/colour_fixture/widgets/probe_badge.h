#pragma once

#include <QColor>

// A folder left out of the check: its literal is not named.
inline const QColor kProbeBadge = QColor(0xFF0000);
