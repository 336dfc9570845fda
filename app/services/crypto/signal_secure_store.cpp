#include "services/crypto/signal_secure_store.h"

#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPair>

#include <signal/session_record.h>
#include <signal/session_state.h>

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quelto {

namespace {

const QString kKeyPrefix = QStringLiteral("velmora_signal_v2.");
const QString kPair = QStringLiteral("pair");
const QString kRegistration = QStringLiteral("registration");
const QString kAll = QStringLiteral("all");

constexpr uint32_t kRegistrationIdCount = 16380;

uint32_t secureRandomBelow(uint32_t bound)
{
    // Rejection sampling keeps the draw uniform.
    const uint64_t range = uint64_t(1) << 32;
    const uint64_t limit = range - range % bound;
    for (;;) {
        uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char *>(&value), sizeof value) != 1)
            throw SignalStateError("Secure random numbers are unavailable");
        if (value < limit)
            return value % bound;
    }
}

QString sessionNameEntry(const ProtocolAddress &address)
{
    return address.name + QChar(u'\0') + QString::number(address.deviceId);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and key layout

std::shared_ptr<SignalSecureStore> SignalSecureStore::create(const QString &userName, SecretStore &secrets)
{
    // One user's values must have one mirror only: a store that is still alive (its pending writes,
    // a top-up nobody waits for) is handed out again instead of a second copy that would not see
    // its changes.
    static QHash<QPair<SecretStore *, QString>, std::weak_ptr<SignalSecureStore>> live;
    const QPair<SecretStore *, QString> id{&secrets, scopeFor(userName)};
    if (std::shared_ptr<SignalSecureStore> existing = live.value(id).lock())
        return existing;
    for (auto it = live.begin(); it != live.end();)
        it = it.value().expired() ? live.erase(it) : std::next(it);
    std::shared_ptr<SignalSecureStore> store(new SignalSecureStore(userName, secrets));
    store->_bindLibrary();
    live.insert(id, store);
    return store;
}

SignalSecureStore::SignalSecureStore(const QString &userName, SecretStore &secrets)
    : m_userName(userName.trimmed()), m_scope(scopeFor(userName)), m_keyPrefix(kKeyPrefix + m_scope + u'.'),
      m_sessionNamesKey(key(kSessionNames, kAll)), m_secrets(secrets)
{
}

SignalSecureStore::DecodedSession &SignalSecureStore::DecodedSession::operator=(DecodedSession &&other) noexcept
{
    if (this != &other) {
        wipeText(text);
        text = std::exchange(other.text, {});
        bytes = std::move(other.bytes);
    }
    return *this;
}

SignalSecureStore::DecodedSession::~DecodedSession()
{
    wipeText(text);
}

SignalSecureStore::~SignalSecureStore()
{
    if (m_libraryStore)
        signal_protocol_store_context_destroy(m_libraryStore);
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it.value())
            wipeText(*it.value());
    }
}

