// The key store's values in memory: reading and staging them (stage first, then the cache) and
// the synchronous operations the session layer and the session service run on them.
#include "services/crypto/signal_secure_store.h"

#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_errors.h"

#include <signal/signal_protocol.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QtEndian>

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quelto {

namespace {

// Registration ids run from 1 to this count: _ensureRegistrationId draws 0 to 16379 and adds 1, so
// 0 is never produced and can stay an invalid stored value.
constexpr uint32_t kRegistrationIdCount = 16380;

// Draws 32 random bits until the value falls below the largest multiple of bound, then takes the
// remainder. The bound must not be 0, since it is a divisor.
uint32_t secureRandomBelow(uint32_t bound)
{
    // Rejection sampling keeps the draw uniform.
    const uint64_t range = uint64_t(1) << 32;
    // For a bound of 16380, 2^32 % 16380 is 256, so limit is 4294967040 and the top 256 values are
    // drawn again; without that, the remainders 0 to 255 would come up slightly more often. When
    // the bound is a power of two the limit is 2^32 itself, which is why it is held in 64 bits.
    const uint64_t limit = range - range % bound;
    for (;;) {
        uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char *>(&value), sizeof value) != 1)
            throw QueltoError(ErrorKind::state, "Secure random numbers are unavailable");
        if (value < limit)
            return value % bound;
    }
}


// A stored value's bytes.
// A use of a last-resort key: the first 16 bytes of the base key's SHA-256, the signed pre-key id
// (4 bytes, big-endian), 4 zero bytes.
QByteArray useTagOf(uint32_t signedPreKeyId, const QByteArray &baseKeyHash)
{
    // The result is 16 + 4 + 4 = 24 bytes when the hash has at least 16. As 24 is a multiple of 3,
    // its Base64 is exactly 32 characters with no padding, which lets tags be strung together in
    // one text and cut apart again by length.
    QByteArray tag = baseKeyHash.left(16);
    char id[4];
    qToBigEndian(signedPreKeyId, id);
    tag.append(id, 4);
    tag.append(4, '\0');
    return tag;
}

// Hashes the whole base key first. _migrateLegacyUses calls useTagOf directly, because its entries
// already hold the shortened hash.
QByteArray useTag(uint32_t signedPreKeyId, const QByteArray &baseKey)
{
    return useTagOf(signedPreKeyId, QCryptographicHash::hash(baseKey, QCryptographicHash::Sha256));
}

