#pragma once

#include <QString>
#include <QtGlobal>

#include "theme/kit_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

// Colours of the small shared widgets that no palette role names (the rest come from
// VelmoraPalette and CallStyle).
namespace WidgetsStyle {

// A call's round button: the faint white ring of an inactive one, its hover and pressed washes and
// the soft shadow under its circle.
inline constexpr QRgb kCallButtonEdge = 0x24FFFFFF;
inline constexpr QRgb kCallButtonHover = 0x10FFFFFF;
inline constexpr QRgb kCallButtonPressed = 0x1EFFFFFF;
inline constexpr QRgb kCallButtonShadow = 0x1C000000;
inline constexpr QRgb kCallButtonInk = VelmoraPalette::kWhite;  // icon and label

// An on/off switch: its track, the knob that slides along it and the slide's length.
inline constexpr int kSwitchWidth = 44;
inline constexpr int kSwitchHeight = 24;
inline constexpr qreal kSwitchKnobInset = 3;   // between the knob and the track's edge
inline constexpr int kSwitchSlideMs = 140;
inline constexpr QRgb kSwitchTrackOn = VelmoraPalette::kAccent;
inline constexpr QRgb kSwitchTrackOff = VelmoraPalette::kSurface;
inline constexpr QRgb kSwitchEdge = VelmoraPalette::kOutline;
inline constexpr QRgb kSwitchKnobOn = VelmoraPalette::kOnAccent;
inline constexpr QRgb kSwitchKnobOff = VelmoraPalette::kSecondaryText;
inline constexpr QRgb kSwitchFocus = VelmoraPalette::kWhite;

// A QR symbol's modules and quiet zone.
inline constexpr QRgb kQrDark = KitStyle::kBlack;
inline constexpr QRgb kQrLight = VelmoraPalette::kWhite;

// A pill button: filled gold with dark ink, or outlined with light ink.
inline QString pillButton(bool filled)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                          " border-radius: 14px; padding: 6px 12px; font-weight: 700; }")
        .arg(filled ? VelmoraPalette::css(VelmoraPalette::kAccent) : QStringLiteral("transparent"),
             VelmoraPalette::css(filled ? VelmoraPalette::kOnAccent : VelmoraPalette::kOnSurface),
             VelmoraPalette::css(filled ? VelmoraPalette::kAccent : VelmoraPalette::kOutline));
}

// The composer's emoji panel: its ground, category chips (the checked one gold) and cells.
inline QString emojiPanel()
{
    const auto css = [](QRgb rgb) { return VelmoraPalette::css(rgb); };
    return QStringLiteral("#composer-emoji-panel { background: %1; border-top: 1px solid %2; }"
                          "QPushButton { color: %3; background: %4; border: 1px solid %2;"
                          " border-radius: 14px; padding: 4px 12px; }"
                          "QPushButton:checked { background: %5; color: %6; border-color: %5; }"
                          "QScrollArea, QWidget#qt_scrollarea_viewport, QWidget#emoji-grid, QWidget#emoji-chips { background: transparent; border: none; }"
                          "QToolButton#emoji-cell { background: transparent; border: none; border-radius: 10px; }"
                          "QToolButton#emoji-cell:hover { background: %7; }")
        .arg(css(VelmoraPalette::kSurface), css(VelmoraPalette::kOutline), css(VelmoraPalette::kOnSurface),
             css(VelmoraPalette::kBackground), css(VelmoraPalette::kAccent), css(VelmoraPalette::kOnAccent),
             css(VelmoraPalette::kContainer));
}
// The emoji grid's scroll area with a thin scroll bar.
inline QString emojiGrid()
{
    return QStringLiteral("QScrollArea { background: transparent; }"
                          "QScrollBar:vertical { background: transparent; width: 6px; }"
                          "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kContainer));
}

}  // namespace WidgetsStyle
}  // namespace quelto
