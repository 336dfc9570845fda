#pragma once

#include <QByteArray>

namespace quelto {

// One decoded video frame: `height` rows of `stride` bytes, four bytes (R, G, B, unused) per
// pixel. Plain bytes, so the layers below the views need no image type; a view wraps them in its
// own.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    QByteArray pixels;
    bool isNull() const { return width <= 0 || height <= 0 || pixels.size() < qsizetype(stride) * height; }
};

}  // namespace quelto
