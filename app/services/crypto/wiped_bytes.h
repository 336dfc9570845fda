#pragma once

// Secret bytes in memory: overwritten with zeros (OPENSSL_cleanse) before their buffer is freed.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace quelto {

// Overwrites the bytes with zeros and empties the array. Qt arrays are implicitly shared and a
// shared buffer still belongs to its other owners, so it cannot be overwritten here: secrets are
// kept in buffers of their own (detached where they come in, WipedBytes below), and every owner
// wipes its own buffer.
void wipeBytes(QByteArray &bytes);
void wipeText(QString &text);
// A copy of the text in a buffer of its own, which the caller then owns and wipes.
QString privateCopy(const QString &text);
// Standard Base64 (with padding) of the bytes, written straight into the text: the same text as
// QByteArray::toBase64, without an encoded copy in between that would need wiping too.
QString base64Text(const QByteArray &bytes);
// The bytes of Base64 text, or nullopt where QByteArray::fromBase64Encoding with
// AbortOnBase64DecodingErrors refuses it; the same bytes it gives. Canonical text (padded, standard
// alphabet, unused bits zero) is read straight from the UTF-16, with no Latin-1 copy to wipe.
std::optional<QByteArray> decodeBase64Text(QStringView text);

// Bytes that hold a secret, wiped when destroyed. Move-only, and its buffer is never shared:
// bytes() hands out a view, not a second owner, so the wipe always reaches the bytes themselves.
class WipedBytes {
public:
    WipedBytes() = default;
    // Takes the bytes over; a shared array is copied first (its other owners keep theirs).
    explicit WipedBytes(QByteArray bytes) : m_bytes(std::move(bytes)) { m_bytes.detach(); }
    WipedBytes(const uint8_t *data, size_t size);
    WipedBytes(WipedBytes &&other) noexcept : m_bytes(std::exchange(other.m_bytes, {})) {}
    WipedBytes &operator=(WipedBytes &&other) noexcept;
    WipedBytes(const WipedBytes &) = delete;
    WipedBytes &operator=(const WipedBytes &) = delete;
    ~WipedBytes() { wipeBytes(m_bytes); }

    // A view of the bytes: valid while this object lives, to be read within the expression or
    // scope; it owns nothing (copying it copies the view). copy() gives bytes that outlive this.
    QByteArray bytes() const { return QByteArray::fromRawData(m_bytes.constData(), m_bytes.size()); }
    // An independent copy, which the caller owns and wipes.
    QByteArray copy() const { return QByteArray(m_bytes.constData(), m_bytes.size()); }
    const uint8_t *data() const { return reinterpret_cast<const uint8_t *>(m_bytes.constData()); }
    size_t size() const { return size_t(m_bytes.size()); }
    bool isEmpty() const { return m_bytes.isEmpty(); }

private:
    QByteArray m_bytes;
};

}  // namespace quelto
