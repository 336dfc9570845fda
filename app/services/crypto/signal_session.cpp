/*
 * Sets up, runs and stores encrypted message sessions between two devices. Five shared secrets,
 * one from Kyber and one optional, give a root key, and a double ratchet turns that into chains
 * and one-off message keys. processPreKeyBundle builds the sender's state, and respond builds the
 * matching one from the first message received. Encrypting and decrypting run in three steps that
 * must keep their order: begin reads the store, open does the key and cipher work on the pending
 * object, and finish writes the new record and hands out the result. Failures are thrown, so a
 * failed open leaves the stored record as it was.
 */
#include "services/crypto/signal_session.h"

#include "services/crypto/signal_errors.h"
#include "services/crypto/signal_protobuf.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <signal/signal_protocol.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace quelto::signal_session {

namespace {

// The labels are inputs to key derivation, so both peers need the same bytes. Changing one
// character gives other keys and every MAC between the two sides fails.
constexpr char kPqxdhInfo[] = "WhisperText_X25519_SHA-256_CRYSTALS-KYBER-1024";
constexpr char kRatchetInfo[] = "WhisperRatchet";
constexpr char kMessageKeysInfo[] = "WhisperMessageKeys";
// One-byte HMAC inputs that separate the two uses of a chain key. With equal seeds, the secret
// behind a message's keys would also be the next chain key.
constexpr uint8_t kMessageKeySeed = 0x01;
constexpr uint8_t kChainKeySeed = 0x02;
// Type byte in front of a raw Kyber ciphertext: kyberCiphertextOf writes it, and respond checks it
// and cuts it off before decapsulating.
constexpr uint8_t kKyberKeyType = 0x08;
constexpr qsizetype kKyberCiphertextBytes = 1 + qsizetype(kyber1024::kCiphertextBytes);
// Exact length required of a ratchet key in a received message, and of our own identity and
// ratchet keys in a stored state.
constexpr qsizetype kPublicKeyBytes = 33;

// Counted per thread, so parsing or serialising done on a worker does not show in the caller's
// numbers.
thread_local RecordWork recordWork;

// Does not return, so a caller can go on after the check as if it had passed, without a return of
// its own.
[[noreturn]] void fail(int code, const char *detail = nullptr)
{
    if (detail)
        throw signalProtocolError(code, detail);
    throw signalProtocolError(code);
}

// Borrows the bytes without copying them, so no second copy of the secret needs wiping. The source
// must outlive the view.
template <std::size_t N>
QByteArrayView viewOf(const kyber1024::SecretBytes<N> &bytes)
{
    return QByteArrayView(reinterpret_cast<const char *>(bytes.data()), qsizetype(N));
}

// Secret bytes of a fixed size, wiped when they go.
template <std::size_t N>
struct Okm {
    std::array<uint8_t, N> bytes{};
    // A plain memset just before the array dies could be optimised away; OPENSSL_cleanse is not.
    ~Okm() { OPENSSL_cleanse(bytes.data(), N); }
    template <std::size_t M>
    void copyTo(kyber1024::SecretBytes<M> &target, std::size_t offset) const
    {
        // Checks the target's size but not the offset: the caller keeps offset + M within N. Two
        // 32-byte keys from an Okm<64> sit at 0 and 32, and the second ends exactly at 64.
        static_assert(M <= N);
        std::memcpy(target.data(), bytes.data() + offset, M);
    }
};

EVP_KDF *hkdfAlgorithm()
{
    // Fetched once, on first use, and kept for the life of the process. Initialisation of a local
    // static is thread-safe, so workers can share it. A failed fetch is remembered as null, and
    // later calls throw too.
    static EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        fail(SG_ERR_UNKNOWN, "HKDF is unavailable");
    return kdf;
}

// HKDF-SHA256 (RFC 5869); no salt is the same as a salt of 32 zero bytes.
template <std::size_t N>
void hkdf(QByteArrayView salt, QByteArrayView secret, const char *info, Okm<N> &out)
{
    // The unique_ptr frees the context on the throwing path as well. A null context is caught
    // further down, before it is used.
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(hkdfAlgorithm()),
                                                                       EVP_KDF_CTX_free);
    // A writable array because the OSSL_PARAM constructor takes a non-const char pointer. The
    // length 0 passed with it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    // Room for the four possible parameters and the end marker. Adding a parameter means enlarging
    // the array.
    OSSL_PARAM params[5];
    int count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    // The casts only satisfy the constructor's signature: deriving reads the key, info and salt
    // and does not write to them.
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char *>(secret.data()),
                                                        size_t(secret.size()));
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(info), std::strlen(info));
    if (!salt.isEmpty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.data()),
                                                            size_t(salt.size()));
    }
    params[count] = OSSL_PARAM_construct_end();
    if (!context || EVP_KDF_derive(context.get(), out.bytes.data(), N, params) != 1)
        fail(SG_ERR_UNKNOWN, "HKDF failed");
}

EVP_MAC *hmacAlgorithm()
{
    // Shared and fetched once, in the same way as the HKDF algorithm.
    static EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac)
        fail(SG_ERR_UNKNOWN, "HMAC is unavailable");
    return mac;
}

// HMAC-SHA256 over the parts in order.
void hmac(QByteArrayView key, std::initializer_list<QByteArrayView> parts, Okm<32> &out)
{
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(hmacAlgorithm()), EVP_MAC_CTX_free);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    size_t size = 0;
    bool ok = context
        && EVP_MAC_init(context.get(), reinterpret_cast<const uint8_t *>(key.data()), size_t(key.size()), params) == 1;
    // Once a step has failed, ok stays false and the later calls are skipped, so one check at the
    // end covers the whole sequence. The parts are joined with no lengths or separators between
    // them.
    for (QByteArrayView part : parts)
        ok = ok && EVP_MAC_update(context.get(), reinterpret_cast<const uint8_t *>(part.data()), size_t(part.size())) == 1;
    ok = ok && EVP_MAC_final(context.get(), out.bytes.data(), &size, out.bytes.size()) == 1;
    if (!ok || size != 32)
        fail(SG_ERR_UNKNOWN, "HMAC failed");
}

// AES-256-CBC with OpenSSL's default PKCS#7 padding, in both directions. It does not authenticate
// anything, so when decrypting the MAC must have been checked before.
QByteArray aesCbc(bool encrypting, const Key &key, const Iv &iv, QByteArrayView input)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes, so one extra block is enough: 20 bytes encrypt to 32, and 32
    // bytes encrypt to 48.
    QByteArray out(input.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    auto *target = reinterpret_cast<uint8_t *>(out.data());
    const bool ok = context
        && EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypting ? 1 : 0) == 1
        && EVP_CipherUpdate(context.get(), target, &written, reinterpret_cast<const uint8_t *>(input.data()),
                            int(input.size())) == 1
        && EVP_CipherFinal_ex(context.get(), target + written, &last) == 1;
    if (!ok) {
        // A failed decryption may already have written part of the plaintext, so the buffer is
        // wiped before the exception leaves.
        wipeBytes(out);
        fail(SG_ERR_INVALID_MESSAGE, encrypting ? "encryption failed" : "decryption failed");
    }
    // Cuts the buffer to what was really produced. Encrypting 20 bytes gives 16 from the update
    // and 16 from the final step, so 32 of the 36 bytes allocated remain.
    out.truncate(written + last);
    return out;
}

