#pragma once

#include <QtGlobal>

#include "theme/velmora_palette.h"

namespace quelto {

// Colours and sizes of the call pages: near-black grounds, gold accents, red and green buttons.
namespace CallStyle {

inline constexpr QRgb kGold = VelmoraPalette::kPrestigeGold;      // status text, active buttons, the portrait ring
inline constexpr QRgb kLightGold = 0xFFF1D98A;       // the border of an active button
inline constexpr QRgb kHangUpRed = 0xFFE53935;
inline constexpr QRgb kAcceptGreen = 0xFF32B768;
inline constexpr QRgb kButtonGrey = 0xFF292929;
inline constexpr QRgb kNearBlack = VelmoraPalette::kCallBackground;
inline constexpr QRgb kIconOnGold = 0xFF121212;
inline constexpr QRgb kDarkGold = 0xFF3A2E0C;        // the centre of the audio call's ground
inline constexpr QRgb kPortraitDisc = 0xFF2A2A2A;
inline constexpr QRgb kWarningOrange = VelmoraPalette::kWarningOrange;
inline constexpr QRgb kProtectedGreen = VelmoraPalette::kVerified;
inline constexpr QRgb kStateGrey = 0xFFB8B8B8;
// A missed call written in the call history on the blue page: red, and readable on it (5:1).
inline constexpr QRgb kMissedText = 0xFFF07878;

// The round button of a call.
inline constexpr int kActionCircle = 64;
inline constexpr int kActionIcon = 29;
inline constexpr int kActionWidth = 78;   // the narrowest a button may get, before text scaling
inline constexpr int kActionSpacing = 12;
inline constexpr int kControlsMaxWidth = 480;
inline constexpr int kAnimationMs = 160;

}  // namespace CallStyle

}  // namespace quelto
