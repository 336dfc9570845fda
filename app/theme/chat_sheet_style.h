#pragma once

#include <QMargins>
#include <QString>

#include "theme/velmora_palette.h"

namespace quelto {

// The private chat's own widgets: the header's texts and pulse button, the banners above the
// list, the pulse sheet and the tool sheets (ChatGPT, assistant, translation, auto reply). Colours
// come from VelmoraPalette.
namespace ChatSheetStyle {

// A text in one colour.
inline QString textSheet(QRgb colour)
{
    return QStringLiteral("color: %1;").arg(VelmoraPalette::css(colour));
}
// A text in one colour, in the weight that marks it (the typing line, a counter).
inline QString strongTextSheet(QRgb colour)
{
    return QStringLiteral("color: %1; font-weight: 600;").arg(VelmoraPalette::css(colour));
}
// What a caption adds to its label's sheet.
inline QString captionSpacing()
{
    return QStringLiteral(" letter-spacing: 1px;");
}
// Nothing painted under a scrolled row or page.
inline QString clearSheet()
{
    return QStringLiteral("background: transparent;");
}

// The header's pulse button: ringed in gold while a pulse is on.
inline constexpr int kHeaderNamePixels = 17;
inline QString pulseButtonSheet(bool active)
{
    return QStringLiteral("QToolButton { border: %1; border-radius: 20px; }"
                          "QToolButton:hover { background: %2; }")
        .arg(active ? QStringLiteral("1px solid ") + VelmoraPalette::css(VelmoraPalette::kAccent) : QStringLiteral("none"),
             VelmoraPalette::css(VelmoraPalette::kContainer));
}

// A flat gold text button of a banner (blocked banner's edit, the shield banner's check).
inline QString bannerActionSheet()
{
    return QStringLiteral("QPushButton { color: %1; border: none; font-weight: 600; padding: 4px 8px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent));
}
inline QString bannerLinkSheet()
{
    return QStringLiteral("QPushButton { color: %1; border: none; font-weight: 600; padding: 2px 0; text-align: left; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent));
}
// A pinned message in the banner: its text as a flat button.
inline QString pinnedEntrySheet()
{
    return QStringLiteral("QPushButton { color: %1; text-align: left; border: none; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kOnSurface));
}

// A round button of the media pages: `background` and `hover` written as a style sheet writes colours.
inline constexpr int kMediaButtonSize = 44;
inline constexpr int kMediaIconSize = 22;
inline QString mediaButtonSheet(const QString &background, const QString &hover)
{
    return QStringLiteral("QToolButton { background: %1; border: none; border-radius: %3px; }"
                          "QToolButton:hover { background: %2; }")
        .arg(background, hover)
        .arg(kMediaButtonSize / 2);
}
// The title of the video page.
inline QString videoTitleSheet()
{
    return QStringLiteral("color: %1; font-size: 17px; font-weight: 600;").arg(VelmoraPalette::css(VelmoraPalette::kWhite));
}

// A square badge of a sheet's header with rounded corners, in gold.
inline QString badgeSheet(int radius)
{
    return QStringLiteral("background: %1; border-radius: %2px;").arg(VelmoraPalette::css(VelmoraPalette::kAccent)).arg(radius);
}
inline constexpr int kBadgeSize = 40;
inline constexpr int kPulseBadgeRadius = 10;
inline constexpr int kRoundBadgeRadius = kBadgeSize / 2;

// The pulse sheet's status box.
inline QString raisedBoxSheet(const QString &objectName)
{
    return QStringLiteral("QWidget#%1 { background: %2; border-radius: 14px; }")
        .arg(objectName, VelmoraPalette::css(VelmoraPalette::kRaised));
}
inline QString boldSuffix()
{
    return QStringLiteral(" font-weight: 700;");
}

// The chips of the tool sheets: raised, and gold while chosen; one height for every chip, so a
// label whose script has taller lines (Arabic, CJK) makes no taller pill.
inline constexpr int kChipHeight = 34;
inline QString chipSheet()
{
    const auto css = [](QRgb rgb) { return VelmoraPalette::css(rgb); };
    using P = VelmoraPalette;
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 17px;"
                          " padding: 0 14px; }"
                          " QPushButton:checked { background: %4; color: %5; border-color: %5; font-weight: 600; }"
                          " QPushButton:disabled { color: %6; }")
        .arg(css(P::kRaised), css(P::kOnSurface), css(P::kOutline), VelmoraPalette::cssRgba(P::kAccent, 0.2), css(P::kAccent),
             css(P::kMutedText));
}
// A wide button of a sheet: filled in gold, or outlined.
inline constexpr int kWideButtonHeight = 44;
inline QString wideButtonSheet(bool filled)
{
    const auto css = [](QRgb rgb) { return VelmoraPalette::css(rgb); };
    using P = VelmoraPalette;
    return filled ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 22px;"
                                   " font-weight: 600; padding: 0 18px; }"
                                   " QPushButton:disabled { background: %3; color: %4; }")
                        .arg(css(P::kAccent), css(P::kOnAccent), css(P::kOutline), css(P::kSecondaryText))
                  : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                                   " border-radius: 22px; font-weight: 600; padding: 0 18px; }")
                        .arg(css(P::kAccent), css(P::kOutline));
}
// The error of a sheet: light red text on a faint red field.
inline QString errorBoxSheet()
{
    return QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 10px; padding: 10px;")
        .arg(VelmoraPalette::css(VelmoraPalette::kErrorText), VelmoraPalette::cssRgba(VelmoraPalette::kError, 0.18),
             VelmoraPalette::css(VelmoraPalette::kError));
}
// An entry of the assistant's thread, in the colours of a message bubble.
inline constexpr int kThreadEntryMaxWidth = 520;
inline constexpr QMargins kThreadEntryPadding{12, 10, 12, 10};
inline QString threadEntrySheet(bool mine)
{
    return QStringLiteral("color: %1; background: %2; border-radius: 14px; padding: %3px %4px;")
        .arg(VelmoraPalette::css(VelmoraPalette::kOnSurface),
             VelmoraPalette::css(mine ? VelmoraPalette::kOwnBubbleTop : VelmoraPalette::kPeerBubbleTop))
        .arg(kThreadEntryPadding.top())
        .arg(kThreadEntryPadding.left());
}
// A text field of a sheet with rounded corners of `radius`.
inline QString fieldSheet(int radius)
{
    return QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                          " padding: 4px 8px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kSurface), VelmoraPalette::css(VelmoraPalette::kOnSurface),
             VelmoraPalette::css(VelmoraPalette::kOutline))
        .arg(radius);
}
inline constexpr int kQuestionFieldRadius = 14;
inline constexpr int kTextFieldRadius = 12;
// The assistant's send button: a gold disc, outline-coloured while disabled.
inline constexpr int kSendSize = 44;
inline QString sendSheet()
{
    return QStringLiteral("QToolButton { background: %1; border-radius: %3px; }"
                          " QToolButton:disabled { background: %2; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kAccent), VelmoraPalette::css(VelmoraPalette::kOutline))
        .arg(kSendSize / 2);
}
// The auto reply's switch tile, ringed in gold while on.
inline QString switchTileSheet(const QString &objectName)
{
    return QStringLiteral("QPushButton#%1 { background: %2; border: 1px solid %3; border-radius: 14px;"
                          " text-align: left; }"
                          " QPushButton#%1:checked { border: 2px solid %4; }")
        .arg(objectName, VelmoraPalette::css(VelmoraPalette::kRaised), VelmoraPalette::css(VelmoraPalette::kOutline),
             VelmoraPalette::css(VelmoraPalette::kAccent));
}
// What a note on a raised field adds to its label's sheet.
inline QString raisedNoteSuffix()
{
    return QStringLiteral(" background: %1; border-radius: 12px; padding: 10px;").arg(VelmoraPalette::css(VelmoraPalette::kRaised));
}

// The message's action menu: the quick reactions strip and the scrolled list of actions.
inline QString roundedSurfaceSheet(const QString &selector, int radius)
{
    return QStringLiteral("%1 { background: %2; border-radius: %3px; }")
        .arg(selector, VelmoraPalette::css(VelmoraPalette::kSurface))
        .arg(radius);
}
inline constexpr int kQuickStripRadius = 22;
inline constexpr int kActionListRadius = 16;
// A rule between entries.
inline QString ruleSheet(QRgb colour)
{
    return QStringLiteral("background: %1;").arg(VelmoraPalette::css(colour));
}
// A cell of the reaction picker: the current reaction ringed in gold.
inline QString reactionCellSheet(bool selected)
{
    return selected ? QStringLiteral("QPushButton { background: %1; border: 2px solid %2; border-radius: 14px; }")
                          .arg(VelmoraPalette::cssRgba(VelmoraPalette::kAccent, 0.25), VelmoraPalette::css(VelmoraPalette::kAccent))
                    : QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 14px; }")
                          .arg(VelmoraPalette::css(VelmoraPalette::kRaised), VelmoraPalette::css(VelmoraPalette::kOutline));
}
// The forward sheet: the preview of what goes, and a chosen recipient as a chip.
inline QString forwardPreviewSheet(const QString &objectName)
{
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
        .arg(objectName, VelmoraPalette::css(VelmoraPalette::kBackground), VelmoraPalette::css(VelmoraPalette::kOutline));
}
inline QString recipientChipSheet()
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 14px; padding: 4px 10px; }")
        .arg(VelmoraPalette::cssRgba(VelmoraPalette::kAccent, 0.2), VelmoraPalette::css(VelmoraPalette::kOnSurface));
}
// The safety number's QR code: dark modules on white.
inline constexpr QRgb kQrGround = VelmoraPalette::kWhite;

