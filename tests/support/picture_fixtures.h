#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

namespace quelto::test {

// A PNG whose header announces `width` × `height` pixels while its data holds only the first
// `rows` rows of them: a few kilobytes that a reader trusting the header would set out to decode
// in full (50 000 × 50 000 is 2.5 billion pixels; as 8-bit RGBA, Qt's reader scales such a
// picture row by row for most of a minute). Every chunk carries a valid CRC.
// `bitDepth` and `colourType` as the PNG header spells them (8 and 0: grey; 16 and 6: 16-bit RGBA).
QByteArray announcedPng(int width, int height, int rows = 4, int bitDepth = 8, int colourType = 0);

// A real PNG of one colour.
QByteArray solidPng(const QSize &size, const QColor &colour);

}  // namespace quelto::test