// The next root key and a new chain from one ratchet step.
std::pair<Key, ChainKey> createChain(const Key &rootKey, const PublicKey &theirRatchet, const PrivateKey &ourRatchet)
{
    const WipedBytes shared = ourRatchet.agree(theirRatchet);
    Okm<64> okm;
    // The old root key is the salt and the fresh agreement is the secret, so the result depends on
    // the whole history and on the new key pair. Bytes 0 to 31 become the next root key, bytes 32
    // to 63 the chain key.
    hkdf(viewOf(rootKey), shared.bytes(), kRatchetInfo, okm);
    std::pair<Key, ChainKey> result;
    okm.copyTo(result.first, 0);
    okm.copyTo(result.second.key, 32);
    return result;
}

// Root and first chain key from the PQXDH secret input.
std::pair<Key, ChainKey> deriveInitialKeys(const WipedBytes &secretInput)
{
    Okm<64> okm;
    // Split in the same way as a ratchet step, but without a salt, since no earlier root key
    // exists yet.
    hkdf({}, secretInput.bytes(), kPqxdhInfo, okm);
    std::pair<Key, ChainKey> result;
    okm.copyTo(result.first, 0);
    okm.copyTo(result.second.key, 32);
    return result;
}

// The PQXDH secret input from its parts: 32 bytes of 0xFF, then the agreements and the KEM secret.
WipedBytes secretInput(std::initializer_list<QByteArrayView> parts)
{
    QByteArray input;
    // Room for six blocks of 32 bytes: the 0xFF prefix, four agreements and the KEM secret, 192
    // bytes in all. Reserving them up front keeps the appends from reallocating, which would leave
    // unwiped copies of secrets in freed memory. Without a one-time pre-key the input is 160 bytes
    // long.
    input.reserve(32 * 6);
    input.fill(char(0xff), 32);
    for (QByteArrayView part : parts)
        input.append(part);
    return WipedBytes(std::move(input));
}

// The sender's identity comes first, then the receiver's, then the message. Whoever sends passes
// its own identity first and whoever receives passes the peer's first, so both hash the same
// bytes. This ties a message to the two identities and to its direction. Just the first kMacBytes
// of the HMAC are sent.
QByteArray mac(const Key &macKey, const QByteArray &senderIdentity, const QByteArray &receiverIdentity,
               QByteArrayView message)
{
    Okm<32> full;
    hmac(viewOf(macKey), {senderIdentity, receiverIdentity, message}, full);
    return QByteArray(reinterpret_cast<const char *>(full.bytes.data()), kMacBytes);
}

// The version is the high half of the first byte: 0x34 gives 3. The low half is not looked at.
// Older and newer versions get different error codes, so a caller can tell them apart.
uint8_t checkVersion(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        fail(SG_ERR_INVALID_MESSAGE, "empty message");
    const auto version = uint8_t(bytes[0]) >> 4;
    if (version < kMessageVersion)
        fail(SG_ERR_LEGACY_MESSAGE, "message of an earlier version");
    if (version > kMessageVersion)
        fail(SG_ERR_INVALID_VERSION, "message of an unknown version");
    return uint8_t(version);
}

// Copies the field, so the result does not depend on the input buffer. A field that is present but
// empty passes; callers that need a length check it themselves.
QByteArray requiredBytes(const protobuf::Reader &reader, uint32_t field)
{
    const std::optional<QByteArrayView> value = reader.bytes(field);
    if (!value)
        fail(SG_ERR_INVALID_MESSAGE, "incomplete message");
    return value->toByteArray();
}

// Layout: version byte, protobuf fields, truncated MAC. SignalMessage::parse takes it apart in the
// same way, so the field numbers and the order have to change together.
QByteArray buildSignalMessage(const SessionState &state, const MessageKeys &keys, const QByteArray &ciphertext)
{
    protobuf::Writer writer(ciphertext.size() + 64);
    writer.bytes(1, state.senderRatchetPublic);
    writer.varint(2, keys.counter);
    writer.varint(3, state.previousCounter);
    writer.bytes(4, ciphertext);
    QByteArray message = writer.take();
    // The version byte has to be in place before the MAC is computed, because the receiver's MAC
    // input starts with it.
    message.prepend(char(kVersionByte));
    message.append(mac(keys.macKey, state.localIdentity, state.remoteIdentity, message));
    return message;
}

// Requires state.pending to be set. The same pre-key details go around each message until a first
// reply is decrypted, so the peer can build the session from whichever one arrives first.
QByteArray buildPreKeyMessage(const SessionState &state, const QByteArray &inner)
{
    const PendingPreKey &pending = *state.pending;
    PreKeySignalMessage message;
    message.version = kMessageVersion;
    message.preKeyId = pending.preKeyId;
    message.baseKey = pending.baseKey;
    message.identityKey = state.localIdentity;
    message.message = inner;
    message.registrationId = state.localRegistrationId;
    message.signedPreKeyId = pending.signedPreKeyId;
    message.kyberPreKeyId = pending.kyberPreKeyId;
    message.kyberCiphertext = pending.kyberCiphertext;
    return message.serialize();
}

// Our ratchet key pair and the chain we send in under it.
void setSendingChain(SessionState &state, const PrivateKey &ratchet, const ChainKey &chain)
{
    const WipedBytes ratchetPrivate = ratchet.serialize();
    // The copy below takes a fixed number of bytes, so the length is checked first, before the
    // state is touched.
    if (ratchetPrivate.size() != Key::size())
        fail(SG_ERR_INVALID_KEY, "unexpected private key size");
    state.senderRatchetPublic = ratchet.publicKey().serialize();
    std::memcpy(state.senderRatchetPrivate.data(), ratchetPrivate.data(), Key::size());
    state.senderChain = chain;
}

// --- the ratchet on receipt ---

// The receiving chain of the peer's ratchet key; a new key moves the ratchet on first.
ReceiverChain &receiverChainFor(SessionState &state, const QByteArray &theirRatchetBytes)
{
    // A known ratchet key means that the peer is still on that chain, or that a late message from
    // an older one has arrived. Neither case moves the root key.
    for (ReceiverChain &chain : state.receiverChains) {
        if (chain.ratchetKey == theirRatchetBytes)
            return chain;
    }
    const PublicKey theirRatchet = PublicKey::deserialize(theirRatchetBytes);
    const PrivateKey ourRatchet = PrivateKey::deserialize(viewOf(state.senderRatchetPrivate));
    // Two steps in a row. Our present key pair with their new key gives the chain they already
    // send in; then a new pair of ours with the same key gives our next sending chain. The second
    // step starts from the root of the first, so they can't be swapped.
    auto [receivingRoot, receivingChain] = createChain(state.rootKey, theirRatchet, ourRatchet);
    const PrivateKey ourNext = PrivateKey::generate();
    auto [sendingRoot, sendingChain] = createChain(receivingRoot, theirRatchet, ourNext);

    state.rootKey = sendingRoot;
    // The index of the last message sent in the chain being left: after messages 0 to 4 the index
    // is 5 and this becomes 4. An unused chain gives 0, as the subtraction would otherwise wrap.
    state.previousCounter = state.senderChain.index > 0 ? state.senderChain.index - 1 : 0;
    setSendingChain(state, ourNext, sendingChain);
    state.receiverChains.push_back(ReceiverChain{theirRatchetBytes, receivingChain, {}});
    // New chains go to the back, so the front one is the oldest. Its skipped keys go with it, and
    // late messages of that chain can no longer be read.
    if (state.receiverChains.size() > std::size_t(kMaxReceiverChains))
        state.receiverChains.erase(state.receiverChains.begin());
    // The reference points into receiverChains and holds until that container is next changed.
    return state.receiverChains.back();
}

