#pragma once

#include <QColor>
#include <QString>

#include "theme/kit_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

// The saved-messages screen's own colours (the rest come from VelmoraPalette).
namespace SavedStyle {

inline constexpr QRgb kCard = 0xFF243B56;  // a saved item's card: blue-grey
inline constexpr int kCardRadius = 14;
inline constexpr QRgb kVideoGround = KitStyle::kBlack;  // behind a playing video's frame


inline QString page()
{
    return QStringLiteral("#savedMessages { background: %1; }").arg(VelmoraPalette::css(VelmoraPalette::kBackground));
}
inline QString topBar()
{
    return QStringLiteral("#saved-top-bar { background: %1; }").arg(VelmoraPalette::css(VelmoraPalette::kSurface));
}
// The composer's round gold save button, grey while there is nothing to save.
inline QString saveButton()
{
    return QStringLiteral("QToolButton { background: %1; border: none; border-radius: 20px; }"
                          " QToolButton:disabled { background: %2; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOutline));
}

}  // namespace SavedStyle

}  // namespace quelto
