#pragma once

#include <QColor>
#include <QString>

#include "theme/velmora_palette.h"

namespace quelto {

// The looks of the dialog kit's parts (ui/dialog_kit.h) and the style sheets shared by every
// screen: coloured text, rules, transparent grounds. Each screen's own sheets are in its
// *_style.h beside this one.
namespace KitStyle {

// A pill button of a dialog: the filled one in `colour` with the on-accent text, the plain one in
// `colour` on the page, outlined or not. A weight of 0 leaves the font's weight as it is.
struct ButtonLook {
    int radius;
    int filledPadding;  // left and right, in px; 8 px above and below
    int plainPadding;
    int filledWeight;
    int plainWeight;
    bool plainOutline;  // the plain button has a 1 px outline
    bool disabledLook;  // a disabled filled button turns grey
    int minHeight;      // 0: the button's own height
};

// The conversation's panels and dialogs: tall, round, outlined refusals, a grey disabled button.
inline constexpr ButtonLook kPanelButton{20, 18, 18, 600, 600, true, true, 40};
// The group call's dialogs: smaller pills, the plain one outlined and not bold.
inline constexpr ButtonLook kCompactButton{16, 16, 16, 600, 0, true, false, 0};
// The chat list's dialogs: the plain action is text only.
inline constexpr ButtonLook kTextActionButton{18, 20, 16, 600, 600, false, false, 0};
// The settings page's save button.
inline constexpr ButtonLook kFormButton{10, 18, 18, 700, 700, true, false, 0};

inline constexpr int kButtonPaddingV = 8;
// Left and right of a dialog's body inside its panel.
inline constexpr int kDialogSideMargin = 24;
inline constexpr int kButtonIconSize = 18;

inline QString buttonSheet(const ButtonLook &look, bool filled, QRgb colour = VelmoraPalette::kAccent)
{
    const auto weight = [](int w) { return w > 0 ? QStringLiteral(" font-weight: %1;").arg(w) : QString(); };
    if (filled) {
        QString sheet = QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                                       " padding: %4px %5px;%6 }")
                            .arg(VelmoraPalette::css(colour), VelmoraPalette::css(VelmoraPalette::kOnAccent))
                            .arg(look.radius)
                            .arg(kButtonPaddingV)
                            .arg(look.filledPadding)
                            .arg(weight(look.filledWeight));
        if (look.disabledLook)
            sheet += QStringLiteral(" QPushButton:disabled { background: %1; color: %2; }")
                         .arg(VelmoraPalette::css(VelmoraPalette::kOutline), VelmoraPalette::css(VelmoraPalette::kMutedText));
        return sheet;
    }
    const QString border = look.plainOutline ? QStringLiteral("1px solid ") + VelmoraPalette::css(VelmoraPalette::kOutline)
                                             : QStringLiteral("none");
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: %2; border-radius: %3px;"
                          " padding: %4px %5px;%6 }")
        .arg(VelmoraPalette::css(colour), border)
        .arg(look.radius)
        .arg(kButtonPaddingV)
        .arg(look.plainPadding)
        .arg(weight(look.plainWeight));
}

// The body of a choice dialog: margins around it and the gap between its parts.
struct ChoiceLook {
    int topMargin;
    ButtonLook buttons;
    bool ownFont;    // the text holds its first font (see dialog_kit::LabelSpec)
};
inline constexpr int kChoiceSideMargin = 4;
inline constexpr int kChoiceBottomMargin = 12;
inline constexpr int kChoiceSpacing = 14;
inline constexpr int kChoiceTitleSpacing = 10;
inline constexpr int kChoiceTitleIconSize = 24;
inline constexpr int kChoiceTitlePointSize = 13;
inline constexpr int kChoiceScrollMaxHeight = 320;

// The conversation's choices: the title and its icon in the body.
inline constexpr ChoiceLook kPanelChoice{4, kPanelButton, true};
// The group call's choices: the title in the dialog's own title bar.
inline constexpr ChoiceLook kCallChoice{0, kCompactButton, false};

// Colours that are no role of the palette: nothing at all, and black.
inline constexpr QRgb kClear = 0x00000000;
inline constexpr QRgb kBlack = 0xFF000000;