// Returns the keys for one counter and moves the chain past it. With the index at 3, counter 5
// stores the keys of 3 and 4, returns those of 5 and leaves the index at 6. Messages 3 and 4 can
// then still arrive late.
MessageKeys messageKeysFor(ReceiverChain &chain, uint32_t counter)
{
    if (chain.chain.index > counter) {
        for (auto it = chain.skipped.begin(); it != chain.skipped.end(); ++it) {
            if (it->counter == counter) {
                // Copied out before the erase invalidates the entry. Removing it makes the key
                // usable once: the same message again ends in the duplicate error below.
                MessageKeys keys = *it;
                chain.skipped.erase(it);
                return keys;
            }
        }
        // Also reached when the key was dropped to keep within the limits, so a very late message
        // is reported as a duplicate too.
        fail(SG_ERR_DUPLICATE_MESSAGE);
    }
    // The index is not above the counter here, so the unsigned subtraction can't wrap. The bound
    // limits how much hashing a single message can cause before its MAC is checked.
    if (counter - chain.chain.index > kMaxForwardJump)
        fail(SG_ERR_INVALID_MESSAGE, "message too far ahead in its chain");
    ChainKey step = chain.chain;
    // Only the last kMaxSkippedKeys keys on the way are kept: the ones before them are never derived.
    if (counter - step.index > uint32_t(kMaxSkippedKeys)) {
        // At least kMaxSkippedKeys newer keys are about to be stored, which would push these out
        // anyway. With a limit of 100, going from index 0 to counter 150 passes over 0 to 49 and
        // stores 50 to 149.
        chain.skipped.clear();
        while (step.index < counter - uint32_t(kMaxSkippedKeys))
            step = step.next();
    }
    while (step.index < counter) {
        chain.skipped.push_back(step.messageKeys());
        // Keys from earlier gaps may still be in the list, so the bound is applied at each
        // addition, lowest counter first.
        if (chain.skipped.size() > std::size_t(kMaxSkippedKeys))
            chain.skipped.pop_front();
        step = step.next();
    }
    chain.chain = step.next();
    return step.messageKeys();
}

// Changes the state before the MAC is checked: the ratchet may move and keys may be taken out.
// Callers pass a copy and keep it only on success.
WipedBytes decryptWithState(SessionState &state, const SignalMessage &message)
{
    if (message.version != state.version)
        fail(SG_ERR_INVALID_MESSAGE, "message version differs from the session's");
    if (state.remoteIdentity.isEmpty())
        fail(SG_ERR_NO_SESSION, "session without the peer's identity");
    ReceiverChain &chain = receiverChainFor(state, message.ratchetKey);
    const MessageKeys keys = messageKeysFor(chain, message.counter);
    // The peer is the sender here, so its identity goes first, the reverse of buildSignalMessage.
    const QByteArray expected = mac(keys.macKey, state.remoteIdentity, state.localIdentity, message.macInput);
    // Compared in constant time, so timing does not show how many bytes matched. It comes before
    // decryption, so padding errors can't be provoked with unauthenticated ciphertext.
    if (CRYPTO_memcmp(expected.constData(), message.mac.data(), size_t(kMacBytes)) != 0)
        fail(SG_ERR_INVALID_MESSAGE, "MAC verification failed");
    WipedBytes plaintext(aesCbc(false, keys.cipherKey, keys.iv, message.ciphertext));
    // A message that authenticates shows that the peer has the session too, so our next messages
    // can go out without the pre-key details.
    state.pending.reset();
    return plaintext;
}

// Tries the state in use, then the earlier ones (each on a copy: a failed try changes nothing). A
// state that succeeds becomes the one in use. A duplicate is reported at once.
WipedBytes decryptWithRecord(SessionRecord &record, const SignalMessage &message)
{
    if (!record.current && record.previous.empty())
        fail(SG_ERR_NO_SESSION);
    // Keeps the error of the state tried first, normally the one in use, which says more than the
    // failure of some old state.
    std::optional<QueltoError> firstError;
    const auto attempt = [&](const SessionState &state) -> std::optional<std::pair<SessionState, WipedBytes>> {
        SessionState trial = state;
        try {
            WipedBytes plaintext = decryptWithState(trial, message);
            return std::make_pair(std::move(trial), std::move(plaintext));
        } catch (const QueltoError &error) {
            // A duplicate means that this state knows the ratchet key and has passed the counter,
            // so trying others is pointless. Errors of another kind are not about a wrong state
            // and must not be hidden by further tries.
            if (error.kind() != ErrorKind::protocol || error.code() == SG_ERR_DUPLICATE_MESSAGE)
                throw;
            if (!firstError)
                firstError = error;
            return std::nullopt;
        }
    };
    if (record.current) {
        if (auto result = attempt(*record.current)) {
            record.current = std::move(result->first);
            return std::move(result->second);
        }
    }
    for (std::size_t i = 0; i < record.previous.size(); ++i) {
        if (auto result = attempt(record.previous[i])) {
            // Erased before promote, which inserts at the front of the same list and would shift
            // the index. The state promoted is the advanced copy, not the stored one.
            record.previous.erase(record.previous.begin() + qsizetype(i));
            record.promote(std::move(result->first));
            return std::move(result->second);
        }
    }
    // A sender on the later revision mixes its post-quantum ratchet into the keys: its MAC can
    // never check here, and the reason is worth telling apart from a forged or broken message.
    if (message.laterRevisionFields)
        fail(SG_ERR_INVALID_VERSION, "message of a newer protocol revision");
    // Holds a value here: the check at the top guarantees at least one try, and a failed try
    // either records its error or throws.
    throw *firstError;
}

QByteArray kyberCiphertextOf(const std::vector<std::uint8_t> &raw)
{
    QByteArray serialized;
    serialized.reserve(kKyberCiphertextBytes);
    serialized.append(char(kKyberKeyType));
    serialized.append(reinterpret_cast<const char *>(raw.data()), qsizetype(raw.size()));
    return serialized;
}

