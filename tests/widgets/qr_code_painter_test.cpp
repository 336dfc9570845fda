#include "widgets/qr_code_painter.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// What a phone's scanner would read from the drawn picture: zbarimg decodes the rendered image.
QString scan(const QImage &image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("code.png");
    if (!image.save(path))
        return "<unsaved>";
    QProcess zbar;
    zbar.start("zbarimg", {"--quiet", "--raw", "-Sbinary", path});
    if (!zbar.waitForFinished(20000))
        return "<zbarimg hung>";
    QByteArray out = zbar.readAllStandardOutput();
    if (out.endsWith('\n'))
        out.chop(1);
    return QString::fromUtf8(out);
}

TEST(QrCode, DrawnSymbolsScanBackToTheirText)
{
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
        EXPECT_EQ(scan(renderQrCode(matrix, 400)).toStdString(), text.toStdString());
    }
}

TEST(QrCode, DrawingKeepsAQuietZoneAroundTheModules)
{
    const QrMatrix matrix = QrMatrix::encode(QByteArray("quiet zone"));
    ASSERT_FALSE(matrix.isNull());
    const int side = 300;
    const QImage image = renderQrCode(matrix, side);
    const int module = side / (matrix.width() + 8);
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
    EXPECT_GT(darkInside, 0);
    // The top-left module of every symbol is the finder pattern's dark corner.
    EXPECT_LT(qGray(image.pixel(margin + module / 2, margin + module / 2)), 128);
}

TEST(QrCode, UnencodableInputGivesANullSymbol)
{
    EXPECT_TRUE(QrMatrix::encode(QByteArray()).isNull());
    EXPECT_TRUE(QrMatrix::encode(QByteArray("a\0b", 3)).isNull());
    EXPECT_TRUE(QrMatrix::encode(QByteArray(8000, 'x')).isNull());  // beyond version 40's capacity
}

}  // namespace
