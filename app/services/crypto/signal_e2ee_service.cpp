#include "services/crypto/signal_e2ee_service.h"

#include "services/crypto/compact_json.h"
#include "services/crypto/signal_bundle.h"
#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_envelope.h"
#include "services/crypto/signal_keys.h"
#include "services/crypto/signal_kyber_prekey.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QVariantList>

#include <signal/protocol.h>
#include <signal/session_builder.h>
#include <signal/session_cipher.h>
#include <signal/session_pre_key.h>

#include <algorithm>
#include <memory>

namespace quelto {

namespace {

Q_LOGGING_CATEGORY(lcSignalService, "quelto.signal", QtWarningMsg)

// Pre-key ids stay below the value the library reads as "no one-time pre-key".
constexpr qint64 kMaxPreKeyId = PRE_KEY_MEDIUM_MAX_VALUE - 1;

struct BuilderDeleter {
    void operator()(session_builder *builder) const { session_builder_free(builder); }
};
struct CipherDeleter {
    void operator()(session_cipher *cipher) const { session_cipher_free(cipher); }
};
using BuilderPtr = std::unique_ptr<session_builder, BuilderDeleter>;
using CipherPtr = std::unique_ptr<session_cipher, CipherDeleter>;

signal_context *libraryContext()
{
    return SignalLibrary::instance().context();
}

const uint8_t *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const uint8_t *>(bytes.constData());
}

CipherPtr makeCipher(SignalSecureStore &store, const LibraryAddress &remote)
{
    session_cipher *cipher = nullptr;
    checkSignal(session_cipher_create(&cipher, store.libraryStore(), remote.raw(), libraryContext()));
    return CipherPtr(cipher);
}

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

void checkIdRoom(qint64 id)
{
    if (id > kMaxPreKeyId)
        throw SignalStateError("Pre-key ids are used up");
}

}  // namespace

SignalE2eeService::SignalE2eeService(SecretStore &secrets, const Clock &clock, QObject *parent)
    : QObject(parent), m_secrets(secrets), m_clock(clock)
{
}

SignalE2eeService::~SignalE2eeService() = default;

SignalE2eeService &SignalE2eeService::instance()
{
    static SignalE2eeService *service = new SignalE2eeService(SecretStore::instance(), SystemClock::instance());
    return *service;
}

std::shared_ptr<SignalSecureStore> SignalE2eeService::_requireStore() const
{
    if (!m_store)
        throw SignalStateError("Signal E2EE is not initialized");
    return m_store;
}

void SignalE2eeService::_reportChanges(const SignalSecureStore::Committed &committed)
{
    for (const ProtocolAddress &address : committed.changedIdentities)
        Q_EMIT identityKeyChanged(address.name, address.deviceId);
}

// ---------------------------------------------------------------------------------------------
// Initialisation and pre-keys

QCoro::Task<void> SignalE2eeService::initializeForUser(QString user)
{
    const QString name = user.trimmed();
    if (name.isEmpty())
        throw SignalArgumentError("Username is empty");
    if (!m_libraryInitialized) {
        SignalLibrary::instance();
        m_libraryInitialized = true;
    }

    AsyncLock::Guard guard = co_await m_initLock.lock();
    if (name == m_currentUser && m_store)
        co_return;

    // The new user's store only becomes the open one once everything is in place; a failure half
    // way (a locked keyring) leaves no user open, and the next call starts over.
    m_currentUser.clear();
    m_store.reset();
    std::shared_ptr<SignalSecureStore> store = SignalSecureStore::create(name, m_secrets);
    co_await store->load();
    co_await store->ensureIdentity();
    co_await store->ensureRegistrationId();
    co_await _ensurePreKeys(store, m_clock.nowMillis());
    m_currentUser = name;
    m_store = std::move(store);
}

