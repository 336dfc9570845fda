// The key store's side of the Signal library's store callbacks: each answers from the staged and
// cached values of the operation in progress, and a failure of ours is kept for the operation to
// rethrow instead of crossing the library's C frames.
#include "services/crypto/signal_secure_store.h"

#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>

#include <signal/session_record.h>
#include <signal/session_state.h>

#include <algorithm>
#include <stdexcept>

namespace quelto {

namespace {

// Warnings and above are logged by default; lower levels must be switched on through Qt's logging
// rules.
Q_LOGGING_CATEGORY(lcSignalStore, "quelto.signal.store", QtWarningMsg)

// What a callback returns when our side failed; below the library's own codes, so the failure can
// be told apart from the library's and rethrown as it was.
constexpr int kCallbackFailed = SG_ERR_MINIMUM - 1;

QByteArray bytesFrom(const uint8_t *data, size_t size)
{
    // This constructor copies the bytes, so the result doesn't depend on how long the library
    // keeps its buffer.
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

}  // namespace

void SignalSecureStore::_failCallback(std::exception_ptr error)
{
    if (m_stage) {
        // The first failure is kept, since later callbacks of the same operation may fail only as
        // a consequence of it.
        if (!m_stage->callbackError)
            m_stage->callbackError = error;
        return;
    }
    // With no stage open there is no operation that could rethrow the error, so a log line is all
    // that remains of it, without the exception's text.
    qCWarning(lcSignalStore) << "Signal key store callback failed outside an operation";
}

template <typename Function>
int SignalSecureStore::_guard(void *userData, Function &&function)
{
    // A C++ exception must not unwind through the library's C frames. Each callback therefore runs
    // its body in here: what the body returns goes to the library unchanged, and what it throws is
    // put in the stage and turned into kCallbackFailed.
    try {
        return function(_self(userData));
    } catch (...) {
        _self(userData)._failCallback(std::current_exception());
        return kCallbackFailed;
    }
}

int SignalSecureStore::_cbLoadSession(signal_buffer **record, signal_buffer **userRecord,
                                      const signal_protocol_address *address, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        // The library reads 1 as found, 0 as no session and a negative number as an error, so a
        // missing session isn't treated as a failure.
        const std::optional<StoredSession::Parts> session = store._sessionParts(store._addressOf(address));
        if (!session)
            return 0;
        // The library takes ownership of both buffers, copied straight from the remembered bytes.
        SignalBuffer recordBuffer = SignalBuffer::copyOf(session->record);
        // Both copies are made before either is released. If the second one throws, the first is
        // still owned here and the library's output pointers have not been touched.
        SignalBuffer userBuffer;
        if (!session->userRecord.isEmpty())
            userBuffer = SignalBuffer::copyOf(session->userRecord);
        *record = recordBuffer.release();
        // Without a user record the output pointer is left as the caller set it.
        if (userBuffer.get())
            *userRecord = userBuffer.release();
        return 1;
    });
}

int SignalSecureStore::_cbSubDeviceSessions(signal_int_list **sessions, const char *name, size_t nameLen,
                                            void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        // Entries are compared by full name. For "bob", a list with bob's devices 1 and 2 and
        // amy's device 3 gives device 2 alone and the result 1, provided that session is loaded
        // and stored.
        const QString wanted = QString::fromUtf8(name, qsizetype(nameLen));
        QList<int> devices;
        for (const QString &entry : store._readSessionNames()) {
            // Splits where sessionNameEntry joined, at the last NUL. An entry without one gives -1
            // and is skipped.
            const qsizetype separator = entry.lastIndexOf(QChar(u'\0'));
            if (separator < 0 || entry.left(separator) != wanted)
                continue;
            bool ok = false;
            const int deviceId = entry.mid(separator + 1).toInt(&ok);
            // Only sessions that are loaded can be vouched for.
            const QString sessionKey = store._keysOf({wanted, deviceId}).session;
            // Device 1 is left out of this list. The cache is asked before _readKey because that
            // throws for a key not loaded, which would fail the whole callback instead of skipping
            // one device.
            if (ok && deviceId != 1 && store.m_cache.contains(sessionKey) && store._readKey(sessionKey))
                devices.append(deviceId);
        }
        // Allocated after the last read that can throw, so an exception has no list to leak.
        signal_int_list *list = signal_int_list_alloc();
        if (!list)
            return SG_ERR_NOMEM;
        for (int deviceId : std::as_const(devices))
            signal_int_list_push_back(list, deviceId);
        *sessions = list;
        return int(devices.size());
    });
}

