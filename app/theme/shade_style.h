#pragma once

#include <QColor>
#include <QString>

#include "theme/velmora_palette.h"

namespace quelto {

// Black and white laid over pictures and video at set opacities: the shades, plates and discs of
// the call pages, the inline videos and the media viewers. A shade is a colour of its own here,
// named by where it is used, so that the widgets never spell one.
namespace ShadeStyle {

inline constexpr QRgb kBlack = 0xFF000000;
inline constexpr QRgb kWhite = VelmoraPalette::kWhite;
inline constexpr QRgb kClear = 0x00000000;  // a canvas before anything is drawn on it

// `rgb` at `opacity` (0 to 1), rounded down to an alpha step as QColor(r, g, b, int(opacity * 255)).
inline constexpr QRgb withOpacity(QRgb rgb, qreal opacity)
{
    return (rgb & 0x00FFFFFFu) | (QRgb(int(opacity * 255)) << 24);
}

// `rgb` with the alpha it carries (QColor(QRgb) would drop it).
inline QColor colour(QRgb rgb)
{
    return QColor::fromRgba(rgb);
}

// The disc under a play mark and the plate under a name over video: black at 55 %.
inline constexpr QRgb kPlayDisc = VelmoraPalette::kScrim;

// "rgba(r, g, b, a)" for a style sheet.
inline QString css(QRgb rgb, qreal opacity)
{
    return VelmoraPalette::cssRgba(rgb, opacity);
}

}  // namespace ShadeStyle

}  // namespace quelto