// The responder's side of PQXDH for a pre-key message that starts a new session state, from the
// keys read for it on the calling thread.
SessionState respond(PendingDecryption &pending, const PreKeySignalMessage &message)
{
    // The checks run before any key agreement. They sit here and not in the parser because a
    // message for a known state needs none of these keys.
    if (!message.kyberPreKeyId)
        fail(SG_ERR_INVALID_MESSAGE, "pre-key message without a Kyber pre-key");
    // The length is compared first, so reading byte 0 is valid even for an empty field.
    if (message.kyberCiphertext.size() != kKyberCiphertextBytes || uint8_t(message.kyberCiphertext[0]) != kKyberKeyType)
        fail(SG_ERR_INVALID_MESSAGE, "malformed Kyber ciphertext");
    if (!pending.signedPreKey)
        fail(SG_ERR_INVALID_KEY_ID, "unknown signed pre-key");
    if (!pending.kyberPreKey)
        fail(SG_ERR_INVALID_KEY_ID, "unknown Kyber pre-key");
    // A one-time key that was named but is gone can't be passed over: the sender mixed in a fourth
    // agreement, and leaving it out would give a different root key.
    if (message.preKeyId && !pending.oneTimePreKey)
        fail(SG_ERR_INVALID_KEY_ID, "unknown pre-key");
    if (!pending.identity)
        fail(SG_ERR_UNKNOWN, "own identity missing");
    const PublicKey theirIdentity = PublicKey::deserialize(message.identityKey);
    const PublicKey theirBase = PublicKey::deserialize(message.baseKey);
    const IdentityKeyPair &identity = *pending.identity;
    const PrivateKey signedPrivate = pending.signedPreKey->privateKey();

    // The same four agreements as in processPreKeyBundle, each from the other side: dh1 there is
    // their identity key with our signed pre-key, here our signed pre-key with their identity key.
    // The numbering must match, as the results are joined in this order.
    const WipedBytes dh1 = signedPrivate.agree(theirIdentity);
    const WipedBytes dh2 = identity.privateKey().agree(theirBase);
    const WipedBytes dh3 = signedPrivate.agree(theirBase);
    const WipedBytes dh4 = pending.oneTimePreKey ? pending.oneTimePreKey->privateKey().agree(theirBase) : WipedBytes();
    const kyber1024::SharedSecret kem = kyber1024::decapsulate(
        pending.kyberPreKey->keyPair().secretKey, QByteArrayView(message.kyberCiphertext).sliced(1).toByteArray());
    const WipedBytes input = secretInput({dh1.bytes(), dh2.bytes(), dh3.bytes(), dh4.bytes(), viewOf(kem)});
    auto [rootKey, chainKey] = deriveInitialKeys(input);

    SessionState state;
    state.localIdentity = identity.publicKey().serialize();
    state.remoteIdentity = theirIdentity.serialize();
    state.localRegistrationId = pending.localRegistrationId;
    state.remoteRegistrationId = message.registrationId;
    state.baseKey = message.baseKey;
    state.rootKey = rootKey;
    // The signed pre-key serves as our first ratchet key, and the derived chain becomes our
    // sending chain. The initiator holds the same chain as a receiving one. No receiving chain
    // exists yet: the first message brings a new ratchet key and makes receiverChainFor create it.
    setSendingChain(state, signedPrivate, chainKey);
    return state;
}

// An empty result means that nothing is stored. A record that is stored but can't be read throws
// instead, so it isn't mistaken for a new contact.
std::optional<SessionRecord> loadRecord(SignalProtocolStore &store, const ProtocolAddress &address)
{
    const std::optional<QByteArrayView> bytes = store.sessionRecord(address);
    if (!bytes)
        return std::nullopt;
    return SessionRecord::parse(*bytes);
}

// --- record serialisation ---

void writeChainKey(protobuf::Writer &writer, uint32_t keyField, uint32_t indexField, const ChainKey &chain)
{
    writer.bytes(keyField, viewOf(chain.key));
    writer.varint(indexField, chain.index);
}

// The size must match exactly, so the copy fills the whole target. A missing key is an error,
// unlike the counters, which fall back to 0.
template <std::size_t N>
void readSecret(const protobuf::Reader &reader, uint32_t field, kyber1024::SecretBytes<N> &target)
{
    const std::optional<QByteArrayView> value = reader.bytes(field);
    if (!value || value->size() != qsizetype(N))
        fail(SG_ERR_INVALID_MESSAGE, "invalid stored session");
    std::memcpy(target.data(), value->data(), N);
}

// The field numbers are the storage format and must agree with readState; renumbering one makes
// stored sessions unreadable. The result holds private keys in plain form, so callers wrap it in
// WipedBytes at once.
QByteArray writeState(const SessionState &state)
{
    protobuf::Writer writer(1024);
    writer.varint(1, state.version);
    writer.bytes(2, state.localIdentity);
    writer.bytes(3, state.remoteIdentity);
    writer.varint(4, state.localRegistrationId);
    writer.varint(5, state.remoteRegistrationId);
    writer.bytes(6, state.baseKey);
    writer.bytes(7, viewOf(state.rootKey));
    writer.varint(8, state.previousCounter);
    writer.bytes(9, state.senderRatchetPublic);
    writer.bytes(10, viewOf(state.senderRatchetPrivate));
    writeChainKey(writer, 11, 12, state.senderChain);
    // Written from oldest to newest, and the skipped keys in list order. Reading keeps both
    // orders, which the limits rely on when they drop from the front.
    for (const ReceiverChain &chain : state.receiverChains) {
        protobuf::Writer inner(128 + qsizetype(chain.skipped.size()) * 96);
        inner.bytes(1, chain.ratchetKey);
        writeChainKey(inner, 2, 3, chain.chain);
        for (const MessageKeys &keys : chain.skipped) {
            // 96 covers an entry: 80 bytes of keys and IV, 6 of tags and lengths for them, and at
            // most 6 for the counter.
            protobuf::Writer entry(96);
            entry.varint(1, keys.counter);
            entry.bytes(2, viewOf(keys.cipherKey));
            entry.bytes(3, viewOf(keys.macKey));
            entry.bytes(4, viewOf(keys.iv));
            // The encoded entry is another copy of the message keys, so it is held in a buffer
            // that is wiped.
            WipedBytes entryBytes(entry.take());
            inner.bytes(4, entryBytes.bytes());
        }
        WipedBytes chainBytes(inner.take());
        writer.bytes(13, chainBytes.bytes());
    }
    if (state.pending) {
        protobuf::Writer inner(kKyberCiphertextBytes + 64);
        // Left out when there is none, so that reading back tells a missing one-time key from one
        // with id 0.
        if (state.pending->preKeyId)
            inner.varint(1, *state.pending->preKeyId);
        inner.varint(2, state.pending->signedPreKeyId);
        inner.bytes(3, state.pending->baseKey);
        inner.varint(4, state.pending->kyberPreKeyId);
        inner.bytes(5, state.pending->kyberCiphertext);
        writer.bytes(14, inner.take());
    }
    return writer.take();
}

