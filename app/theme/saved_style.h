#pragma once

#include <QColor>

namespace quelto {

// The saved-messages screen's own colours (the rest come from VelmoraPalette).
namespace SavedStyle {

inline constexpr QRgb kCard = 0xFF243B56;  // a saved item's card: blue-grey

}  // namespace SavedStyle

}  // namespace quelto
