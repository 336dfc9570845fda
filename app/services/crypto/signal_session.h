#pragma once

// Sessions as the official Signal library builds them: PQXDH with the peer's Kyber-1024 pre-key,
// then the Double Ratchet, in version-4 messages.
//
//   Key agreement. The initiator takes the peer's bundle (identity key IKb, signed pre-key SPKb,
//   maybe one-time pre-key OPKb, Kyber pre-key KPKb), makes a base key EKa and encapsulates to
//   KPKb. The secret is HKDF-SHA256 (no salt, info "WhisperText_X25519_SHA-256_CRYSTALS-KYBER-1024")
//   of 0xFF×32 ‖ DH(IKa, SPKb) ‖ DH(EKa, IKb) ‖ DH(EKa, SPKb) ‖ [DH(EKa, OPKb)] ‖ Kyber secret;
//   its first 32 bytes are the root key, the next 32 the first chain key. The signed pre-key is
//   the responder's first ratchet key.
//
//   Ratchet. A new ratchet key from the peer moves the root key on: HKDF (salt = root key, info
//   "WhisperRatchet") of the DH of the ratchet keys gives the next root key and a chain key. A
//   chain key steps to HMAC(key, 0x02); its message key seed is HMAC(key, 0x01), and HKDF of the
//   seed (info "WhisperMessageKeys") gives 80 bytes: AES-256 key, MAC key, CBC IV.
//
//   Messages. A normal message is 0x44, protobuf {1 ratchet key, 2 counter, 3 previous counter,
//   4 AES-256-CBC ciphertext}, then 8 bytes of HMAC-SHA256 (MAC key) over the sender's identity
//   key ‖ the receiver's identity key ‖ everything before the MAC. Until the peer has answered,
//   it travels inside a pre-key message: 0x44, protobuf {1 one-time pre-key id, 2 base key,
//   3 identity key, 4 the normal message, 5 registration id, 6 signed pre-key id, 7 Kyber pre-key
//   id, 8 Kyber ciphertext (0x08 ‖ 1568 bytes)}.
//
// The responder's one-time and Kyber pre-keys are used up only once the inner message has been
// authenticated; a message that fails changes nothing. Skipped message keys are kept (at most
// kMaxSkippedKeys per chain, kMaxReceiverChains chains), a message key is used once, a replay is
// refused as a duplicate. Earlier session states stay in the record (at most kMaxPreviousStates)
// for messages still on their way.
//
// Every function runs synchronously against a SignalProtocolStore and throws QueltoError (protocol)
// (SG_ERR_* codes) or the store's own errors; the store's changes are the caller's to commit.

#include "services/crypto/kyber1024.h"
#include "services/crypto/signal_bundle.h"
#include "services/crypto/signal_keys.h"
#include "services/crypto/signal_kyber_prekey.h"
#include "services/crypto/wiped_bytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace quelto {

// A session record serialised where the work on it ran (maybe another thread), with whatever the
// store that will keep it made of it there too (SignalSecureStore: its stored form and text).
struct PreparedRecord {
    PreparedRecord() = default;
    PreparedRecord(PreparedRecord &&) = default;
    PreparedRecord &operator=(PreparedRecord &&) = default;
    ~PreparedRecord()
    {
        wipeText(text);
        wipeText(writeCopy);
    }
    WipedBytes record;
    WipedBytes packed;
    QString text;
    QString writeCopy;
};

// What the session layer reads and writes. Calls are synchronous; the implementation decides
// when changes become durable (SignalSecureStore stages them for its transaction).
class SignalProtocolStore {
public:
    virtual ~SignalProtocolStore() = default;