// Copies everything out of the view, so the state does not depend on the buffer it was read from.
// Any broken part throws, and no half-read state is returned.
SessionState readState(QByteArrayView bytes)
{
    const protobuf::Reader reader(bytes);
    SessionState state;
    state.version = reader.uint32(1).value_or(0);
    if (state.version != kMessageVersion)
        fail(SG_ERR_INVALID_MESSAGE, "stored session of another version");
    state.localIdentity = reader.bytes(2).value_or(QByteArrayView()).toByteArray();
    state.remoteIdentity = reader.bytes(3).value_or(QByteArrayView()).toByteArray();
    state.localRegistrationId = reader.uint32(4).value_or(0);
    state.remoteRegistrationId = reader.uint32(5).value_or(0);
    state.baseKey = reader.bytes(6).value_or(QByteArrayView()).toByteArray();
    readSecret(reader, 7, state.rootKey);
    state.previousCounter = reader.uint32(8).value_or(0);
    state.senderRatchetPublic = reader.bytes(9).value_or(QByteArrayView()).toByteArray();
    readSecret(reader, 10, state.senderRatchetPrivate);
    readSecret(reader, 11, state.senderChain.key);
    state.senderChain.index = reader.uint32(12).value_or(0);
    // The peer's identity is not checked here: an empty one is refused later, when the state is
    // used to encrypt or decrypt.
    if (state.localIdentity.size() != kPublicKeyBytes || state.senderRatchetPublic.size() != kPublicKeyBytes)
        fail(SG_ERR_INVALID_MESSAGE, "invalid stored session");
    for (QByteArrayView chainBytes : reader.allBytes(13)) {
        const protobuf::Reader inner(chainBytes);
        ReceiverChain chain;
        chain.ratchetKey = inner.bytes(1).value_or(QByteArrayView()).toByteArray();
        readSecret(inner, 2, chain.chain.key);
        chain.chain.index = inner.uint32(3).value_or(0);
        for (QByteArrayView entryBytes : inner.allBytes(4)) {
            const protobuf::Reader entry(entryBytes);
            MessageKeys keys;
            keys.counter = entry.uint32(1).value_or(0);
            readSecret(entry, 2, keys.cipherKey);
            readSecret(entry, 3, keys.macKey);
            readSecret(entry, 4, keys.iv);
            chain.skipped.push_back(keys);
        }
        state.receiverChains.push_back(std::move(chain));
    }
    if (const std::optional<QByteArrayView> pendingBytes = reader.bytes(14)) {
        const protobuf::Reader inner(*pendingBytes);
        PendingPreKey pending;
        pending.preKeyId = inner.uint32(1);
        pending.signedPreKeyId = inner.uint32(2).value_or(0);
        pending.baseKey = inner.bytes(3).value_or(QByteArrayView()).toByteArray();
        pending.kyberPreKeyId = inner.uint32(4).value_or(0);
        pending.kyberCiphertext = inner.bytes(5).value_or(QByteArrayView()).toByteArray();
        state.pending = std::move(pending);
    }
    return state;
}

}  // namespace

// --- chains ---

ChainKey ChainKey::next() const
{
    Okm<32> out;
    // HMAC runs one way, so a stored chain key does not reveal earlier ones or the message keys
    // derived from them.
    const char seed = char(kChainKeySeed);
    hmac(viewOf(key), {QByteArrayView(&seed, 1)}, out);
    ChainKey result;
    out.copyTo(result.key, 0);
    // The index moves together with the key, so it equals the counter of the message whose keys
    // this link gives.
    result.index = index + 1;
    return result;
}

// Derives the keys for the present index without advancing the chain. The caller moves on with
// next(), or the following message would get the same keys.
MessageKeys ChainKey::messageKeys() const
{
    Okm<32> seedKey;
    const char seed = char(kMessageKeySeed);
    hmac(viewOf(key), {QByteArrayView(&seed, 1)}, seedKey);
    // 80 bytes: 32 for the cipher key, 32 for the MAC key and 16 for the IV. As the IV is derived
    // too, it is not sent.
    Okm<80> okm;
    hkdf({}, QByteArrayView(reinterpret_cast<const char *>(seedKey.bytes.data()), 32), kMessageKeysInfo, okm);
    MessageKeys keys;
    keys.counter = index;
    okm.copyTo(keys.cipherKey, 0);
    okm.copyTo(keys.macKey, 32);
    std::memcpy(keys.iv.data(), okm.bytes.data() + 64, Iv::size());
    return keys;
}

// --- records ---

void SessionRecord::promote(SessionState state)
{
    // The state in use becomes the first of the earlier ones, so the list runs from newest to
    // oldest, and the cut below removes the oldest.
    if (current)
        previous.insert(previous.begin(), std::move(*current));
    if (previous.size() > std::size_t(kMaxPreviousStates))
        previous.resize(std::size_t(kMaxPreviousStates));
    current = std::move(state);
}

// Counts over the state in use and the earlier ones, since the limit it serves is for the record
// as a whole.
std::size_t SessionRecord::skippedKeyCount() const
{
    std::size_t count = 0;
    const auto add = [&](const SessionState &state) {
        for (const ReceiverChain &chain : state.receiverChains)
            count += chain.skipped.size();
    };
    if (current)
        add(*current);
    for (const SessionState &state : previous)
        add(state);
    return count;
}

// Caps the kept keys of the whole record, on top of the limit per chain. The oldest state loses
// keys first and the one in use last; within a state the oldest chain goes first, and within a
// chain the front of its list.
void SessionRecord::boundSkippedKeys()
{
    std::size_t extra = skippedKeyCount();
    if (extra <= std::size_t(kMaxSkippedKeysPerRecord))
        return;
    extra -= std::size_t(kMaxSkippedKeysPerRecord);
    const auto dropFrom = [&](SessionState &state) {
        for (ReceiverChain &chain : state.receiverChains) {
            // With 30 keys too many and 20 in the first chain, that chain is emptied, 10 remain to
            // drop, and the next chain gives up its first 10.
            const std::size_t dropped = std::min(extra, chain.skipped.size());
            chain.skipped.erase(chain.skipped.begin(), chain.skipped.begin() + qsizetype(dropped));
            extra -= dropped;
            if (extra == 0)
                return;
        }
    };
    for (auto state = previous.rbegin(); state != previous.rend() && extra > 0; ++state)
        dropFrom(*state);
    if (extra > 0 && current)
        dropFrom(*current);
}

// Returns the counts of the thread that calls it, so work done elsewhere has to be read there.
RecordWork recordWorkOnThisThread()
{
    return recordWork;
}

WipedBytes SessionRecord::serialize() const
{
    protobuf::Writer writer(4096);
    if (current) {
        // Each encoded state is a full copy of its secrets, so it is wiped after being added to
        // the record.
        WipedBytes state(writeState(*current));
        writer.bytes(1, state.bytes());
    }
    for (const SessionState &earlier : previous) {
        WipedBytes state(writeState(earlier));
        writer.bytes(2, state.bytes());
    }
    WipedBytes bytes(writer.take());
    recordWork.bytesSerialized += bytes.size();
    return bytes;
}

// Field 1 is the state in use and the repeated field 2 the earlier ones, newest first. One
// unreadable state fails the whole record. Empty input gives an empty record.
SessionRecord SessionRecord::parse(QByteArrayView bytes)
{
    recordWork.bytesParsed += uint64_t(bytes.size());
    const protobuf::Reader reader(bytes);
    SessionRecord record;
    if (const std::optional<QByteArrayView> state = reader.bytes(1))
        record.current = readState(*state);
    for (QByteArrayView state : reader.allBytes(2))
        record.previous.push_back(readState(state));
    return record;
}

// --- messages ---

