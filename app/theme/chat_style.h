#pragma once

#include <QFont>
#include <QFontInfo>
#include <QString>

#include "theme/velmora_palette.h"

namespace quelto {

// The one set of sizes of the screens and the fonts they draw text with. Colours come from
// VelmoraPalette, icons from IconFont.
namespace ChatStyle {

// Message list geometry.
inline constexpr int kListLeftPadding = 30;
inline constexpr int kListPadding = 18;
inline constexpr int kTimelineX = 33;
inline constexpr int kBubbleMaxWidth = 620;
inline constexpr int kForwardedBubbleMaxWidth = 680;
inline constexpr int kBubbleMarginTop = 3;
inline constexpr int kBubbleMarginBottom = 12;
inline constexpr int kReactionDrop = 15;
// What a media bubble needs around its body within the list (margins, name line, footer and the
// reaction row): the body is at most the list's height less this, and never below the minimum.
inline constexpr int kMediaPaneAllowance = 140;
inline constexpr int kMediaMinPaneHeight = 160;
inline constexpr int kHeaderHeight = 70;
inline constexpr int kComposerMaxWidth = 920;

// The conversation list: the wide layout's rail and panes, its buttons and rows.
inline constexpr int kRailWidth = 72;
inline constexpr int kRailButtonSize = 48;
inline constexpr int kRailIconSize = 24;
inline constexpr int kCommandButtonSize = 56;
inline constexpr int kNarrowPaneWidth = 310;
inline constexpr int kBroadPaneWidth = 340;
inline constexpr int kBroadWindow = 1300;  // from this window width on the list pane is broad
inline constexpr int kListIconSize = 20;   // icons of the list header, search field and rows
inline constexpr int kSearchFieldHeight = 44;
inline constexpr int kSearchFieldRadius = 16;
inline constexpr int kSearchFieldInset = 12;    // from the field's left edge to its magnifier
inline constexpr int kConnectionBadgeWidth = 120;  // a fixed slot: the title beside it never moves

// Popups drawn by the theme: tool tips and drop-down lists.
inline constexpr int kToolTipRadius = 8;
inline constexpr int kPopupRadius = 12;

// `base` at its size that draws emoji in colour: the base family first, then the colour emoji font
// for every character the base family lacks (before the system's fallbacks, which may draw them
// as grey outlines).
inline QFont withEmojiFallback(const QFont &base)
{
    QFont font(base);
    font.setFamilies({QFontInfo(base).family(), QStringLiteral("Noto Color Emoji")});
    return font;
}

// A font of `pixelSize` that draws emoji in colour (see withEmojiFallback).
inline QFont emojiFont(const QFont &base, qreal pixelSize)
{
    QFont font(base);
    font.setPixelSize(int(pixelSize));
    return withEmojiFallback(font);
}

// The emoji panel's cells: the emoji fonts of the platforms, in order of preference.
inline QFont emojiOnlyFont(const QFont &base, qreal pixelSize)
{
    QFont font(base);
    font.setPixelSize(int(pixelSize));
    font.setFamilies({QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji"), QStringLiteral("Apple Color Emoji")});
    return font;
}

}  // namespace ChatStyle
}  // namespace quelto
