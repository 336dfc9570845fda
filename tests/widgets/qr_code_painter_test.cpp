/*
 * Checks QR encoding and drawing from outside: rendered symbols are scanned back to text, their
 * pixels are measured for the blank border, and input that cannot be encoded must yield a null
 * matrix.
 */
#include "widgets/qr_code_painter.h"

#include "support/qr_scan.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

namespace {

TEST(QrCode, DrawnSymbolsScanBackToTheirText)
{
    // A missing scanner fails the test here, before any symbol is drawn.
    ASSERT_FALSE(QStandardPaths::findExecutable("zbarimg").isEmpty()) << "zbar-tools is missing";
    const QString texts[] = {
        "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
        "0x71C7656EC7ab88b098defB751B7401B5f6d8976F",
        QString::fromUtf8("пример с юникодом ✓"),
        "12345 67890 12345 67890 12345 67890 12345 67890 12345 67890 12345 67890",
    };
    for (const QString &text : texts) {
        const QrMatrix matrix = QrMatrix::encode(text);
        ASSERT_FALSE(matrix.isNull()) << text.toStdString();
        EXPECT_EQ(quelto::test::scanQrCode(renderQrCode(matrix, 400)).toStdString(), text.toStdString());
    }
}

TEST(QrCode, DrawingKeepsAQuietZoneAroundTheModules)
{
    const QrMatrix matrix = QrMatrix::encode(QByteArray("quiet zone"));
    ASSERT_FALSE(matrix.isNull());
    const int side = 300;
    const QImage image = renderQrCode(matrix, side);
    const int module = side / (matrix.width() + 8);
    // Repeats the expected layout: four blank modules per side, plus half the pixels lost to
    // integer division. A 21-module symbol gives module 300 / 29 = 10 and margin 10 / 2 + 40 = 45.
    const int margin = (side - module * (matrix.width() + 8)) / 2 + 4 * module;
    int darkInBorder = 0;
    int darkInside = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const bool dark = qGray(image.pixel(x, y)) < 128;
            const bool border = x < margin || y < margin || x >= side - margin || y >= side - margin;
            (border ? darkInBorder : darkInside) += dark ? 1 : 0;
        }
    EXPECT_EQ(darkInBorder, 0);
    // Without this, an entirely white image would pass the border check.
    EXPECT_GT(darkInside, 0);
    // The top-left module of every symbol is the finder pattern's dark corner.
    EXPECT_LT(qGray(image.pixel(margin + module / 2, margin + module / 2)), 128);
}

TEST(QrCode, UnencodableInputGivesANullSymbol)
{
    EXPECT_TRUE(QrMatrix::encode(QByteArray()).isNull());
    // The explicit length keeps the embedded NUL; otherwise the array would hold just "a".
    EXPECT_TRUE(QrMatrix::encode(QByteArray("a\0b", 3)).isNull());
    EXPECT_TRUE(QrMatrix::encode(QByteArray(8000, 'x')).isNull());  // beyond version 40's capacity
}

}  // namespace
