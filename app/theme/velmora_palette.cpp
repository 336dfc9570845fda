/*
 * Turns a theme's eight role colours into a QPalette and a style sheet, and puts both on a widget.
 * The two themes feed the same two builders through a Roles value, so a theme's palette and sheet
 * draw on one set of colours; each Theme is built on first request and shared afterwards. Applying
 * one changes the widget, but can also reach application-wide state: the popup event filter and
 * the tool-tip palette.
 */
#include "theme/velmora_palette.h"

#include <QToolTip>
#include <QWidget>

#include "theme/chat_style.h"
#include "theme/rounded_popups.h"

namespace quelto {
namespace {

// Filled by position, and the fields share one type: swapping two values in an initialiser still
// compiles and only shows as wrong colours.
struct Roles {
    QRgb accent, onAccent, background, surface, container, outline, onSurface, secondaryText;
};

QColor c(QRgb rgb)
{
    return QColor::fromRgba(rgb);
}

// The opacity replaces whatever alpha `rgb` carries; 0.38 comes out as about 97 of 255.
QColor faded(QRgb rgb, qreal opacity)
{
    QColor colour = c(rgb);
    colour.setAlphaF(opacity);
    return colour;
}

QPalette makePalette(const Roles &r)
{
    QPalette palette;
    // Qt looks colours up per group, so each role is set in all three. Disabled differs only in
    // its three text roles; placeholder and highlighted text keep full strength.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? faded(r.onSurface, 0.38) : c(r.onSurface);
        palette.setColor(group, QPalette::Window, c(r.background));
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, c(r.surface));
        palette.setColor(group, QPalette::AlternateBase, c(r.container));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, c(r.secondaryText));
        palette.setColor(group, QPalette::Button, c(r.container));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, c(r.accent));
        palette.setColor(group, QPalette::Highlight, c(r.container));
        palette.setColor(group, QPalette::HighlightedText, c(r.onSurface));
        palette.setColor(group, QPalette::ToolTipBase, c(r.container));
        palette.setColor(group, QPalette::ToolTipText, c(r.onSurface));
        palette.setColor(group, QPalette::Link, c(r.accent));
        palette.setColor(group, QPalette::LinkVisited, c(r.accent));
        // The bevel shades are derived, not roles: lighter(130) multiplies the HSV value by 1.3
        // and darker(130) divides it by 1.3.
        palette.setColor(group, QPalette::Light, c(r.container).lighter(130));
        palette.setColor(group, QPalette::Midlight, c(r.container));
        palette.setColor(group, QPalette::Mid, c(r.outline));
        palette.setColor(group, QPalette::Dark, c(r.surface).darker(130));
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0, 160));
    }
    return palette;
}