    virtual IdentityKeyPair identityKeyPair() = 0;
    virtual uint32_t localRegistrationId() = 0;
    // The serialised session record of the address (a SessionRecord), valid until the next call
    // that changes it; nullopt when there is none in this form.
    virtual std::optional<QByteArrayView> sessionRecord(const ProtocolAddress &address) = 0;
    virtual void storeSessionRecord(const ProtocolAddress &address, QByteArrayView record) = 0;
    // The same for a record prepared ahead (see PreparedRecord).
    virtual void storePreparedRecord(const ProtocolAddress &address, PreparedRecord &&prepared)
    {
        storeSessionRecord(address, prepared.record.bytes());
    }
    virtual void saveRemoteIdentity(const ProtocolAddress &address, const QByteArray &serializedKey) = 0;
    virtual std::optional<PreKeyRecord> preKey(uint32_t id) = 0;
    virtual std::optional<SignedPreKeyRecord> signedPreKey(uint32_t id) = 0;
    virtual std::optional<KyberPreKeyRecord> kyberPreKey(uint32_t id) = 0;
    virtual void consumePreKey(uint32_t id) = 0;
    virtual void markKyberPreKeyUsed(uint32_t id, uint32_t signedPreKeyId, const QByteArray &baseKey) = 0;
};

namespace signal_session {

inline constexpr uint8_t kMessageVersion = 4;
inline constexpr uint8_t kVersionByte = (kMessageVersion << 4) | kMessageVersion;  // 0x44
inline constexpr qsizetype kMacBytes = 8;
inline constexpr int kMaxReceiverChains = 5;
inline constexpr int kMaxSkippedKeys = 2000;
inline constexpr uint32_t kMaxForwardJump = 25000;
inline constexpr int kMaxPreviousStates = 40;
// Skipped message keys kept in a whole record, over all its states and chains (the oldest go
// first): a peer that skips keys on every chain of every state cannot grow the record beyond it.
inline constexpr int kMaxSkippedKeysPerRecord = 2000;

using Key = kyber1024::SecretBytes<32>;
using Iv = kyber1024::SecretBytes<16>;

struct MessageKeys {
    uint32_t counter = 0;
    Key cipherKey;
    Key macKey;
    Iv iv;
};

struct ChainKey {
    Key key;
    uint32_t index = 0;

    ChainKey next() const;
    MessageKeys messageKeys() const;
};

struct ReceiverChain {
    QByteArray ratchetKey;  // the peer's serialised ratchet public key
    ChainKey chain;
    std::deque<MessageKeys> skipped;  // oldest first
};

// What a pre-key message carries until the peer has answered.
struct PendingPreKey {
    std::optional<uint32_t> preKeyId;
    uint32_t signedPreKeyId = 0;
    QByteArray baseKey;
    uint32_t kyberPreKeyId = 0;
    QByteArray kyberCiphertext;  // serialised: 0x08 ‖ 1568 bytes
};

struct SessionState {
    uint32_t version = kMessageVersion;
    QByteArray localIdentity;   // serialised public identity keys
    QByteArray remoteIdentity;
    uint32_t localRegistrationId = 0;
    uint32_t remoteRegistrationId = 0;
    QByteArray baseKey;  // the initiator's base key: names the state for repeated pre-key messages
    Key rootKey;
    uint32_t previousCounter = 0;
    QByteArray senderRatchetPublic;
    Key senderRatchetPrivate;
    ChainKey senderChain;
    std::vector<ReceiverChain> receiverChains;  // newest last
    std::optional<PendingPreKey> pending;
};

// A session: the state in use and earlier ones, newest first.
struct SessionRecord {
    std::optional<SessionState> current;
    std::vector<SessionState> previous;

    // The new state becomes current; the current one goes to the front of the earlier ones.
    void promote(SessionState state);
    WipedBytes serialize() const;
    // Throws QueltoError (protocol) (invalid protocol buffer / invalid message) for bytes that are
    // not a record.
    static SessionRecord parse(QByteArrayView bytes);
    // Drops the oldest skipped message keys beyond kMaxSkippedKeysPerRecord: those of the oldest
    // earlier states first, in each state its oldest chains first.
    void boundSkippedKeys();
    std::size_t skippedKeyCount() const;
};

// Record bytes parsed and serialised on the calling thread so far (for tests and measurements
// of where the work on a record runs).
struct RecordWork {
    uint64_t bytesParsed = 0;
    uint64_t bytesSerialized = 0;
};
RecordWork recordWorkOnThisThread();

// A normal message as received: the fields and the bytes its MAC covers.
struct SignalMessage {
    uint8_t version = 0;
    QByteArray ratchetKey;
    uint32_t counter = 0;
    uint32_t previousCounter = 0;
    QByteArray ciphertext;
    QByteArrayView macInput;  // version byte and protobuf, a view into the parsed bytes
    QByteArrayView mac;
    // Carries what a later revision of the protocol adds (the post-quantum ratchet's fields): a
    // sender on that revision derives its keys differently, so its message cannot be opened here.
    bool laterRevisionFields = false;

