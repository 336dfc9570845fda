#pragma once

#include <QRgb>
#include <QString>

#include "theme/kit_style.h"
#include "theme/velmora_palette.h"

#include "theme/velmora_palette.h"

// Sizes and colours of the settings page, its support card and its appearance section.
namespace quelto::SettingsStyle {

inline constexpr int kPageMaxWidth = 720;
inline constexpr int kAvatarDiameter = 96;
inline constexpr int kAvatarBadgeSize = 30;
inline constexpr int kEntryHeight = 60;
inline constexpr int kEntryIconSize = 22;
inline constexpr int kEntryRadius = 12;  // the ground of an entry under the pointer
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
inline constexpr QRgb kQrPanel = VelmoraPalette::kWhite;  // the white panel the QR symbol stands on
inline constexpr int kQrPanelRadius = 16;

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
inline constexpr int kPreviewChipRadius = 11;  // the label chip on a background preview
inline constexpr int kDefaultPreviewHeight = 90;
inline constexpr QRgb kPreviewGradientTop = 0xFF16304D;
inline constexpr QRgb kPreviewGradientBottom = 0xFF0C1A2C;
inline constexpr int kSwatchSize = 40;
inline constexpr int kSwatchGap = 8;
inline constexpr QRgb kSwatchRing = 0xFFF5F1E6;
// The check on the chosen swatch: dark on a light swatch, light on a dark one.
inline constexpr QRgb kSwatchCheckDark = KitStyle::kBlack;
inline constexpr QRgb kSwatchCheckLight = VelmoraPalette::kWhite;

// Text sizes, in px.
inline constexpr int kTitlePixelSize = 15;    // an entry's title, a network's name
inline constexpr int kCaptionPixelSize = 12;  // subtitles, captions, form labels
inline constexpr int kBodyPixelSize = 14;     // the language list, the text-size line
inline constexpr int kQrTitlePixelSize = 22;  // the QR page's title
inline constexpr int kBoldWeight = 700;
inline constexpr int kTitleWeight = 600;

inline QString page()
{
    return QStringLiteral("QWidget#settingsScreen, QWidget#settingsContent { background: %1; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kBackground));
}
// The page's title bar: gold spaced capitals over a rule.
inline QString titleBar()
{
    return QStringLiteral("color: %1; font-size: 16px; font-weight: 700; letter-spacing: 2px;"
                          " border-bottom: 1px solid %2;")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOutline));
}
// The round gold camera badge on the avatar, ringed in the page's colour.
inline QString avatarBadge()
{
    return QStringLiteral("QToolButton { background: %1; border: 2px solid %2; border-radius: %3px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kBackground))
        .arg(kAvatarBadgeSize / 2);
}
// The text-size slider: a thin groove, gold up to the round handle.
inline QString textSizeSlider()
{
    return QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                          "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                          "QSlider::handle:horizontal { background: %2; width: 16px; margin: -6px 0;"
                          " border-radius: 8px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kOutline), VelmoraPalette::css(VelmoraPalette::kAccent));
}
// A section's heading: small gold spaced capitals.
inline QString sectionHeading()
{
    return QStringLiteral("color: %1; font-size: 12px; font-weight: 700; letter-spacing: 1px;"
                          " padding: 18px 16px 6px 16px;")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent));
}
// A language of the language list.
inline QString languageEntry()
{
    return QStringLiteral("color: %1; font-size: 14px; padding: 6px;").arg(VelmoraPalette::css(VelmoraPalette::kOnSurface));
}
// The support card's QR page and its two buttons: copy (filled) and the explorer (outlined, grey
// when the network has none).
inline QString qrContent()
{
    return QStringLiteral("QWidget#supportQrContent { background: %1; }").arg(VelmoraPalette::css(VelmoraPalette::kSurface));
}
inline QString qrCopyButton()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px;"
                          " font-weight: 700; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOnAccent));
}
inline QString qrExplorerButton()
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1;"
                          " border-radius: 14px; } QPushButton:disabled { color: %2; border-color: %2; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOutline));
}

}  // namespace quelto::SettingsStyle
