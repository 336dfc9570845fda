/*
 * Wraps the Signal C library's keys, pre-key records, buffers and addresses in C++ values. A
 * factory typically lets the library fill a local holder through out(), passes the result code to
 * checkSignal, which throws when it is negative, and only then moves the holder into the returned
 * value, so a caller never receives a half-made key. Serialized forms that contain private keys
 * leave as WipedBytes, while public keys and signatures leave as plain QByteArrays. Calls that
 * need a library context share the one held by SignalLibrary.
 */
#include "services/crypto/signal_keys.h"

#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_errors.h"

#include <signal/key_helper.h>

#include <openssl/crypto.h>

#include <cstdlib>


namespace quelto {

namespace {

signal_context *context()
{
    return SignalLibrary::instance().context();
}

// Borrows the array's storage without copying, so the pointer is valid only while the array lives
// unchanged. The calls below use it within a single statement.
const uint8_t *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const uint8_t *>(bytes.constData());
}

}  // namespace

SignalBuffer SignalBuffer::copyOf(QByteArrayView bytes)
{
    // The library copies the bytes into its own allocation and answers with null rather than a
    // code when that fails, hence the explicit out-of-memory error instead of checkSignal.
    signal_buffer *buffer = signal_buffer_create(reinterpret_cast<const uint8_t *>(bytes.data()), size_t(bytes.size()));
    if (!buffer)
        throw signalProtocolError(SG_ERR_NOMEM);
    return SignalBuffer(buffer);
}

SignalBuffer &SignalBuffer::operator=(SignalBuffer &&other) noexcept
{
    // Without this test, assigning a buffer to itself would free its contents in reset() and leave
    // it empty.
    if (this != &other) {
        reset();
        m_buffer = std::exchange(other.m_buffer, nullptr);
    }
    return *this;
}

void SignalBuffer::reset()
{
    // The member is set to null before the buffer is freed, so calling reset() again does nothing.
    // The library call overwrites the bytes before releasing them, since a buffer may have held a
    // private key.
    if (m_buffer)
        signal_buffer_bzero_free(std::exchange(m_buffer, nullptr));
}

QByteArray SignalBuffer::toByteArray() const
{
    // The copy is an ordinary array that is not wiped, so use this for public data; private data
    // goes through toWipedBytes().
    return QByteArray(reinterpret_cast<const char *>(data()), qsizetype(size()));
}

// --- PublicKey ---

PublicKey PublicKey::deserialize(const QByteArray &bytes)
{
    SignalRef<ec_public_key> key;
    checkSignal(curve_decode_point(key.out(), bytesOf(bytes), size_t(bytes.size()), context()));
    return PublicKey(std::move(key));
}

QByteArray PublicKey::serialize() const
{
    SignalBuffer buffer;
    checkSignal(ec_public_key_serialize(buffer.out(), m_key.get()));
    return buffer.toByteArray();
}

bool PublicKey::operator==(const PublicKey &other) const
{
    // The library's comparison orders keys and gives 0 for equal ones.
    return ec_public_key_compare(m_key.get(), other.m_key.get()) == 0;
}

bool PublicKey::verify(const QByteArray &message, const QByteArray &signature) const
{
    // The library answers 1 for a valid signature, 0 for a wrong one and a negative code when it
    // cannot check. Anything but 1 becomes false here, so unlike its neighbours this method does
    // not throw on a library error, and callers must test the result.
    const int result = curve_verify_signature(m_key.get(), bytesOf(message), size_t(message.size()),
                                              bytesOf(signature), size_t(signature.size()));
    return result == 1;
}

// --- PrivateKey ---

PrivateKey PrivateKey::generate()
{
    SignalRef<ec_private_key> key;
    checkSignal(curve_generate_private_key(context(), key.out()));
    return PrivateKey(std::move(key));
}

PublicKey PrivateKey::publicKey() const
{
    SignalRef<ec_public_key> key;
    // The public half is computed from the private key on each call, not stored, so keep the
    // result when it is needed repeatedly.
    checkSignal(curve_generate_public_key(key.out(), m_key.get()));
    return PublicKey::fromLibrary(key.get());
}

