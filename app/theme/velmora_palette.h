#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace quelto {

// A theme as Qt Widgets takes it: a palette for the style's own drawing plus a style sheet for
// what the palette cannot say (corner radii, filled text fields, tool tips).
struct Theme {
    QString name;
    QPalette palette;
    QString styleSheet;
    QColor background;
};

// The one palette of the application: the colour roles of its two themes and every other colour
// a widget paints with. Widgets name a colour here instead of spelling it.
class VelmoraPalette {
public:
    // Main theme roles.
    static constexpr QRgb kAccent = 0xFFC7A65C;          // gold: primary, cursor, actions, brand name
    static constexpr QRgb kBackground = 0xFF122238;      // pages and canvas
    static constexpr QRgb kSurface = 0xFF1A2D43;         // bars, menus, sheets, filled fields
    static constexpr QRgb kContainer = 0xFF294564;       // containers, snack bars, tool tips, selection
    static constexpr QRgb kOutline = 0xFF2D4359;         // outlines, dividers, field borders
    static constexpr QRgb kOnSurface = 0xFFE5E9EF;       // text and icons on surfaces and containers
    static constexpr QRgb kSecondaryText = 0xFFB0BFCE;   // hints, variant text
    static constexpr QRgb kOnAccent = 0xFF15263A;        // text and icons on the gold accent

    // Colours of notices.
    static constexpr QRgb kError = 0xFFD64545;
    static constexpr QRgb kOnError = 0xFFFFFFFF;
    static constexpr QRgb kDarkNotice = 0xFF262A30;
    static constexpr QRgb kErrorText = 0xFFFFD7D7;       // an error message on a faint red field
    static constexpr QRgb kScrim = 0x8C000000;           // the dimmed page behind a dialog

    // Shades around the main roles.
    static constexpr QRgb kAccentBright = 0xFFE4C46F;    // gold under the pointer
    static constexpr QRgb kPrestigeGold = 0xFFD4AF37;    // the ring of an enlarged avatar
    static constexpr QRgb kMutedText = 0xFF8FA1B5;       // delivery ticks, call details, an offline dot
    static constexpr QRgb kWhite = 0xFFFFFFFF;
    static constexpr QRgb kRail = 0xFF0D1B2B;            // the side rail and the narrow bottom bar
    static constexpr QRgb kSignInGradientTop = 0xFF081522;
    static constexpr QRgb kPageTop = 0xFF14263C;         // the conversation page's gradient
    static constexpr QRgb kPageBottom = 0xFF0E1B2C;
    static constexpr QRgb kRaised = 0xFF172A40;          // list rows, reaction chips
    static constexpr QRgb kRaisedSelected = 0xFF22395A;  // the selected list row
    static constexpr QRgb kChipSelected = 0xFF2A3F58;    // the reaction chip the user gave
    static constexpr QRgb kReplyStrip = 0xFF16283D;      // the strip above the composer naming the reply

    // States.
    static constexpr QRgb kOnline = 0xFF63E6B5;          // online peers and a live connection in the list
    static constexpr QRgb kListAlert = 0xFFE05A5A;       // a lost connection in the list
    static constexpr QRgb kPresent = 0xFF4CC38A;         // the conversation header's online dot
    static constexpr QRgb kFailure = 0xFFE05555;         // unsent messages, missed calls, a broken lock
    static constexpr QRgb kVerified = 0xFF4CAF50;        // a confirmed safety number
    static constexpr QRgb kWarningOrange = 0xFFFF9800;   // a changed safety number
    static constexpr QRgb kTypingDot = 0xFF1F3A5C;       // the header's dot while the peer types

    // Message bubbles.
    static constexpr QRgb kOwnBubbleTop = 0xFF2F557D;
    static constexpr QRgb kOwnBubbleBottom = 0xFF26476A;
    static constexpr QRgb kPeerBubbleTop = 0xFF1D3350;
    static constexpr QRgb kPeerBubbleBottom = 0xFF182B43;
    static constexpr QRgb kBubbleBorder = 0xFF3B5878;
    static constexpr QRgb kBubbleBorderHover = 0xFF5A7796;
    static constexpr QRgb kSeparatorChip = 0xE6162A41;   // the day separator's label
    // The group conversation's bubbles: flat fills, own and others'.
    static constexpr QRgb kGroupOwnBubble = 0xFF294564;
    static constexpr QRgb kGroupPeerBubble = 0xFF1A2D43;
    static constexpr QRgb kBubbleShadow = 0x40000000;    // the faint shadow under a group bubble
    // Translucent washes. (A QColor built from a QRgb is opaque; QColor::fromRgba keeps the alpha.)
    static constexpr QRgb kLightWash = 0x33FFFFFF;       // the quote block in an own bubble
    static constexpr QRgb kAccentWash = 0x33C7A65C;      // the quote block in a peer's bubble, the forward pill
    static constexpr QRgb kAccentEdge = 0x66C7A65C;      // the ring of a hover action
    static constexpr QRgb kShadowWash = 0x33000000;      // the well of a media message
    static constexpr QRgb kLightHairline = 0x40FFFFFF;   // the rule above a comment
    static constexpr QRgb kSurfaceGlass = 0xCC1A2D43;    // the panel of a call row
    static constexpr QRgb kSurfaceDense = 0xF01A2D43;    // the scroll-to-latest button
    static constexpr QRgb kBackgroundGlass = 0xCC122238; // a hover action's disc

    // Call theme: near black with the gold seed's dark scheme.
    static constexpr QRgb kCallBackground = 0xFF0A0A0A;
    static constexpr QRgb kCallPrimary = 0xFFE4C46F;
    static constexpr QRgb kCallOnPrimary = 0xFF3D2F00;
    static constexpr QRgb kCallSurface = 0xFF17140E;
    static constexpr QRgb kCallContainer = 0xFF2A261D;
    static constexpr QRgb kCallOnSurface = 0xFFEAE2D4;
    static constexpr QRgb kCallSecondaryText = 0xFFCFC5B4;
    static constexpr QRgb kCallOutline = 0xFF4D4639;

    // A colour as a style sheet writes it: "#rrggbb" (opaque), or "rgba(r, g, b, a)" with
    // `alpha` from 0 to 1.
    static QString css(QRgb rgb);
    static QString cssRgba(QRgb rgb, qreal alpha);

    // The dark blue-and-gold theme of every page but the one-to-one call page.
    static const Theme &blueGoldTheme();
    // The near-black theme of the one-to-one call page.
    static const Theme &callTheme();

    // Gives `widget` and its children the theme's palette and style sheet.
    static void apply(QWidget *widget, const Theme &theme);
};

}  // namespace quelto
