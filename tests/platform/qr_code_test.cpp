/*
 * Encodes several texts with both QrMatrix and libqrencode and requires the two symbols to agree
 * in width and in every module.
 */
#include <gtest/gtest.h>

#include <qrencode.h>

#include <memory>

#include "platform/qr/qr_code.h"

namespace {

// The symbol is libqrencode's, module for module: 8-bit mode, level M, the smallest version.
TEST(QrMatrix, EqualsLibqrencodesOwnSymbol)
{
    const QByteArray texts[] = {
        "0x71C7656EC7ab88b098defB751B7401B5f6d8976F",
        "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq",
        "7EcDhSYGxXyscszYEp35KHN8vvw3svAuLKTzXwCFLtV",
        QString::fromUtf8("адрес ✓").toUtf8(),
    };
    for (const QByteArray &text : texts) {
        std::unique_ptr<QRcode, decltype(&QRcode_free)> expected(
            QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
        ASSERT_NE(expected, nullptr);
        const QrMatrix matrix = QrMatrix::encode(text);
        // The widths must match first, because the loops below use the matrix's coordinates to
        // index libqrencode's array.
        ASSERT_EQ(matrix.width(), expected->width) << text.constData();
        int differing = 0;
        // Only the lowest bit of a byte says dark. With a width of 29, module (3, 2) is byte 2 *
        // 29 + 3 = 61.
        for (int y = 0; y < matrix.width(); ++y)
            for (int x = 0; x < matrix.width(); ++x)
                differing += matrix.dark(x, y) != bool(expected->data[y * expected->width + x] & 1);
        EXPECT_EQ(differing, 0) << text.constData();
    }
}

}  // namespace
