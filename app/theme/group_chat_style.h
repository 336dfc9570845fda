#pragma once

#include <QMargins>
#include <QString>

#include "theme/velmora_palette.h"

namespace quelto {

// The group chat's own widgets: its header, search and pinned strip, the members sheet, the
// reaction and forward sheets, the member picking screens and the maintenance page. Text sizes are
// in pixels; colours come from VelmoraPalette.
namespace GroupChatStyle {

// A text of `px` pixels in `colour`, with or without a weight of its own.
inline QString textSheet(QRgb colour, int px)
{
    return QStringLiteral("color: %1; font-size: %2px;").arg(VelmoraPalette::css(colour)).arg(px);
}
inline QString textSheet(QRgb colour, int px, int weight)
{
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3;").arg(VelmoraPalette::css(colour)).arg(px).arg(weight);
}
// The same on whatever lies under it, bold or regular (the header and the strips).
inline QString clearTextSheet(QRgb colour, int px, bool bold)
{
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
        .arg(VelmoraPalette::css(colour))
        .arg(px)
        .arg(bold ? 700 : 400);
}
inline constexpr int kBold = 700;
inline constexpr int kDemiBold = 600;
inline constexpr int kRegular = 400;

// A widget named `objectName` painted in `colour` (the pages, the header, the strips).
inline QString groundSheet(const QString &objectName, QRgb colour)
{
    return QStringLiteral("#%1 { background: %2; }").arg(objectName, VelmoraPalette::css(colour));
}
// A bar that paints its ground (the maintenance page's top bar).
inline QString barSheet(QRgb colour)
{
    return QStringLiteral("background: %1;").arg(VelmoraPalette::css(colour));
}

// The header.
inline constexpr int kTitlePixels = 17;
inline constexpr int kSubtitlePixels = 13;
// The group's round badge: a gold disc `diameter` across.
inline QString badgeSheet(int diameter)
{
    return QStringLiteral("background: %1; border-radius: %2px;").arg(VelmoraPalette::css(VelmoraPalette::kAccent)).arg(diameter / 2);
}

// The search bar's field and its counter.
inline constexpr int kCounterPixels = 13;
inline QString searchFieldSheet()
{
    return QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                          " padding: 6px 8px; font-size: 14px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kSurface), VelmoraPalette::css(VelmoraPalette::kOnSurface),
             VelmoraPalette::css(VelmoraPalette::kOutline));
}

// The pinned strip under the header and its chips.
inline constexpr int kPinnedCountPixels = 14;
inline QString pinnedStripSheet(const QString &objectName)
{
    return QStringLiteral("#%1 { background: %2; border-bottom: 1px solid %3; }")
        .arg(objectName, VelmoraPalette::css(VelmoraPalette::kSurface), VelmoraPalette::css(VelmoraPalette::kOutline));
}
inline QString pinnedChipSheet(const QString &objectName)
{
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
        .arg(objectName, VelmoraPalette::css(VelmoraPalette::kRaised), VelmoraPalette::css(VelmoraPalette::kOutline));
}
inline QString pinnedChipTextSheet()
{
    return QStringLiteral("QPushButton { color: %1; border: none; text-align: left; font-size: 13px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kOnSurface));
}

// The members sheet.
inline constexpr int kMembersTitlePixels = 16;
inline constexpr int kMemberPixels = 15;
inline constexpr int kCreatorMarkPixels = 12;
inline QString dividerSheet()
{
    return QStringLiteral("color: %1;").arg(VelmoraPalette::css(VelmoraPalette::kOutline));
}

// The empty conversation.
inline constexpr int kEmptyHeadingPixels = 18;
inline constexpr int kEmptyLinePixels = 14;

// The sheets: their heading, the reaction cells, the forwarded message's card.
inline constexpr int kSheetHeadingPixels = 17;
inline constexpr int kReactionCellPixels = 24;  // the emoji of a cell, in the colour emoji font
inline QString reactionCellSheet(bool chosen)
{
    return QStringLiteral("QToolButton { border-radius: 12px; border: %1px solid %2; background: %3; }")
        .arg(chosen ? 2 : 1)
        .arg(VelmoraPalette::css(chosen ? VelmoraPalette::kAccent : VelmoraPalette::kOutline))
        .arg(VelmoraPalette::css(chosen ? VelmoraPalette::kChipSelected : VelmoraPalette::kRaised));
}
inline QString forwardCardSheet()
{
    return QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 8px;")
        .arg(VelmoraPalette::css(VelmoraPalette::kOnSurface), VelmoraPalette::css(VelmoraPalette::kRaised));
}

// The screens that pick members (new group, adding members).
inline constexpr int kPickTitlePixels = 20;
inline constexpr int kPickSubtitlePixels = 13;
inline constexpr int kPickSectionPixels = 15;
inline constexpr int kPickCountPixels = 13;
inline constexpr int kPickEmptyPixels = 14;
inline constexpr int kPickNamePixels = 15;
inline QString confirmButtonSheet()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px;"
                          " font-size: 15px; font-weight: 700; }"
                          "QPushButton:disabled { background: %3; color: %4; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOnAccent),
             VelmoraPalette::css(VelmoraPalette::kContainer), VelmoraPalette::css(VelmoraPalette::kSecondaryText));
}
inline QString nameFieldSheet()
{
    return QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 12px;"
                          " padding: 10px; font-size: 15px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kSurface), VelmoraPalette::css(VelmoraPalette::kOnSurface),
             VelmoraPalette::css(VelmoraPalette::kOutline));
}

