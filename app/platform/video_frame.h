#pragma once

#include <QByteArray>

#include <memory>

namespace quelto {

// One decoded video frame: `height` rows of `stride` bytes, four bytes per pixel in `order`.
// Plain bytes, so the layers below the views need no image type; a view wraps them in its own.
struct VideoFrame {
    // R, G, B, unused; or B, G, R, unused, which on a little-endian machine is the 0xffRRGGBB word
    // the raster painter draws without converting.
    enum class Order { rgbx, bgrx };

    int width = 0;
    int height = 0;
    int stride = 0;
    // The bytes. A decoder's frame lends them (QByteArray::fromRawData) and `owner` keeps them
    // valid, so a picture goes from the decoder to the painter without being copied.
    QByteArray pixels;
    Order order = Order::rgbx;
    // The picture is black all over (looked at on a sparse grid): a camera that is switched off
    // sends such pictures.
    bool blank = false;
    std::shared_ptr<const void> owner = nullptr;
    bool isNull() const { return width <= 0 || height <= 0 || pixels.size() < qsizetype(stride) * height; }
};

// Whether every pixel on a grid of `step` pixels is near black (no channel above `threshold`).
// The grid is fine enough to catch a small bright shape or a line of text on a black ground.
inline bool looksBlank(const unsigned char *pixels, int width, int height, int stride, int step = 8, int threshold = 24)
{
    for (int y = step / 2; y < height; y += step) {
        const unsigned char *row = pixels + qsizetype(y) * stride;
        for (int x = step / 2; x < width; x += step) {
            const unsigned char *pixel = row + qsizetype(x) * 4;
            if (pixel[0] > threshold || pixel[1] > threshold || pixel[2] > threshold)
                return false;
        }
    }
    return true;
}

}  // namespace quelto