QString SignalSecureStore::scopeFor(const QString &userName)
{
    return QString::fromLatin1(userName.trimmed().toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

QString SignalSecureStore::addressKey(const ProtocolAddress &address)
{
    return QString::fromLatin1(address.name.toUtf8().toBase64(QByteArray::Base64UrlEncoding)) + u'.'
        + QString::number(address.deviceId);
}

QString SignalSecureStore::key(const QString &kind, const QString &id) const
{
    QString out;
    out.reserve(m_keyPrefix.size() + kind.size() + 1 + id.size());
    out.append(m_keyPrefix).append(kind).append(u'.').append(id);
    return out;
}

SignalSecureStore::AddressKeys SignalSecureStore::_keysOf(const ProtocolAddress &address) const
{
    const auto known = m_addressKeys.constFind(address.name);
    if (known != m_addressKeys.constEnd() && known->deviceId == address.deviceId)
        return *known;
    const QString id = addressKey(address);
    AddressKeys keys{address.deviceId, key(kSession, id), key(kRemoteIdentity, id)};
    m_addressKeys.insert(address.name, keys);
    return keys;
}

QStringList SignalSecureStore::_addressKeys(const ProtocolAddress &address) const
{
    const AddressKeys keys = _keysOf(address);
    return {keys.session, keys.remoteIdentity, m_sessionNamesKey};
}

bool SignalSecureStore::isAddressLoaded(const ProtocolAddress &address) const
{
    const AddressKeys keys = _keysOf(address);
    return m_cache.contains(keys.session) && m_cache.contains(keys.remoteIdentity) && m_cache.contains(m_sessionNamesKey);
}

bool SignalSecureStore::hasLoadedSession(const ProtocolAddress &address) const
{
    return _containsSession(address);
}

// ---------------------------------------------------------------------------------------------
// Protected-store traffic: one queue per user

QCoro::Task<void> SignalSecureStore::_readInto(QString storeKey)
{
    auto self = shared_from_this();
    AsyncLock::Guard guard = co_await m_io.lock();
    std::optional<QString> value = co_await m_secrets.read(storeKey);
    // The secret store may keep sharing what it returned: the cache takes a buffer of its own,
    // which it can wipe.
    if (value)
        value->detach();
    // A change staged and committed meanwhile is newer than what was read.
    if (!m_cache.contains(storeKey))
        m_cache.insert(storeKey, std::move(value));
    else if (value)
        wipeText(*value);
}

QCoro::Task<void> SignalSecureStore::_persist(QString storeKey, std::optional<QString> value)
{
    auto self = shared_from_this();
    AsyncLock::Guard guard = co_await m_io.lock();
    try {
        if (value)
            co_await m_secrets.write(storeKey, *value);
        else
            co_await m_secrets.remove(storeKey);
    } catch (...) {
        if (value)
            wipeText(*value);
        // Whether the protected store holds the new value is unknown now: read it again next time.
        m_cache.remove(storeKey);
        throw;
    }
    if (value)
        wipeText(*value);
}

QCoro::Task<void> SignalSecureStore::_awaitAll(std::vector<QCoro::Task<void>> tasks)
{
    std::exception_ptr first;
    for (QCoro::Task<void> &task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

QCoro::Task<void> SignalSecureStore::prefetch(QStringList keys)
{
    auto self = shared_from_this();
    // A failing write elsewhere can make a key unknown again while the others load: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<QCoro::Task<void>> reads;
        for (const QString &storeKey : std::as_const(keys)) {
            if (!m_cache.contains(storeKey))
                reads.push_back(_readInto(storeKey));
        }
        if (reads.empty())
            co_return;
        co_await _awaitAll(std::move(reads));
    }
    for (const QString &storeKey : std::as_const(keys)) {
        if (!m_cache.contains(storeKey))
            throw SignalStateError("Signal key store value could not be loaded");
    }
}

QCoro::Task<void> SignalSecureStore::load()
{
    auto self = shared_from_this();
    const QStringList wanted{key(kIdentity, kPair),       key(kIdentity, kRegistration), indexKey(kPreKey),
                             indexKey(kSignedPreKey),     indexKey(kKyberPreKey),        key(kSessionNames, kAll),
                             nextIdKey(kPreKey),          nextIdKey(kKyberPreKey),       stockStartKey(kPreKey),
                             stockStartKey(kKyberPreKey)};
    co_await prefetch(wanted);
    QStringList records;
    const QStringList kinds{kPreKey, kSignedPreKey, kKyberPreKey};
    for (const QString &kind : kinds) {
        for (qint64 id : _readIds(kind))
            records << key(kind, id);
    }
    co_await prefetch(records);
}

QCoro::Task<void> SignalSecureStore::prefetchAddress(ProtocolAddress address)
{
    auto self = shared_from_this();
    co_await prefetch(_addressKeys(address));
}

// ---------------------------------------------------------------------------------------------
// Memory access

std::optional<QString> SignalSecureStore::_readKey(const QString &storeKey) const
{
    if (m_stage) {
        const auto staged = m_stage->values.constFind(storeKey);
        if (staged != m_stage->values.constEnd())
            return *staged;
    }
    const auto cached = m_cache.constFind(storeKey);
    if (cached == m_cache.constEnd())
        throw SignalStateError("Signal key store value was not loaded");
    return *cached;
}

std::optional<QString> SignalSecureStore::_read(const QString &kind, const QString &id) const
{
    return _readKey(key(kind, id));
}

SignalSecureStore::Stage &SignalSecureStore::_requireStage()
{
    if (!m_stage)
        throw std::logic_error("Signal key store change outside a transaction");
    return *m_stage;
}

void SignalSecureStore::_stage(const QString &storeKey, std::optional<QString> value)
{
    Stage &stage = _requireStage();
    auto it = stage.values.find(storeKey);
    if (it == stage.values.end()) {
        stage.order.append(storeKey);
        stage.values.insert(storeKey, std::move(value));
    } else {
        if (it.value())
            wipeText(*it.value());
        it.value() = std::move(value);
    }
}

WipedBytes SignalSecureStore::_readBytes(const QString &kind, const QString &id) const
{
    return _readBytesKey(key(kind, id));
}

WipedBytes SignalSecureStore::_readBytesKey(const QString &storeKey) const
{
    const std::optional<QString> text = _readKey(storeKey);
    if (!text || text->isEmpty())
        return {};
    QByteArray latin = text->toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    wipeBytes(latin);
    if (!decoded)
        throw SignalFormatError("Invalid Base64 in the Signal key store");
    return WipedBytes(std::move(decoded.decoded));
}

void SignalSecureStore::_writeBytes(const QString &kind, const QString &id, const QByteArray &bytes)
{
    _writeBytesKey(key(kind, id), bytes);
}

void SignalSecureStore::_writeBytesKey(const QString &storeKey, const QByteArray &bytes)
{
    // A private copy of the bytes is encoded and wiped afterwards, whatever happens next.
    WipedBytes copy{QByteArray(bytes.constData(), bytes.size())};
    QByteArray encoded = copy.bytes().toBase64();
    QString text = QString::fromLatin1(encoded);
    wipeBytes(encoded);
    _stage(storeKey, std::move(text));
}

WipedBytes SignalSecureStore::_readSessionBytes(const QString &storeKey) const
{
    const std::optional<QString> text = _readKey(storeKey);
    if (!text || text->isEmpty())
        return {};
    const auto memo = m_decodedSessions.find(storeKey);
    if (memo != m_decodedSessions.end() && memo->second.text == *text)
        return WipedBytes(memo->second.bytes.copy());
    QByteArray latin = text->toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    wipeBytes(latin);
    if (!decoded)
        throw SignalFormatError("Invalid Base64 in the Signal key store");
    WipedBytes bytes(std::move(decoded.decoded));
    _rememberSession(storeKey, *text, bytes.bytes());
    return bytes;
}

void SignalSecureStore::_rememberSession(const QString &storeKey, const QString &text, const QByteArray &bytes) const
{
    m_decodedSessions.insert_or_assign(storeKey, DecodedSession(privateCopy(text), WipedBytes(QByteArray(bytes.constData(), bytes.size()))));
}

void SignalSecureStore::_writeSession(const QString &storeKey, const StoredSession &session)
{
    const WipedBytes packed = session.pack();
    QByteArray encoded = packed.bytes().toBase64();
    QString text = QString::fromLatin1(encoded);
    wipeBytes(encoded);
    // The next message decodes nothing: what was written here is what it reads.
    _rememberSession(storeKey, text, packed.bytes());
    _stage(storeKey, std::move(text));
}

QList<qint64> SignalSecureStore::_readIds(const QString &kind) const
{
    const QString storeKey = indexKey(kind);
    const std::optional<QString> text = _readKey(storeKey);
    if (!text || text->isEmpty())
        return {};
    const auto memo = m_parsedIds.constFind(storeKey);
    if (memo != m_parsedIds.constEnd() && memo->first == *text)
        return memo->second;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw SignalFormatError("Invalid E2EE key index");
    QList<qint64> ids;
    if (document.isArray()) {
        for (const QJsonValue &element : document.array()) {
            bool ok = false;
            const qint64 id = element.toVariant().toString().toLongLong(&ok);
            if (ok)
                ids.append(id);
        }
    }
    m_parsedIds.insert(storeKey, {*text, ids});
    return ids;
}

void SignalSecureStore::_saveIds(const QString &kind, QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    QJsonArray array;
    for (qint64 id : std::as_const(ids))
        array.append(id);
    _stage(indexKey(kind), QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

void SignalSecureStore::_addId(const QString &kind, qint64 id)
{
    QList<qint64> ids = _readIds(kind);
    if (!ids.contains(id))
        ids.append(id);
    _saveIds(kind, std::move(ids));
}

void SignalSecureStore::_removeId(const QString &kind, qint64 id)
{
    QList<qint64> ids = _readIds(kind);
    ids.removeOne(id);
    _saveIds(kind, std::move(ids));
}

QStringList SignalSecureStore::_readSessionNames() const
{
    const std::optional<QString> text = _readKey(m_sessionNamesKey);
    if (!text || text->isEmpty())
        return {};
    if (m_parsedNames.first == *text)
        return m_parsedNames.second;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw SignalFormatError("Invalid E2EE session list");
    QStringList names;
    if (document.isArray()) {
        for (const QJsonValue &element : document.array())
            names.append(element.toVariant().toString());
    }
    m_parsedNames = {*text, names};
    return names;
}

// ---------------------------------------------------------------------------------------------
// The operations on memory

IdentityKeyPair SignalSecureStore::_ensureIdentity()
{
    WipedBytes bytes = _readBytes(kIdentity, kPair);
    if (bytes.isEmpty()) {
        IdentityKeyPair pair = IdentityKeyPair::generate();
        _writeBytes(kIdentity, kPair, pair.serialize().bytes());
        return pair;
    }
    // A pair that does not deserialise fails every time; it is never replaced by a new one.
    return IdentityKeyPair::deserialize(bytes.bytes());
}

uint32_t SignalSecureStore::_ensureRegistrationId()
{
    const std::optional<QString> text = _read(kIdentity, kRegistration);
    if (text) {
        bool ok = false;
        const qint64 stored = text->toLongLong(&ok);
        // The library keeps the id in 32 bits: a larger number would be cut, so it counts as invalid.
        if (ok && stored > 0 && stored <= qint64(UINT32_MAX))
            return uint32_t(stored);
    }
    const uint32_t id = secureRandomBelow(kRegistrationIdCount) + 1;
    _stage(key(kIdentity, kRegistration), QString::number(id));
    return id;
}

std::optional<QByteArray> SignalSecureStore::_getIdentity(const ProtocolAddress &address) const
{
    WipedBytes bytes = _readBytesKey(_keysOf(address).remoteIdentity);
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes.copy();
}

bool SignalSecureStore::_saveIdentity(const ProtocolAddress &address, const QByteArray &serializedKey)
{
    PublicKey::deserialize(serializedKey);  // refuses bytes that are not a public key
    const std::optional<QByteArray> stored = _getIdentity(address);
    const bool changed = !stored || *stored != serializedKey;
    _writeBytesKey(_keysOf(address).remoteIdentity, serializedKey);
    if (stored && *stored != serializedKey)
        _requireStage().changedIdentities.append(address);
    return changed;
}

std::optional<StoredSession> SignalSecureStore::_loadSession(const ProtocolAddress &address) const
{
    WipedBytes bytes = _readSessionBytes(_keysOf(address).session);
    if (bytes.isEmpty())
        return std::nullopt;
    return StoredSession::unpack(bytes.bytes());
}

void SignalSecureStore::_storeSession(const ProtocolAddress &address, const QByteArray &record,
                                      const QByteArray &userRecord, bool fromLibrary)
{
    if (!fromLibrary) {
        SignalRef<session_record> parsed;
        checkSignal(session_record_deserialize(parsed.out(), reinterpret_cast<const uint8_t *>(record.constData()),
                                               size_t(record.size()), SignalLibrary::instance().context()));
    }
    StoredSession session{WipedBytes(QByteArray(record.constData(), record.size())), userRecord};
    _writeSession(_keysOf(address).session, session);

    QStringList names = _readSessionNames();
    const QString entry = sessionNameEntry(address);
    if (!names.contains(entry)) {
        names.append(entry);
        _stage(m_sessionNamesKey,
               QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact)));
    }
}

bool SignalSecureStore::_containsSession(const ProtocolAddress &address) const
{
    return _readKey(_keysOf(address).session).has_value();
}

void SignalSecureStore::_deleteSession(const ProtocolAddress &address)
{
    const QString storeKey = _keysOf(address).session;
    m_decodedSessions.erase(storeKey);
    _stage(storeKey, std::nullopt);
}

void SignalSecureStore::_removePreKey(qint64 id)
{
    _stage(key(kPreKey, id), std::nullopt);
    _removeId(kPreKey, id);
}

void SignalSecureStore::_removeKyberPreKey(qint64 id, const QByteArray &baseKey)
{
    PublicKey::deserialize(baseKey);
    _stage(key(kKyberPreKey, id), std::nullopt);
    _removeId(kKyberPreKey, id);
}

// ---------------------------------------------------------------------------------------------
// Transactions

SignalSecureStore::Transaction::Transaction(SignalSecureStore &store) : m_store(store.shared_from_this())
{
    if (m_store->m_stage)
        throw std::logic_error("Signal key store transactions do not nest");
    m_store->m_stage.emplace();
}

SignalSecureStore::Transaction::~Transaction()
{
    rollback();
}

void SignalSecureStore::Transaction::rollback()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_store->m_stage) {
        for (auto it = m_store->m_stage->values.begin(); it != m_store->m_stage->values.end(); ++it) {
            if (it.value())
                wipeText(*it.value());
        }
        m_store->m_stage.reset();
    }
}

void SignalSecureStore::Transaction::check(int libraryResult)
{
    std::exception_ptr callbackError = m_store->m_stage ? m_store->m_stage->callbackError : nullptr;
    if (callbackError) {
        rollback();
        std::rethrow_exception(callbackError);
    }
    if (libraryResult < 0) {
        rollback();
        throw SignalProtocolError(libraryResult);
    }
}

QCoro::Task<SignalSecureStore::Committed> SignalSecureStore::Transaction::commit()
{
    if (!m_open)
        throw std::logic_error("Signal key store transaction is not open");
    std::shared_ptr<SignalSecureStore> store = m_store;
    Stage stage = std::move(*store->m_stage);
    store->m_stage.reset();
    m_open = false;
    if (stage.callbackError)
        std::rethrow_exception(stage.callbackError);

    std::vector<QCoro::Task<void>> writes;
    writes.reserve(size_t(stage.order.size()));
    for (const QString &storeKey : std::as_const(stage.order)) {
        std::optional<QString> value = stage.values.take(storeKey);
        auto cached = store->m_cache.find(storeKey);
        if (cached != store->m_cache.end() && cached.value())
            wipeText(*cached.value());
        // The write gets a copy of its own: sharing the cache's buffer would keep either from
        // wiping it.
        std::optional<QString> written = value ? std::optional<QString>(privateCopy(*value)) : std::nullopt;
        store->m_cache.insert(storeKey, std::move(value));
        writes.push_back(store->_persist(storeKey, std::move(written)));
    }
    co_await _awaitAll(std::move(writes));
    co_return Committed{stage.changedIdentities};
}

// ---------------------------------------------------------------------------------------------
// Awaitable operations

QCoro::Task<IdentityKeyPair> SignalSecureStore::ensureIdentity()
{
    auto self = shared_from_this();
    const QStringList wanted{key(kIdentity, kPair)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    IdentityKeyPair pair = _ensureIdentity();
    co_await transaction.commit();
    co_return pair;
}

QCoro::Task<uint32_t> SignalSecureStore::ensureRegistrationId()
{
    auto self = shared_from_this();
    const QStringList wanted{key(kIdentity, kRegistration)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    const uint32_t id = _ensureRegistrationId();
    co_await transaction.commit();
    co_return id;
}

QCoro::Task<QList<qint64>> SignalSecureStore::getAllPreKeyIds()
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kPreKey)};
    co_await prefetch(wanted);
    co_return _readIds(kPreKey);
}