// Broken text throws instead of reading as an absent value, so a damaged record is not mistaken
// for one that was never stored.
WipedBytes decodeStoredBase64(const QString &text)
{
    std::optional<QByteArray> decoded = decodeBase64Text(text);
    if (!decoded)
        throw QueltoError(ErrorKind::format, "Invalid Base64 in the Signal key store");
    return WipedBytes(std::move(*decoded));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Memory access

const std::optional<QString> *SignalSecureStore::Stage::find(const QString &key) const
{
    // The index stays empty while few values are staged, and the list is then scanned. A null
    // result means the key is not staged; a pointer to an empty optional means its deletion is
    // staged.
    if (!index.isEmpty()) {
        const auto found = index.constFind(key);
        return found == index.constEnd() ? nullptr : &values[size_t(*found)].second;
    }
    for (const auto &[staged, value] : values) {
        if (staged == key)
            return &value;
    }
    return nullptr;
}

// Looks at the stage first, so a step sees its own uncommitted changes, and then at the cache.
std::optional<QString> SignalSecureStore::_readKey(const QString &storeKey) const
{
    if (m_stage) {
        // A staged deletion is returned here as an absent value. Falling through to the cache
        // would bring the deleted value back for the rest of the transaction.
        if (const std::optional<QString> *staged = m_stage->find(storeKey))
            return *staged;
    }
    const auto cached = m_cache.constFind(storeKey);
    // A key missing from the cache differs from a key cached with no value: the second is a known
    // absence, the first means the caller did not load it beforehand, and it must not pass for an
    // absence.
    if (cached == m_cache.constEnd())
        throw QueltoError(ErrorKind::state, "Signal key store value was not loaded");
    return *cached;
}

std::optional<QString> SignalSecureStore::_read(const QString &kind, const QString &id) const
{
    return _readKey(key(kind, id));
}

// Changes reach the stage through here, so a write with no transaction open fails at once and
// leaves the cache alone.
SignalSecureStore::Stage &SignalSecureStore::_requireStage()
{
    if (!m_stage)
        throw std::logic_error("Signal key store change outside a transaction");
    return *m_stage;
}

// Sets the pending value of a key; nullopt stages its deletion. A key has one entry at most, so a
// second write in the same transaction replaces the first.
void SignalSecureStore::_stage(const QString &storeKey, std::optional<QString> value)
{
    constexpr size_t kSearchedInPlace = 8;
    Stage &stage = _requireStage();
    // A write copy belongs to the text it was made with. Once the key gets another value the old
    // copy would no longer match, so it is wiped and dropped.
    if (auto copy = stage.writeCopies.find(storeKey); copy != stage.writeCopies.end()) {
        wipeText(copy.value());
        stage.writeCopies.erase(copy);
    }
    if (std::optional<QString> *staged = stage.find(storeKey)) {
        // The entry may be a staged deletion, which has no text to wipe.
        if (*staged)
            wipeText(**staged);
        *staged = std::move(value);
        return;
    }
    stage.values.emplace_back(storeKey, std::move(value));
    if (stage.values.size() > kSearchedInPlace) {
        // The ninth value builds the index over all nine; later ones add only their own position.
        // Positions stay valid because replacing a value keeps its slot, so entries must not be
        // erased from or reordered in the list.
        if (stage.index.isEmpty()) {
            for (size_t i = 0; i < stage.values.size(); ++i)
                stage.index.insert(stage.values[i].first, qsizetype(i));
        } else {
            stage.index.insert(storeKey, qsizetype(stage.values.size() - 1));
        }
    }
}

WipedBytes SignalSecureStore::_readBytes(const QString &kind, const QString &id) const
{
    return _readBytesKey(key(kind, id));
}

// Absent and empty texts both give empty bytes, so callers test isEmpty() to learn that nothing is
// stored.
WipedBytes SignalSecureStore::_readBytesKey(const QString &storeKey) const
{
    const std::optional<QString> text = _readKey(storeKey);
    if (!text || text->isEmpty())
        return {};
    return decodeStoredBase64(*text);
}

void SignalSecureStore::_writeBytes(const QString &kind, const QString &id, const QByteArray &bytes)
{
    _writeBytesKey(key(kind, id), bytes);
}

void SignalSecureStore::_writeBytesKey(const QString &storeKey, const QByteArray &bytes)
{
    _stage(storeKey, base64Text(bytes));
}

// Returns the decoded session, decoding only when the stored text differs from the one remembered.
// The pointer leads into m_decodedSessions, so it must not be used after that session is written
// or deleted. Null means no session is stored.
const WipedBytes *SignalSecureStore::_readSessionBytes(const QString &storeKey) const
{
    const std::optional<QString> text = _readKey(storeKey);
    if (!text || text->isEmpty())
        return nullptr;
    // The remembered text is checked on each read, so the memo needs no reset when a transaction
    // is dropped: the cached text then differs from it and is decoded again. Comparing buffer
    // address and size first avoids comparing the characters of a long text.
    const auto memo = m_decodedSessions.find(storeKey);
    // The memo holds its text, so a buffer it shares cannot have been reused for another text.
    if (memo != m_decodedSessions.end()
        && ((memo->second.text.constData() == text->constData() && memo->second.text.size() == text->size())
            || memo->second.text == *text))
        return &memo->second.bytes;
    _rememberSession(storeKey, *text, decodeStoredBase64(*text));
    return &m_decodedSessions.at(storeKey).bytes;
}

void SignalSecureStore::_rememberSession(const QString &storeKey, const QString &text, WipedBytes bytes) const
{
    // The memo shares the text's buffer with the cache: every holder wipes its reference when it
    // lets go, and the last one (then the sole owner) overwrites the bytes.
    m_decodedSessions.insert_or_assign(storeKey, DecodedSession(text, std::move(bytes)));
}

// Takes the packed session with its Base64 text and write copy if the caller has them ready; an
// empty text is computed here.
void SignalSecureStore::_writeSession(const QString &storeKey, WipedBytes packed, QString text, QString writeCopy)
{
    if (text.isEmpty())
        text = base64Text(packed.bytes());
    // The next message decodes nothing: what was written here is what it reads.
    _rememberSession(storeKey, text, std::move(packed));
    // The text is moved away here, so it has to be remembered before this. The write copy has to
    // be added after it, because _stage drops any copy held for the key.
    _stage(storeKey, std::move(text));
    if (!writeCopy.isEmpty())
        _requireStage().writeCopies.insert(storeKey, std::move(writeCopy));
}

// Packs, encodes and copies from the record alone, without reading or staging any store value.
// storePreparedRecord then has only the results to stage.
void SignalSecureStore::prepareRecord(PreparedRecord &prepared)
{
    prepared.packed = StoredSession::pack(prepared.record.bytes());
    prepared.text = base64Text(prepared.packed.bytes());
    prepared.writeCopy = privateCopy(prepared.text);
}

void SignalSecureStore::storePreparedRecord(const ProtocolAddress &address, PreparedRecord &&prepared)
{
    // A record that was not prepared is packed and encoded now. It is passed as known, so it is
    // not parsed first.
    if (prepared.packed.isEmpty()) {
        _storeSession(address, prepared.record.bytes(), true);
        return;
    }
    const AddressKeys &keys = _keysOf(address);
    _writeSession(keys.session, std::move(prepared.packed), std::exchange(prepared.text, {}),
                  std::exchange(prepared.writeCopy, {}));
    _noteSessionName(keys);
}

// Adds the address to the list of session names. The list is staged only when the name is new, so
// storing a session again does not rewrite it.
void SignalSecureStore::_noteSessionName(const AddressKeys &keys)
{
    QStringList names = _readSessionNames();
    const QString &entry = keys.listEntry;
    if (!names.contains(entry)) {
        names.append(entry);
        _stage(m_sessionNamesKey,
               QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact)));
    }
}

