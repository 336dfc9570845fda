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

// The two colour themes of the application.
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

    // Call theme: near black with the gold seed's dark scheme.
    static constexpr QRgb kCallBackground = 0xFF0A0A0A;
    static constexpr QRgb kCallPrimary = 0xFFE4C46F;
    static constexpr QRgb kCallOnPrimary = 0xFF3D2F00;
    static constexpr QRgb kCallSurface = 0xFF17140E;
    static constexpr QRgb kCallContainer = 0xFF2A261D;
    static constexpr QRgb kCallOnSurface = 0xFFEAE2D4;
    static constexpr QRgb kCallSecondaryText = 0xFFCFC5B4;
    static constexpr QRgb kCallOutline = 0xFF4D4639;

    // The dark blue-and-gold theme of every page but the one-to-one call page.
    static const Theme &blueGoldTheme();
    // The near-black theme of the one-to-one call page.
    static const Theme &callTheme();

    // Gives `widget` and its children the theme's palette and style sheet.
    static void apply(QWidget *widget, const Theme &theme);
};

}  // namespace quelto
