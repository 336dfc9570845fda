#include "services/crypto/signal_e2ee_service.h"

#include "base/on_worker.h"
#include "services/crypto/compact_json.h"
#include "services/crypto/signal_bundle.h"
#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_envelope.h"
#include "services/crypto/signal_keys.h"
#include "services/crypto/signal_kyber_prekey.h"
#include "services/crypto/signal_session.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>
#include <QVariantList>

#include <algorithm>
#include <memory>

namespace quelto {

namespace {

Q_LOGGING_CATEGORY(lcSignalService, "quelto.signal", QtWarningMsg)

// Pre-key ids stay in 24 bits, as every Signal implementation keeps them. The highest one is the
// last-resort Kyber pre-key's, outside the sequence of the one-time keys.
constexpr qint64 kMaxPreKeyId = 0xFFFFFE;
constexpr qint64 kLastResortKyberPreKeyId = 0xFFFFFF;

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

void checkIdRoom(qint64 id)
{
    if (id > kMaxPreKeyId)
        throw QueltoError(ErrorKind::state, "Pre-key ids are used up");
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
        throw QueltoError(ErrorKind::state, "Signal E2EE is not initialized");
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
        throw QueltoError(ErrorKind::argument, "Username is empty");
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

    // One Kyber pre-key outlives its use: when others drain the one-time ones faster than this
    // device replaces them, a session still starts with it.
    const qint64 lastResort = co_await store->lastResortKyberPreKeyId();
    if (lastResort == 0 || !(co_await store->loadKyberPreKey(lastResort))) {
        const qint64 id = kLastResortKyberPreKeyId;
        if (!identity)
            identity = co_await store->ensureIdentity();
        const KyberPreKeyRecord record = KyberPreKeyRecord::generate(uint32_t(id), *identity, uint64_t(timestampMs));
        WipedBytes serialized = record.serialize();
        co_await store->storeLastResortKyberPreKey(id, QByteArray(serialized.bytes().constData(), serialized.bytes().size()));
    } else {
        // Every session it opened stays recorded for as long as the key is kept, so it is replaced
        // before that record grows large, and after a week in any case.
        std::optional<QByteArray> bytes = co_await store->loadKyberPreKey(lastResort);
        WipedBytes recordBytes(std::move(*bytes));
        const qint64 madeAt = qint64(KyberPreKeyRecord::deserialize(recordBytes.bytes()).timestamp());
        const qsizetype uses = co_await store->lastResortUseCount(lastResort);
        if (uses >= kLastResortUsesBeforeRotation || timestampMs - madeAt >= kLastResortLifetimeMs) {
            const qint64 id = co_await store->nextPreKeyId(SignalSecureStore::kKyberPreKey);
            checkIdRoom(id);
            if (!identity)
                identity = co_await store->ensureIdentity();
            const KyberPreKeyRecord record = KyberPreKeyRecord::generate(uint32_t(id), *identity, uint64_t(timestampMs));
            WipedBytes serialized = record.serialize();
            co_await store->rotateLastResortKyberPreKey(
                id, QByteArray(serialized.bytes().constData(), serialized.bytes().size()), timestampMs);
        }
    }

    // Replaced last-resort keys go after their grace period, and the oldest beyond the number kept.
    QList<SignalSecureStore::RetiredLastResort> retired = co_await store->retiredLastResortKyberPreKeys();
    for (qsizetype i = 0; i < retired.size(); ++i) {
        const bool tooMany = retired.size() - i > kRetiredLastResortKept;
        if (tooMany || timestampMs - retired[i].retiredAtMs >= kLastResortGraceMs)
            co_await store->discardRetiredLastResort(retired[i].id);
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
        throw QueltoError(ErrorKind::state, "Signed pre-key missing");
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

    // Beside the stock, for the server to hand out once the stock is gone. A server that does not
    // know the key passes over it; the stock is published as before.
    QVariantMap lastResort;
    if (const qint64 id = co_await store->lastResortKyberPreKeyId()) {
        if (std::optional<QByteArray> bytes = co_await store->loadKyberPreKey(id)) {
            WipedBytes recordBytes(std::move(*bytes));
            const KyberPreKeyRecord record = KyberPreKeyRecord::deserialize(recordBytes.bytes());
            lastResort = QVariantMap{{QStringLiteral("id"), id},
                                     {QStringLiteral("publicKey"), base64(record.publicKey())},
                                     {QStringLiteral("signature"), base64(record.signature())}};
        }
    }

    const uint32_t registrationId = co_await store->ensureRegistrationId();
    QVariantMap bundle{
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
    if (!lastResort.isEmpty())
        bundle.insert(QStringLiteral("lastResortKyberPreKey"), lastResort);
    co_return bundle;
}

QCoro::Task<void> SignalE2eeService::processRemoteBundle(QString peer, QVariantMap bundle)
{
    const QString name = peer.trimmed();
    if (name.isEmpty())
        throw QueltoError(ErrorKind::format, "Missing remote user");

    AsyncLock::Guard guard = co_await _lockFor(name).lock();
    std::shared_ptr<SignalSecureStore> store = _requireStore();
    const RemoteKeyBundle remote = RemoteKeyBundle::fromMap(bundle);
    const ProtocolAddress address{name, remote.deviceId};
    co_await store->prefetchAddress(address);

    SignalSecureStore::Transaction transaction(*store);
    signal_session::processPreKeyBundle(*store, address, remote);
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
    if (store->hasEarlierFormSession(address)) {
        // A session of the earlier form speaks messages the peer no longer reads: it goes, as a
        // reset would take it, and the caller builds a new one from a fresh bundle.
        co_await store->deleteSession(address);
        co_await store->deleteRemoteIdentity(address);
        throw e2eeSessionMissing();
    }
    if (!store->hasLoadedSession(address))
        throw e2eeSessionMissing();

    WipedBytes plaintext(std::move(payloadJson));
    // A large record is parsed and written on the worker, so that a peer who made the session
    // large makes no message costly here.
    auto pending = std::make_shared<signal_session::PendingEncryption>(
        signal_session::beginEncryption(*store, address, QByteArrayView(plaintext.bytes())));
    pending->prepare = &SignalSecureStore::prepareRecord;
    // Named, not a temporary of the co_await expression (which g++ 12 may destroy twice).
    std::function<void()> opening = [pending] { signal_session::openEncryption(*pending); };
    co_await _runWork(signal_session::worthAnotherThread(*pending), std::move(opening));
    SignalSecureStore::Transaction transaction(*store);
    const signal_session::OutgoingMessage message = signal_session::finishEncryption(*store, *pending);
    SignalEnvelope envelope;
    envelope.cipherType =
        message.type == signal_session::MessageType::PreKey ? SignalEnvelope::kPreKeyMessage : SignalEnvelope::kNormalMessage;
    envelope.message = message.bytes;
    co_await transaction.commit();
    co_return envelope;
}

QThreadPool &SignalE2eeService::decryptionPool()
{
    // One thread: decryptions of different peers queue behind each other instead of taking the
    // machine's cores, and none ever holds up the UI thread.
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(1);
        made->setExpiryTimeout(-1);
        return made;
    }();
    return *pool;
}

QCoro::Task<void> SignalE2eeService::_runWork(bool elsewhere, std::function<void()> work)
{
    if (!elsewhere) {
        work();
        co_return;
    }
    auto failure = std::make_shared<std::exception_ptr>();
    OnWorker running = onWorker(decryptionPool(), [work = std::move(work), failure] {
        try {
            work();
        } catch (...) {
            *failure = std::current_exception();
        }
    });
    co_await running;
    if (*failure)
        std::rethrow_exception(*failure);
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
    const bool preKeyMessage = envelope.cipherType == SignalEnvelope::kPreKeyMessage;

    QStringList wanted;
    if (preKeyMessage) {
        // The keys it names are loaded first; the message is parsed again inside the decryption.
        const signal_session::PreKeySignalMessage parsed = signal_session::PreKeySignalMessage::parse(envelope.message);
        if (parsed.preKeyId)
            wanted << store->key(SignalSecureStore::kPreKey, *parsed.preKeyId);
        if (parsed.kyberPreKeyId)
            wanted << store->key(SignalSecureStore::kKyberPreKey, *parsed.kyberPreKeyId);
        wanted << store->key(SignalSecureStore::kSignedPreKey, parsed.signedPreKeyId)
               << store->indexKey(SignalSecureStore::kPreKey) << store->indexKey(SignalSecureStore::kKyberPreKey)
               << store->lastResortKey() << store->retiredLastResortKey()
               << store->key(SignalSecureStore::kIdentity, QStringLiteral("pair"))
               << store->key(SignalSecureStore::kIdentity, QStringLiteral("registration"));
    }
    if (!store->isAddressLoaded(address))
        co_await store->prefetchAddress(address);
    if (!wanted.isEmpty())
        co_await store->prefetch(wanted);

    // The costly part is done away from the UI thread: a message may claim to sit thousands of
    // keys ahead, each derived before its MAC can be checked; a pre-key message may cost a key
    // agreement; a large record (earlier states, skipped keys) costs its parsing and writing. The
    // next message of a chain in a small session costs less than the hand-over and opens here.
    // The peer's lock keeps its session as it was read until the result is written.
    auto pending = std::make_shared<signal_session::PendingDecryption>(signal_session::beginDecryption(
        *store, address, preKeyMessage ? signal_session::MessageType::PreKey : signal_session::MessageType::Normal,
        QByteArrayView(envelope.message)));
    pending->prepare = &SignalSecureStore::prepareRecord;
    QPointer<SignalE2eeService> self(this);
    std::function<void()> opening = [pending] { signal_session::openDecryption(*pending); };
    co_await _runWork(signal_session::worthAnotherThread(*pending), std::move(opening));
    if (!self)
        throw QueltoError(ErrorKind::state, "Signal E2EE is not initialized");

    SignalSecureStore::Transaction transaction(*store);
    WipedBytes text = signal_session::finishDecryption(*store, *pending);
    const SignalSecureStore::Committed committed = co_await transaction.commit();
    if (!self)
        throw QueltoError(ErrorKind::state, "Signal E2EE is not initialized");
    _reportChanges(committed);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.bytes(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw QueltoError(ErrorKind::format, "Invalid E2EE payload");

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
        throw QueltoError(ErrorKind::state, "E2EE identity is unavailable");
    std::shared_ptr<SignalSecureStore> store = _requireStore();
    const IdentityKeyPair identity = co_await store->ensureIdentity();
    const ProtocolAddress address{name, kDeviceId};
    const std::optional<QByteArray> remote = co_await store->getIdentity(address);
    if (!remote)
        throw e2eeSessionMissing();
    co_return computeSafetyNumber(me, identity.publicKey(), name, PublicKey::deserialize(*remote));
}

}  // namespace quelto