SignalMessage SignalMessage::parse(QByteArrayView bytes)
{
    SignalMessage message;
    message.version = checkVersion(bytes);
    // One version byte and the MAC are the least there can be. A shorter input would make the
    // slices below go out of range.
    if (bytes.size() < 1 + kMacBytes)
        fail(SG_ERR_INVALID_MESSAGE, "message too short");
    // Everything but the MAC, version byte included: exactly what the sender authenticated.
    message.macInput = bytes.first(bytes.size() - kMacBytes);
    message.mac = bytes.last(kMacBytes);
    const protobuf::Reader reader(message.macInput.sliced(1));
    message.ratchetKey = requiredBytes(reader, 1);
    const std::optional<uint32_t> counter = reader.uint32(2);
    message.ciphertext = requiredBytes(reader, 4);
    if (!counter)
        fail(SG_ERR_INVALID_MESSAGE, "incomplete message");
    message.counter = *counter;
    message.previousCounter = reader.uint32(3).value_or(0);
    // Fields 5 and 6: the post-quantum ratchet's message and key, which a later revision sends.
    message.laterRevisionFields = reader.bytes(5).has_value() || reader.bytes(6).has_value();
    // Refused here, before a session is loaded or a ratchet step is tried with it.
    if (message.ratchetKey.size() != kPublicKeyBytes)
        fail(SG_ERR_INVALID_MESSAGE, "invalid ratchet key");
    return message;
}

// This outer message has no MAC of its own. Its fields are proven only when the inner message
// decrypts under keys derived from them.
PreKeySignalMessage PreKeySignalMessage::parse(QByteArrayView bytes)
{
    PreKeySignalMessage message;
    message.version = checkVersion(bytes);
    const protobuf::Reader reader(bytes.sliced(1));
    message.preKeyId = reader.uint32(1);
    message.baseKey = requiredBytes(reader, 2);
    message.identityKey = requiredBytes(reader, 3);
    message.message = requiredBytes(reader, 4);
    message.registrationId = reader.uint32(5).value_or(0);
    const std::optional<uint32_t> signedPreKeyId = reader.uint32(6);
    if (!signedPreKeyId)
        fail(SG_ERR_INVALID_MESSAGE, "incomplete message");
    message.signedPreKeyId = *signedPreKeyId;
    // The Kyber fields may be missing at this point. Respond insists on them, but only when a new
    // state has to be built.
    message.kyberPreKeyId = reader.uint32(7);
    message.kyberCiphertext = reader.bytes(8).value_or(QByteArrayView()).toByteArray();
    return message;
}

QByteArray PreKeySignalMessage::serialize() const
{
    protobuf::Writer writer(message.size() + kyberCiphertext.size() + 128);
    if (preKeyId)
        writer.varint(1, *preKeyId);
    writer.bytes(2, baseKey);
    writer.bytes(3, identityKey);
    writer.bytes(4, message);
    writer.varint(5, registrationId);
    writer.varint(6, signedPreKeyId);
    if (kyberPreKeyId)
        writer.varint(7, *kyberPreKeyId);
    if (!kyberCiphertext.isEmpty())
        writer.bytes(8, kyberCiphertext);
    QByteArray bytes = writer.take();
    // The message's version goes in the high half and the one we support in the low half: with
    // both at 4 the byte is 0x44.
    bytes.prepend(char((version << 4) | kMessageVersion));
    return bytes;
}

// --- operations ---

void processPreKeyBundle(SignalProtocolStore &store, const ProtocolAddress &address, const RemoteKeyBundle &bundle)
{
    const PublicKey theirIdentity = PublicKey::deserialize(bundle.identityKey);
    const PublicKey theirSignedPreKey = PublicKey::deserialize(bundle.signedPreKeyPublic);
    // Both signatures are checked against the identity key before any secret is computed.
    // Otherwise someone else's pre-keys could be slipped in under the peer's name.
    if (!theirIdentity.verify(bundle.signedPreKeyPublic, bundle.signedPreKeySignature))
        fail(SG_ERR_INVALID_KEY, "invalid signature on the signed pre-key");
    KyberPreKeyRecord::verifyRemote(theirIdentity, bundle.kyberPreKeyPublic, bundle.kyberPreKeySignature);
    const kyber1024::PublicKey theirKyberKey = kyber1024::PublicKey::deserialize(bundle.kyberPreKeyPublic);
    const std::optional<PublicKey> theirOneTime =
        bundle.preKeyId ? std::optional<PublicKey>(PublicKey::deserialize(bundle.preKeyPublic)) : std::nullopt;

    const IdentityKeyPair identity = store.identityKeyPair();
    // A new pair for this session alone. Its public half is sent as the base key, by which the
    // receiver recognises further messages of the same session.
    const PrivateKey base = PrivateKey::generate();
    const kyber1024::Encapsulation kem = kyber1024::encapsulate(theirKyberKey);

    const WipedBytes dh1 = identity.privateKey().agree(theirSignedPreKey);
    const WipedBytes dh2 = base.agree(theirIdentity);
    const WipedBytes dh3 = base.agree(theirSignedPreKey);
    // Used when the bundle has a one-time key. Without one nothing is added to the input, and the
    // message then names no pre-key id, so the receiver leaves it out as well.
    const WipedBytes dh4 = theirOneTime ? base.agree(*theirOneTime) : WipedBytes();
    const WipedBytes input = secretInput({dh1.bytes(), dh2.bytes(), dh3.bytes(), dh4.bytes(), viewOf(kem.sharedSecret)});
    auto [rootKey, chainKey] = deriveInitialKeys(input);

    // Our first ratchet key against their signed pre-key, the first ratchet key of theirs.
    const PrivateKey sending = PrivateKey::generate();
    auto [sendingRoot, sendingChain] = createChain(rootKey, theirSignedPreKey, sending);

    SessionState state;
    state.localIdentity = identity.publicKey().serialize();
    state.remoteIdentity = theirIdentity.serialize();
    state.localRegistrationId = store.localRegistrationId();
    state.remoteRegistrationId = bundle.registrationId;
    state.baseKey = base.publicKey().serialize();
    state.rootKey = sendingRoot;
    setSendingChain(state, sending, sendingChain);
    // The chain from the initial agreement is the one the peer will send in under its signed
    // pre-key. Storing it as a receiving chain lets its first messages be read without a ratchet
    // step.
    state.receiverChains.push_back(ReceiverChain{theirSignedPreKey.serialize(), chainKey, {}});
    PendingPreKey pending;
    if (theirOneTime)
        pending.preKeyId = bundle.preKeyId;
    pending.signedPreKeyId = bundle.signedPreKeyId;
    pending.baseKey = state.baseKey;
    pending.kyberPreKeyId = bundle.kyberPreKeyId;
    pending.kyberCiphertext = kyberCiphertextOf(kem.ciphertext);
    state.pending = std::move(pending);

    // An existing record is kept and its state moved back, so messages still on their way under
    // the old session can be decrypted.
    SessionRecord record = loadRecord(store, address).value_or(SessionRecord{});
    record.promote(std::move(state));
    const WipedBytes serialized = record.serialize();
    store.storeSessionRecord(address, serialized.bytes());
    store.saveRemoteIdentity(address, theirIdentity.serialize());
}

