/*
 * Overwrites secrets before their buffers are released, and converts between bytes and Base64 text
 * without leaving stray copies behind. The wipe functions act only on a buffer with a single
 * owner, so privateCopy and WipedBytes exist to give a secret such a buffer. Decoding reads
 * canonical text directly and hands everything else to Qt's decoder, wiping whatever partial
 * output it had already produced.
 */
#include "services/crypto/wiped_bytes.h"

#include <openssl/crypto.h>

namespace quelto {

void wipeBytes(QByteArray &bytes)
{
    // data() on a shared array would wipe a fresh copy and leave the real bytes; those belong to
    // the other owners, who wipe them.
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void wipeText(QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

// Building from pointer and length forces a real copy; plain assignment would share the buffer,
// and wipeText would then skip it.
QString privateCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

QString base64Text(const QByteArray &bytes)
{
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    // Every started group of three bytes takes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
    QString text(((size + 2) / 3) * 4, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        // One lookup per character in the 64-byte alphabet, which stays in the first-level cache
        // between the cipher's steps (a table of character pairs is too large to).
        out[0] = char16_t(kBase64Alphabet[group >> 18]);
        out[1] = char16_t(kBase64Alphabet[(group >> 12) & 63]);
        out[2] = char16_t(kBase64Alphabet[(group >> 6) & 63]);
        out[3] = char16_t(kBase64Alphabet[group & 63]);
        out += 4;
    }
    // One or two bytes are left. For 4D 61 the group is 0x4D6100, whose top three sextets are 19,
    // 22 and 4, giving "TWE=".
    if (i < size) {
        const bool two = i + 1 < size;
        const uint32_t group = (uint32_t(in[i]) << 16) | (two ? uint32_t(in[i + 1]) << 8 : 0);
        *out++ = char16_t(kBase64Alphabet[(group >> 18) & 63]);
        *out++ = char16_t(kBase64Alphabet[(group >> 12) & 63]);
        *out++ = two ? char16_t(kBase64Alphabet[(group >> 6) & 63]) : u'=';
        *out++ = u'=';
    }
    return text;
}

namespace {

// 0..63 for the standard alphabet, 64 for '=', 255 for anything else.
struct Base64Values {
    uint8_t value[128];
    constexpr Base64Values() : value()
    {
        for (uint8_t &v : value)
            v = 255;
        for (uint8_t i = 0; i < 64; ++i)
            value[uint8_t(kBase64Alphabet[i])] = i;
        value[uint8_t('=')] = 64;
    }
};
constexpr Base64Values kBase64Values;

// The bound check keeps characters beyond ASCII from indexing past the 128-entry table.
uint8_t base64Value(char16_t c)
{
    return c < 128 ? kBase64Values.value[c] : 255;
}

}  // namespace

std::optional<QByteArray> decodeBase64Text(QStringView text)
{
    const qsizetype size = text.size();
    // The slow path, which settles unpadded, non-canonical and invalid text by Qt's rules. Its
    // Latin-1 copy holds the secret too, so it is wiped before the result is looked at.
    const auto qtDecode = [&]() -> std::optional<QByteArray> {
        QByteArray latin = text.toLatin1();
        auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
        wipeBytes(latin);
        if (!decoded)
            return std::nullopt;
        return std::move(decoded.decoded);
    };
    // Past this check there are at least four characters, so the look at the last two below stays
    // in range.
    if (size == 0 || size % 4 != 0)
        return qtDecode();
    const char16_t *in = text.utf16();
    const qsizetype padding = in[size - 1] == u'=' ? (in[size - 2] == u'=' ? 2 : 1) : 0;
    QByteArray out(size / 4 * 3 - padding, Qt::Uninitialized);
    auto *to = reinterpret_cast<unsigned char *>(out.data());
    const qsizetype whole = size - (padding ? 4 : 0);
    for (qsizetype i = 0; i < whole; i += 4) {
        const uint8_t a = base64Value(in[i]), b = base64Value(in[i + 1]), c = base64Value(in[i + 2]),
                      d = base64Value(in[i + 3]);
        // Valid values use only the low six bits, while 64 ("=") and 255 both set bit 6, so one
        // comparison on the OR catches a bad character in any of the four places.
        if ((a | b | c | d) >= 64) {
            wipeBytes(out);
            return qtDecode();
        }
        const uint32_t group = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | d;
        *to++ = uchar(group >> 16);
        *to++ = uchar(group >> 8);
        *to++ = uchar(group);
    }
    // The last group is decoded apart because it yields one or two bytes. "TWE=" passes, as E is 4
    // and its low two bits are zero; "TWF=" has 5 there and goes to Qt.
    if (padding) {
        const uint8_t a = base64Value(in[whole]), b = base64Value(in[whole + 1]);
        const uint8_t c = padding == 2 ? 0 : base64Value(in[whole + 2]);
        // Unused bits must be zero for the text to be canonical; anything else goes the long way.
        const bool canonical = a < 64 && b < 64 && c < 64 && (padding == 2 ? (b & 15) == 0 : (c & 3) == 0);
        if (!canonical) {
            wipeBytes(out);
            return qtDecode();
        }
        const uint32_t group = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
        *to++ = uchar(group >> 16);
        if (padding == 1)
            *to++ = uchar(group >> 8);
    }
    return out;
}

WipedBytes::WipedBytes(const uint8_t *data, size_t size)
    : m_bytes(reinterpret_cast<const char *>(data), qsizetype(size))
{
}

// The old secret is wiped before the new one replaces it, and the source is left empty. Without
// the self check, assigning an object to itself would wipe its own bytes.
WipedBytes &WipedBytes::operator=(WipedBytes &&other) noexcept
{
    if (this != &other) {
        wipeBytes(m_bytes);
        m_bytes = std::exchange(other.m_bytes, {});
    }
    return *this;
}

}  // namespace quelto
