/*
 * Creates Kyber pre-key records, converts them to and from a flat byte form, and checks the
 * pre-key a peer presents. Writing goes through the append helpers and reading through a cursor
 * that takes the fields in the same order, so both sides must change together. A stored record is
 * accepted only if its public and secret keys belong together.
 */
#include "services/crypto/signal_kyber_prekey.h"

#include "services/crypto/signal_errors.h"

#include <QtEndian>

namespace quelto {

namespace {

constexpr char kRecordFormat = 0x01;

void appendU32(QByteArray &out, uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// The length goes in front as four big-endian bytes, so a 64-byte field takes 68 bytes and starts
// with 00 00 00 40.
void appendField(QByteArray &out, const char *data, qsizetype size)
{
    appendU32(out, uint32_t(size));
    out.append(data, size);
}

// Reads the serialised form front to back; any overrun makes the record invalid.
class Reader {
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}

    uint32_t u32()
    {
        need(4);
        const uint32_t value = qFromBigEndian<uint32_t>(m_bytes.constData() + m_offset);
        m_offset += 4;
        return value;
    }
    uint64_t u64()
    {
        need(8);
        const uint64_t value = qFromBigEndian<uint64_t>(m_bytes.constData() + m_offset);
        m_offset += 8;
        return value;
    }
    QByteArray field()
    {
        const uint32_t size = u32();
        need(qsizetype(size));
        QByteArray value = m_bytes.mid(m_offset, qsizetype(size));
        m_offset += qsizetype(size);
        return value;
    }
    void expectEnd() const
    {
        if (m_offset != m_bytes.size())
            fail();
    }

private:
    // Compares against what is left instead of adding to the offset, so a huge length cannot
    // overflow the sum. The negative test matters where qsizetype has 32 bits and a length of 2^31
    // or more turns negative in the cast.
    void need(qsizetype size) const
    {
        if (size < 0 || m_bytes.size() - m_offset < size)
            fail();
    }
    [[noreturn]] static void fail() { throw QueltoError(ErrorKind::format, "Invalid Kyber pre-key record"); }

    // Held by reference, so the array must outlive the reader.
    const QByteArray &m_bytes;
    // Starts behind the format byte, which deserialize() has checked before it builds a reader;
    // the array is therefore not empty.
    qsizetype m_offset = 1;
};

}  // namespace

KyberPreKeyRecord KyberPreKeyRecord::generate(uint32_t id, const IdentityKeyPair &identity, uint64_t timestampMs)
{
    kyber1024::KeyPair pair = kyber1024::generateKeyPair();
    // Signs the serialised form, the same bytes that verifyRemote() checks, and does so before the
    // pair is moved away below.
    QByteArray signature = identity.sign(pair.publicKey.serializeToByteArray());
    return KyberPreKeyRecord(id, std::move(pair), std::move(signature), timestampMs);
}

KyberPreKeyRecord KyberPreKeyRecord::create(uint32_t id, kyber1024::KeyPair pair, QByteArray signature,
                                            uint64_t timestampMs)
{
    return KyberPreKeyRecord(id, std::move(pair), std::move(signature), timestampMs);
}

KyberPreKeyRecord KyberPreKeyRecord::deserialize(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.at(0) != kRecordFormat)
        throw QueltoError(ErrorKind::format, "Invalid Kyber pre-key record");
    Reader reader(bytes);
    const uint32_t id = reader.u32();
    const uint64_t timestamp = reader.u64();
    QByteArray signature = reader.field();
    const QByteArray publicBytes = reader.field();
    WipedBytes secretBytes(reader.field());
    // Trailing bytes make the record invalid, so a record has just one accepted length.
    reader.expectEnd();
    try {
        kyber1024::PublicKey publicKey = kyber1024::PublicKey::deserialize(publicBytes);
        kyber1024::SecretKey secretKey = kyber1024::SecretKey::deserialize(secretBytes.bytes());
        // Two keys can each parse and still come from different pairs; the public key held in the
        // secret key must equal the stored one.
        if (!(secretKey.publicKey() == publicKey))
            throw QueltoError(ErrorKind::format, "Invalid Kyber pre-key record");
        return KyberPreKeyRecord(id, kyber1024::KeyPair{publicKey, secretKey}, std::move(signature), timestamp);
    } catch (const QueltoError &caught) {
        // Only the crypto kind is translated to the format error; the mismatch error thrown above
        // already has the format kind and passes through unchanged.
        if (caught.kind() != ErrorKind::crypto)
            throw;
        throw QueltoError(ErrorKind::format, "Invalid Kyber pre-key record");
    }
}

WipedBytes KyberPreKeyRecord::serialize() const
{
    const QByteArray publicBytes = m_pair.publicKey.serializeToByteArray();
    const kyber1024::SecretBytes<kyber1024::kSerializedSecretKeyBytes> secret = m_pair.secretKey.serialize();

    QByteArray out;
    // The fixed part is 25 bytes: format byte, id, timestamp and three 4-byte lengths. The sum is
    // the exact final size.
    out.reserve(1 + 4 + 8 + 12 + m_signature.size() + publicBytes.size() + qsizetype(secret.size()));
    out.append(kRecordFormat);
    appendU32(out, m_id);
    char timestamp[8];
    qToBigEndian(m_timestamp, timestamp);
    out.append(timestamp, 8);
    appendField(out, m_signature.constData(), m_signature.size());
    appendField(out, publicBytes.constData(), publicBytes.size());
    appendField(out, reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size()));
    return WipedBytes(std::move(out));
}

void KyberPreKeyRecord::verifyRemote(const PublicKey &identityKey, const QByteArray &publicKey,
                                     const QByteArray &signature)
{
    try {
        // Parsed only for its check, the result is dropped. The signature is then verified over
        // the bytes as received, not over a re-encoded key.
        kyber1024::PublicKey::deserialize(publicKey);
    } catch (const QueltoError &caught) {
        if (caught.kind() != ErrorKind::crypto)
            throw;
        throw signalProtocolError(SG_ERR_INVALID_KEY, "invalid Kyber pre-key");
    }
    if (!identityKey.verify(publicKey, signature))
        throw signalProtocolError(SG_ERR_INVALID_KEY, "invalid Kyber pre-key signature");
}

}  // namespace quelto