QCoro::Task<QList<qint64>> SignalSecureStore::getAllSignedPreKeyIds()
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kSignedPreKey)};
    co_await prefetch(wanted);
    co_return _readIds(kSignedPreKey);
}

QCoro::Task<QList<qint64>> SignalSecureStore::getAllKyberPreKeyIds()
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kKyberPreKey)};
    co_await prefetch(wanted);
    co_return _readIds(kKyberPreKey);
}

qint64 SignalSecureStore::_readNumber(const QString &storeKey) const
{
    const std::optional<QString> text = _readKey(storeKey);
    bool ok = false;
    const qint64 number = text ? text->toLongLong(&ok) : 0;
    return ok && number > 0 ? number : 0;
}

qint64 SignalSecureStore::_nextPreKeyId(const QString &kind) const
{
    // The stored counter, but never at or below a stored id (a store from before the counter).
    qint64 next = std::max<qint64>(1, _readNumber(nextIdKey(kind)));
    for (qint64 id : _readIds(kind))
        next = std::max(next, id + 1);
    return next;
}

void SignalSecureStore::_addPreKey(const QString &kind, qint64 id, const QByteArray &record)
{
    _writeBytes(kind, QString::number(id), record);
    _addId(kind, id);
    if (id + 1 > _readNumber(nextIdKey(kind)))
        _stage(nextIdKey(kind), QString::number(id + 1));
}