    // Throws QueltoError (protocol): SG_ERR_LEGACY_MESSAGE for an earlier version, else
    // SG_ERR_INVALID_MESSAGE / SG_ERR_INVALID_PROTO_BUF for bytes of another form.
    static SignalMessage parse(QByteArrayView bytes);
};

struct PreKeySignalMessage {
    uint8_t version = 0;
    std::optional<uint32_t> preKeyId;
    QByteArray baseKey;
    QByteArray identityKey;
    QByteArray message;  // the inner normal message
    uint32_t registrationId = 0;
    uint32_t signedPreKeyId = 0;
    std::optional<uint32_t> kyberPreKeyId;
    QByteArray kyberCiphertext;

    static PreKeySignalMessage parse(QByteArrayView bytes);
    // The wire form: the version byte and the fields in field order (an absent one-time or
    // Kyber pre-key id and an empty Kyber ciphertext are left out).
    QByteArray serialize() const;
};

enum class MessageType { PreKey = 3, Normal = 2 };

struct OutgoingMessage {
    MessageType type = MessageType::Normal;
    QByteArray bytes;
};

// Checks the bundle's signatures and keys, runs the initiator's side of PQXDH and stores the new
// session (it becomes the one in use) and the peer's identity key.
void processPreKeyBundle(SignalProtocolStore &store, const ProtocolAddress &address, const RemoteKeyBundle &bundle);

// Encrypts in the session in use; SG_ERR_NO_SESSION when there is none.
OutgoingMessage encrypt(SignalProtocolStore &store, const ProtocolAddress &address, QByteArrayView plaintext);

// Decrypts a message of the type; a pre-key message may build the session it belongs to.
WipedBytes decrypt(SignalProtocolStore &store, const ProtocolAddress &address, MessageType type,
                   QByteArrayView message);

// The same decryption in three steps, so that the costly middle one can run on another thread: a
// message may sit up to kMaxForwardJump keys ahead in its chain (the official library's bound),
// each key on the way is derived before the MAC can tell whether the message is genuine, a new
// session state costs a key agreement with the Kyber decapsulation, and a record holds up to
// kMaxPreviousStates earlier states and kMaxSkippedKeysPerRecord keys.
//   beginDecryption reads from the store what the message needs (its session record, and for a
//     pre-key message the keys a new state would be built from) and changes nothing; it parses
//     a small record to tell the cost, and leaves a larger one as bytes;
//   openDecryption parses the record if still needed, picks or builds the state, walks the
//     chain, decrypts and serialises the new record, touching nothing but `pending`: it may run
//     on any thread while nothing else changes the address's session;
//   finishDecryption writes the session and the peer's identity and uses up the pre-keys a new
//     state named, refusing the message when one of them was used up meanwhile.
struct PendingDecryption {
    ProtocolAddress address;
    QByteArray inner;  // the normal message, inside a pre-key message or on its own
    std::optional<PreKeySignalMessage> preKey;
    // The stored record: parsed (a small one, to tell the cost) or its bytes.
    std::optional<SessionRecord> record;
    WipedBytes recordBytes;
    // What a new state of a pre-key message would be built from, read on the calling thread.
    std::optional<SignedPreKeyRecord> signedPreKey;
    std::optional<KyberPreKeyRecord> kyberPreKey;
    std::optional<PreKeyRecord> oneTimePreKey;
    std::optional<IdentityKeyPair> identity;
    uint32_t localRegistrationId = 0;
    bool newState = false;  // the pre-key message built a state no stored one has
    // A pre-key message whose base key a state of the parsed record already has (no new state).
    bool knownBaseKey = false;
    // At most how many chain keys openDecryption derives over every state it may try (a ratchet
    // to a new chain counted as kRatchetKeySteps), known when the record was parsed here.
    uint64_t keySteps = 0;
    // Made of the new record where openDecryption runs (the store's preparation, see PreparedRecord).
    std::function<void(PreparedRecord &)> prepare;
    PreparedRecord prepared;
    WipedBytes plaintext;
};
// Up to this many keys a decryption costs no more than a few times the next message of a chain.
inline constexpr uint64_t kKeyStepsOnCallingThread = 16;
// What a Diffie-Hellman ratchet step counts for: one (a reply's) stays on the calling thread, a
// ratchet tried in a second state, or one followed by a walk, does not.
inline constexpr uint64_t kRatchetKeySteps = kKeyStepsOnCallingThread;
// Records up to this size are parsed (and written) on the calling thread; larger ones elsewhere.
inline constexpr qsizetype kRecordBytesOnCallingThread = 8 * 1024;
// Whether openDecryption should run away from the calling thread: a pre-key message that builds
// a new state, a record too large to parse here, or a walk longer than kKeyStepsOnCallingThread.
bool worthAnotherThread(const PendingDecryption &pending);
PendingDecryption beginDecryption(SignalProtocolStore &store, const ProtocolAddress &address, MessageType type,
                                  QByteArrayView message);
void openDecryption(PendingDecryption &pending);
WipedBytes finishDecryption(SignalProtocolStore &store, PendingDecryption &pending);

// Encryption in the same three steps: a large record is parsed and serialised elsewhere.
struct PendingEncryption {
    ProtocolAddress address;
    QByteArray plaintext;  // wiped by the caller's WipedBytes; a view of it
    std::optional<SessionRecord> record;
    WipedBytes recordBytes;
    std::function<void(PreparedRecord &)> prepare;
    PreparedRecord prepared;
    OutgoingMessage message;
};
bool worthAnotherThread(const PendingEncryption &pending);
PendingEncryption beginEncryption(SignalProtocolStore &store, const ProtocolAddress &address, QByteArrayView plaintext);
void openEncryption(PendingEncryption &pending);
OutgoingMessage finishEncryption(SignalProtocolStore &store, PendingEncryption &pending);

}  // namespace signal_session

