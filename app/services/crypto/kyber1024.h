#pragma once

// CRYSTALS-Kyber-1024: the round-3 Kyber key encapsulation mechanism (NOT the final ML-KEM, whose
// key derivation and shared secret differ), as used by the Signal protocol's Kyber pre-keys.
//
// Usage:
//
//     using namespace quelto::kyber1024;
//     KeyPair pair = generateKeyPair();                                  // recipient
//     std::vector<std::uint8_t> wire = pair.publicKey.serialize();       // 0x08 || 1568 key bytes
//
//     PublicKey theirs = PublicKey::deserialize(wire);                   // sender
//     Encapsulation sent = encapsulate(theirs);                          // sends sent.ciphertext
//
//     SharedSecret secret = decapsulate(pair.secretKey, sent.ciphertext); // recipient
//     // secret == sent.sharedSecret
//
// Every function that takes outside bytes checks their length (and, for serialised keys, the key
// type byte) and throws QueltoError (crypto) naming the expected and the received size. The same kind is
// also what a failure inside OpenSSL throws (besides std::bad_alloc, nothing else is thrown). A
// ciphertext of the right length never throws: a tampered or foreign one decapsulates to the
// implicit-rejection secret, which looks random and matches nothing the sender holds.
//
// Secrets (secret keys, shared secrets, seeds and every intermediate) are wiped with
// OPENSSL_cleanse when they go out of scope; the work on them has no secret-dependent branches or
// table indexes. Randomness comes from OpenSSL's RAND_bytes. All functions are thread-safe.

#include "base/errors.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace quelto::kyber1024 {

// Sizes in bytes.
inline constexpr std::size_t kPublicKeyBytes = 1568;
inline constexpr std::size_t kSecretKeyBytes = 3168;
inline constexpr std::size_t kCiphertextBytes = 1568;
inline constexpr std::size_t kSharedSecretBytes = 32;
// Key generation seed: the 32-byte key seed d followed by the 32-byte rejection secret z, in the
// order the reference draws them from its random source.
inline constexpr std::size_t kKeyPairSeedBytes = 64;
// Encapsulation seed: the 32 random bytes that are hashed into the message m.
inline constexpr std::size_t kEncapsulationSeedBytes = 32;

// The key type byte that serialised Kyber-1024 public and secret keys start with.
inline constexpr std::uint8_t kKeyType = 0x08;
inline constexpr std::size_t kSerializedPublicKeyBytes = 1 + kPublicKeyBytes;
inline constexpr std::size_t kSerializedSecretKeyBytes = 1 + kSecretKeyBytes;

// Fixed-size secret bytes that are wiped when destroyed or overwritten. Comparison runs in
// constant time.
template <std::size_t N>
class SecretBytes {
public:
    SecretBytes() { m_bytes.fill(0); }
    SecretBytes(const SecretBytes &other) = default;
    SecretBytes &operator=(const SecretBytes &other);
    ~SecretBytes();

    static constexpr std::size_t size() { return N; }
    std::uint8_t *data() { return m_bytes.data(); }
    const std::uint8_t *data() const { return m_bytes.data(); }
    std::span<const std::uint8_t, N> bytes() const { return m_bytes; }
    std::span<std::uint8_t, N> bytes() { return m_bytes; }
    // A copy as a QByteArray; the caller owns wiping it.
    QByteArray toByteArray() const { return {reinterpret_cast<const char *>(m_bytes.data()), qsizetype(N)}; }

    bool operator==(const SecretBytes &other) const;

private:
    std::array<std::uint8_t, N> m_bytes;
};

using SharedSecret = SecretBytes<kSharedSecretBytes>;

class PublicKey {
public:
    // The 1568 raw key bytes (no type byte).
    static PublicKey fromRawBytes(std::span<const std::uint8_t> raw);
    // The serialised form: kKeyType followed by the 1568 key bytes.
    static PublicKey deserialize(std::span<const std::uint8_t> serialized);
    static PublicKey deserialize(const QByteArray &serialized);

    std::span<const std::uint8_t, kPublicKeyBytes> rawBytes() const { return m_bytes; }
    std::vector<std::uint8_t> serialize() const;
    QByteArray serializeToByteArray() const;

    bool operator==(const PublicKey &other) const = default;

private:
    PublicKey() = default;
    std::array<std::uint8_t, kPublicKeyBytes> m_bytes{};
};

// The decapsulation key: the secret polynomial vector, the public key, its SHA3-256 hash and the
// rejection secret z (3168 bytes). Wiped on destruction.
class SecretKey {
public:
    // The 3168 raw key bytes (no type byte). Throws QueltoError (crypto) when the length is wrong or the embedded
    // public-key hash does not match the embedded public key (a corrupted key).
    static SecretKey fromRawBytes(std::span<const std::uint8_t> raw);
    // The serialised form: kKeyType followed by the 3168 key bytes; checked as fromRawBytes.
    static SecretKey deserialize(std::span<const std::uint8_t> serialized);
    static SecretKey deserialize(const QByteArray &serialized);

    const SecretBytes<kSecretKeyBytes> &rawBytes() const { return m_bytes; }
    SecretBytes<kSerializedSecretKeyBytes> serialize() const;
    // The public key embedded in the secret key.
    PublicKey publicKey() const;

    bool operator==(const SecretKey &other) const { return m_bytes == other.m_bytes; }

private:
    SecretKey() = default;
    SecretBytes<kSecretKeyBytes> m_bytes;
};

struct KeyPair {
    PublicKey publicKey;
    SecretKey secretKey;
};

struct Encapsulation {
    std::vector<std::uint8_t> ciphertext;  // kCiphertextBytes, sent to the key's owner
    SharedSecret sharedSecret;
};

// A new key pair from RAND_bytes.
KeyPair generateKeyPair();
// The key pair determined by a kKeyPairSeedBytes seed (d || z). For tests and known-answer checks:
// a seed must be secret and used once.
KeyPair generateKeyPairFromSeed(std::span<const std::uint8_t> seed);

// A fresh shared secret and the ciphertext that carries it to the owner of `publicKey`.
Encapsulation encapsulate(const PublicKey &publicKey);
// The same with its randomness given: a kEncapsulationSeedBytes seed. For tests only.
Encapsulation encapsulateFromSeed(const PublicKey &publicKey, std::span<const std::uint8_t> seed);

// The shared secret carried by `ciphertext`. Throws QueltoError (crypto) only when the ciphertext is not
// kCiphertextBytes long; any ciphertext of that length yields a secret (the implicit-rejection one
// when it was not made for this key).
SharedSecret decapsulate(const SecretKey &secretKey, std::span<const std::uint8_t> ciphertext);
SharedSecret decapsulate(const SecretKey &secretKey, const QByteArray &ciphertext);

// The bytes of a QByteArray as a span, for the functions above.
inline std::span<const std::uint8_t> bytesOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
}

// --- implementation of the SecretBytes template ---

void wipe(void *data, std::size_t size);
bool constantTimeEqual(const std::uint8_t *a, const std::uint8_t *b, std::size_t size);

template <std::size_t N>
SecretBytes<N> &SecretBytes<N>::operator=(const SecretBytes &other)
{
    m_bytes = other.m_bytes;
    return *this;
}

template <std::size_t N>
SecretBytes<N>::~SecretBytes()
{
    wipe(m_bytes.data(), N);
}

template <std::size_t N>
bool SecretBytes<N>::operator==(const SecretBytes &other) const
{
    return constantTimeEqual(m_bytes.data(), other.m_bytes.data(), N);
}

}  // namespace quelto::kyber1024