QCoro::Task<qint64> SignalSecureStore::nextPreKeyId(QString kind)
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kind), nextIdKey(kind)};
    co_await prefetch(wanted);
    co_return _nextPreKeyId(kind);
}

QCoro::Task<qint64> SignalSecureStore::preKeyStockStart(QString kind)
{
    auto self = shared_from_this();
    const QStringList wanted{stockStartKey(kind)};
    co_await prefetch(wanted);
    co_return _readNumber(stockStartKey(kind));
}

QCoro::Task<void> SignalSecureStore::retirePreKeyStock(QString kind)
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kind), nextIdKey(kind), stockStartKey(kind)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    const qint64 next = _nextPreKeyId(kind);
    // The counter is written too, so the retired range can never be given out again.
    _stage(nextIdKey(kind), QString::number(next));
    _stage(stockStartKey(kind), QString::number(next));
    co_await transaction.commit();
}

QCoro::Task<void> SignalSecureStore::discardPreKey(QString kind, qint64 id)
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kind)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    _stage(key(kind, id), std::nullopt);
    _removeId(kind, id);
    co_await transaction.commit();
}

QCoro::Task<void> SignalSecureStore::storePreKey(qint64 id, PreKeyRecord record)
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kPreKey), nextIdKey(kPreKey)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    const WipedBytes serialized = record.serialize();
    _addPreKey(kPreKey, id, serialized.bytes());
    co_await transaction.commit();
}