// A SignalProtocolStore in plain memory, for tests and measurements of the bare session layer.
class SignalProtocolMemoryStore final : public SignalProtocolStore {
public:
    explicit SignalProtocolMemoryStore(IdentityKeyPair identity, uint32_t registrationId)
        : m_identity(std::move(identity)), m_registrationId(registrationId)
    {
    }

    IdentityKeyPair identityKeyPair() override { return m_identity; }
    uint32_t localRegistrationId() override { return m_registrationId; }
    std::optional<QByteArrayView> sessionRecord(const ProtocolAddress &address) override;
    void storeSessionRecord(const ProtocolAddress &address, QByteArrayView record) override;
    void saveRemoteIdentity(const ProtocolAddress &address, const QByteArray &serializedKey) override;
    std::optional<PreKeyRecord> preKey(uint32_t id) override;
    std::optional<SignedPreKeyRecord> signedPreKey(uint32_t id) override;
    std::optional<KyberPreKeyRecord> kyberPreKey(uint32_t id) override;
    void consumePreKey(uint32_t id) override { preKeys.erase(id); }
    void markKyberPreKeyUsed(uint32_t id, uint32_t, const QByteArray &) override { kyberPreKeys.erase(id); }

    // Serialised records by id, sessions and identity keys by "name.device". Not wiped: this
    // store holds keys of tests and measurements only.
    std::map<uint32_t, QByteArray> preKeys;
    std::map<uint32_t, QByteArray> signedPreKeys;
    std::map<uint32_t, QByteArray> kyberPreKeys;
    std::map<QString, QByteArray> sessions;
    std::map<QString, QByteArray> identities;

private:
    static QString keyOf(const ProtocolAddress &address);
    IdentityKeyPair m_identity;
    uint32_t m_registrationId;
};

}  // namespace quelto