QString makeStyleSheet(const Roles &r, bool fullTheme)
{
    // name() writes "#rrggbb" without alpha, so a translucent role would turn opaque in the sheet
    // though not in the palette.
    const auto n = [](QRgb rgb) { return c(rgb).name(); };
    // Tool tips and drop-down lists are rounded panels in translucent windows (rounded_popups.h).
    QString sheet = QStringLiteral(
                        "QToolTip { background: %1; color: %2; border: none; border-radius: %5px; padding: 6px 8px; }"

                        "QMenu { background: %3; color: %2; border: 1px solid %4; border-radius: 8px; padding: 4px; }"
                        "QMenu::item:selected { background: %1; }"
                        // A scroll area shows the page or panel it sits on: its viewport and the
                        // widget it scrolls paint nothing of their own unless they say so.
                        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
                        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                        "QScrollBar::handle:vertical { background: %4; border-radius: 4px; min-height: 24px; }"
                        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
                        "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }"
                        "QScrollBar::handle:horizontal { background: %4; border-radius: 4px; min-width: 24px; }")
                        .arg(n(r.container), n(r.onSurface), n(r.surface), n(r.outline), QString::number(ChatStyle::kToolTipRadius));
    // The call theme stops here: its page gets tool tips, menus and scroll areas styled, while
    // text fields, combo boxes and labels are left to the palette. The markers below are numbered
    // afresh: %1 is the container above but the surface there.
    if (!fullTheme)
        return sheet;
    // Filled text fields with a thin outline, round corners and the gold cursor and focus ring;
    // surface-coloured bars; navigation labels at 12 points.
    sheet += QStringLiteral(
                 "QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid %3;"
                 " border-radius: 24px; padding: 10px 16px; min-height: 28px; selection-background-color: %4;"
                 " selection-color: %2; }"
                 "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 1px solid %5; }"
                 "QLineEdit:disabled, QPlainTextEdit:disabled { color: %6; }"
                 "QWidget#topBar, QWidget#navigationBar { background: %1; }"
                 "QWidget#navigationBar QLabel { font-size: 12pt; }"
                 "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 18px; padding: 6px 14px; }"
                 "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %4; }"
                 "QCheckBox, QRadioButton, QLabel { color: %2; }")
                 .arg(n(r.surface), n(r.onSurface), n(r.outline), n(r.container), n(r.accent), n(r.secondaryText));
    return sheet;
}

}  // namespace

// Alpha is dropped: 0x8C000000 gives "#000000". Use cssRgba() for a translucent colour.
QString VelmoraPalette::css(QRgb rgb)
{
    return c(rgb).name();
}

// `alpha` is used instead of the alpha byte in `rgb`: white at 0.5 gives "rgba(255, 255, 255,
// 0.5)".
QString VelmoraPalette::cssRgba(QRgb rgb, qreal alpha)
{
    const QColor colour = c(rgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

const Theme &VelmoraPalette::blueGoldTheme()
{
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid for later callers.
    static const Theme theme = [] {
        const Roles roles{kAccent, kOnAccent, kBackground, kSurface, kContainer, kOutline, kOnSurface, kSecondaryText};
        Theme t;
        t.name = QStringLiteral("blueGold");
        t.palette = makePalette(roles);
        t.styleSheet = makeStyleSheet(roles, true);
        t.background = c(kBackground);
        return t;
    }();
    return theme;
}

const Theme &VelmoraPalette::callTheme()
{
    static const Theme theme = [] {
        const Roles roles{kCallPrimary,   kCallOnPrimary, kCallBackground,    kCallSurface,
                          kCallContainer, kCallOutline,   kCallOnSurface, kCallSecondaryText};
        Theme t;
        t.name = QStringLiteral("call");
        t.palette = makePalette(roles);
        t.styleSheet = makeStyleSheet(roles, false);
        t.background = c(kCallBackground);
        return t;
    }();
    return theme;
}

void VelmoraPalette::apply(QWidget *widget, const Theme &theme)
{
    if (!widget)
        return;
    // The background rule below selects by object name, so an empty name would leave it without a
    // valid selector. A name already set is kept.
    if (widget->objectName().isEmpty())
        widget->setObjectName(QStringLiteral("themedPage"));
    widget->setPalette(theme.palette);
    widget->setAutoFillBackground(true);
    // A style sheet takes over the background from the palette: paint it through the sheet.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    // The ID selector keeps the page background off the children, while the theme's own rules do
    // reach them. Any sheet set on the widget earlier is replaced, and renaming the widget
    // afterwards would stop the rule from matching.
    widget->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; }").arg(widget->objectName(), theme.background.name())
                          + theme.styleSheet);
    widget->setProperty("queltoTheme", theme.name);
    // Cheap to repeat: once the filter exists, further calls return at once.
    installRoundedPopups();
    // This palette is shared by all tool tips, so the last window or direct child of a window to
    // be themed decides it. Widgets nested deeper leave it alone.
    if (widget->isWindow() || widget->parentWidget() == widget->window())
        QToolTip::setPalette(theme.palette);
}

}  // namespace quelto
