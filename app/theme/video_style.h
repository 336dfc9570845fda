#pragma once

#include <QColor>

#include "theme/shade_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

// Videos and pictures shown in and over a conversation: the inline video card, the full video
// page and the image viewer. White controls on black, a dark disc under the play mark.
namespace VideoStyle {

inline constexpr QRgb kGround = ShadeStyle::kBlack;        // behind a picture that does not fill its box
inline constexpr QRgb kControl = ShadeStyle::kWhite;       // the icons and the title over the video
inline constexpr QRgb kPlayDisc = ShadeStyle::kPlayDisc;   // under the big play mark
inline constexpr QRgb kSeekTrack = 0x46FFFFFF;             // the part of the seek bar not yet played
inline constexpr QRgb kSizeLabel = 0xAAFFFFFF;             // the file size beside the title
inline constexpr QRgb kViewerBackdrop = ShadeStyle::withOpacity(ShadeStyle::kBlack, 0.92);  // behind the image viewer

}  // namespace VideoStyle

}  // namespace quelto
