#pragma once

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
    bool plainText;  // the text is shown as plain text, never as rich text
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
inline constexpr ChoiceLook kPanelChoice{4, kPanelButton, true, true};
// The group call's choices: the title in the dialog's own title bar.
inline constexpr ChoiceLook kCallChoice{0, kCompactButton, false, false};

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

}  // namespace KitStyle
}  // namespace quelto