// Text sizes.
inline constexpr int kHeaderStatusPixels = 12;
inline constexpr int kPulseTitlePoints = 15;
inline constexpr int kQuickReactionPoints = 16;   // an emoji of the action menu's strip
inline constexpr int kReactionCellPixels = 28;    // an emoji of the reaction picker
inline constexpr int kSafetyDigitsPixels = 18;

// Paddings and gaps of the banners, the header and the sheets.
inline constexpr QMargins kBlockedBannerPadding{22, 10, 14, 10};
inline constexpr int kBlockedBannerSpacing = 10;
inline constexpr QMargins kShieldBannerPadding{24, 14, 18, 10};
inline constexpr int kShieldBannerSpacing = 12;
inline constexpr int kShieldLineSpacing = 3;
inline constexpr QMargins kPinnedBannerPadding{14, 0, 14, 1};
inline constexpr int kPinnedBannerSpacing = 10;
inline constexpr int kPinnedEntrySpacing = 4;
inline constexpr QMargins kHeaderPadding{8, 0, 4, 0};
inline constexpr int kHeaderSpacing = 8;
inline constexpr QMargins kHeaderTitlesPadding{4, 0, 0, 0};
inline constexpr int kHeaderTitlesSpacing = 2;
inline constexpr int kHeaderNameSpacing = 6;
inline constexpr int kHeaderStatusSpacing = 4;
inline constexpr int kHeaderTrailingSpace = 4;   // after the last button of the header
inline constexpr QMargins kSheetPadding{20, 4, 20, 20};   // the pulse sheet and a tool sheet's page
inline constexpr int kSheetSpacing = 10;
inline constexpr int kPulseSpacing = 14;
inline constexpr int kPulseBodySpacing = 12;
inline constexpr int kSheetTitleSpacing = 10;
inline constexpr int kSheetActionSpacing = 8;
inline constexpr int kSheetChipSpacing = 6;
inline constexpr QMargins kThreadPadding{20, 4, 20, 14};   // the assistant's thread
inline constexpr int kFieldCounterSpacing = 2;
inline constexpr QMargins kSwitchTilePadding{14, 8, 14, 8};
inline constexpr QMargins kVideoTitleBarPadding{4, 0, 4, 0};
inline constexpr QMargins kVideoControlsPadding{12, 0, 16, 0};

// Sizes of the header, the sheets and the video page.
inline constexpr int kStatusDotSize = 12;
inline constexpr int kHeaderNameMinWidth = 40;
inline constexpr int kSwitchTileMinHeight = 64;
inline constexpr int kVideoBarHeight = 56;         // the video page's title bar and its controls

// The header's avatar: room for its halo, its ring and its presence dot.
inline constexpr int kHeaderAvatarMargin = 8;  // room for the halo and the grown avatar
inline constexpr int kHeaderAvatarRing = 2;
inline constexpr int kHeaderAvatarDot = 13;

}  // namespace ChatSheetStyle

}  // namespace quelto
