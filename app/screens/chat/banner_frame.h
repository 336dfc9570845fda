#pragma once

#include <QRgb>

class QWidget;

namespace quelto {

// The rounded frame that the banners above the message list draw over the page: a faint fill and
// a stronger edge of one colour, inset from the widget's sides.
void paintBannerFrame(QWidget &banner, QRgb colour, float fillAlpha, float edgeAlpha, double edgeWidth, double radius);

}  // namespace quelto
