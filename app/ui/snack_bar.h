#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QWidget;

namespace quelto {

// One notice at the bottom of the window.
struct SnackBarRequest {
    static constexpr int kStandardDurationMs = 4000;

    QString text;
    QString icon;       // an optional leading glyph (emoji or symbol)
    QColor background;  // invalid: the theme's snack-bar colour
    QColor foreground;  // invalid: light text, or dark text on a light background
    int durationMs = kStandardDurationMs;
    bool persistent = false;      // stays until hidden, replaced or its action is used (an action alone
                                  // does not make a notice persistent: it still goes when time is up)
    bool floating = false;        // a card with margins instead of a full-width bar
    bool replaceCurrent = false;  // hides the one shown (and drops the queue) instead of waiting
    QString actionLabel;          // an optional button; using it hides the bar
    std::function<void()> onAction;
    // Asked when the notice would be shown after waiting behind another: false drops it, as what
    // it tells has changed meanwhile (a switch turned back, the screen it belongs to closed).
    std::function<bool()> stillApplies;
    // Custom content in place of icon and text (the text still names the notice in logs and tests).
    std::function<QWidget *(QWidget *parent)> content;

    // The colours of the house notices: success in the accent colour, failure in red, media and
    // neutral notices on a dark background.
    static SnackBarRequest plain(const QString &text, int durationMs = kStandardDurationMs);
    static SnackBarRequest accent(const QString &text, int durationMs = kStandardDurationMs);
    static SnackBarRequest error(const QString &text, int durationMs = kStandardDurationMs);
    static SnackBarRequest dark(const QString &text, int durationMs = kStandardDurationMs);
};

}  // namespace quelto
