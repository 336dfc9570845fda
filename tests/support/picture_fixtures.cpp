/*
 * Builds PNG bytes in memory by two routes. One assembles the signature and chunks by hand, so the
 * header can claim more rows than the compressed data holds; the other has Qt encode a filled
 * image, whose header and pixels agree. The hand-made route needs its own CRC and byte-order
 * helpers.
 */
#include "support/picture_fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

namespace quelto::test {

namespace {

quint32 crc32Of(const QByteArray &bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// The length counts the data alone, while the CRC covers type and data: an empty IEND has length
// 0, yet its CRC is taken over four letters.
QByteArray chunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    return bigEndian(quint32(data.size())) + typed + bigEndian(crc32Of(typed));
}

}  // namespace

QByteArray announcedPng(int width, int height, int rows, int bitDepth, int colourType)
{
    QByteArray header = bigEndian(quint32(width)) + bigEndian(quint32(height));
    header.append(char(bitDepth));
    header.append(char(colourType));
    header.append(char(0));  // deflate
    header.append(char(0));  // adaptive filtering
    header.append(char(0));  // not interlaced
    // Each row: filter byte 0, then the row's pixels (all 0).
    const int channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
    // For 100 pixels of 16-bit RGBA: 100 * 4 * 16 / 8 + 1 = 801 bytes.
    const qsizetype rowBytes = qsizetype(width) * channels * bitDepth / 8 + 1;
    const QByteArray raw(qsizetype(rows) * rowBytes, '\0');
    const QByteArray zlib = qCompress(raw).mid(4);  // Qt puts the length before the zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlib) + chunk("IEND", {});
}

QByteArray solidPng(const QSize &size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace quelto::test
