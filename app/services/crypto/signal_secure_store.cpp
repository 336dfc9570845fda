// The key store's frame: one user's key layout, its one queue of protected-store reads and
// writes, and the transactions that stage changes in memory and persist them.
#include "services/crypto/signal_secure_store.h"

#include "services/crypto/signal_errors.h"

#include <QPair>

#include <stdexcept>
#include <utility>

namespace quelto {

namespace {

const QString kKeyPrefix = QStringLiteral("velmora_signal_v2.");
const QString kAll = QStringLiteral("all");

// Joins the name and the decimal device id with a NUL: name "bob" and device 2 give "bob", NUL,
// "2". The digits hold no NUL, so a reader that splits at the last one gets both parts back
// whatever the name contains.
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
    // The secret store's address is part of the id, so the same user in two secret stores gets two
    // mirrors. The scope stands in for the raw name, so " bob " and "bob" share one.
    const QPair<SecretStore *, QString> id{&secrets, scopeFor(userName)};
    // The map holds weak pointers and keeps no store alive; a missing entry and an expired one
    // both lock to null here.
    if (std::shared_ptr<SignalSecureStore> existing = live.value(id).lock())
        return existing;
    // Entries of stores that have ended are swept before each insertion, so the map doesn't grow
    // with every user ever opened.
    for (auto it = live.begin(); it != live.end();)
        it = it.value().expired() ? live.erase(it) : std::next(it);
    // The constructor is private, which rules out make_shared. The store must be owned by a
    // shared_ptr from the start, because its coroutines and transactions call shared_from_this.
    std::shared_ptr<SignalSecureStore> store(new SignalSecureStore(userName, secrets));
    live.insert(id, store);
    return store;
}

// The members are initialised in the order the class declares them, and key() reads m_keyPrefix,
// so the prefix must stay declared before m_sessionNamesKey. For "bob" the prefix is
// "velmora_signal_v2.Ym9i." and the names key adds "session_names.all".
SignalSecureStore::SignalSecureStore(const QString &userName, SecretStore &secrets)
    : m_userName(userName.trimmed()), m_scope(scopeFor(userName)), m_keyPrefix(kKeyPrefix + m_scope + u'.'),
      m_sessionNamesKey(key(kSessionNames, kAll)), m_secrets(secrets)
{
}

SignalSecureStore::DecodedSession &SignalSecureStore::DecodedSession::operator=(DecodedSession &&other) noexcept
{
    // Without this test a self-assignment would wipe the very text it is meant to keep.
    if (this != &other) {
        wipeText(text);
        // The exchange leaves the source empty, so its destructor has no second handle on the text
        // that now lives here.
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
    // No stage can be open at this point, since an open Transaction holds a shared_ptr to the
    // store; the cached texts are what is left to wipe. Known-absent entries have none.
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it.value())
            wipeText(*it.value());
    }
}