QCoro::Task<void> SignalE2eeService::_ensurePreKeys(std::shared_ptr<SignalSecureStore> store, qint64 timestampMs)
{
    AsyncLock::Guard guard = co_await store->preKeyTopUpLock().lock();
    // The identity signs new keys; a full stock needs it not.
    std::optional<IdentityKeyPair> identity;

    const QList<qint64> signedIds = co_await store->getAllSignedPreKeyIds();
    if (signedIds.isEmpty()) {
        identity = co_await store->ensureIdentity();
        const PrivateKey privateKey = PrivateKey::generate();
        const PublicKey publicKey = privateKey.publicKey();
        const QByteArray signature = identity->sign(publicKey.serialize());
        const SignedPreKeyRecord record =
            SignedPreKeyRecord::create(1, uint64_t(timestampMs), privateKey, publicKey, signature);
        co_await store->storeSignedPreKey(record);
    }

    const QStringList kinds{SignalSecureStore::kPreKey, SignalSecureStore::kKyberPreKey};
    for (const QString &kind : kinds) {
        const bool kyber = kind == SignalSecureStore::kKyberPreKey;
        const qint64 stockStart = co_await store->preKeyStockStart(kind);
        // Re-read after every stored key: the count is what the store holds, not what we made.
        const auto stockOf = [&](const QList<qint64> &ids) {
            return std::count_if(ids.begin(), ids.end(), [&](qint64 id) { return id >= stockStart; });
        };
        const auto idsOf = [&]() { return kyber ? store->getAllKyberPreKeyIds() : store->getAllPreKeyIds(); };
        qint64 id = co_await store->nextPreKeyId(kind);
        for (;;) {
            const QList<qint64> ids = co_await idsOf();
            if (stockOf(ids) >= kPreKeyStock)
                break;
            checkIdRoom(id);
            if (kyber) {
                if (!identity)
                    identity = co_await store->ensureIdentity();
                const KyberPreKeyRecord record = KyberPreKeyRecord::generate(uint32_t(id), *identity, uint64_t(timestampMs));
                WipedBytes serialized = record.serialize();
                co_await store->storeKyberPreKey(id, QByteArray(serialized.bytes().constData(), serialized.bytes().size()));
            } else {
                const PrivateKey privateKey = PrivateKey::generate();
                const PreKeyRecord record = PreKeyRecord::create(uint32_t(id), privateKey, privateKey.publicKey());
                co_await store->storePreKey(id, record);
            }
            ++id;
        }

        // Retired keys wait for late pre-key messages, but only so many: the oldest go first.
        QList<qint64> retired = co_await idsOf();
        retired.removeIf([&](qint64 stored) { return stored >= stockStart; });
        std::sort(retired.begin(), retired.end());
        for (qsizetype extra = retired.size() - kRetiredPreKeysKept; extra > 0; --extra)
            co_await store->discardPreKey(kind, retired.takeFirst());
    }
}

QCoro::Task<void> SignalE2eeService::renewPreKeys()
{
    std::shared_ptr<SignalSecureStore> store = _requireStore();
    {
        AsyncLock::Guard guard = co_await store->preKeyTopUpLock().lock();
        co_await store->retirePreKeyStock(SignalSecureStore::kPreKey);
        co_await store->retirePreKeyStock(SignalSecureStore::kKyberPreKey);
    }
    co_await _ensurePreKeys(store, m_clock.nowMillis());
}

QCoro::Task<void> SignalE2eeService::_topUpQuietly(std::shared_ptr<SignalSecureStore> store, qint64 timestampMs)
{
    try {
        co_await _ensurePreKeys(std::move(store), timestampMs);
    } catch (const std::exception &error) {
        // Nobody waits for this top-up; the keys stored before the failure stay.
        qCDebug(lcSignalService) << "Pre-key top-up failed:" << error.what();
    }
}

// ---------------------------------------------------------------------------------------------
// Bundles

