#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

class QWidget;

namespace quelto::test {

// The contrast ratio of two colours as the web's accessibility guidelines define it: from 1 (the
// same luminance) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);

// How a text drawn in `rect` of `shot` stands out: its most common colour is taken as the
// background it sits on, and the pixel farthest from that as the ink of its glyphs.
struct InkOnGround {
    QColor ground;
    QColor ink;
    double ratio = 1;
};
InkOnGround inkOnGround(const QImage &shot, const QRect &rect);

// Every text shown inside `scope` (labels and buttons with text, visible, enabled and not cut off
// to nothing), measured in `shot`, a picture of `root` as it is drawn; `scope` is `root` or inside it.
struct ShownText {
    QString text;
    QString objectName;
    InkOnGround measure;
};
QList<ShownText> shownTexts(QWidget *root, const QImage &shot, QWidget *scope = nullptr);
// The texts whose contrast is below `minimum`, one line each, for a failure message; empty when
// all are readable.
QString unreadableTexts(const QList<ShownText> &texts, double minimum = 4.5);

}  // namespace quelto::test
