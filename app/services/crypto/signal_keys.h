#pragma once

// C++ handles over the key and record types of libsignal-protocol-c. Every handle owns one library
// reference; serialised forms are copied out of the library's buffers (which it owns) into our own.
// Secret serialised forms come back as WipedBytes.
//
// Library objects are not thread-safe (plain reference counts): use them on the UI thread only.

#include "services/crypto/wiped_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <signal/curve.h>
#include <signal/ratchet.h>
#include <signal/session_pre_key.h>
#include <signal/signal_protocol.h>

#include <cstdint>
#include <utility>

namespace quelto {

// One reference to a library object (anything that starts with signal_type_base).
template <typename T>
class SignalRef {
public:
    SignalRef() = default;
    // Takes over a reference the caller holds.
    static SignalRef adopt(T *object)
    {
        SignalRef ref;
        ref.m_object = object;
        return ref;
    }
    // Adds a reference of our own.
    static SignalRef share(T *object)
    {
        if (object)
            signal_type_ref(reinterpret_cast<signal_type_base *>(object));
        return adopt(object);
    }
    SignalRef(const SignalRef &other) : m_object(other.m_object)
    {
        if (m_object)
            signal_type_ref(reinterpret_cast<signal_type_base *>(m_object));
    }
    SignalRef(SignalRef &&other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    SignalRef &operator=(SignalRef other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~SignalRef() { reset(); }

    void reset()
    {
        if (m_object)
            signal_type_unref(reinterpret_cast<signal_type_base *>(std::exchange(m_object, nullptr)));
    }
    T *get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // For the library's out-parameters: releases what is held first.
    T **out()
    {
        reset();
        return &m_object;
    }

private:
    T *m_object = nullptr;
};

// A signal_buffer we own; zeroed when freed.
class SignalBuffer {
public:
    SignalBuffer() = default;
    explicit SignalBuffer(signal_buffer *buffer) : m_buffer(buffer) {}
    static SignalBuffer copyOf(QByteArrayView bytes);
    SignalBuffer(SignalBuffer &&other) noexcept : m_buffer(std::exchange(other.m_buffer, nullptr)) {}
    SignalBuffer &operator=(SignalBuffer &&other) noexcept;
    SignalBuffer(const SignalBuffer &) = delete;
    SignalBuffer &operator=(const SignalBuffer &) = delete;
    ~SignalBuffer() { reset(); }

    void reset();
    signal_buffer *get() const { return m_buffer; }
    signal_buffer *release() { return std::exchange(m_buffer, nullptr); }
    signal_buffer **out()
    {
        reset();
        return &m_buffer;
    }
    const uint8_t *data() const { return m_buffer ? signal_buffer_const_data(m_buffer) : nullptr; }
    size_t size() const { return m_buffer ? signal_buffer_len(m_buffer) : 0; }
    QByteArray toByteArray() const;
    WipedBytes toWipedBytes() const { return WipedBytes(data(), size()); }

private:
    signal_buffer *m_buffer = nullptr;
};

class PublicKey {
public:
    // Throws QueltoError (protocol) for bytes that are not a serialised public key.
    static PublicKey deserialize(const QByteArray &bytes);
    static PublicKey fromLibrary(ec_public_key *key) { return PublicKey(SignalRef<ec_public_key>::share(key)); }

    QByteArray serialize() const;
    ec_public_key *raw() const { return m_key.get(); }
    bool operator==(const PublicKey &other) const;

    // Whether `signature` is this key's signature over `message`.
    bool verify(const QByteArray &message, const QByteArray &signature) const;

private:
    explicit PublicKey(SignalRef<ec_public_key> key) : m_key(std::move(key)) {}
    SignalRef<ec_public_key> m_key;
};

class PrivateKey {
public:
    static PrivateKey generate();
    static PrivateKey fromLibrary(ec_private_key *key) { return PrivateKey(SignalRef<ec_private_key>::share(key)); }

    // The key's 32 bytes as the library serialises them; throws QueltoError (protocol) for bytes
    // that are not such a key.
    static PrivateKey deserialize(QByteArrayView bytes);
    WipedBytes serialize() const;

    PublicKey publicKey() const;
    ec_private_key *raw() const { return m_key.get(); }
    // A signature over `message` (64 bytes).
    QByteArray sign(const QByteArray &message) const;
    // The Curve25519 agreement (32 bytes) of this key with `other`.
    WipedBytes agree(const PublicKey &other) const;

private:
    explicit PrivateKey(SignalRef<ec_private_key> key) : m_key(std::move(key)) {}
    SignalRef<ec_private_key> m_key;
};

class IdentityKeyPair {
public:
    static IdentityKeyPair generate();
    // Throws QueltoError (protocol) for bytes that are not a serialised pair.
    static IdentityKeyPair deserialize(const QByteArray &bytes);

    WipedBytes serialize() const;
    PublicKey publicKey() const;
    PrivateKey privateKey() const;
    QByteArray sign(const QByteArray &message) const { return privateKey().sign(message); }
    ratchet_identity_key_pair *raw() const { return m_pair.get(); }

private:
    explicit IdentityKeyPair(SignalRef<ratchet_identity_key_pair> pair) : m_pair(std::move(pair)) {}
    SignalRef<ratchet_identity_key_pair> m_pair;
};

// A one-time pre-key.
class PreKeyRecord {
public:
    static PreKeyRecord create(uint32_t id, const PrivateKey &privateKey, const PublicKey &publicKey);
    static PreKeyRecord deserialize(const QByteArray &bytes);

    WipedBytes serialize() const;
    uint32_t id() const;
    PublicKey publicKey() const;
    PrivateKey privateKey() const;

private:
    explicit PreKeyRecord(SignalRef<session_pre_key> record) : m_record(std::move(record)) {}
    SignalRef<session_pre_key> m_record;
};

class SignedPreKeyRecord {
public:
    static SignedPreKeyRecord create(uint32_t id, uint64_t timestampMs, const PrivateKey &privateKey,
                                     const PublicKey &publicKey, const QByteArray &signature);
    static SignedPreKeyRecord deserialize(const QByteArray &bytes);

    WipedBytes serialize() const;
    uint32_t id() const;
    uint64_t timestamp() const;
    PublicKey publicKey() const;
    PrivateKey privateKey() const;
    QByteArray signature() const;

private:
    explicit SignedPreKeyRecord(SignalRef<session_signed_pre_key> record) : m_record(std::move(record)) {}
    SignalRef<session_signed_pre_key> m_record;
};

// The (name, device id) of one device.
struct ProtocolAddress {
    QString name;
    int deviceId = 1;

    bool operator==(const ProtocolAddress &other) const = default;
    static ProtocolAddress fromLibrary(const signal_protocol_address *address);
};

// The library's form of an address. Session builders and ciphers keep a pointer to it (and to its
// name bytes), so it can neither be copied nor moved and must outlive them.
class LibraryAddress {
public:
    explicit LibraryAddress(const ProtocolAddress &address);
    LibraryAddress(const LibraryAddress &) = delete;
    LibraryAddress &operator=(const LibraryAddress &) = delete;

    const signal_protocol_address *raw() const { return &m_raw; }

private:
    QByteArray m_name;
    signal_protocol_address m_raw{};
};

}  // namespace quelto