QCoro::Task<QVariantMap> SignalE2eeService::createPublicBundle()
{
    std::shared_ptr<SignalSecureStore> store = _requireStore();
    co_await _ensurePreKeys(store, m_clock.nowMillis());
    const IdentityKeyPair identity = co_await store->ensureIdentity();

    const QList<qint64> signedIds = co_await store->getAllSignedPreKeyIds();
    std::optional<QByteArray> signedBytes;
    if (!signedIds.isEmpty())
        signedBytes = co_await store->loadSignedPreKey(signedIds.last());
    if (!signedBytes)
        throw SignalStateError("Signed pre-key missing");
    WipedBytes signedRecordBytes(std::move(*signedBytes));
    const SignedPreKeyRecord signedPreKey = SignedPreKeyRecord::deserialize(signedRecordBytes.bytes());

    // Only the current stock is published; retired keys are kept for late messages alone.
    const qint64 preKeyStart = co_await store->preKeyStockStart(SignalSecureStore::kPreKey);
    const qint64 kyberStart = co_await store->preKeyStockStart(SignalSecureStore::kKyberPreKey);
    QList<qint64> preKeyIds = co_await store->getAllPreKeyIds();
    preKeyIds.removeIf([&](qint64 id) { return id < preKeyStart; });
    std::sort(preKeyIds.begin(), preKeyIds.end());
    QVariantList preKeys;
    for (qint64 id : std::as_const(preKeyIds)) {
        std::optional<QByteArray> bytes = co_await store->loadPreKey(id);
        if (!bytes)
            continue;
        WipedBytes recordBytes(std::move(*bytes));
        const PreKeyRecord record = PreKeyRecord::deserialize(recordBytes.bytes());
        preKeys.append(QVariantMap{{QStringLiteral("id"), id},
                                   {QStringLiteral("publicKey"), base64(record.publicKey().serialize())}});
    }

    QList<qint64> kyberIds = co_await store->getAllKyberPreKeyIds();
    kyberIds.removeIf([&](qint64 id) { return id < kyberStart; });
    std::sort(kyberIds.begin(), kyberIds.end());
    QVariantList kyberPreKeys;
    for (qint64 id : std::as_const(kyberIds)) {
        std::optional<QByteArray> bytes = co_await store->loadKyberPreKey(id);
        if (!bytes)
            continue;
        WipedBytes recordBytes(std::move(*bytes));
        const KyberPreKeyRecord record = KyberPreKeyRecord::deserialize(recordBytes.bytes());
        kyberPreKeys.append(QVariantMap{{QStringLiteral("id"), id},
                                        {QStringLiteral("publicKey"), base64(record.publicKey())},
                                        {QStringLiteral("signature"), base64(record.signature())}});
    }

    const uint32_t registrationId = co_await store->ensureRegistrationId();
    co_return QVariantMap{
        {QStringLiteral("protocol"), kBundleProtocol},
        {QStringLiteral("version"), kBundleVersion},
        {QStringLiteral("deviceId"), kDeviceId},
        {QStringLiteral("registrationId"), qint64(registrationId)},
        {QStringLiteral("identityKey"), base64(identity.publicKey().serialize())},
        {QStringLiteral("signedPreKey"),
         QVariantMap{{QStringLiteral("id"), 1},
                     {QStringLiteral("publicKey"), base64(signedPreKey.publicKey().serialize())},
                     {QStringLiteral("signature"), base64(signedPreKey.signature())}}},
        {QStringLiteral("preKeys"), preKeys},
        {QStringLiteral("kyberPreKeys"), kyberPreKeys},
    };
}

QCoro::Task<void> SignalE2eeService::processRemoteBundle(QString peer, QVariantMap bundle)
{
    const QString name = peer.trimmed();
    if (name.isEmpty())
        throw SignalFormatError("Missing remote user");

    AsyncLock::Guard guard = co_await _lockFor(name).lock();
    std::shared_ptr<SignalSecureStore> store = _requireStore();
    const RemoteKeyBundle remote = RemoteKeyBundle::fromMap(bundle);

    const PublicKey identityKey = PublicKey::deserialize(remote.identityKey);
    const PublicKey signedPreKey = PublicKey::deserialize(remote.signedPreKeyPublic);
    const std::optional<PublicKey> preKey =
        remote.preKeyId ? std::optional<PublicKey>(PublicKey::deserialize(remote.preKeyPublic)) : std::nullopt;
    KyberPreKeyRecord::verifyRemote(identityKey, remote.kyberPreKeyPublic, remote.kyberPreKeySignature);

    SignalRef<session_pre_key_bundle> libraryBundle;
    checkSignal(session_pre_key_bundle_create(
        libraryBundle.out(), remote.registrationId, remote.deviceId, remote.preKeyId, preKey ? preKey->raw() : nullptr,
        remote.signedPreKeyId, signedPreKey.raw(), bytesOf(remote.signedPreKeySignature),
        size_t(remote.signedPreKeySignature.size()), identityKey.raw()));

    const ProtocolAddress address{name, remote.deviceId};
    co_await store->prefetchAddress(address);

    const LibraryAddress libraryAddress(address);
    SignalSecureStore::Transaction transaction(*store);
    session_builder *rawBuilder = nullptr;
    transaction.check(
        session_builder_create(&rawBuilder, store->libraryStore(), libraryAddress.raw(), libraryContext()));
    const BuilderPtr builder(rawBuilder);
    transaction.check(session_builder_process_pre_key_bundle(builder.get(), libraryBundle.get()));
    store->attachKyberNote(address, remote.kyberPreKeyId);
    const SignalSecureStore::Committed committed = co_await transaction.commit();
    _reportChanges(committed);
}

// ---------------------------------------------------------------------------------------------
// Messages