// `rgb` as a style sheet writes it with an alpha from 0 to 255.
inline QString cssRgbaByte(QRgb rgb, int alpha)
{
    const QColor colour = QColor::fromRgba(rgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

// Sheets that say one thing each.
inline QString textColour(QRgb colour)
{
    return QStringLiteral("color: %1;").arg(VelmoraPalette::css(colour));
}
inline QString textColour(QRgb colour, qreal alpha)
{
    return QStringLiteral("color: %1;").arg(VelmoraPalette::cssRgba(colour, alpha));
}
// Text in `colour` on nothing: no ground and no border of its own.
inline QString bareText(QRgb colour)
{
    return QStringLiteral("color: %1; background: transparent; border: none;").arg(VelmoraPalette::css(colour));
}
// Text in `colour` on no ground of its own.
inline QString clearText(QRgb colour)
{
    return QStringLiteral("color: %1; background: transparent;").arg(VelmoraPalette::css(colour));
}
// A button of `type` (QPushButton, QToolButton) that shows only its icon or text.
inline QString flatButton(const QString &type)
{
    return QStringLiteral("%1 { border: none; background: transparent; }").arg(type);
}
// Text in `colour` at `pixelSize`, of `weight` (0: the font's own).
inline QString text(QRgb colour, int pixelSize, int weight = 0)
{
    return QStringLiteral("color: %1; font-size: %2px;%3")
        .arg(VelmoraPalette::css(colour))
        .arg(pixelSize)
        .arg(weight > 0 ? QStringLiteral(" font-weight: %1;").arg(weight) : QString());
}
inline QString ground(QRgb colour)
{
    return QStringLiteral("background: %1;").arg(VelmoraPalette::css(colour));
}
inline QString boldText()
{
    return QStringLiteral("font-weight: 600;");
}
inline QString noBorder()
{
    return QStringLiteral("border: none;");
}
inline QString transparentGround()
{
    return QStringLiteral("background: transparent; border: none;");
}
// A scroll area that shows the page it sits on.
inline QString transparentScroll()
{
    return QStringLiteral("QScrollArea { background: transparent; }");
}
inline QString transparentScrollAndContent()
{
    return QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
}
// The widget named `objectName` (of `type`) shows what is under it.
inline QString transparentNamed(const QString &type, const QString &objectName)
{
    return QStringLiteral("%1#%2 { background: transparent; }").arg(type, objectName);
}

// The kit's own dialogs (ui/dialogs.h): their filled confirm button, in red when it destroys, and
// their text buttons.
inline QString confirmButton(bool destructive)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                          " border-radius: 18px; padding: 8px 20px; min-height: 20px; font-weight: 600; }"
                          "QPushButton:disabled { background: %3; color: %4; }")
        .arg(VelmoraPalette::css(destructive ? VelmoraPalette::kError : VelmoraPalette::kAccent),
             VelmoraPalette::css(destructive ? VelmoraPalette::kOnError : VelmoraPalette::kOnAccent),
             VelmoraPalette::css(VelmoraPalette::kOutline), VelmoraPalette::css(VelmoraPalette::kSecondaryText));
}
inline QString textButton(bool destructive)
{
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                          " border-radius: 18px; padding: 8px 16px; min-height: 20px; font-weight: 600; }"
                          "QPushButton:disabled { color: %2; }")
        .arg(VelmoraPalette::css(destructive ? VelmoraPalette::kError : VelmoraPalette::kAccent),
             VelmoraPalette::css(VelmoraPalette::kSecondaryText));
}
// A row of an action sheet, lit under the pointer and ringed when focused.
inline QString sheetAction()
{
    return QStringLiteral("QPushButton { background: transparent; border: none; border-radius: 12px;"
                          " text-align: left; }"
                          "QPushButton:hover { background: %1; }"
                          "QPushButton:focus { border: 1px solid %2; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kContainer), VelmoraPalette::css(VelmoraPalette::kOutline));
}
inline QString sheetActionTitle(bool destructive)
{
    return textColour(destructive ? VelmoraPalette::kError : VelmoraPalette::kOnSurface);
}

// The panel of a modal layer named `objectName`: a bottom sheet rounds its top corners only.
inline constexpr int kPanelRadius = 24;
inline QString modalPanel(const QString &objectName, const QColor &background, bool sheet)
{
    return QStringLiteral("QFrame#%1 { background: %2; %3 }")
        .arg(objectName, background.name(QColor::HexArgb),
             sheet ? QStringLiteral("border-top-left-radius: %1px; border-top-right-radius: %1px;").arg(kPanelRadius)
                   : QStringLiteral("border-radius: %1px;").arg(kPanelRadius));
}
// The drag handle at a sheet's top.
inline QString dragHandle()
{
    return QStringLiteral("background: %1; border-radius: 2px;").arg(VelmoraPalette::css(VelmoraPalette::kSecondaryText));
}
inline QString modalScroll()
{
    return QStringLiteral("QScrollArea#modalScroll, QScrollArea#modalScroll > QWidget > QWidget"
                          " { background: transparent; }");
}

// A popup menu at the pointer and its entries in `colour`.
inline QString popupMenu()
{
    return QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 12px; padding: 6px 0; }"
                          " QMenu::separator { height: 1px; background: %2; margin: 4px 10px; }")
        .arg(VelmoraPalette::css(VelmoraPalette::kSurface), VelmoraPalette::css(VelmoraPalette::kOutline));
}
inline QString popupEntry(const QColor &colour)
{
    return QStringLiteral("QPushButton { text-align: left; border: none; padding: 0 22px 0 12px; color: %1;"
                          " background: transparent; }"
                          " QPushButton:hover { background: %2; }")
        .arg(colour.name(), VelmoraPalette::css(VelmoraPalette::kContainer));
}

// A snack bar on `background` with its text in `foreground` and its action in gold; a floating
// one has round corners.
inline QString snackBar(const QColor &background, const QColor &foreground, bool floating)
{
    return QStringLiteral("QFrame#snackBar { background: %1; border-radius: %2px; }"
                          "QFrame#snackBar QLabel { color: %3; background: transparent; }"
                          "QFrame#snackBar QPushButton { color: %4; background: transparent;"
                          " border: none; font-weight: 600; padding: 4px 8px; }")
        .arg(background.name(QColor::HexArgb), floating ? QStringLiteral("8") : QStringLiteral("0"), foreground.name(),
             VelmoraPalette::css(VelmoraPalette::kAccent));
}

}  // namespace KitStyle
}  // namespace quelto