QCoro::Task<void> SignalSecureStore::storeSignedPreKey(SignedPreKeyRecord record)
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kSignedPreKey)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    _writeBytes(kSignedPreKey, QStringLiteral("1"), record.serialize().bytes());
    _addId(kSignedPreKey, 1);
    co_await transaction.commit();
}

QCoro::Task<void> SignalSecureStore::storeKyberPreKey(qint64 id, QByteArray serializedRecord)
{
    auto self = shared_from_this();
    WipedBytes record(std::move(serializedRecord));
    const QStringList wanted{indexKey(kKyberPreKey), nextIdKey(kKyberPreKey)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    _addPreKey(kKyberPreKey, id, record.bytes());
    co_await transaction.commit();
}

QCoro::Task<bool> SignalSecureStore::containsSession(ProtocolAddress address)
{
    auto self = shared_from_this();
    const QStringList wanted{_keysOf(address).session};
    co_await prefetch(wanted);
    co_return _containsSession(address);
}

QCoro::Task<void> SignalSecureStore::deleteSession(ProtocolAddress address)
{
    auto self = shared_from_this();
    Transaction transaction(*this);
    _deleteSession(address);
    co_await transaction.commit();
}

QCoro::Task<void> SignalSecureStore::deleteRemoteIdentity(ProtocolAddress address)
{
    auto self = shared_from_this();
    Transaction transaction(*this);
    _stage(_keysOf(address).remoteIdentity, std::nullopt);
    co_await transaction.commit();
}

QCoro::Task<std::optional<QByteArray>> SignalSecureStore::getIdentity(ProtocolAddress address)
{
    auto self = shared_from_this();
    const QStringList wanted{_keysOf(address).remoteIdentity};
    co_await prefetch(wanted);
    co_return _getIdentity(address);
}

QCoro::Task<bool> SignalSecureStore::saveIdentity(ProtocolAddress address, QByteArray serializedKey)
{
    auto self = shared_from_this();
    const QStringList wanted{_keysOf(address).remoteIdentity};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    const bool changed = _saveIdentity(address, serializedKey);
    co_await transaction.commit();
    co_return changed;
}

QCoro::Task<std::optional<QByteArray>> SignalSecureStore::loadSession(ProtocolAddress address)
{
    auto self = shared_from_this();
    const QStringList wanted{_keysOf(address).session};
    co_await prefetch(wanted);
    std::optional<StoredSession> session = _loadSession(address);
    if (!session)
        co_return std::nullopt;
    co_return session->record.copy();
}

QCoro::Task<void> SignalSecureStore::storeSession(ProtocolAddress address, QByteArray serializedRecord)
{
    auto self = shared_from_this();
    WipedBytes record(std::move(serializedRecord));
    co_await prefetch(_addressKeys(address));
    Transaction transaction(*this);
    _storeSession(address, record.bytes(), {});
    co_await transaction.commit();
}

QCoro::Task<std::optional<QByteArray>> SignalSecureStore::loadPreKey(qint64 id)
{
    auto self = shared_from_this();
    const QStringList wanted{key(kPreKey, id)};
    co_await prefetch(wanted);
    WipedBytes bytes = _readBytes(kPreKey, QString::number(id));
    if (bytes.isEmpty())
        co_return std::nullopt;
    co_return bytes.copy();
}

QCoro::Task<std::optional<QByteArray>> SignalSecureStore::loadSignedPreKey(qint64 id)
{
    auto self = shared_from_this();
    const QStringList wanted{key(kSignedPreKey, id)};
    co_await prefetch(wanted);
    WipedBytes bytes = _readBytes(kSignedPreKey, QString::number(id));
    if (bytes.isEmpty())
        co_return std::nullopt;
    co_return bytes.copy();
}

QCoro::Task<std::optional<QByteArray>> SignalSecureStore::loadKyberPreKey(qint64 id)
{
    auto self = shared_from_this();
    const QStringList wanted{key(kKyberPreKey, id)};
    co_await prefetch(wanted);
    WipedBytes bytes = _readBytes(kKyberPreKey, QString::number(id));
    if (bytes.isEmpty())
        co_return std::nullopt;
    co_return bytes.copy();
}

QCoro::Task<void> SignalSecureStore::removePreKey(qint64 id)
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kPreKey)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    _removePreKey(id);
    co_await transaction.commit();
}

