#pragma once

#include <QMargins>
#include <QString>

#include "theme/call_style.h"
#include "theme/shade_style.h"
#include "theme/velmora_palette.h"

namespace quelto {

// The group call page: white controls and text on the video, dark translucent plates with a faint
// white hairline, the gold of the speaker and the host. Colours come from CallStyle and
// VelmoraPalette; the shades over video from ShadeStyle.
namespace GroupCallStyle {

inline constexpr QRgb kPlate = 0xFF0C121C;        // the plates of the chrome, at kPlateOpacity
inline constexpr qreal kPlateOpacity = 0.82;
inline constexpr qreal kHairlineOpacity = 0.14;   // the white edge of a plate or card, a decline button
inline constexpr int kPlateRadius = 18;
inline constexpr QRgb kIcon = VelmoraPalette::kWhite;  // icons and text over the video

// A plate of the chrome (pinned banner, composer row, emoji strip, chat rows) named `objectName`.
inline QString plateSheet(const QString &objectName)
{
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }"
                          " QLabel { color: %5; background: transparent; }")
        .arg(objectName, ShadeStyle::css(kPlate, kPlateOpacity), ShadeStyle::css(ShadeStyle::kWhite, kHairlineOpacity))
        .arg(kPlateRadius)
        .arg(VelmoraPalette::css(kIcon));
}

// The chip of the featured member: the same plate, its radius following the avatar's.
inline QString featuredChipSheet(int radius)
{
    return QStringLiteral("#featuredChip { background: %1; border: 1px solid %2; border-radius: %3px; }"
                          " QLabel { background: transparent; }")
        .arg(ShadeStyle::css(kPlate, kPlateOpacity), ShadeStyle::css(ShadeStyle::kWhite, kHairlineOpacity))
        .arg(radius);
}
inline constexpr int kFeaturedChipInset = 6;      // from the chip's edge to its avatar
inline QString featuredNameSheet()
{
    return QStringLiteral("color: %1; font-weight: 700;").arg(VelmoraPalette::css(kIcon));
}
inline QString featuredRoleSheet()
{
    return QStringLiteral("color: %1; font-size: 11px;").arg(VelmoraPalette::css(CallStyle::kGold));
}

// The round control of the chrome: a white icon on a dark disc, dimmer while disabled.
inline constexpr int kCircleButtonSize = 44;
inline constexpr int kCircleIconSize = 22;
inline QString circleButtonSheet()
{
    return QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }"
                          " QToolButton:disabled { background: %3; }")
        .arg(ShadeStyle::css(ShadeStyle::kBlack, 0.52))
        .arg(kCircleButtonSize / 2)
        .arg(ShadeStyle::css(ShadeStyle::kBlack, 0.3));
}

// The menu button of a member's tile.
inline constexpr int kTileMenuIconSize = 22;
inline QString tileMenuSheet()
{
    return QStringLiteral("QToolButton { background: %1; border: none; border-radius: 16px; }")
        .arg(ShadeStyle::css(ShadeStyle::kBlack, 0.35));
}

// The member's tile: its shade towards the bottom, its border, its name plate and host badge.
inline constexpr int kTileRadius = 18;
inline constexpr QRgb kTileShadeBottom = ShadeStyle::withOpacity(ShadeStyle::kBlack, 0.72);
inline constexpr QRgb kTileBorder = 0x28FFFFFF;   // faint white while the member is silent
inline constexpr QRgb kNamePlate = ShadeStyle::kPlayDisc;
inline constexpr int kNamePlateRadius = 14;
inline constexpr int kNamePlateIconSize = 16;
inline constexpr QRgb kBadge = 0xAA000000;        // the disc of the host's or a moderator's badge
inline constexpr qreal kBadgeRingWidth = 1.5;

// The line of the empty stage.
inline QString stageTextSheet()
{
    return QStringLiteral("color: %1; font-size: 16px;").arg(ShadeStyle::css(ShadeStyle::kWhite, 0.8));
}

// The title bar: the call's name and its status line.
inline QString titleSheet()
{
    return QStringLiteral("color: %1; font-weight: 700; font-size: 17px;").arg(VelmoraPalette::css(kIcon));
}
inline QString statusLineSheet()
{
    return QStringLiteral("color: %1;").arg(ShadeStyle::css(ShadeStyle::kWhite, 0.78));
}