// Runs the three steps on the calling thread. A caller that wants the middle one elsewhere uses
// them directly.
OutgoingMessage encrypt(SignalProtocolStore &store, const ProtocolAddress &address, QByteArrayView plaintext)
{
    PendingEncryption pending = beginEncryption(store, address, plaintext);
    openEncryption(pending);
    return finishEncryption(store, pending);
}

namespace {

// The stored record of the address: parsed when small, else its bytes for where the work runs.
// False when none is stored.
bool takeRecord(SignalProtocolStore &store, const ProtocolAddress &address, std::optional<SessionRecord> &record,
                WipedBytes &recordBytes)
{
    const std::optional<QByteArrayView> bytes = store.sessionRecord(address);
    if (!bytes)
        return false;
    if (bytes->size() <= kRecordBytesOnCallingThread)
        record = SessionRecord::parse(*bytes);
    else
        recordBytes = WipedBytes(bytes->toByteArray());
    return true;
}

// Takes the record out and leaves both sources empty, so the same pending work can't be opened
// twice from one record. When nothing was stored, the result is an empty record, which a first
// pre-key message needs.
SessionRecord recordOf(std::optional<SessionRecord> &record, WipedBytes &recordBytes)
{
    if (record)
        return std::move(*std::exchange(record, std::nullopt));
    SessionRecord parsed = recordBytes.isEmpty() ? SessionRecord{} : SessionRecord::parse(recordBytes.bytes());
    recordBytes = WipedBytes();
    return parsed;
}

// The callback runs on whichever thread does the opening and receives the serialised record, so
// costly preparation for storage can happen there and not in finish.
void prepareRecord(const SessionRecord &record, const std::function<void(PreparedRecord &)> &prepare,
                   PreparedRecord &prepared)
{
    prepared.record = record.serialize();
    if (prepare)
        prepare(prepared);
}

}  // namespace

// True when the record was too large to be parsed in begin. Ask between begin and open, because
// opening takes the record out.
bool worthAnotherThread(const PendingEncryption &pending)
{
    return !pending.record;
}

// Work on one address has to run from begin to finish before the next begins. Two started together
// would read the same chain key and encrypt two messages with the same keys.
PendingEncryption beginEncryption(SignalProtocolStore &store, const ProtocolAddress &address, QByteArrayView plaintext)
{
    PendingEncryption pending;
    pending.address = address;
    if (!takeRecord(store, address, pending.record, pending.recordBytes))
        fail(SG_ERR_NO_SESSION);
    // Not a copy: the caller's buffer must stay valid until openEncryption has returned, including
    // when that runs on another thread.
    pending.plaintext = QByteArray::fromRawData(plaintext.data(), plaintext.size());
    return pending;
}

void openEncryption(PendingEncryption &pending)
{
    SessionRecord record = recordOf(pending.record, pending.recordBytes);
    if (!record.current)
        fail(SG_ERR_NO_SESSION);
    SessionState &state = *record.current;
    if (state.remoteIdentity.isEmpty())
        fail(SG_ERR_NO_SESSION, "session without the peer's identity");
    const MessageKeys keys = state.senderChain.messageKeys();
    const QByteArray ciphertext = aesCbc(true, keys.cipherKey, keys.iv, pending.plaintext);
    const QByteArray inner = buildSignalMessage(state, keys, ciphertext);

    if (state.pending) {
        pending.message.type = MessageType::PreKey;
        pending.message.bytes = buildPreKeyMessage(state, inner);
    } else {
        pending.message.type = MessageType::Normal;
        pending.message.bytes = inner;
    }
    // Moves past the key just used, so the record prepared next already holds the following one
    // and no message key is used twice.
    state.senderChain = state.senderChain.next();
    prepareRecord(record, pending.prepare, pending.prepared);
}

// The record is stored before the message is handed out. If storing throws, the message is not
// returned, so nothing is sent under a key that the stored chain would use again.
OutgoingMessage finishEncryption(SignalProtocolStore &store, PendingEncryption &pending)
{
    store.storePreparedRecord(pending.address, std::move(pending.prepared));
    return std::move(pending.message);
}

WipedBytes decrypt(SignalProtocolStore &store, const ProtocolAddress &address, MessageType type,
                   QByteArrayView bytes)
{
    PendingDecryption pending = beginDecryption(store, address, type, bytes);
    openDecryption(pending);
    return finishDecryption(store, pending);
}

namespace {

// What decryptWithRecord may derive at most: for each state it tries, the keys from its chain's
// index to the counter (nothing when the message is refused at once: a used key or past the jump
// bound), or a ratchet and the whole new chain up to the counter.
uint64_t keyStepsFor(const SessionRecord &record, const SignalMessage &message)
{
    // An estimate that changes nothing. In a known chain at index 10, counter 15 gives 5.
    const auto stepsIn = [&](const SessionState &state) -> uint64_t {
        for (const ReceiverChain &chain : state.receiverChains) {
            if (chain.ratchetKey != message.ratchetKey)
                continue;
            if (chain.chain.index > message.counter || message.counter - chain.chain.index > kMaxForwardJump)
                return 0;
            return message.counter - chain.chain.index;
        }
        // An unknown ratchet key costs the ratchet itself and the steps from the start of the new
        // chain: counter 7 gives kRatchetKeySteps + 7. Past the jump bound only the ratchet is
        // counted, since the message is refused after it.
        return kRatchetKeySteps + (message.counter > kMaxForwardJump ? 0 : message.counter);
    };
    uint64_t steps = record.current ? stepsIn(*record.current) : 0;
    for (const SessionState &state : record.previous)
        steps += stepsIn(state);
    return steps;
}

}  // namespace

// Three costs count: the full key agreement for a new state, a record not parsed yet, and a long
// run of chain steps. While the record is unparsed keySteps says nothing, but the second condition
// already decides.
bool worthAnotherThread(const PendingDecryption &pending)
{
    return (pending.preKey && !pending.knownBaseKey) || !pending.record || pending.keySteps > kKeyStepsOnCallingThread;
}