QByteArray PrivateKey::sign(const QByteArray &message) const
{
    SignalBuffer signature;
    // The library mixes fresh random bytes from the context into each signature, so signing the
    // same message twice gives different bytes. Check signatures with verify(), not by comparing
    // them.
    checkSignal(curve_calculate_signature(context(), signature.out(), m_key.get(), bytesOf(message),
                                          size_t(message.size())));
    return signature.toByteArray();
}

PrivateKey PrivateKey::deserialize(QByteArrayView bytes)
{
    SignalRef<ec_private_key> key;
    checkSignal(curve_decode_private_point(key.out(), reinterpret_cast<const uint8_t *>(bytes.data()),
                                           size_t(bytes.size()), context()));
    return PrivateKey(std::move(key));
}

WipedBytes PrivateKey::serialize() const
{
    SignalBuffer buffer;
    checkSignal(ec_private_key_serialize(buffer.out(), m_key.get()));
    return buffer.toWipedBytes();
}

// Computes the Diffie-Hellman secret of this key and the other side's public key. The library
// allocates the result with malloc and returns its length or a negative code, so this method must
// release it on both paths.
WipedBytes PrivateKey::agree(const PublicKey &other) const
{
    uint8_t *shared = nullptr;
    const int size = curve_calculate_agreement(&shared, other.raw(), m_key.get());
    if (size < 0) {
        // The pointer is still null when the library allocated nothing, and free accepts null.
        free(shared);
        throw signalProtocolError(size);
    }
    WipedBytes result(shared, size_t(size));
    // The order matters: the secret is copied out first, then erased, then freed. OPENSSL_cleanse
    // is used because a compiler may drop a plain memset on memory that is about to be freed.
    OPENSSL_cleanse(shared, size_t(size));
    free(shared);
    return result;
}

// --- IdentityKeyPair ---

IdentityKeyPair IdentityKeyPair::generate()
{
    SignalRef<ratchet_identity_key_pair> pair;
    checkSignal(signal_protocol_key_helper_generate_identity_key_pair(pair.out(), context()));
    return IdentityKeyPair(std::move(pair));
}

IdentityKeyPair IdentityKeyPair::deserialize(const QByteArray &bytes)
{
    SignalRef<ratchet_identity_key_pair> pair;
    checkSignal(ratchet_identity_key_pair_deserialize(pair.out(), bytesOf(bytes), size_t(bytes.size()), context()));
    return IdentityKeyPair(std::move(pair));
}

WipedBytes IdentityKeyPair::serialize() const
{
    SignalBuffer buffer;
    checkSignal(ratchet_identity_key_pair_serialize(buffer.out(), m_pair.get()));
    return buffer.toWipedBytes();
}

PublicKey IdentityKeyPair::publicKey() const
{
    // The library's getter lends a pointer that belongs to the pair, so it goes through
    // fromLibrary instead of being moved in like a newly created key.
    return PublicKey::fromLibrary(ratchet_identity_key_pair_get_public(m_pair.get()));
}

PrivateKey IdentityKeyPair::privateKey() const
{
    return PrivateKey::fromLibrary(ratchet_identity_key_pair_get_private(m_pair.get()));
}

// --- PreKeyRecord ---

PreKeyRecord PreKeyRecord::create(uint32_t id, const PrivateKey &privateKey, const PublicKey &publicKey)
{
    SignalRef<ec_key_pair> pair;
    // The library takes the public key first, the reverse of this function's parameters. It stores
    // the two halves as given, so the caller must pass a matching pair.
    checkSignal(ec_key_pair_create(pair.out(), publicKey.raw(), privateKey.raw()));
    SignalRef<session_pre_key> record;
    checkSignal(session_pre_key_create(record.out(), id, pair.get()));
    return PreKeyRecord(std::move(record));
}

PreKeyRecord PreKeyRecord::deserialize(const QByteArray &bytes)
{
    SignalRef<session_pre_key> record;
    checkSignal(session_pre_key_deserialize(record.out(), bytesOf(bytes), size_t(bytes.size()), context()));
    return PreKeyRecord(std::move(record));
}