// Parses the JSON index of a kind's ids. The result is remembered with the exact text it came
// from, so a changed or rolled-back index is parsed again without any explicit reset.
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
        throw QueltoError(ErrorKind::format, "Invalid E2EE key index");
    QList<qint64> ids;
    if (document.isArray()) {
        for (const QJsonValue &element : document.array()) {
            bool ok = false;
            // Going through a string accepts both 7 and "7". Elements that are not whole numbers,
            // such as 1.5 or null, are skipped.
            const qint64 id = element.toVariant().toString().toLongLong(&ok);
            if (ok)
                ids.append(id);
        }
    }
    m_parsedIds.insert(storeKey, {*text, ids});
    return ids;
}

// Stages the index in a canonical form: 3, 1, 3 becomes [1,3]. An empty list is stored as [] and
// not deleted.
void SignalSecureStore::_saveIds(const QString &kind, QList<qint64> ids)
{
    // std::unique drops only neighbouring duplicates, so the sort must come first.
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

// Removing an id that is not listed is harmless: the same list is staged again.
void SignalSecureStore::_removeId(const QString &kind, qint64 id)
{
    QList<qint64> ids = _readIds(kind);
    ids.removeOne(id);
    _saveIds(kind, std::move(ids));
}

// Works like _readIds, but there is one list for the whole store, so a single remembered text and
// result are enough.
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
        throw QueltoError(ErrorKind::format, "Invalid E2EE session list");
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

// Keeps a stored id between 1 and UINT32_MAX. Absent text, non-numbers, 0, negative and larger
// numbers lead to a new draw, which is staged.
uint32_t SignalSecureStore::_ensureRegistrationId()
{
    const std::optional<QString> text = _read(kIdentity, kRegistration);
    if (text) {
        bool ok = false;
        const qint64 stored = text->toLongLong(&ok);
        // Messages carry the id in 32 bits: a larger number would be cut, so it counts as invalid.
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

// Returns true for a first key as well as for a different one.
bool SignalSecureStore::_saveIdentity(const ProtocolAddress &address, const QByteArray &serializedKey)
{
    PublicKey::deserialize(serializedKey);  // refuses bytes that are not a public key
    // Must be read before the write below: reads see the stage first, so afterwards the old key
    // could not be compared.
    const std::optional<QByteArray> stored = _getIdentity(address);
    const bool changed = !stored || *stored != serializedKey;
    _writeBytesKey(_keysOf(address).remoteIdentity, serializedKey);
    // Only a replaced key is listed as changed. A first key has nothing to differ from, although
    // the method returns true for it.
    if (stored && *stored != serializedKey)
        _requireStage().changedIdentities.append(address);
    return changed;
}

// Gives a view into the remembered bytes, not a copy, with the same lifetime as the pointer from
// _readSessionBytes. A session in the earlier form counts as having no record;
// hasEarlierFormSession tells the two cases apart.
std::optional<QByteArrayView> SignalSecureStore::_sessionRecord(const ProtocolAddress &address) const
{
    const WipedBytes *bytes = _readSessionBytes(_keysOf(address).session);
    if (!bytes || bytes->isEmpty() || StoredSession::isEarlierForm(bytes->bytes()))
        return std::nullopt;
    return StoredSession::record(QByteArrayView(reinterpret_cast<const char *>(bytes->data()), qsizetype(bytes->size())));
}

void SignalSecureStore::_storeSession(const ProtocolAddress &address, QByteArrayView record, bool known)
{
    // The parsed result is discarded: parsing serves as a check before anything is staged. Pass
    // known as true only for a record that needs no such check.
    if (!known)
        signal_session::SessionRecord::parse(record);
    const AddressKeys &keys = _keysOf(address);
    _writeSession(keys.session, StoredSession::pack(record));
    _noteSessionName(keys);
}

bool SignalSecureStore::hasEarlierFormSession(const ProtocolAddress &address) const
{
    const WipedBytes *bytes = _readSessionBytes(_keysOf(address).session);
    return bytes && StoredSession::isEarlierForm(bytes->bytes());
}

// Asks only whether a value exists, so a session in the earlier form counts here although
// _sessionRecord returns none for it.
bool SignalSecureStore::_containsSession(const ProtocolAddress &address) const
{
    return _readKey(_keysOf(address).session).has_value();
}

void SignalSecureStore::_deleteSession(const ProtocolAddress &address)
{
    const QString storeKey = _keysOf(address).session;
    // Erasing the memo lets go of the decoded bytes now; the staged deletion alone would leave
    // them held.
    m_decodedSessions.erase(storeKey);
    _stage(storeKey, std::nullopt);
}

// The record and its index entry go in the same transaction, so the index does not go on naming a
// removed key. The next-id counter is not lowered.
void SignalSecureStore::_removePreKey(qint64 id)
{
    _stage(key(kPreKey, id), std::nullopt);
    _removeId(kPreKey, id);
}

// The base key is only validated here, not recorded; markKyberPreKeyUsed records the uses of
// last-resort keys.
void SignalSecureStore::_removeKyberPreKey(qint64 id, const QByteArray &baseKey)
{
    PublicKey::deserialize(baseKey);
    if (_isLastResort(id))
        return;  // named by any number of sessions: it stays
    _stage(key(kKyberPreKey, id), std::nullopt);
    _removeId(kKyberPreKey, id);
}

// ---------------------------------------------------------------------------------------------
// The session layer's store, inside its transaction

std::optional<QByteArrayView> SignalSecureStore::sessionRecord(const ProtocolAddress &address)
{
    return _sessionRecord(address);
}

void SignalSecureStore::storeSessionRecord(const ProtocolAddress &address, QByteArrayView record)
{
    _storeSession(address, record, true);
}

std::optional<PreKeyRecord> SignalSecureStore::preKey(uint32_t id)
{
    WipedBytes bytes = _readBytes(kPreKey, QString::number(id));
    if (bytes.isEmpty())
        return std::nullopt;
    return PreKeyRecord::deserialize(bytes.bytes());
}

std::optional<SignedPreKeyRecord> SignalSecureStore::signedPreKey(uint32_t id)
{
    WipedBytes bytes = _readBytes(kSignedPreKey, QString::number(id));
    if (bytes.isEmpty())
        return std::nullopt;
    return SignedPreKeyRecord::deserialize(bytes.bytes());
}

std::optional<KyberPreKeyRecord> SignalSecureStore::kyberPreKey(uint32_t id)
{
    WipedBytes bytes = _readBytes(kKyberPreKey, QString::number(id));
    if (bytes.isEmpty())
        return std::nullopt;
    return KyberPreKeyRecord::deserialize(bytes.bytes());
}

// An ordinary Kyber pre-key is removed at its first use. For a last-resort key the use is looked
// up among the recorded ones and then appended.
void SignalSecureStore::markKyberPreKeyUsed(uint32_t id, uint32_t signedPreKeyId, const QByteArray &baseKey)
{
    if (!_isLastResort(id)) {
        _removeKyberPreKey(id, baseKey);
        return;
    }
    PublicKey::deserialize(baseKey);
    // A last-resort key stays for any number of sessions, so a pre-key message built with it and
    // no one-time pre-key would open a new session each time it is played again (after the
    // session was reset, say). Every use is kept for as long as the key is, across restarts, and
    // a use seen before is refused as the official library's store refuses it; the transaction
    // then writes nothing.
    const QByteArray tag = useTag(signedPreKeyId, baseKey);
    const QSet<QByteArray> &uses = _lastResortUses(id);
    if (uses.contains(tag))
        throw signalProtocolError(SG_ERR_INVALID_MESSAGE, "reused base key");
    // A full record refuses further uses. Dropping an old tag to make room would let the message
    // behind it be accepted again.
    if (uses.size() >= kLastResortUsesAllowed)
        throw signalProtocolError(SG_ERR_INVALID_KEY_ID, "last-resort Kyber pre-key used up");
    const QString storeKey = kyberUsesKey(id);
    const std::optional<QString> text = _readKey(storeKey);
    // Appending keeps the earlier text as a prefix, which is what lets _lastResortUses decode only
    // the new 32 characters.
    QString next = text.value_or(QString());
    next.append(QString::fromLatin1(tag.toBase64()));
    _stage(storeKey, std::move(next));
}

// Reads entries of the form id:time joined by semicolons. "7:1000;9" gives id 7 retired at 1000
// and id 9 at 0; a missing or unreadable time counts as 0, and an entry without a positive id is
// skipped.
QList<SignalSecureStore::RetiredLastResort> SignalSecureStore::_readRetiredLastResort() const
{
    QList<RetiredLastResort> retired;
    const std::optional<QString> text = _readKey(retiredLastResortKey());
    if (!text)
        return retired;
    for (QStringView entry : QStringView(*text).split(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = entry.indexOf(u':');
        bool idOk = false;
        bool atOk = false;
        const qint64 id = entry.first(colon < 0 ? entry.size() : colon).toLongLong(&idOk);
        const qint64 at = colon < 0 ? 0 : entry.sliced(colon + 1).toLongLong(&atOk);
        if (idOk && id > 0)
            retired.append({id, atOk ? at : 0});
    }
    return retired;
}

void SignalSecureStore::_saveRetiredLastResort(const QList<RetiredLastResort> &retired)
{
    QStringList entries;
    for (const RetiredLastResort &entry : retired)
        entries << QStringLiteral("%1:%2").arg(entry.id).arg(entry.retiredAtMs);
    // An empty list deletes the value, which _readRetiredLastResort reads back as an empty list.
    _stage(retiredLastResortKey(), entries.isEmpty() ? std::nullopt : std::optional<QString>(entries.join(u';')));
}

// A rotated key still counts as last-resort until it is discarded, so its uses go on being
// recorded. Both the current id and the retired list must be loaded.
bool SignalSecureStore::_isLastResort(qint64 id) const
{
    if (id == _readNumber(lastResortKey()))
        return true;
    const QList<RetiredLastResort> retired = _readRetiredLastResort();
    return std::any_of(retired.begin(), retired.end(), [id](const RetiredLastResort &entry) { return entry.id == id; });
}

// Returns the set of tags for a key, brought up to date with its text. The reference leads into
// m_parsedUses and changes with later calls for the same key.
const QSet<QByteArray> &SignalSecureStore::_lastResortUses(qint64 id) const
{
    const QString storeKey = kyberUsesKey(id);
    const QString text = _readKey(storeKey).value_or(QString());
    auto memo = m_parsedUses.find(storeKey);
    if (memo == m_parsedUses.end())
        memo = m_parsedUses.insert(storeKey, {});
    auto &[parsedText, tags] = memo.value();
    if (parsedText == text)
        return tags;
    // Mostly the text read last time with uses appended: only the new tags are read.
    constexpr qsizetype kTagText = kUseTagBytes / 3 * 4;
    qsizetype from = 0;
    // With 64 characters parsed and 96 stored, only the tag at 64 is read. If the text no longer
    // starts with the parsed one, as after a dropped transaction or a reset, the set is rebuilt
    // from the beginning.
    if (text.startsWith(parsedText) && parsedText.size() % kTagText == 0) {
        from = parsedText.size();
    } else {
        tags.clear();
    }
    if (text.size() % kTagText != 0)
        throw QueltoError(ErrorKind::format, "Invalid record of Kyber pre-key uses");
    for (qsizetype at = from; at < text.size(); at += kTagText) {
        std::optional<QByteArray> tag = decodeBase64Text(QStringView(text).sliced(at, kTagText));
        if (!tag || tag->size() != kUseTagBytes)
            throw QueltoError(ErrorKind::format, "Invalid record of Kyber pre-key uses");
        tags.insert(*tag);
    }
    parsedText = text;
    return tags;
}

// Moves the uses of the current last-resort key from the old shared list to that key's own record;
// entries for other keys are dropped.
void SignalSecureStore::_migrateLegacyUses()
{
    const std::optional<QString> text = _readKey(legacyKyberUsesKey());
    const qint64 current = _readNumber(lastResortKey());
    // Starts from the tags the key already has, since staging replaces the whole text and would
    // otherwise lose them.
    QString tags = current ? _readKey(kyberUsesKey(current)).value_or(QString()) : QString();
    const QJsonDocument document = text ? QJsonDocument::fromJson(text->toUtf8()) : QJsonDocument();
    // Entries "key id:signed pre-key id:Base64 of the base key's SHA-256, first 16 bytes".
    for (const QJsonValue &value : document.array()) {
        const QStringList parts = value.toString().split(u':');
        if (parts.size() != 3 || parts[0].toLongLong() != current || current == 0)
            continue;
        const QByteArray hash = QByteArray::fromBase64(parts[2].toLatin1());
        if (hash.size() != 16)
            continue;
        tags.append(QString::fromLatin1(useTagOf(parts[1].toUInt(), hash).toBase64()));
    }
    if (current && !tags.isEmpty())
        _stage(kyberUsesKey(current), std::move(tags));
    // Deleted in the same transaction as the tags are written, so the entries are not appended a
    // second time by a later run.
    _stage(legacyKyberUsesKey(), std::nullopt);
}

}  // namespace quelto