// The maintenance page.
inline constexpr int kMaintenanceTitlePixels = 22;
inline constexpr int kMaintenanceTextPixels = 14;
inline constexpr int kMaintenanceNotePixels = 13;
inline constexpr int kMaintenanceCountdownPixels = 28;

// The group call's row in the conversation.
inline constexpr int kCallRowPixels = 13;
inline constexpr qreal kCallRowTileRadius = 10;
// The floating window of a running group call.
inline constexpr qreal kMiniWindowRadius = 14;

// Paddings and gaps.
inline constexpr QMargins kHeaderPadding{8, 0, 8, 0};
inline constexpr int kHeaderSpacing = 8;
inline constexpr int kTitleRowSpacing = 10;
inline constexpr int kTitleLinesSpacing = 2;
inline constexpr QMargins kSearchBarPadding{12, 6, 8, 6};
inline constexpr int kSearchBarSpacing = 6;
inline constexpr QMargins kPinnedStripPadding{12, 4, 8, 4};
inline constexpr int kPinnedStripSpacing = 6;
inline constexpr int kPinnedChipsSpacing = 7;
inline constexpr QMargins kPinnedChipPadding{8, 2, 2, 2};
inline constexpr int kPinnedChipSpacing = 4;
inline constexpr QMargins kSheetPadding{16, 8, 16, 16};   // the members sheet and the picking screens
inline constexpr int kMembersSpacing = 8;
inline constexpr int kPickSpacing = 10;
inline constexpr QMargins kPickRowPadding{4, 4, 4, 4};
inline constexpr int kReactionGridSpacing = 8;
inline constexpr int kMaintenanceSpacing = 12;

// Sizes.
inline constexpr int kCallBannerHeight = 62;
inline constexpr int kMiniWindowSize = 120;
inline constexpr int kMaintenanceBarHeight = 56;
inline constexpr int kMaintenanceCardMaxWidth = 520;
inline constexpr int kLoadingBarWidth = 120;
inline constexpr int kLoadingBarHeight = 4;        // the busy bars of the loading page and the picking screens
inline constexpr int kReactionSheetMaxHeight = 470;
inline constexpr int kReactionCellSize = 48;
inline constexpr int kForwardCardMaxHeight = 64;
inline constexpr int kTitleMinWidth = 40;
inline constexpr int kPinnedStripHeight = 42;
inline constexpr int kMembersSheetMaxHeight = 520;
inline constexpr int kConfirmButtonHeight = 52;

}  // namespace GroupChatStyle

}  // namespace quelto
