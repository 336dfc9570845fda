#pragma once

// SignalSecureStore keeps all Signal protocol state of one user in the protected secret store, one
// value per key "velmora_signal_v2.<scope>.<kind>.<id>" (scope: URL-safe Base64 of the user name).
//
// The session layer (signal_session.h) reads and writes its store synchronously, the protected
// store answers asynchronously. So the store mirrors the user's values in memory (a write-through
// cache):
//
//  - Before a session operation, the values it can touch are loaded (`load`, `prefetch`,
//    `prefetchAddress`); the SignalProtocolStore functions then answer from memory. One that meets
//    a value that was not loaded fails the operation instead of guessing.
//  - A session operation runs inside a Transaction: its writes are staged; `commit()` applies
//    them to memory at once and queues the protected-store writes; awaiting it waits until every
//    write of that transaction has finished and throws the first failure. A failed operation
//    rolls back (the Transaction's destructor) and stages nothing.
//  - Every read and write of the protected store of one user goes through one queue, in order, so an
//    index change of a pre-key top-up and one of a pre-key removal can never overwrite each other,
//    and a read never overtakes an earlier write.
//  - When a write fails, its key is forgotten in memory and read again on next use, so memory never
//    claims a value the protected store may not hold.
//
// Nothing outside can tell the difference from reading and writing the protected store every time:
// every operation still awaits its own writes before it returns.
//
// Single UI thread only. Coroutines of the store keep it alive (shared_from_this) until they end.

#include "platform/secret_store.h"
#include "services/crypto/signal_keys.h"
#include "services/crypto/signal_session.h"
#include "services/crypto/signal_session_record.h"

#include "base/async_lock.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quelto {

class SignalSecureStore : public SignalProtocolStore, public std::enable_shared_from_this<SignalSecureStore> {
public:
    // Kinds of the key layout.
    static inline const QString kIdentity = QStringLiteral("identity");
    static inline const QString kPreKey = QStringLiteral("prekey");
    static inline const QString kSignedPreKey = QStringLiteral("signed_prekey");
    static inline const QString kKyberPreKey = QStringLiteral("kyber_prekey");
    // The id of the last-resort Kyber pre-key (its record lies under kKyberPreKey, outside the index).
    static inline const QString kKyberLastResort = QStringLiteral("kyber_last_resort");
    static inline const QString kSession = QStringLiteral("session");
    static inline const QString kSessionNames = QStringLiteral("session_names");
    static inline const QString kRemoteIdentity = QStringLiteral("remote_identity");
    // Earlier last-resort Kyber pre-keys still kept for messages on their way: "id:retired at ms"
    // entries joined by ";", oldest first.
    static inline const QString kKyberLastResortRetired = QStringLiteral("kyber_last_resort_retired");
    // Per last-resort Kyber pre-key id, every (signed pre-key id, base key) it was used with: a
    // fixed-size tag per use, the tags' Base64 texts joined (each tag is kUseTagBytes bytes, a
    // whole number of Base64 groups, so a use is added by appending its text).
    static inline const QString kKyberUsed = QStringLiteral("kyber_used");
    static constexpr qsizetype kUseTagBytes = 24;
    // A last-resort key takes at most this many uses; then it opens no new session. The key is
    // replaced long before (see SignalE2eeService), so only a server that keeps handing out an
    // old key reaches this.
    static constexpr qsizetype kLastResortUsesAllowed = 1000;

    static std::shared_ptr<SignalSecureStore> create(const QString &userName, SecretStore &secrets);
    ~SignalSecureStore() override;
    SignalSecureStore(const SignalSecureStore &) = delete;
    SignalSecureStore &operator=(const SignalSecureStore &) = delete;

    const QString &userName() const { return m_userName; }

    // --- key layout ---
    // URL-safe Base64 (with padding) of the UTF-8 bytes of the trimmed name.
    static QString scopeFor(const QString &userName);
    // URL-safe Base64 of the address name, ".", the device id in decimal.
    static QString addressKey(const ProtocolAddress &address);
    // The protected-store key of kind/id for this user.
    QString key(const QString &kind, const QString &id) const;
    QString key(const QString &kind, qint64 id) const { return key(kind, QString::number(id)); }
    QString indexKey(const QString &kind) const { return key(kind + QStringLiteral("_index"), QStringLiteral("all")); }
    // The next id of new pre-keys of the kind, and the first id of the kind's current stock.
    QString nextIdKey(const QString &kind) const { return key(kind + QStringLiteral("_next"), QStringLiteral("all")); }
    QString stockStartKey(const QString &kind) const { return key(kind + QStringLiteral("_stock"), QStringLiteral("from")); }
    QString lastResortKey() const { return key(kKyberLastResort, QStringLiteral("all")); }
    // The uses of one last-resort key; "all" was an earlier form of one list for the only key.
    QString kyberUsesKey(qint64 id) const { return key(kKyberUsed, QString::number(id)); }
    QString legacyKyberUsesKey() const { return key(kKyberUsed, QStringLiteral("all")); }
    QString retiredLastResortKey() const { return key(kKyberLastResortRetired, QStringLiteral("all")); }

