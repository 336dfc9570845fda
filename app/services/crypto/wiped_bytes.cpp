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
