// The key store's awaitable operations: each loads the values it needs, runs its step on memory
// (inside a transaction of its own when it changes anything) and waits for its writes.
#include "services/crypto/signal_secure_store.h"

namespace quelto {

// ---------------------------------------------------------------------------------------------
// Awaitable operations

QCoro::Task<QList<qint64>> SignalSecureStore::_loadIds(QString kind)
{
    // Holding a shared pointer in the coroutine keeps the store alive while it is suspended, even
    // if the caller lets go of it. The store must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kind)};
    // The synchronous reads throw for a key that was not loaded, so each operation first loads
    // whatever its step will read.
    co_await prefetch(wanted);
    co_return _readIds(kind);
}

// A missing record and an empty one both give nullopt.
QCoro::Task<std::optional<QByteArray>> SignalSecureStore::_loadRecord(QString kind, qint64 id)
{
    auto self = shared_from_this();
    const QStringList wanted{key(kind, id)};
    co_await prefetch(wanted);
    WipedBytes bytes = _readBytes(kind, QString::number(id));
    if (bytes.isEmpty())
        co_return std::nullopt;
    co_return bytes.copy();
}

QCoro::Task<IdentityKeyPair> SignalSecureStore::ensureIdentity()
{
    auto self = shared_from_this();
    const QStringList wanted{key(kIdentity, kPair)};
    co_await prefetch(wanted);
    // Opened only after the load. Nothing suspends between here and the commit, so the check for a
    // stored pair and the staging of a new one run as one step.
    Transaction transaction(*this);
    IdentityKeyPair pair = _ensureIdentity();
    co_await transaction.commit();
    // Reached only once the commit has finished, so a caller is not handed a pair whose write
    // failed with an exception.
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

// Not a coroutine itself: it hands on the task of _loadIds, which holds its own copy of the kind
// and its own reference to the store.
QCoro::Task<QList<qint64>> SignalSecureStore::getAllPreKeyIds()
{
    return _loadIds(kPreKey);
}

QCoro::Task<QList<qint64>> SignalSecureStore::getAllSignedPreKeyIds()
{
    return _loadIds(kSignedPreKey);
}

QCoro::Task<QList<qint64>> SignalSecureStore::getAllKyberPreKeyIds()
{
    return _loadIds(kKyberPreKey);
}

// Absent, unreadable, zero and negative values all read as 0, so 0 stands for "not set" and real
// ids start at 1.
qint64 SignalSecureStore::_readNumber(const QString &storeKey) const
{
    const std::optional<QString> text = _readKey(storeKey);
    bool ok = false;
    const qint64 number = text ? text->toLongLong(&ok) : 0;
    return ok && number > 0 ? number : 0;
}

// With a counter of 5 and stored ids 3 and 8 the result is 9; with a counter of 12 it stays 12,
// and an empty store gives 1.
qint64 SignalSecureStore::_nextPreKeyId(const QString &kind) const
{
    // The stored counter, but never at or below a stored id (a store from before the counter).
    qint64 next = std::max<qint64>(1, _readNumber(nextIdKey(kind)));
    for (qint64 id : _readIds(kind))
        next = std::max(next, id + 1);
    return next;
}

// Stages the record, its index entry and the counter together. The index and counter of the kind
// must be loaded.
void SignalSecureStore::_addPreKey(const QString &kind, qint64 id, const QByteArray &record)
{
    _writeBytes(kind, QString::number(id), record);
    _addId(kind, id);
    // The counter only rises: storing id 8 with a counter of 5 makes it 9, storing id 3 leaves it.
    // It outlives removed keys, so their ids are not given out again.
    if (id + 1 > _readNumber(nextIdKey(kind)))
        _stage(nextIdKey(kind), QString::number(id + 1));
}

// Reserves nothing: two calls with no key stored in between return the same id.
QCoro::Task<qint64> SignalSecureStore::nextPreKeyId(QString kind)
{
    auto self = shared_from_this();
    const QStringList wanted{indexKey(kind), nextIdKey(kind)};
    co_await prefetch(wanted);
    co_return _nextPreKeyId(kind);
}

// Returns 0 until retirePreKeyStock has run for the kind.
QCoro::Task<qint64> SignalSecureStore::preKeyStockStart(QString kind)
{
    auto self = shared_from_this();
    const QStringList wanted{stockStartKey(kind)};
    co_await prefetch(wanted);
    co_return _readNumber(stockStartKey(kind));
}

// Marks the present stock as old without deleting a key. With ids up to 100 stored and the counter
// at 101, the new stock starts at 101 and lower ids belong to the retired one.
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

// Deletes the record whatever its kind, without the last-resort test that removeKyberPreKey makes.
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
    // The record's own key is not loaded, because it is written without being read first. The
    // index and counter are read before they are updated.
    const QStringList wanted{indexKey(kPreKey), nextIdKey(kPreKey)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    const WipedBytes serialized = record.serialize();
    _addPreKey(kPreKey, id, serialized.bytes());
    co_await transaction.commit();
}

// There is one signed pre-key slot, id 1: a new record replaces the previous one, and no counter
// is needed.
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
    // Taken over before the first suspension, so the record sits in a wiping holder while the load
    // runs.
    WipedBytes record(std::move(serializedRecord));
    const QStringList wanted{indexKey(kKyberPreKey), nextIdKey(kKyberPreKey)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    _addPreKey(kKyberPreKey, id, record.bytes());
    co_await transaction.commit();
}

QCoro::Task<qint64> SignalSecureStore::lastResortKyberPreKeyId()
{
    auto self = shared_from_this();
    const QStringList wanted{lastResortKey()};
    co_await prefetch(wanted);
    co_return _readNumber(lastResortKey());
}

// Makes this key the current last-resort one. It is not added to the Kyber index, so
// getAllKyberPreKeyIds does not list it. An earlier current key is not added to the retired list;
// rotateLastResortKyberPreKey does that.
QCoro::Task<void> SignalSecureStore::storeLastResortKyberPreKey(qint64 id, QByteArray serializedRecord)
{
    auto self = shared_from_this();
    WipedBytes record(std::move(serializedRecord));
    const QStringList wanted{lastResortKey()};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    _writeBytes(kKyberPreKey, QString::number(id), record.bytes());
    // A new record under this id starts with no uses; tags left from an earlier key would count
    // against its limit.
    _stage(kyberUsesKey(id), std::nullopt);
    _stage(lastResortKey(), QString::number(id));
    co_await transaction.commit();
}

// Gives 0 for an id that is neither the current nor a retired last-resort key.
QCoro::Task<qsizetype> SignalSecureStore::lastResortUseCount(qint64 id)
{
    auto self = shared_from_this();
    const QStringList wanted{lastResortKey(), retiredLastResortKey(), kyberUsesKey(id)};
    co_await prefetch(wanted);
    co_return _isLastResort(id) ? _lastResortUses(id).size() : 0;
}

// Retires the current key and installs the new one in one transaction. With current id 4, new id 9
// and time 5000, the retired list gains 4:5000, the current id becomes 9 and the counter at least
// 10. The old record and its uses stay until discardRetiredLastResort.
QCoro::Task<void> SignalSecureStore::rotateLastResortKyberPreKey(qint64 id, QByteArray serializedRecord, qint64 nowMs)
{
    auto self = shared_from_this();
    WipedBytes record(std::move(serializedRecord));
    const QStringList wanted{lastResortKey(), retiredLastResortKey(), indexKey(kKyberPreKey), nextIdKey(kKyberPreKey),
                             kyberUsesKey(id)};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    QList<RetiredLastResort> retired = _readRetiredLastResort();
    // Read before the new id is staged below, since afterwards this would return the new id. With
    // no current key there is nothing to retire.
    if (const qint64 current = _readNumber(lastResortKey()))
        retired.append({current, nowMs});
    _saveRetiredLastResort(retired);
    _writeBytes(kKyberPreKey, QString::number(id), record.bytes());
    _stage(kyberUsesKey(id), std::nullopt);
    _stage(lastResortKey(), QString::number(id));
    // Last-resort and ordinary Kyber pre-keys share one id space and the same record keys. Without
    // this step an ordinary key could later get this id and overwrite the record.
    if (id + 1 > _readNumber(nextIdKey(kKyberPreKey)))
        _stage(nextIdKey(kKyberPreKey), QString::number(id + 1));
    co_await transaction.commit();
}

QCoro::Task<QList<SignalSecureStore::RetiredLastResort>> SignalSecureStore::retiredLastResortKyberPreKeys()
{
    auto self = shared_from_this();
    const QStringList wanted{retiredLastResortKey()};
    co_await prefetch(wanted);
    co_return _readRetiredLastResort();
}

// Pass an id taken from the retired list: the record and its uses are deleted whether or not the
// list held it.
QCoro::Task<void> SignalSecureStore::discardRetiredLastResort(qint64 id)
{
    auto self = shared_from_this();
    const QStringList wanted{retiredLastResortKey()};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    QList<RetiredLastResort> retired = _readRetiredLastResort();
    retired.removeIf([id](const RetiredLastResort &entry) { return entry.id == id; });
    _saveRetiredLastResort(retired);
    _stage(key(kKyberPreKey, id), std::nullopt);
    // The uses can go only together with the key. While the key exists they are what stops a
    // repeated message from opening a session.
    _stage(kyberUsesKey(id), std::nullopt);
    m_parsedUses.remove(kyberUsesKey(id));
    co_await transaction.commit();
}

QCoro::Task<bool> SignalSecureStore::containsSession(ProtocolAddress address)
{
    auto self = shared_from_this();
    const QStringList wanted{_keysOf(address).session};
    co_await prefetch(wanted);
    co_return _containsSession(address);
}

// Loads nothing first: staging a deletion does not read the old value.
QCoro::Task<void> SignalSecureStore::deleteSession(ProtocolAddress address)
{
    auto self = shared_from_this();
    Transaction transaction(*this);
    _deleteSession(address);
    co_await transaction.commit();
}

// After this the next saved key counts as a first one: saveIdentity returns true, but the address
// is not listed as changed.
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
    const std::optional<QByteArrayView> record = _sessionRecord(address);
    if (!record)
        co_return std::nullopt;
    // The view leads into the store's remembered bytes, which a later write may replace, so the
    // caller gets a copy.
    co_return record->toByteArray();
}

QCoro::Task<void> SignalSecureStore::storeSession(ProtocolAddress address, QByteArray serializedRecord)
{
    auto self = shared_from_this();
    WipedBytes record(std::move(serializedRecord));
    // Storing a session also reads the list of session names, so more than the session's own key
    // has to be loaded.
    co_await prefetch(_addressKeys(address));
    Transaction transaction(*this);
    _storeSession(address, record.bytes());
    co_await transaction.commit();
}

QCoro::Task<std::optional<QByteArray>> SignalSecureStore::loadPreKey(qint64 id)
{
    return _loadRecord(kPreKey, id);
}

QCoro::Task<std::optional<QByteArray>> SignalSecureStore::loadSignedPreKey(qint64 id)
{
    return _loadRecord(kSignedPreKey, id);
}

QCoro::Task<std::optional<QByteArray>> SignalSecureStore::loadKyberPreKey(qint64 id)
{
    return _loadRecord(kKyberPreKey, id);
}

QCoro::Task<void> SignalSecureStore::removePreKey(qint64 id)
{
    auto self = shared_from_this();
    // Only the index is read; the record is deleted unseen.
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
    // The last-resort test reads both the current id and the retired list, so both are loaded with
    // the index. For such a key nothing is staged and it stays.
    const QStringList wanted{indexKey(kKyberPreKey), lastResortKey(), retiredLastResortKey()};
    co_await prefetch(wanted);
    Transaction transaction(*this);
    _removeKyberPreKey(id, baseKey);
    co_await transaction.commit();
}

}  // namespace quelto