// The decline and join buttons of an invitation (the card and the page's incoming row).
inline constexpr int kInviteIconSize = 18;
inline QString declineButtonSheet()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 18px; padding: 10px; }")
        .arg(ShadeStyle::css(ShadeStyle::kWhite, kHairlineOpacity), VelmoraPalette::css(kIcon));
}
inline QString joinButtonSheet()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 18px; padding: 10px; font-weight: 600; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOnAccent));
}

// The invitation card over the page.
inline constexpr int kInviteCardWidth = 340;
inline constexpr QMargins kInviteCardPadding{20, 20, 20, 20};
inline constexpr int kInviteGlyphSize = 56;
inline QString inviteBackdropSheet(const QString &objectName)
{
    return QStringLiteral("#%1 { background: %2; }").arg(objectName, ShadeStyle::css(ShadeStyle::kBlack, 0.35));
}
inline QString inviteCardSheet(const QString &objectName)
{
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3;"
                          " border-radius: 18px; } QLabel { color: %4; background: transparent; }")
        .arg(objectName, VelmoraPalette::css(VelmoraPalette::kSurface), ShadeStyle::css(ShadeStyle::kWhite, kHairlineOpacity),
             VelmoraPalette::css(kIcon));
}
inline QString inviteNameSheet()
{
    return QStringLiteral("font-size: 20px; font-weight: 700;");
}

// The field of the call's chat and the viewer's request for a place on the stage.
inline QString chatFieldSheet()
{
    return QStringLiteral("QLineEdit { background: transparent; color: %1; border: none; }").arg(VelmoraPalette::css(kIcon));
}
inline QString placeRequestSheet()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 16px; padding: 8px 14px; }"
                          " QPushButton:disabled { background: %3; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOnAccent),
             ShadeStyle::css(VelmoraPalette::kAccent, 0.5));
}
// The sender's name in a chat row over the video, as rich text.
inline QString chatSenderHtml(const QString &escapedSender)
{
    return QStringLiteral("<b style='color:%1'>%2: </b>").arg(VelmoraPalette::css(CallStyle::kGold), escapedSender);
}
inline constexpr QRgb kPageGround = ShadeStyle::kBlack;  // behind the stage

// A member's avatar as a round button: the initial in gold on the container colour.
inline QString avatarSheet(int side)
{
    return QStringLiteral("QToolButton { background: %1; color: %2; border-radius: %3px; font-weight: 700; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kContainer), VelmoraPalette::css(CallStyle::kGold))
        .arg(side / 2);
}

// The page shown while the host is away: the host's picture under a shade, the name, the
// countdown in a gold frame, the explanation and the host's way back.
inline constexpr QRgb kGraceInitial = 0x12FFFFFF;  // the host's initial, barely visible
inline constexpr QRgb kGraceShadeTop = ShadeStyle::withOpacity(ShadeStyle::kBlack, 0.40);
inline constexpr QRgb kGraceShadeMiddle = ShadeStyle::withOpacity(ShadeStyle::kBlack, 0.60);
inline constexpr QRgb kGraceShadeBottom = ShadeStyle::withOpacity(ShadeStyle::kBlack, 0.87);
inline constexpr int kGraceSpacing = 12;
inline QString graceNameSheet()
{
    return QStringLiteral("color: %1; font-size: 28px; font-weight: 700; background: transparent;").arg(VelmoraPalette::css(kIcon));
}
inline QString graceNoticeSheet()
{
    return QStringLiteral("color: %1; font-size: 16px; background: transparent;").arg(ShadeStyle::css(ShadeStyle::kWhite, 0.85));
}
inline QString graceCountdownSheet()
{
    return QStringLiteral("color: %1; font-size: 34px; font-weight: 700; background: %2;"
                          " border: 2px solid %1; border-radius: 18px; padding: 6px 22px;")
        .arg(VelmoraPalette::css(CallStyle::kGold), ShadeStyle::css(ShadeStyle::kBlack, 0.55));
}
inline QString graceExplanationSheet()
{
    return QStringLiteral("color: %1; background: transparent;").arg(ShadeStyle::css(ShadeStyle::kWhite, 0.7));
}
inline QString graceReturnSheet()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px;"
                          " padding: 10px 22px; font-weight: 600; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOnAccent));
}