// The record contains the private key as well as the public one, hence the wiped result.
WipedBytes PreKeyRecord::serialize() const
{
    SignalBuffer buffer;
    checkSignal(session_pre_key_serialize(buffer.out(), m_record.get()));
    return buffer.toWipedBytes();
}

uint32_t PreKeyRecord::id() const
{
    return session_pre_key_get_id(m_record.get());
}

PublicKey PreKeyRecord::publicKey() const
{
    return PublicKey::fromLibrary(ec_key_pair_get_public(session_pre_key_get_key_pair(m_record.get())));
}

PrivateKey PreKeyRecord::privateKey() const
{
    return PrivateKey::fromLibrary(ec_key_pair_get_private(session_pre_key_get_key_pair(m_record.get())));
}

// --- SignedPreKeyRecord ---

SignedPreKeyRecord SignedPreKeyRecord::create(uint32_t id, uint64_t timestampMs, const PrivateKey &privateKey,
                                              const PublicKey &publicKey, const QByteArray &signature)
{
    SignalRef<ec_key_pair> pair;
    checkSignal(ec_key_pair_create(pair.out(), publicKey.raw(), privateKey.raw()));
    SignalRef<session_signed_pre_key> record;
    // The signature and the timestamp are stored as given; the signature is not verified at this
    // point, so it must already belong to this public key.
    checkSignal(session_signed_pre_key_create(record.out(), id, timestampMs, pair.get(), bytesOf(signature),
                                              size_t(signature.size())));
    return SignedPreKeyRecord(std::move(record));
}

SignedPreKeyRecord SignedPreKeyRecord::deserialize(const QByteArray &bytes)
{
    SignalRef<session_signed_pre_key> record;
    checkSignal(
        session_signed_pre_key_deserialize(record.out(), bytesOf(bytes), size_t(bytes.size()), context()));
    return SignedPreKeyRecord(std::move(record));
}

WipedBytes SignedPreKeyRecord::serialize() const
{
    SignalBuffer buffer;
    checkSignal(session_signed_pre_key_serialize(buffer.out(), m_record.get()));
    return buffer.toWipedBytes();
}

uint32_t SignedPreKeyRecord::id() const
{
    return session_signed_pre_key_get_id(m_record.get());
}

uint64_t SignedPreKeyRecord::timestamp() const
{
    return session_signed_pre_key_get_timestamp(m_record.get());
}

PublicKey SignedPreKeyRecord::publicKey() const
{
    return PublicKey::fromLibrary(ec_key_pair_get_public(session_signed_pre_key_get_key_pair(m_record.get())));
}

QByteArray SignedPreKeyRecord::signature() const
{
    // Copies the bytes out of the record with their explicit length, because a signature is binary
    // and may contain zero bytes.
    return QByteArray(reinterpret_cast<const char *>(session_signed_pre_key_get_signature(m_record.get())),
                      qsizetype(session_signed_pre_key_get_signature_len(m_record.get())));
}

PrivateKey SignedPreKeyRecord::privateKey() const
{
    return PrivateKey::fromLibrary(ec_key_pair_get_private(session_signed_pre_key_get_key_pair(m_record.get())));
}

// --- addresses ---

ProtocolAddress ProtocolAddress::fromLibrary(const signal_protocol_address *address)
{
    // The name is read by its stored length, not up to a terminating zero.
    return {QString::fromUtf8(address->name, qsizetype(address->name_len)), int(address->device_id)};
}

// Keeps the UTF-8 name in m_name and lets m_raw point into it, so m_raw is usable only while this
// object lives and m_name is unchanged. The length counts bytes, not characters: "Zoë" has three
// characters but gives a name_len of 4.
LibraryAddress::LibraryAddress(const ProtocolAddress &address) : m_name(address.name.toUtf8())
{
    m_raw.name = m_name.constData();
    m_raw.name_len = size_t(m_name.size());
    m_raw.device_id = int32_t(address.deviceId);
}

}  // namespace quelto
