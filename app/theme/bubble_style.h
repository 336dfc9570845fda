#pragma once

#include <QtGlobal>

namespace quelto {

// The message bubble as both conversations paint it: its paddings and rows, its panels and chips,
// and the pixel sizes of its texts. The list's geometry (widths, margins) is in ChatStyle; colours
// come from VelmoraPalette.
namespace BubbleStyle {

inline constexpr int kPadH = 14;              // from the bubble's side to its text
inline constexpr int kPadV = 10;              // from the bubble's top and bottom to its text
inline constexpr int kLine = 18;              // a line of the quote and the forwarded note
inline constexpr int kFooterHeight = 22;      // time, edited mark and delivery state
inline constexpr int kActionSize = 24;        // a hover action beside the bubble
inline constexpr int kActionGap = 4;
inline constexpr int kChipHeight = 30;        // a reaction chip under the bubble
inline constexpr int kSeparatorLabelHeight = 22;
inline constexpr int kSeparatorSpace = 12;
inline constexpr int kCallPanelMaxWidth = 340;
inline constexpr int kCallPanelHeight = 58;
inline constexpr int kMediaBodyHeight = 44;   // a voice message or a file
inline constexpr int kMediaForwardHeight = 24;

// Corner radii.
inline constexpr qreal kGroupBubbleRadius = 16;  // a group bubble's round corners
inline constexpr int kGroupBubbleShadow = 3;     // how far a group bubble's shadow reaches below it
inline constexpr qreal kCallPanelRadius = 14;
inline constexpr qreal kQuoteRadius = 8;
inline constexpr qreal kQuoteBarRadius = 1.5;  // the gold bar at the quote's left
inline constexpr qreal kMediaBodyRadius = 10;  // the well of a voice message or a file
inline constexpr qreal kAiBadgeRadius = 6;
inline constexpr qreal kPictureRadius = 12;    // a picture or a file card
inline constexpr qreal kSeekTrackRadius = 2;   // the inline video's seek bar

// Text sizes in pixels.
inline constexpr int kBodyPixels = 16;        // the message and the reactions' emoji
inline constexpr int kTitlePixels = 14;       // a call's title, a forward comment
inline constexpr int kMediaPixels = 13;       // the name of a voice message or a file
inline constexpr int kSmallPixels = 12;       // sender, quote, forwarded note, call details
inline constexpr int kMetaPixels = 11;        // time, edited mark, day separator, reaction counts
inline constexpr int kBadgePixels = 9;        // the AI badge

// The group chat's painter: its reaction chips and media captions.
inline constexpr int kGroupChipHeight = 28;
inline constexpr int kGroupChipGap = 6;
inline constexpr int kGroupChipPadding = 9;
inline constexpr int kGroupChipPixels = 13;
inline constexpr int kGroupMediaTitlePixels = 14;
inline constexpr int kGroupMediaSmallPixels = 12;

// The private chat's media: the voice message's rate chip and a picture's download button.
inline constexpr int kRateChipWidth = 38;
inline constexpr int kRateChipHeight = 18;
inline constexpr int kDownloadButton = 32;

// A button of the inline video's bar.
inline constexpr int kVideoButton = 32;

}  // namespace BubbleStyle

}  // namespace quelto