QCoro::Task<void> SignalSecureStore::removeKyberPreKey(qint64 id, uint32_t signedPreKeyId, QByteArray baseKey)
{
    Q_UNUSED(signedPreKeyId);
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kKyberPreKey)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    _removeKyberPreKey(id, baseKey);
    co_await transaction.commit();
}

// ---------------------------------------------------------------------------------------------
// Operations for the session service, inside its transaction

void SignalSecureStore::attachKyberNote(const ProtocolAddress &address, uint32_t kyberPreKeyId)
{
    std::optional<StoredSession> session = _loadSession(address);
    if (!session)
        throw SignalStateError("Signal session missing after session building");
    SignalRef<session_record> record;
    checkSignal(session_record_deserialize(record.out(), session->record.data(), session->record.size(),
                                           SignalLibrary::instance().context()));
    session_state *state = session_record_get_state(record.get());
    if (!state || !session_state_has_unacknowledged_pre_key_message(state))
        throw SignalStateError("Signal session has no pending pre-key message");
    const QByteArray baseKey =
        PublicKey::fromLibrary(session_state_unacknowledged_pre_key_message_get_base_key(state)).serialize();
    session->userRecord = KyberNote{kyberPreKeyId, baseKey}.pack();
    _writeSession(_keysOf(address).session, *session);
}