int SignalSecureStore::_cbStoreSession(const signal_protocol_address *address, uint8_t *record, size_t recordLen,
                                       uint8_t *userRecord, size_t userRecordLen, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        // Packed straight from the library's buffers: no copy of the record is left to wipe.
        const QByteArrayView recordBytes(record, qsizetype(recordLen));
        // A null user record becomes an empty view, the same form in which _cbLoadSession
        // recognises that there is none.
        const QByteArrayView userBytes = userRecord ? QByteArrayView(userRecord, qsizetype(userRecordLen)) : QByteArrayView();
        // The final argument says that the record comes straight from the library's own
        // serialisation and need not be parsed again.
        store._storeSession(store._addressOf(address), recordBytes, userBytes, true);
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbContainsSession(const signal_protocol_address *address, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        return store._containsSession(store._addressOf(address)) ? 1 : 0;
    });
}

int SignalSecureStore::_cbDeleteSession(const signal_protocol_address *address, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        const ProtocolAddress remote = ProtocolAddress::fromLibrary(address);
        // Asked before the deletion, because afterwards the answer would be no in either case and
        // the library expects to hear whether there was a session.
        const bool existed = store._containsSession(remote);
        store._deleteSession(remote);
        return existed ? 1 : 0;
    });
}

int SignalSecureStore::_cbDeleteAllSessions(const char *name, size_t nameLen, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        const QString wanted = QString::fromUtf8(name, qsizetype(nameLen));
        int deleted = 0;
        // _readSessionNames returns a list of its own, so the deletions below can change the
        // stored names without disturbing this loop.
        for (const QString &entry : store._readSessionNames()) {
            const qsizetype separator = entry.lastIndexOf(QChar(u'\0'));
            if (separator < 0 || entry.left(separator) != wanted)
                continue;
            bool ok = false;
            const ProtocolAddress remote{wanted, entry.mid(separator + 1).toInt(&ok)};
            // A listed name whose session is already gone is not counted. Device 1 is deleted here
            // like any other, unlike in _cbSubDeviceSessions, which passes over it.
            if (ok && store._containsSession(remote)) {
                store._deleteSession(remote);
                ++deleted;
            }
        }
        return deleted;
    });
}

int SignalSecureStore::_cbLoadPreKey(signal_buffer **record, uint32_t id, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        WipedBytes bytes = store._readBytes(kPreKey, QString::number(id));
        // An absent or empty record is reported as an unknown id, an answer the library knows how
        // to handle. A key that was not loaded throws instead and ends as kCallbackFailed.
        if (bytes.isEmpty())
            return SG_ERR_INVALID_KEY_ID;
        *record = SignalBuffer::copyOf(bytes.bytes()).release();
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbStorePreKey(uint32_t id, uint8_t *record, size_t recordLen, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        WipedBytes bytes(record, recordLen);
        store._writeBytes(kPreKey, QString::number(id), bytes.bytes());
        // The record and its index entry go into the same stage and are committed together. load()
        // finds records through the index, so a record without an entry would not be loaded at the
        // next start.
        store._addId(kPreKey, id);
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbContainsPreKey(uint32_t id, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        // Tells whether a value is known to exist, without decoding it.
        return store._read(kPreKey, QString::number(id)).has_value() ? 1 : 0;
    });
}