QCoro::Task<QVariantMap> SignalE2eeService::encrypt(QString peer, QVariantMap payload)
{
    QByteArray json = compactJson(QJsonObject::fromVariantMap(payload));
    const SignalEnvelope envelope = co_await _seal(std::move(peer), std::move(json));
    co_return envelope.toMap();
}

QCoro::Task<QJsonObject> SignalE2eeService::encryptObject(QString peer, QJsonObject payload)
{
    QByteArray json = compactJson(payload);
    const SignalEnvelope envelope = co_await _seal(std::move(peer), std::move(json));
    co_return envelope.toJson();
}

QCoro::Task<SignalEnvelope> SignalE2eeService::_seal(QString peer, QByteArray payloadJson)
{
    const QString name = peer.trimmed();
    AsyncLock::Guard guard = co_await _lockFor(name).lock();
    std::shared_ptr<SignalSecureStore> store = _requireStore();
    const ProtocolAddress address{name, kDeviceId};
    // A conversation's keys stay in memory once loaded: only the first message waits for them.
    if (!store->isAddressLoaded(address))
        co_await store->prefetchAddress(address);
    if (!store->hasLoadedSession(address))
        throw E2eeSessionMissing();

    WipedBytes plaintext(std::move(payloadJson));

    const LibraryAddress libraryAddress(address);
    SignalSecureStore::Transaction transaction(*store);
    SignalEnvelope envelope;
    {
        const CipherPtr cipher = makeCipher(*store, libraryAddress);
        SignalRef<ciphertext_message> message;
        transaction.check(session_cipher_encrypt(cipher.get(), plaintext.data(), plaintext.size(), message.out()));
        envelope.cipherType = ciphertext_message_get_type(message.get());
        // Serialised output is the message's own buffer: copy it.
        signal_buffer *serialized = ciphertext_message_get_serialized(message.get());
        const QByteArray bytes(reinterpret_cast<const char *>(signal_buffer_data(serialized)),
                               qsizetype(signal_buffer_len(serialized)));
        if (envelope.cipherType == SignalEnvelope::kPreKeyMessage) {
            auto *preKeyMessage = reinterpret_cast<pre_key_signal_message *>(message.get());
            const QByteArray baseKey =
                PublicKey::fromLibrary(pre_key_signal_message_get_base_key(preKeyMessage)).serialize();
            const std::optional<uint32_t> kyberPreKeyId = store->kyberPreKeyForMessage(address, baseKey);
            if (!kyberPreKeyId) {
                transaction.rollback();
                throw SignalStateError("Kyber pre-key of the session is unknown");
            }
            envelope.message = PreKeyWireMessage{*kyberPreKeyId, bytes}.pack();
        } else {
            envelope.message = bytes;
        }
    }
    co_await transaction.commit();
    co_return envelope;
}

QCoro::Task<QVariantMap> SignalE2eeService::decrypt(QString peer, QVariantMap envelopeMap)
{
    EnvelopeForm envelope = std::move(envelopeMap);
    const QJsonObject payload = co_await _open(std::move(peer), std::move(envelope));
    co_return payload.toVariantMap();
}

QCoro::Task<QJsonObject> SignalE2eeService::decryptObject(QString peer, QJsonObject envelopeObject)
{
    EnvelopeForm envelope = std::move(envelopeObject);
    const QJsonObject payload = co_await _open(std::move(peer), std::move(envelope));
    co_return payload;
}

