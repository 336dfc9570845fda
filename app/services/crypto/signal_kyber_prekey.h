#pragma once

// A Kyber pre-key record: a Kyber-1024 key pair, the identity key's signature over the serialised
// public key, an id and a timestamp. The protocol library has no Kyber; the record is ours.
//
// Serialised form: 0x01, id (4 bytes), timestamp in ms (8 bytes), then three fields each with a
// 4-byte length in front: signature, serialised public key, serialised secret key (all big-endian).

#include "services/crypto/kyber1024.h"
#include "services/crypto/signal_keys.h"

#include <QByteArray>

#include <cstdint>

namespace quelto {

class KyberPreKeyRecord {
public:
    // A new record with a fresh key pair, signed with `identity`.
    static KyberPreKeyRecord generate(uint32_t id, const IdentityKeyPair &identity, uint64_t timestampMs);
    static KyberPreKeyRecord create(uint32_t id, kyber1024::KeyPair pair, QByteArray signature, uint64_t timestampMs);
    // Throws QueltoError (format) for bytes that are not a record.
    static KyberPreKeyRecord deserialize(const QByteArray &bytes);

    WipedBytes serialize() const;
    uint32_t id() const { return m_id; }
    uint64_t timestamp() const { return m_timestamp; }
    // The serialised public key (key type 0x08 and the key bytes).
    QByteArray publicKey() const { return m_pair.publicKey.serializeToByteArray(); }
    QByteArray signature() const { return m_signature; }
    const kyber1024::KeyPair &keyPair() const { return m_pair; }

    // Checks a peer's Kyber pre-key: a well-formed serialised public key signed by the peer's
    // identity key. Throws QueltoError (protocol) (invalid key) otherwise.
    static void verifyRemote(const PublicKey &identityKey, const QByteArray &publicKey, const QByteArray &signature);

private:
    KyberPreKeyRecord(uint32_t id, kyber1024::KeyPair pair, QByteArray signature, uint64_t timestampMs)
        : m_id(id), m_timestamp(timestampMs), m_pair(std::move(pair)), m_signature(std::move(signature))
    {
    }

    uint32_t m_id;
    uint64_t m_timestamp;
    kyber1024::KeyPair m_pair;
    QByteArray m_signature;
};

}  // namespace quelto
