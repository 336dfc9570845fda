#pragma once

#include <QRgb>

#include "theme/velmora_palette.h"

// Sizes and colours of the settings page, its support card and its appearance section.
namespace quelto::SettingsStyle {

inline constexpr int kPageMaxWidth = 720;
inline constexpr int kAvatarDiameter = 96;
inline constexpr int kAvatarBadgeSize = 30;
inline constexpr int kEntryHeight = 60;
inline constexpr int kEntryIconSize = 22;
inline constexpr int kNamePixelSize = 24;

// The support tile: a gold-bordered tile on a dark blue gradient with a pulsing brand mark.
inline constexpr QRgb kTileBorder = 0xFFC7A65C;
inline constexpr QRgb kTileGradientTop = 0xFF0E1F36;
inline constexpr QRgb kTileGradientBottom = 0xFF1B3354;
inline constexpr QRgb kTileMarkCircle = 0xFF0A1626;
inline constexpr int kTileMarkSize = 62;
inline constexpr int kTileRadius = 18;
inline constexpr int kTilePulseMs = 1700;

// The support card.
inline constexpr int kBadgeSize = 48;
inline constexpr int kBadgeRadius = 13;
inline constexpr QRgb kWarningText = VelmoraPalette::kWarningOrange;
inline constexpr int kQrSide = 250;
inline constexpr int kQrPanelPadding = 14;
inline constexpr int kSheetButtonHeight = 48;

// Badge colours of the support networks.
inline constexpr QRgb kEthereum = 0xFF627EEA;
inline constexpr QRgb kBitcoin = 0xFFF7931A;
inline constexpr QRgb kSolana = 0xFF111111;
inline constexpr QRgb kTron = 0xFFEF0027;
inline constexpr QRgb kLinea = 0xFF55DDE0;
inline constexpr QRgb kArbitrum = 0xFF213147;
inline constexpr QRgb kArc = 0xFF10283B;
inline constexpr QRgb kBnbChain = 0xFFF3BA2F;
inline constexpr QRgb kBase = 0xFF0052FF;
inline constexpr QRgb kMonad = 0xFF836EF9;
inline constexpr QRgb kPolygon = 0xFF8247E5;
inline constexpr QRgb kOptimism = 0xFFFF0420;

// The appearance section.
inline constexpr int kPreviewHeight = 110;
inline constexpr int kPreviewRadius = 12;
inline constexpr int kDefaultPreviewHeight = 90;
inline constexpr QRgb kPreviewGradientTop = 0xFF16304D;
inline constexpr QRgb kPreviewGradientBottom = 0xFF0C1A2C;
inline constexpr int kSwatchSize = 40;
inline constexpr int kSwatchGap = 8;
inline constexpr QRgb kSwatchRing = 0xFFF5F1E6;

}  // namespace quelto::SettingsStyle