QCoro::Task<QJsonObject> SignalE2eeService::_open(QString peer, EnvelopeForm envelopeForm)
{
    const QString name = peer.trimmed();
    AsyncLock::Guard guard = co_await _lockFor(name).lock();
    std::shared_ptr<SignalSecureStore> store = _requireStore();
    const SignalEnvelope envelope = std::holds_alternative<QJsonObject>(envelopeForm)
                                        ? SignalEnvelope::fromJson(std::get<QJsonObject>(envelopeForm))
                                        : SignalEnvelope::fromMap(std::get<QVariantMap>(envelopeForm));
    const ProtocolAddress address{name, kDeviceId};

    SignalRef<pre_key_signal_message> preKeyMessage;
    SignalRef<signal_message> normalMessage;
    uint32_t kyberPreKeyId = 0;
    QStringList wanted;
    if (envelope.cipherType == SignalEnvelope::kPreKeyMessage) {
        const PreKeyWireMessage wire = PreKeyWireMessage::unpack(envelope.message);
        kyberPreKeyId = wire.kyberPreKeyId;
        checkSignal(pre_key_signal_message_deserialize(preKeyMessage.out(), bytesOf(wire.signalMessage),
                                                       size_t(wire.signalMessage.size()), libraryContext()));
        if (pre_key_signal_message_has_pre_key_id(preKeyMessage.get()))
            wanted << store->key(SignalSecureStore::kPreKey, pre_key_signal_message_get_pre_key_id(preKeyMessage.get()));
        wanted << store->key(SignalSecureStore::kSignedPreKey,
                             pre_key_signal_message_get_signed_pre_key_id(preKeyMessage.get()))
               << store->key(SignalSecureStore::kKyberPreKey, kyberPreKeyId)
               << store->indexKey(SignalSecureStore::kPreKey) << store->indexKey(SignalSecureStore::kKyberPreKey)
               << store->key(SignalSecureStore::kIdentity, QStringLiteral("pair"))
               << store->key(SignalSecureStore::kIdentity, QStringLiteral("registration"));
    } else {
        checkSignal(signal_message_deserialize(normalMessage.out(), bytesOf(envelope.message),
                                               size_t(envelope.message.size()), libraryContext()));
    }
    if (!store->isAddressLoaded(address))
        co_await store->prefetchAddress(address);
    if (!wanted.isEmpty())
        co_await store->prefetch(wanted);

    const LibraryAddress libraryAddress(address);
    SignalSecureStore::Transaction transaction(*store);
    SignalBuffer plaintext;
    {
        const CipherPtr cipher = makeCipher(*store, libraryAddress);
        if (preKeyMessage) {
            ec_public_key *baseKey = pre_key_signal_message_get_base_key(preKeyMessage.get());
            // A pre-key message that starts a new session state uses up the Kyber pre-key it names;
            // later pre-key messages of the same state (sent before our reply arrived) do not.
            const bool startsSession = !store->hasSessionState(
                address, pre_key_signal_message_get_message_version(preKeyMessage.get()), baseKey);
            if (startsSession && !store->hasKyberPreKey(kyberPreKeyId)) {
                transaction.rollback();
                throw SignalProtocolError(SG_ERR_INVALID_KEY_ID, "unknown Kyber pre-key");
            }
            transaction.check(
                session_cipher_decrypt_pre_key_signal_message(cipher.get(), preKeyMessage.get(), nullptr, plaintext.out()));
            if (startsSession) {
                store->markKyberPreKeyUsed(kyberPreKeyId, pre_key_signal_message_get_signed_pre_key_id(preKeyMessage.get()),
                                           PublicKey::fromLibrary(baseKey).serialize());
            }
        } else {
            transaction.check(
                session_cipher_decrypt_signal_message(cipher.get(), normalMessage.get(), nullptr, plaintext.out()));
        }
    }
    const SignalSecureStore::Committed committed = co_await transaction.commit();
    _reportChanges(committed);

    WipedBytes text = plaintext.toWipedBytes();
    plaintext.reset();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.bytes(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw SignalFormatError("Invalid E2EE payload");

    // Only a pre-key message uses up a pre-key; the stock is also checked at sign-in and when the
    // server reports it low, so an ordinary message costs no store round trip for it.
    if (preKeyMessage)
        _topUpQuietly(store, m_clock.nowMillis());
    co_return document.object();
}

QCoro::Task<void> SignalE2eeService::resetPeerSession(QString peer)
{
    const QString name = peer.trimmed();
    if (name.isEmpty() || !m_store)
        co_return;
    AsyncLock::Guard guard = co_await _lockFor(name).lock();
    std::shared_ptr<SignalSecureStore> store = _requireStore();
    const ProtocolAddress address{name, kDeviceId};
    co_await store->deleteSession(address);
    co_await store->deleteRemoteIdentity(address);
}

QCoro::Task<E2eeSafetyNumber> SignalE2eeService::safetyNumber(QString peer)
{
    const QString name = peer.trimmed();
    const QString me = m_currentUser.trimmed();
    if (name.isEmpty() || me.isEmpty())
        throw SignalStateError("E2EE identity is unavailable");
    std::shared_ptr<SignalSecureStore> store = _requireStore();
    const IdentityKeyPair identity = co_await store->ensureIdentity();
    const ProtocolAddress address{name, kDeviceId};
    const std::optional<QByteArray> remote = co_await store->getIdentity(address);
    if (!remote)
        throw E2eeSessionMissing();
    co_return computeSafetyNumber(me, identity.publicKey(), name, PublicKey::deserialize(*remote));
}

}  // namespace quelto