    // --- loading ---
    // The identity, registration id, the three indexes with every indexed record, the pre-key
    // counters and stock starts, and the list of session addresses.
    QCoro::Task<void> load();
    // The session and remote identity of one address.
    QCoro::Task<void> prefetchAddress(ProtocolAddress address);
    // Whether everything prefetchAddress loads is in memory already (then it need not be awaited).
    bool isAddressLoaded(const ProtocolAddress &address) const;
    // Whether a session with the address is stored; the address must be loaded (see above).
    bool hasLoadedSession(const ProtocolAddress &address) const;
    // Whether the stored session is one of the earlier form (version-3 messages), which is not
    // used any more; the address must be loaded.
    bool hasEarlierFormSession(const ProtocolAddress &address) const;
    // Any keys (of this user) not yet in memory.
    QCoro::Task<void> prefetch(QStringList keys);

    // --- management operations ---
    QCoro::Task<IdentityKeyPair> ensureIdentity();
    QCoro::Task<uint32_t> ensureRegistrationId();
    QCoro::Task<QList<qint64>> getAllPreKeyIds();
    QCoro::Task<QList<qint64>> getAllSignedPreKeyIds();
    QCoro::Task<QList<qint64>> getAllKyberPreKeyIds();
    QCoro::Task<void> storePreKey(qint64 id, PreKeyRecord record);
    // Always stored as signed pre-key 1, whatever id the record holds.
    QCoro::Task<void> storeSignedPreKey(SignedPreKeyRecord record);
    QCoro::Task<void> storeKyberPreKey(qint64 id, QByteArray serializedRecord);
    // The last-resort Kyber pre-key: one key that a pre-key message may name any number of times
    // (the server hands it out once the one-time Kyber pre-keys are gone), so it is kept after
    // use. It is not in the Kyber pre-key index: neither counted as stock nor retired with it, and
    // its id lies outside the one-time keys' sequence. 0 when there is none.
    QCoro::Task<qint64> lastResortKyberPreKeyId();
    QCoro::Task<void> storeLastResortKyberPreKey(qint64 id, QByteArray serializedRecord);
    // How many sessions the last-resort key with this id has opened (0 for any other id).
    QCoro::Task<qsizetype> lastResortUseCount(qint64 id);
    // A new last-resort key takes the current one's place; the current one is kept as retired
    // (still opening messages that name it, its uses still refused again) from `nowMs` on. The
    // id comes from the Kyber pre-keys' sequence (nextPreKeyId) and is never given out again.
    QCoro::Task<void> rotateLastResortKyberPreKey(qint64 id, QByteArray serializedRecord, qint64 nowMs);
    struct RetiredLastResort {
        qint64 id = 0;
        qint64 retiredAtMs = 0;
    };
    // Oldest first.
    QCoro::Task<QList<RetiredLastResort>> retiredLastResortKyberPreKeys();
    // Deletes a retired last-resort key with the record of its uses.
    QCoro::Task<void> discardRetiredLastResort(qint64 id);
    // The id the next new pre-key of the kind (kPreKey or kKyberPreKey) takes: above every id
    // this store ever gave out, also after the highest key was used up, so that an id the server
    // has handed out never comes back with another key.
    QCoro::Task<qint64> nextPreKeyId(QString kind);
    // Keys of the kind below this id are retired: kept so that a late pre-key message naming one
    // still opens, but neither published nor counted as stock. 0 when nothing was retired.
    QCoro::Task<qint64> preKeyStockStart(QString kind);
    // Retires the kind's whole current stock; the next top-up makes a fresh one.
    QCoro::Task<void> retirePreKeyStock(QString kind);
    // Deletes a pre-key of the kind that was never used (a retired one past the number kept).
    QCoro::Task<void> discardPreKey(QString kind, qint64 id);
    QCoro::Task<bool> containsSession(ProtocolAddress address);
    QCoro::Task<void> deleteSession(ProtocolAddress address);
    QCoro::Task<void> deleteRemoteIdentity(ProtocolAddress address);