PendingDecryption beginDecryption(SignalProtocolStore &store, const ProtocolAddress &address, MessageType type,
                                  QByteArrayView bytes)
{
    PendingDecryption pending;
    pending.address = address;
    if (type == MessageType::Normal) {
        // Parsed here to refuse a malformed message before the store is read, and to estimate the
        // work. Opening parses again from the kept copy.
        const SignalMessage message = SignalMessage::parse(bytes);
        if (!takeRecord(store, address, pending.record, pending.recordBytes))
            fail(SG_ERR_NO_SESSION);
        // A real copy, because the opening step may run after the caller's buffer is gone.
        pending.inner = bytes.toByteArray();
        if (pending.record)
            pending.keySteps = keyStepsFor(*pending.record, message);
        return pending;
    }

    PreKeySignalMessage preKeyMessage = PreKeySignalMessage::parse(bytes);
    const SignalMessage message = SignalMessage::parse(preKeyMessage.message);
    if (message.version != preKeyMessage.version)
        fail(SG_ERR_INVALID_MESSAGE, "inner message of another version");
    // Whether the record already holds a state of this base key is known only once it is parsed
    // (where the work runs): the keys a new state needs are read now, the checks wait.
    takeRecord(store, address, pending.record, pending.recordBytes);
    if (pending.record) {
        const SessionRecord &record = *pending.record;
        const auto matches = [&](const SessionState &state) { return state.baseKey == preKeyMessage.baseKey; };
        pending.knownBaseKey = (record.current && matches(*record.current))
                               || std::any_of(record.previous.begin(), record.previous.end(), matches);
        // Counted for a known state only: a new one needs the key agreement and is worth another
        // thread whatever the count.
        if (pending.knownBaseKey)
            pending.keySteps = keyStepsFor(record, message);
    }
    // A key that isn't found is no error yet. A repeated pre-key message for a known state often
    // names a one-time key already used up, and it must still decrypt.
    pending.signedPreKey = store.signedPreKey(preKeyMessage.signedPreKeyId);
    if (preKeyMessage.kyberPreKeyId)
        pending.kyberPreKey = store.kyberPreKey(*preKeyMessage.kyberPreKeyId);
    if (preKeyMessage.preKeyId)
        pending.oneTimePreKey = store.preKey(*preKeyMessage.preKeyId);
    pending.identity = store.identityKeyPair();
    pending.localRegistrationId = store.localRegistrationId();
    // Taken before the move in the next step, which empties preKeyMessage.
    pending.inner = preKeyMessage.message;
    pending.preKey = std::move(preKeyMessage);
    return pending;
}

void openDecryption(PendingDecryption &pending)
{
    SessionRecord record = recordOf(pending.record, pending.recordBytes);
    if (pending.preKey) {
        const PreKeySignalMessage &preKeyMessage = *pending.preKey;
        // A state built from this base key already: a later pre-key message sent before our reply.
        bool known = false;
        const auto matches = [&](const SessionState &state) { return state.baseKey == preKeyMessage.baseKey; };
        if (record.current && matches(*record.current)) {
            known = true;
        } else {
            for (std::size_t i = 0; i < record.previous.size(); ++i) {
                if (matches(record.previous[i])) {
                    // Moved out before the erase, then made the state in use, so the identity
                    // check and the first decryption try both apply to it.
                    SessionState state = std::move(record.previous[i]);
                    record.previous.erase(record.previous.begin() + qsizetype(i));
                    record.promote(std::move(state));
                    known = true;
                    break;
                }
            }
        }
        if (known) {
            // The MAC is checked against the identity the state was built with; the message must
            // not name another one.
            if (record.current->remoteIdentity != preKeyMessage.identityKey)
                fail(SG_ERR_INVALID_MESSAGE, "identity key differs from the session's");
        } else {
            // Becomes the state in use of this local record, so it is tried first. Nothing reaches
            // the store if the message then fails.
            record.promote(respond(pending, preKeyMessage));
        }
        pending.newState = !known;
    } else if (!record.current && record.previous.empty()) {
        fail(SG_ERR_NO_SESSION);
    }
    const SignalMessage message = SignalMessage::parse(pending.inner);
    pending.plaintext = decryptWithRecord(record, message);
    // Comes after decrypting, as that may have added skipped keys, and before serialising, so the
    // stored record keeps to the limit.
    record.boundSkippedKeys();
    prepareRecord(record, pending.prepare, pending.prepared);
}

WipedBytes finishDecryption(SignalProtocolStore &store, PendingDecryption &pending)
{
    if (pending.newState) {
        // Authenticated: only now are the pre-keys it names used up. One that went meanwhile
        // (another message naming it was decrypted first) can't be used again.
        const PreKeySignalMessage &preKeyMessage = *pending.preKey;
        if (preKeyMessage.preKeyId && !store.preKey(*preKeyMessage.preKeyId))
            fail(SG_ERR_INVALID_KEY_ID, "one-time pre-key used meanwhile");
        // The id is present: a new state exists only if respond ran, and it refuses a message
        // without one.
        if (!store.kyberPreKey(*preKeyMessage.kyberPreKeyId))
            fail(SG_ERR_INVALID_KEY_ID, "Kyber pre-key used meanwhile");
    }
    // Stored before the pre-keys are used up: if this throws, they are still there and the message
    // can be tried again. The plaintext is released last.
    store.storePreparedRecord(pending.address, std::move(pending.prepared));
    if (pending.preKey) {
        const PreKeySignalMessage &preKeyMessage = *pending.preKey;
        store.saveRemoteIdentity(pending.address, preKeyMessage.identityKey);
        if (pending.newState) {
            if (preKeyMessage.preKeyId)
                store.consumePreKey(*preKeyMessage.preKeyId);
            // Marked as used together with the signed pre-key and the base key, while the one-time
            // key is consumed by its id alone.
            store.markKyberPreKeyUsed(*preKeyMessage.kyberPreKeyId, preKeyMessage.signedPreKeyId, preKeyMessage.baseKey);
        }
    }
    return std::move(pending.plaintext);
}

}  // namespace quelto::signal_session

namespace quelto {

// Name and device joined with a dot: device 2 of "alice" becomes "alice.2".
QString SignalProtocolMemoryStore::keyOf(const ProtocolAddress &address)
{
    return address.name + u'.' + QString::number(address.deviceId);
}

// The view points into the stored bytes and holds until that entry is replaced, so callers parse
// or copy it before storing again.
std::optional<QByteArrayView> SignalProtocolMemoryStore::sessionRecord(const ProtocolAddress &address)
{
    const auto found = sessions.find(keyOf(address));
    if (found == sessions.end())
        return std::nullopt;
    return QByteArrayView(found->second);
}

// Copies the bytes, as the caller's buffer may be wiped right after, and replaces an earlier
// record of the same address.
void SignalProtocolMemoryStore::storeSessionRecord(const ProtocolAddress &address, QByteArrayView record)
{
    sessions[keyOf(address)] = record.toByteArray();
}

void SignalProtocolMemoryStore::saveRemoteIdentity(const ProtocolAddress &address, const QByteArray &serializedKey)
{
    identities[keyOf(address)] = serializedKey;
}

// Deserialised anew at each call, so the caller gets its own record. An unknown or consumed id
// gives an empty result, not an error.
std::optional<PreKeyRecord> SignalProtocolMemoryStore::preKey(uint32_t id)
{
    const auto found = preKeys.find(id);
    return found == preKeys.end() ? std::nullopt : std::optional<PreKeyRecord>(PreKeyRecord::deserialize(found->second));
}

std::optional<SignedPreKeyRecord> SignalProtocolMemoryStore::signedPreKey(uint32_t id)
{
    const auto found = signedPreKeys.find(id);
    return found == signedPreKeys.end() ? std::nullopt
                                        : std::optional<SignedPreKeyRecord>(SignedPreKeyRecord::deserialize(found->second));
}

// An unknown id gives an empty result. The decryption steps turn that into an error of their own
// when the key is really needed.
std::optional<KyberPreKeyRecord> SignalProtocolMemoryStore::kyberPreKey(uint32_t id)
{
    const auto found = kyberPreKeys.find(id);
    return found == kyberPreKeys.end() ? std::nullopt
                                       : std::optional<KyberPreKeyRecord>(KyberPreKeyRecord::deserialize(found->second));
}

}  // namespace quelto
