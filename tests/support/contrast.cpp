/*
 * Measures how well drawn text stands out from its background, working from the pixels of a
 * picture. shownTexts() walks the labels and buttons, clips each to what is visible and passes its
 * rectangle to inkOnGround(), which finds the two colours and rates them with contrastRatio().
 * unreadableTexts() then turns the low results into a message.
 */
#include "support/contrast.h"

#include "theme/icon_font.h"

#include <QAbstractButton>
#include <QHash>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quelto::test {
namespace {

double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor &colour)
{
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

}  // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger over the smaller makes the argument order irrelevant. The 0.05 keeps black
    // from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

InkOnGround inkOnGround(const QImage &shot, const QRect &rect)
{
    InkOnGround result;
    const QRect area = rect.intersected(shot.rect());
    // The default result has ratio 1, so a text outside the picture counts as unreadable under the
    // usual minimum.
    if (area.isEmpty())
        return result;
    QHash<QRgb, int> counts;
    // Alpha is forced to opaque so that pixels differing only in alpha share one count.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xFF000000u];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // On a tie the colour met first in the hash wins, and that order is not fixed.
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    result.ground = QColor::fromRgb(ground);
    // In an area of a single colour no ratio exceeds 1, so the ink stays equal to the ground.
    result.ink = result.ground;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(result.ground, QColor::fromRgb(it.key()));
        if (ratio > result.ratio) {
            result.ratio = ratio;
            result.ink = QColor::fromRgb(it.key());
        }
    }
    return result;
}

QList<ShownText> shownTexts(QWidget *root, const QImage &shot, QWidget *scope)
{
    if (!scope)
        scope = root;
    QList<ShownText> texts;
    if (!root)
        return texts;
    // The picture may be drawn at a device pixel ratio other than 1.
    const qreal scale = shot.width() / std::max(1.0, qreal(root->width()));
    const auto add = [&](QWidget *widget, const QString &text, QRect rect) {
        // Disabled controls are exempt: their faintness says that they do not act.
        if (text.trimmed().isEmpty() || !widget->isVisibleTo(root) || !widget->isEnabled() || rect.width() < 4
            || rect.height() < 4)
            return;
        // Icons drawn from the icon font are pictures, not text.
        if (!IconFont::instance().family().isEmpty() && widget->font().family() == IconFont::instance().family())
            return;
        // Only the part of it inside every ancestor up to `root` shows.
        QRect shown(widget->mapTo(root, rect.topLeft()), rect.size());
        for (QWidget *w = widget->parentWidget(); w && w != root; w = w->parentWidget())
            shown &= QRect(w->mapTo(root, QPoint(0, 0)), w->size());
        shown &= root->rect();
        if (shown.width() < 4 || shown.height() < 4)
            return;
        // Widget coordinates become picture pixels: with an 800 pixel wide shot of a 400 wide root
        // the scale is 2, and x = 10 is read at 20.
        const QRect pixels(int(shown.x() * scale), int(shown.y() * scale), int(shown.width() * scale),
                           int(shown.height() * scale));
        texts.append({text, widget->objectName(), inkOnGround(shot, pixels)});
    };
    for (QLabel *label : scope->findChildren<QLabel *>()) {
        // A label showing a pixmap has no text to measure.
        if (label->pixmap().isNull())
            add(label, label->text(), label->contentsRect());
    }
    for (QAbstractButton *button : scope->findChildren<QAbstractButton *>())
        add(button, button->text(), button->rect());
    return texts;
}

QString unreadableTexts(const QList<ShownText> &texts, double minimum)
{
    QString lines;
    for (const ShownText &shown : texts) {
        // The unrounded ratio is compared, so with a minimum of 4.5 a ratio of 4.496 is listed
        // although it prints as 4.50.
        if (shown.measure.ratio >= minimum)
            continue;
        lines += QStringLiteral("\"%1\" (%2): %3 on %4, %5:1\n")
                     .arg(shown.text.left(60), shown.objectName, shown.measure.ink.name(), shown.measure.ground.name())
                     .arg(shown.measure.ratio, 0, 'f', 2);
    }
    return lines;
}

}  // namespace quelto::test