// The sheets of the call: a member's moderation sheet and card, the participants.
inline QString textSheet(QRgb colour)
{
    return QStringLiteral("color: %1;").arg(VelmoraPalette::css(colour));
}
inline QString moderationRowSheet(bool danger)
{
    return QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 12px; text-align: left;"
                          " padding: 10px 16px; color: %1; }"
                          " QPushButton:hover { background: %2; }")
        .arg(VelmoraPalette::css(danger ? VelmoraPalette::kError : VelmoraPalette::kOnSurface),
             VelmoraPalette::css(VelmoraPalette::kContainer));
}
// A tile of the member's card: tinted by `tint` at a low opacity, white text.
inline QString cardTileSheet(QRgb tint)
{
    return QStringLiteral("QToolButton { background: %1; border: 1px solid %2;"
                          " border-radius: 16px; color: %3; padding: 8px; }")
        .arg(ShadeStyle::css(tint, 0.14), ShadeStyle::css(tint, 0.5), VelmoraPalette::css(kIcon));
}
// The tabs of the member's card: the chosen one bold and underlined in gold.
inline QString cardTabSheet(bool chosen)
{
    return chosen ? QStringLiteral("color: %1; font-weight: 700; border-bottom: 2px solid %2; padding: 6px;")
                        .arg(VelmoraPalette::css(kIcon), VelmoraPalette::css(VelmoraPalette::kAccent))
                  : QStringLiteral("color: %1; padding: 6px;").arg(ShadeStyle::css(ShadeStyle::kWhite, 0.55));
}
inline QString participantSheet()
{
    return QStringLiteral("text-align: left; color: %1; border: none; padding: 4px;").arg(VelmoraPalette::css(kIcon));
}

// Text sizes in points.
inline constexpr int kModerationNamePoints = 13;
inline constexpr int kCardNamePoints = 16;
inline constexpr int kCardOnlineSpacing = 6;  // between the card's online dot and its words

// Paddings and gaps of the chrome, the plates and the sheets.
inline constexpr QMargins kTitleBarPadding{12, 8, 12, 8};
inline constexpr QMargins kIncomingRowPadding{20, 0, 20, 18};
inline constexpr QMargins kFeaturedChipPadding{6, 6, 16, 6};
inline constexpr int kFeaturedChipSpacing = 8;
inline constexpr int kChatRowsSpacing = 6;
inline constexpr QMargins kPinnedPlatePadding{12, 6, 8, 6};
inline constexpr QMargins kComposerPlatePadding{8, 4, 8, 4};   // the composer row and the emoji strip
inline constexpr int kEmojiPixels = 20;   // an emoji of the strip and the composer's emoji button
inline constexpr QMargins kChatRowPadding{6, 4, 10, 4};
inline constexpr QMargins kModerationPadding{8, 4, 8, 8};
inline constexpr int kModerationSpacing = 2;
inline constexpr QMargins kModerationHeaderPadding{16, 4, 16, 10};
inline constexpr int kModerationHeaderSpacing = 14;
inline constexpr int kModerationNamesSpacing = 2;
inline constexpr int kModerationBottomSpace = 8;

// Sizes of the moderation sheet's rows and the call chat's rows over the video.
inline constexpr int kModerationIconSize = 22;
inline constexpr int kChatRowMaxWidth = 360;
// The call chat's column over the video: at most this high, scrolling beyond, on no ground of its
// own, with a slim translucent scroll bar.
inline constexpr int kChatOverlayMaxHeight = 190;
inline constexpr int kChatScrollBarWidth = 6;
inline constexpr int kChatAvatarSize = 32;  // the sender's round avatar in a row
inline constexpr int kChatRowGap = 8;       // between the avatar and the words
inline QString chatOverlaySheet()
{
    return QStringLiteral("QScrollArea, #callChatColumn { background: transparent; border: none; }"
                          " QScrollBar:vertical { background: transparent; width: %2px; margin: 0; }"
                          " QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                          " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                          " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(ShadeStyle::css(ShadeStyle::kWhite, 0.35))
        .arg(kChatScrollBarWidth);
}

// The stage: the grid of tiles between the chrome, and the strip beside a featured member.
inline constexpr int kStageGridSide = 8;
inline constexpr int kStageGridTop = 76;
inline constexpr int kStageGridBottom = 92;
// The place request under the top bar, floating over the stage.
inline constexpr int kPlaceRequestTop = 72;
inline constexpr int kPlaceRequestRight = 12;
inline constexpr int kStageGap = 8;
inline constexpr double kStageTileRatio = 0.78;  // width to height
inline constexpr int kStageStripWidth = 112;
inline constexpr int kStageStripTile = 92;

// The host's chip on the page shown while the host is away.
inline constexpr int kGraceChipLeft = 14;
inline constexpr int kGraceChipTop = 58;
inline constexpr int kGraceChipAvatarRadius = 16;

}  // namespace GroupCallStyle

}  // namespace quelto