    // --- the session layer's operations, awaitable (each in a transaction of its own) ---
    QCoro::Task<std::optional<QByteArray>> getIdentity(ProtocolAddress address);
    // Returns whether no key was stored or the stored one differs; writes the key in every case.
    QCoro::Task<bool> saveIdentity(ProtocolAddress address, QByteArray serializedKey);
    QCoro::Task<std::optional<QByteArray>> loadSession(ProtocolAddress address);
    QCoro::Task<void> storeSession(ProtocolAddress address, QByteArray serializedRecord);
    QCoro::Task<std::optional<QByteArray>> loadPreKey(qint64 id);
    QCoro::Task<std::optional<QByteArray>> loadSignedPreKey(qint64 id);
    QCoro::Task<std::optional<QByteArray>> loadKyberPreKey(qint64 id);
    QCoro::Task<void> removePreKey(qint64 id);
    // The base key is checked to be a public key first; then the Kyber pre-key is deleted, unless
    // it is the last-resort one.
    QCoro::Task<void> removeKyberPreKey(qint64 id, uint32_t signedPreKeyId, QByteArray baseKey);

    // Pre-key top-ups of this store run one at a time (two could otherwise pick the same next id).
    AsyncLock &preKeyTopUpLock() { return m_topUp; }

    // The changes a committed transaction made that callers react to.
    struct Committed {
        // Addresses whose stored identity key was replaced by a different one.
        QList<ProtocolAddress> changedIdentities;
    };

    // Scope of one session operation (or of one of the operations above). Not copyable; at most
    // one is open per store, and it must not be held across a co_await other than commit's.
    class Transaction {
    public:
        explicit Transaction(SignalSecureStore &store);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

        // Applies the staged changes, queues their writes and waits for all of them.
        QCoro::Task<Committed> commit();
        void rollback();

    private:
        std::shared_ptr<SignalSecureStore> m_store;
        bool m_open = true;
    };

    // --- SignalProtocolStore: synchronous, inside an open transaction ---
    IdentityKeyPair identityKeyPair() override { return _ensureIdentity(); }
    uint32_t localRegistrationId() override { return _ensureRegistrationId(); }
    // nullopt also for a session of the earlier form.
    std::optional<QByteArrayView> sessionRecord(const ProtocolAddress &address) override;
    void storeSessionRecord(const ProtocolAddress &address, QByteArrayView record) override;
    void storePreparedRecord(const ProtocolAddress &address, PreparedRecord &&prepared) override;
    // What storePreparedRecord takes ready: the stored form and its text, made on any thread.
    static void prepareRecord(PreparedRecord &prepared);
    void saveRemoteIdentity(const ProtocolAddress &address, const QByteArray &serializedKey) override
    {
        _saveIdentity(address, serializedKey);
    }
    std::optional<PreKeyRecord> preKey(uint32_t id) override;
    std::optional<SignedPreKeyRecord> signedPreKey(uint32_t id) override;
    std::optional<KyberPreKeyRecord> kyberPreKey(uint32_t id) override;
    void consumePreKey(uint32_t id) override { _removePreKey(id); }
    void markKyberPreKeyUsed(uint32_t id, uint32_t signedPreKeyId, const QByteArray &baseKey) override;

private:
    // Ids of the two identity values.
    static inline const QString kPair = QStringLiteral("pair");
    static inline const QString kRegistration = QStringLiteral("registration");

    SignalSecureStore(const QString &userName, SecretStore &secrets);

    struct Stage {
        // What the transaction changed, in the order first changed. A message changes one or two
        // keys, searched in place; a long stage (a batch of new pre-keys) is also indexed.
        std::vector<std::pair<QString, std::optional<QString>>> values;
        QHash<QString, qsizetype> index;
        // Copies of staged values made ahead for their writes (a large session's, made elsewhere).
        QHash<QString, QString> writeCopies;
        const std::optional<QString> *find(const QString &key) const;
        std::optional<QString> *find(const QString &key)
        {
            return const_cast<std::optional<QString> *>(std::as_const(*this).find(key));
        }
        QList<ProtocolAddress> changedIdentities;
    };

    // Memory access (stage first, then the cache). Throws when the key was not loaded.
    std::optional<QString> _read(const QString &kind, const QString &id) const;
    std::optional<QString> _readKey(const QString &key) const;
    void _stage(const QString &key, std::optional<QString> value);
    WipedBytes _readBytes(const QString &kind, const QString &id) const;
    WipedBytes _readBytesKey(const QString &storeKey) const;
    void _writeBytes(const QString &kind, const QString &id, const QByteArray &bytes);
    void _writeBytesKey(const QString &storeKey, const QByteArray &bytes);
    QList<qint64> _readIds(const QString &kind) const;
    void _saveIds(const QString &kind, QList<qint64> ids);
    void _addId(const QString &kind, qint64 id);
    void _removeId(const QString &kind, qint64 id);
    qint64 _readNumber(const QString &key) const;
    qint64 _nextPreKeyId(const QString &kind) const;
    // Stages a new pre-key record of the kind with its index entry and the raised next id.
    void _addPreKey(const QString &kind, qint64 id, const QByteArray &record);
    QStringList _readSessionNames() const;