std::optional<uint32_t> SignalSecureStore::kyberPreKeyForMessage(const ProtocolAddress &address,
                                                                 const QByteArray &baseKey)
{
    const std::optional<StoredSession> session = _loadSession(address);
    if (!session)
        return std::nullopt;
    const std::optional<KyberNote> note = KyberNote::unpack(session->userRecord);
    if (!note || note->baseKey != baseKey)
        return std::nullopt;
    return note->kyberPreKeyId;
}

bool SignalSecureStore::hasSessionState(const ProtocolAddress &address, uint32_t version, ec_public_key *baseKey)
{
    const std::optional<StoredSession> session = _loadSession(address);
    if (!session)
        return false;
    SignalRef<session_record> record;
    checkSignal(session_record_deserialize(record.out(), session->record.data(), session->record.size(),
                                           SignalLibrary::instance().context()));
    return session_record_has_session_state(record.get(), version, baseKey) == 1;
}

bool SignalSecureStore::hasKyberPreKey(qint64 id)
{
    return !_readBytes(kKyberPreKey, QString::number(id)).isEmpty();
}

void SignalSecureStore::markKyberPreKeyUsed(qint64 id, uint32_t signedPreKeyId, const QByteArray &baseKey)
{
    Q_UNUSED(signedPreKeyId);
    _removeKyberPreKey(id, baseKey);
}

}  // namespace quelto
