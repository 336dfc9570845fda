#pragma once

#include <QMargins>
#include <QString>

#include "theme/call_style.h"
#include "theme/shade_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

// The one-to-one call page: its shades over the video, the caller's name and status, the
// connection chip and the protection line. Colours come from CallStyle and VelmoraPalette.
namespace CallPageStyle {

// The darkening over the videos: 72 % black at the top, clear at 45 %, 82 % black at the bottom.
inline constexpr QRgb kShadeTop = ShadeStyle::withOpacity(ShadeStyle::kBlack, 0.72);
inline constexpr qreal kShadeClearAt = 0.45;
inline constexpr QRgb kShadeBottom = ShadeStyle::withOpacity(ShadeStyle::kBlack, 0.82);
// The soft shadow under the own preview: three rings of faint black.
inline constexpr QRgb kPreviewShadow = 0x1E000000;
inline constexpr qreal kPreviewBorderOpacity = 0.82;  // the gold border of the own preview
inline constexpr qreal kPreviewBorderWidth = 1.2;
inline constexpr int kPreviewRadius = 18;

// Point sizes before text scaling.
inline constexpr qreal kNamePoints = 24;
inline constexpr qreal kStatusPoints = 15;
inline constexpr qreal kClockPoints = 22;
inline constexpr qreal kNotePoints = 12;  // the chip, the protection and microphone lines, the preview's note
inline constexpr int kNoteIconSize = 14;

inline QString nameSheet()
{
    return QStringLiteral("color: %1;").arg(VelmoraPalette::css(VelmoraPalette::kWhite));
}

inline QString statusSheet()
{
    return QStringLiteral("color: %1;").arg(VelmoraPalette::cssRgba(CallStyle::kGold, 0.95));
}

// The chip of a poor or lost connection: orange text in a faint orange, round-cornered frame.
inline QString connectionChipSheet(const QString &objectName)
{
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }"
                          " QLabel { color: %4; background: transparent; border: none; }")
        .arg(objectName, VelmoraPalette::cssRgba(CallStyle::kWarningOrange, 0.12),
             VelmoraPalette::cssRgba(CallStyle::kWarningOrange, 0.7), VelmoraPalette::css(CallStyle::kWarningOrange));
}
inline constexpr QMargins kChipPadding{10, 4, 12, 4};
inline constexpr int kNoteSpacing = 6;  // between a note's icon and its text

// A line of text in one colour (the protection and microphone lines).
inline QString textSheet(QRgb colour)
{
    return QStringLiteral("color: %1;").arg(VelmoraPalette::css(colour));
}

// The page's insets, the portrait band of a short window, the blurred avatar behind an audio call.
inline constexpr int kInsetSide = 20;
inline constexpr int kInsetTop = 18;
inline constexpr int kInsetBottom = 28;
inline constexpr int kCompactBand = 100;
inline constexpr int kCompactVideoBand = 12;
inline constexpr int kAvatarReference = 360;  // the blurred avatar is made at this size and scaled
inline constexpr qreal kAvatarBlur = 24;
inline constexpr qreal kAvatarOpacity = 0.28;

}  // namespace CallPageStyle

}  // namespace quelto