int SignalSecureStore::_cbRemovePreKey(uint32_t id, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        store._removePreKey(id);
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbLoadSignedPreKey(signal_buffer **record, uint32_t id, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        WipedBytes bytes = store._readBytes(kSignedPreKey, QString::number(id));
        if (bytes.isEmpty())
            return SG_ERR_INVALID_KEY_ID;
        *record = SignalBuffer::copyOf(bytes.bytes()).release();
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbStoreSignedPreKey(uint32_t id, uint8_t *record, size_t recordLen, void *userData)
{
    Q_UNUSED(id);
    return _guard(userData, [&](SignalSecureStore &store) {
        WipedBytes bytes(record, recordLen);
        // The library's id is ignored and the record goes under id 1, so a new signed pre-key
        // replaces the one before it: storing id 7 writes the record to "signed_prekey.1".
        store._writeBytes(kSignedPreKey, QStringLiteral("1"), bytes.bytes());
        store._addId(kSignedPreKey, 1);
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbContainsSignedPreKey(uint32_t id, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        return store._read(kSignedPreKey, QString::number(id)).has_value() ? 1 : 0;
    });
}

int SignalSecureStore::_cbRemoveSignedPreKey(uint32_t id, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        // Staging nullopt makes commit() remove the key from the protected store. The index entry
        // goes in the same transaction, so load() won't look for a record that has been deleted.
        store._stage(store.key(kSignedPreKey, id), std::nullopt);
        store._removeId(kSignedPreKey, id);
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbIdentityKeyPair(signal_buffer **publicData, signal_buffer **privateData, void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        const IdentityKeyPair pair = store._ensureIdentity();
        // The two buffers own their bytes until both keys are serialised. If the private key
        // fails, the public one is freed and the library's pointers stay as they were.
        SignalBuffer publicBuffer;
        checkSignal(ec_public_key_serialize(publicBuffer.out(), pair.publicKey().raw()));
        SignalBuffer privateBuffer;
        checkSignal(ec_private_key_serialize(privateBuffer.out(), pair.privateKey().raw()));
        *publicData = publicBuffer.release();
        *privateData = privateBuffer.release();
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbRegistrationId(void *userData, uint32_t *registrationId)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        *registrationId = store._ensureRegistrationId();
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbSaveIdentity(const signal_protocol_address *address, uint8_t *key, size_t keyLen,
                                       void *userData)
{
    return _guard(userData, [&](SignalSecureStore &store) {
        const ProtocolAddress remote = ProtocolAddress::fromLibrary(address);
        // A null key is the library's request to forget the identity, so a removal is staged in
        // place of a value.
        if (!key) {
            store._stage(store._keysOf(remote).remoteIdentity, std::nullopt);
            return SG_SUCCESS;
        }
        // The returned flag isn't needed here: a replaced key reaches the callers through the
        // changedIdentities of the committed transaction.
        store._saveIdentity(remote, bytesFrom(key, keyLen));
        return SG_SUCCESS;
    });
}

int SignalSecureStore::_cbIsTrustedIdentity(const signal_protocol_address *, uint8_t *, size_t, void *)
{
    // A changed identity key is accepted; saving it reports the change (Committed::changedIdentities).
    return 1;
}

void SignalSecureStore::_bindLibrary()
{
    // The context must exist before the tables can be attached to it.
    checkSignal(signal_protocol_store_context_create(&m_libraryStore, SignalLibrary::instance().context()));

    // The tables are filled by position, so their order must match the library's structs. The
    // nullptr is the destroy hook, which isn't used, and `this` is the user data that _self turns
    // back into the store. It is a plain pointer and keeps nothing alive, so the context must not
    // be used once the store is gone.
    const signal_protocol_session_store sessions = {
        _cbLoadSession, _cbSubDeviceSessions, _cbStoreSession, _cbContainsSession,
        _cbDeleteSession, _cbDeleteAllSessions, nullptr, this,
    };
    const signal_protocol_pre_key_store preKeys = {
        _cbLoadPreKey, _cbStorePreKey, _cbContainsPreKey, _cbRemovePreKey, nullptr, this,
    };
    const signal_protocol_signed_pre_key_store signedPreKeys = {
        _cbLoadSignedPreKey, _cbStoreSignedPreKey, _cbContainsSignedPreKey, _cbRemoveSignedPreKey, nullptr, this,
    };
    const signal_protocol_identity_key_store identities = {
        _cbIdentityKeyPair, _cbRegistrationId, _cbSaveIdentity, _cbIsTrustedIdentity, nullptr, this,
    };
    // The library copies each table into its context, which is why local variables are enough
    // here.
    checkSignal(signal_protocol_store_context_set_session_store(m_libraryStore, &sessions));
    checkSignal(signal_protocol_store_context_set_pre_key_store(m_libraryStore, &preKeys));
    checkSignal(signal_protocol_store_context_set_signed_pre_key_store(m_libraryStore, &signedPreKeys));
    checkSignal(signal_protocol_store_context_set_identity_key_store(m_libraryStore, &identities));
}

}  // namespace quelto