    // The operations themselves, on memory, inside a transaction.
    IdentityKeyPair _ensureIdentity();
    uint32_t _ensureRegistrationId();
    std::optional<QByteArray> _getIdentity(const ProtocolAddress &address) const;
    bool _saveIdentity(const ProtocolAddress &address, const QByteArray &serializedKey);
    // The session's record as a view into the remembered bytes, valid until the session's next
    // change; nullopt when none is stored or the stored one is of the earlier form.
    std::optional<QByteArrayView> _sessionRecord(const ProtocolAddress &address) const;
    // `known`: the record was just serialised by the session layer and need not be parsed again.
    void _storeSession(const ProtocolAddress &address, QByteArrayView record, bool known = false);
    bool _containsSession(const ProtocolAddress &address) const;
    void _deleteSession(const ProtocolAddress &address);
    void _removePreKey(qint64 id);
    void _removeKyberPreKey(qint64 id, const QByteArray &baseKey);
    QList<RetiredLastResort> _readRetiredLastResort() const;
    void _saveRetiredLastResort(const QList<RetiredLastResort> &retired);
    // Whether the id is the current or a retired last-resort Kyber pre-key.
    bool _isLastResort(qint64 id) const;
    // The uses of a last-resort key, as tags; parsed once per stored text.
    const QSet<QByteArray> &_lastResortUses(qint64 id) const;
    // Earlier stores kept one JSON list of uses for the only key: it becomes that key's tags.
    void _migrateLegacyUses();

    // The store keys of one address, built once per address: every message needs them twice.
    struct AddressKeys {
        int deviceId = 0;
        QString session;
        QString remoteIdentity;
        QString listEntry;  // the address in the list of session names
    };
    // Valid while the store lives: the keys of an address are built once and never move.
    const AddressKeys &_keysOf(const ProtocolAddress &address) const;
    QStringList _addressKeys(const ProtocolAddress &address) const;
    // The stored session bytes under `storeKey` (null or empty when none), decoded from Base64 only
    // when the text changed since it was last decoded or written here. Valid until the next change
    // of that session.
    const WipedBytes *_readSessionBytes(const QString &storeKey) const;
    void _rememberSession(const QString &storeKey, const QString &text, WipedBytes bytes) const;
    // Stages a session's packed form under `storeKey` and remembers it decoded; `text` and
    // `writeCopy` are its Base64 text when made ahead.
    void _writeSession(const QString &storeKey, WipedBytes packed, QString text = {}, QString writeCopy = {});
    void _noteSessionName(const AddressKeys &keys);
    QCoro::Task<void> _readInto(QString key);
    // The kind's index, and one record of the kind (nullopt when none is stored), loaded first.
    QCoro::Task<QList<qint64>> _loadIds(QString kind);
    QCoro::Task<std::optional<QByteArray>> _loadRecord(QString kind, qint64 id);
    QCoro::Task<void> _persist(QString key, std::optional<QString> value);
    static QCoro::Task<void> _awaitAll(std::vector<QCoro::Task<void>> tasks);

    Stage &_requireStage();

    QString m_userName;
    QString m_scope;
    // "velmora_signal_v2.<scope>." and the one key every session change touches.
    QString m_keyPrefix;
    QString m_sessionNamesKey;
    // By address name; a node map, so that what _keysOf returned stays where it is.
    mutable std::unordered_map<QString, AddressKeys> m_addressKeys;
    // A session's last decoded bytes beside the text they came from (a private copy, wiped): they
    // stand for the text only while the stored text is equal to it.
    struct DecodedSession {
        DecodedSession() = default;
        DecodedSession(QString text, WipedBytes bytes) : text(std::move(text)), bytes(std::move(bytes)) {}
        DecodedSession(DecodedSession &&) = default;
        DecodedSession &operator=(DecodedSession &&other) noexcept;
        ~DecodedSession();
        QString text;
        WipedBytes bytes;
    };
    mutable std::unordered_map<QString, DecodedSession> m_decodedSessions;  // by store key
    SecretStore &m_secrets;
    // Every protected-store value of this user that is known; nullopt means "known to be absent".
    QHash<QString, std::optional<QString>> m_cache;
    std::optional<Stage> m_stage;
    // The last parse of each index and list text, so that unchanged text is not parsed again.
    mutable QHash<QString, std::pair<QString, QList<qint64>>> m_parsedIds;
    mutable std::pair<QString, QStringList> m_parsedNames;
    // The tags of each last-resort key's uses, with the text they were read from.
    mutable QHash<QString, std::pair<QString, QSet<QByteArray>>> m_parsedUses;
    AsyncLock m_io;
    AsyncLock m_topUp;
};

}  // namespace quelto