QString SignalSecureStore::scopeFor(const QString &userName)
{
    // The URL-safe Base64 alphabet has no ".", so the scope can't run into the dots that separate
    // the parts of a key.
    return QString::fromLatin1(userName.trimmed().toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

QString SignalSecureStore::addressKey(const ProtocolAddress &address)
{
    // The name is encoded as it stands, without the trimming scopeFor does: "bob" with device 2
    // becomes "Ym9i.2".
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

const SignalSecureStore::AddressKeys &SignalSecureStore::_keysOf(const ProtocolAddress &address) const
{
    // There is one slot per name, holding the keys of the device asked for last. A call for
    // another device of that name rebuilds the slot in place, so copy a string out before making
    // such a call.
    AddressKeys &keys = m_addressKeys[address.name];
    // An empty session key marks a slot just created. The device id alone can't tell, because a
    // new slot starts with 0 and would pass for a built entry of device 0.
    if (keys.session.isEmpty() || keys.deviceId != address.deviceId) {
        const QString id = addressKey(address);
        keys = AddressKeys{address.deviceId, key(kSession, id), key(kRemoteIdentity, id), sessionNameEntry(address)};
    }
    return keys;
}

QStringList SignalSecureStore::_addressKeys(const ProtocolAddress &address) const
{
    const AddressKeys &keys = _keysOf(address);
    return {keys.session, keys.remoteIdentity, m_sessionNamesKey};
}

bool SignalSecureStore::isAddressLoaded(const ProtocolAddress &address) const
{
    const AddressKeys &keys = _keysOf(address);
    // Presence in the cache is what counts, not a value: a key known to be absent is loaded too.
    // The list of names belongs to the set because storing or deleting a session can change it.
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
    // The frame's own reference keeps the store alive while the coroutine is suspended, even if
    // every caller has let go of it.
    auto self = shared_from_this();
    // The guard lives until the coroutine ends, so the cache is updated before the next queued
    // read or write gets its turn.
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
        // nullopt stands for a deletion, so one function serves both kinds of staged change.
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
    // Every task is awaited even after a failure, so none is still running when this returns. If
    // the second and third of three fail, the second's exception is rethrown and the third's is
    // dropped.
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
        // A read that throws leaves through _awaitAll at once and isn't retried. The further
        // rounds serve keys that were read but then dropped from the cache by a failing _persist.
        std::vector<QCoro::Task<void>> reads;
        for (const QString &storeKey : std::as_const(keys)) {
            if (!m_cache.contains(storeKey))
                reads.push_back(_readInto(storeKey));
        }
        if (reads.empty())
            co_return;
        co_await _awaitAll(std::move(reads));
    }
    // Reached after the third round, whose result the loop itself hasn't checked.
    for (const QString &storeKey : std::as_const(keys)) {
        if (!m_cache.contains(storeKey))
            throw QueltoError(ErrorKind::state, "Signal key store value could not be loaded");
    }
}

QCoro::Task<void> SignalSecureStore::load()
{
    auto self = shared_from_this();
    const QStringList wanted{key(kIdentity, kPair),       key(kIdentity, kRegistration), indexKey(kPreKey),
                             indexKey(kSignedPreKey),     indexKey(kKyberPreKey),        key(kSessionNames, kAll),
                             nextIdKey(kPreKey),          nextIdKey(kKyberPreKey),       stockStartKey(kPreKey),
                             stockStartKey(kKyberPreKey),  lastResortKey(),               legacyKyberUsesKey(),
                             retiredLastResortKey()};
    // The indexes and counters come first, because they name the records that the second prefetch
    // asks for.
    co_await prefetch(wanted);
    QStringList records;
    const QStringList kinds{kPreKey, kSignedPreKey, kKyberPreKey};
    for (const QString &kind : kinds) {
        for (qint64 id : _readIds(kind))
            records << key(kind, id);
    }
    // Every last-resort key with its uses: a pre-key message may name any of them.
    QList<qint64> lastResortIds;
    // Zero means that there is no last-resort key, so it adds no id.
    if (const qint64 lastResort = _readNumber(lastResortKey()))
        lastResortIds << lastResort;
    for (const RetiredLastResort &retired : _readRetiredLastResort())
        lastResortIds << retired.id;
    for (qint64 id : std::as_const(lastResortIds))
        records << key(kKyberPreKey, id) << kyberUsesKey(id);
    co_await prefetch(records);

    const std::optional<QString> legacy = _readKey(legacyKyberUsesKey());
    if (legacy && !legacy->isEmpty()) {
        Transaction transaction(*this);
        _migrateLegacyUses();
        co_await transaction.commit();
    }
}

QCoro::Task<void> SignalSecureStore::prefetchAddress(ProtocolAddress address)
{
    auto self = shared_from_this();
    co_await prefetch(_addressKeys(address));
}

// ---------------------------------------------------------------------------------------------
// Transactions

SignalSecureStore::Transaction::Transaction(SignalSecureStore &store) : m_store(store.shared_from_this())
{
    // Throwing from the constructor means this object's destructor never runs, so the stage of the
    // transaction already open stays untouched.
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
    // Makes a second rollback, or the destructor after a commit, do nothing.
    if (!m_open)
        return;
    m_open = false;
    if (m_store->m_stage) {
        for (auto &[storeKey, value] : m_store->m_stage->values) {
            if (value)
                wipeText(*value);
        }
        for (QString &copy : m_store->m_stage->writeCopies)
            wipeText(copy);
        m_store->m_stage.reset();
    }
}

QCoro::Task<SignalSecureStore::Committed> SignalSecureStore::Transaction::commit()
{
    if (!m_open)
        throw std::logic_error("Signal key store transaction is not open");
    std::shared_ptr<SignalSecureStore> store = m_store;
    // The stage moves into this coroutine's frame, so another transaction can open while the
    // writes are still pending. Moving from an optional leaves it engaged, hence the reset that
    // follows.
    Stage stage = std::move(*store->m_stage);
    store->m_stage.reset();
    // Closed before the first suspension: otherwise the destructor could roll back a stage that a
    // later transaction has opened meanwhile.
    m_open = false;

    std::vector<QCoro::Task<void>> writes;
    writes.reserve(stage.values.size());
    for (auto &[storeKey, staged] : stage.values) {
        std::optional<QString> value = std::exchange(staged, std::nullopt);
        // The write gets a copy of its own: sharing the cache's buffer would keep either from
        // wiping it.
        std::optional<QString> written;
        // A copy made ahead is taken out of the map and leaves an empty string behind, so the
        // sweep after the loop wipes just those that no value used.
        if (auto copy = stage.writeCopies.find(storeKey); copy != stage.writeCopies.end())
            written = std::exchange(copy.value(), {});
        else if (value)
            written = privateCopy(*value);
        auto cached = store->m_cache.find(storeKey);
        if (cached == store->m_cache.end()) {
            store->m_cache.insert(storeKey, std::move(value));
        } else {
            // The replaced text is wiped first, as the assignment would free its buffer with the
            // contents still in it.
            if (cached.value())
                wipeText(*cached.value());
            cached.value() = std::move(value);
        }
        // Called after the cache holds the new value: a failing _persist forgets the key, and that
        // must not be undone by a later insertion.
        writes.push_back(store->_persist(storeKey, std::move(written)));
    }
    for (QString &unused : stage.writeCopies)
        wipeText(unused);
    if (writes.size() == 1)
        co_await writes.front();
    else
        co_await _awaitAll(std::move(writes));
    // Reached when every write has succeeded; after a failed one the caller gets the exception and
    // no list of changed identities, although memory was already updated.
    co_return Committed{stage.changedIdentities};
}

}  // namespace quelto
