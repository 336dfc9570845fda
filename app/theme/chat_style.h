#pragma once

#include <QColor>
#include <QFont>
#include <QFontInfo>
#include <QString>

namespace quelto {

// Colours and sizes of the conversation screens (the blue-and-gold theme), kept apart from the
// widgets that paint them.
namespace ChatStyle {

inline constexpr QRgb kGold = 0xFFC7A65C;
inline constexpr QRgb kGoldBright = 0xFFE4C46F;
inline constexpr QRgb kBurstTint = 0xFF1A2D43;
inline constexpr QRgb kPageTop = 0xFF14263C;
inline constexpr QRgb kPageBottom = 0xFF0E1B2C;
inline constexpr QRgb kOwnBubbleTop = 0xFF2F557D;
inline constexpr QRgb kOwnBubbleBottom = 0xFF26476A;
inline constexpr QRgb kPeerBubbleTop = 0xFF1D3350;
inline constexpr QRgb kPeerBubbleBottom = 0xFF182B43;
inline constexpr QRgb kBubbleBorder = 0xFF3B5878;
inline constexpr QRgb kText = 0xFFE5E9EF;
inline constexpr QRgb kSecondaryText = 0xFFB0BFCE;
inline constexpr QRgb kGrey = 0xFF8FA1B5;
inline constexpr QRgb kRed = 0xFFE05555;
inline constexpr QRgb kGreen = 0xFF4CC38A;
inline constexpr QRgb kAccentBlue = 0xFF1F3A5C;
inline constexpr QRgb kQuoteOwn = 0x33FFFFFF;
inline constexpr QRgb kQuotePeer = 0x33C7A65C;
inline constexpr QRgb kSeparatorLine = 0xFF2D4359;
inline constexpr QRgb kSurface = 0xFF1A2D43;
inline constexpr QRgb kOutline = 0xFF2D4359;

// Message list geometry.
inline constexpr int kListLeftPadding = 30;
inline constexpr int kListPadding = 18;
inline constexpr int kTimelineX = 33;
inline constexpr int kBubbleMaxWidth = 620;
inline constexpr int kForwardedBubbleMaxWidth = 680;
inline constexpr int kBubbleMarginTop = 3;
inline constexpr int kBubbleMarginBottom = 12;
inline constexpr int kReactionDrop = 15;
inline constexpr int kHeaderHeight = 70;
inline constexpr int kComposerMaxWidth = 920;

// A font of `pixelSize` that draws emoji in colour: the base family first, then the colour emoji
// font for every character the base family lacks.
inline QFont emojiFont(const QFont &base, qreal pixelSize)
{
    QFont font(base);
    font.setPixelSize(int(pixelSize));
    font.setFamilies({QFontInfo(base).family(), QStringLiteral("Noto Color Emoji")});
    return font;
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
