/*
 * Turns UTF-8 bytes into a square of dark and light modules, or into a null matrix when they
 * cannot be encoded.
 */
#include "platform/qr/qr_code.h"

#include <qrencode.h>

#include <memory>

QrMatrix QrMatrix::encode(const QByteArray &utf8)
{
    // The encoder reads a C string, so a NUL would cut the text short.
    if (utf8.isEmpty() || utf8.contains('\0'))
        return {};
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code || code->width <= 0)
        return {};
    const int width = code->width;
    std::vector<bool> modules(std::size_t(width) * std::size_t(width));
    for (std::size_t i = 0; i < modules.size(); ++i)
        modules[i] = (code->data[i] & 0x01) != 0;  // bit 0 is the module's colour
    return QrMatrix(width, std::move(modules));
}
