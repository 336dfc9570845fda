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

QString privateCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

QString base64Text(const QByteArray &bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto *in = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    QString text(((size + 2) / 3) * 4, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t group = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        *out++ = char16_t(kAlphabet[(group >> 18) & 63]);
        *out++ = char16_t(kAlphabet[(group >> 12) & 63]);
        *out++ = char16_t(kAlphabet[(group >> 6) & 63]);
        *out++ = char16_t(kAlphabet[group & 63]);
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const uint32_t group = (uint32_t(in[i]) << 16) | (two ? uint32_t(in[i + 1]) << 8 : 0);
        *out++ = char16_t(kAlphabet[(group >> 18) & 63]);
        *out++ = char16_t(kAlphabet[(group >> 12) & 63]);
        *out++ = two ? char16_t(kAlphabet[(group >> 6) & 63]) : u'=';
        *out++ = u'=';
    }
    return text;
}

WipedBytes::WipedBytes(const uint8_t *data, size_t size)
    : m_bytes(reinterpret_cast<const char *>(data), qsizetype(size))
{
}

WipedBytes &WipedBytes::operator=(WipedBytes &&other) noexcept
{
    if (this != &other) {
        wipeBytes(m_bytes);
        m_bytes = std::exchange(other.m_bytes, {});
    }
    return *this;
}

}  // namespace quelto
