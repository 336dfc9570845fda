#pragma once

// SignalE2eeService holds the signed-in user's Signal protocol state and is the only caller of the
// session layer (signal_session.h). The connection service uses it like this:
//
//     co_await signal.initializeForUser(me);             // once per sign-in; cheap when already open
//     QVariantMap bundle = co_await signal.createPublicBundle();   // data of "e2ee_publish_bundle"
//
//     try {
//         QVariantMap envelope = co_await signal.encrypt(peer, payload);
//         // send the envelope's keys
//     } catch (const QueltoError &error) {
//         if (error.kind() != ErrorKind::sessionMissing)
//             throw;
//         // fetch the peer's bundle ("e2ee_get_bundle"), then:
//         co_await signal.processRemoteBundle(peer, bundleData);
//         // and encrypt once more
//     }
//
//     QVariantMap payload = co_await signal.decrypt(peer, envelope);  // of an incoming frame
//     E2eeSafetyNumber number = co_await signal.safetyNumber(peer);
//
// Every operation is a coroutine on the UI thread and reports failures by throwing QueltoError: the
// Signal layer's kinds (see signal_errors.h), secretStore from the protected store, sessionMissing.
// An operation returns only after everything it changed is stored in the protected store; when
// storing fails the operation fails (an encryption whose session could not be saved must not be
// sent: its message key would be used again).
//
// Sessions are PQXDH (the peer's Kyber pre-key included) plus the Double Ratchet, in the official
// Signal library's version-4 messages. A session stored by the earlier form (version 3) is not
// used again: the first encryption for that peer resets it and reports QueltoError (sessionMissing), so the
// caller builds a new one from a fresh bundle.

#include "base/async_lock.h"
#include "base/clock.h"
#include "platform/secret_store.h"
#include "services/crypto/signal_envelope.h"
#include "services/crypto/signal_errors.h"
#include "services/crypto/signal_safety_number.h"
#include "services/crypto/signal_secure_store.h"
#include "services/crypto/signal_sessions.h"

#include <QCoro/QCoroTask>
#include <QObject>

class QThreadPool;
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <variant>

namespace quelto {

class SignalE2eeService : public QObject, public SignalSessions {
    Q_OBJECT

public:
    static constexpr int kPreKeyStock = 24;
    // Retired pre-keys of each kind kept for late pre-key messages (the oldest beyond go).
    static constexpr int kRetiredPreKeysKept = 100;
    // The last-resort Kyber pre-key is replaced (a new one published, the old one kept for late
    // messages) once it has opened this many sessions or is this old, whichever comes first: the
    // record of its uses, which refuses a recorded pre-key message played again, stays small.
    static constexpr qsizetype kLastResortUsesBeforeRotation = 100;
    static constexpr qint64 kLastResortLifetimeMs = qint64(7) * 24 * 3600 * 1000;
    // A replaced one still opens messages (each use once) for this long, and at most this many are
    // kept (a burst of sessions replaces keys faster than the grace period ends).
    static constexpr qint64 kLastResortGraceMs = qint64(14) * 24 * 3600 * 1000;
    static constexpr int kRetiredLastResortKept = 4;
    static constexpr int kDeviceId = 1;
    static constexpr int kBundleVersion = 2;
    static inline const QString kBundleProtocol = QStringLiteral("signal-pqxdh-double-ratchet");

    SignalE2eeService(SecretStore &secrets, const Clock &clock, QObject *parent = nullptr);
    ~SignalE2eeService() override;

    // The process-wide service over the system's protected store.
    static SignalE2eeService &instance();
    // Where messages are decrypted: one worker thread beside the UI thread.
    static QThreadPool &decryptionPool();

    // Initialises the library once, opens the user's key store and makes sure the identity key
    // pair, the registration id and the pre-key stock exist. Throws QueltoError (argument)
    // "Username is empty". When it fails, no user is open afterwards and the next call starts over.
    QCoro::Task<void> initializeForUser(QString user) override;

    // Tops up the pre-keys, then returns the public bundle: protocol, version, deviceId,
    // registrationId, identityKey, signedPreKey {id, publicKey, signature}, preKeys [{id,
    // publicKey}], kyberPreKeys [{id, publicKey, signature}] (ascending ids; Base64 keys).
    QCoro::Task<QVariantMap> createPublicBundle() override;

    // Retires the published pre-keys and makes a fresh stock under new ids: the server's stock
    // ran low, and the keys it already handed out must not be offered again. The retired keys
    // still open pre-key messages that name them. The caller publishes the bundle afterwards.
    QCoro::Task<void> renewPreKeys() override;

    // Builds a new session with the peer (on the bundle's device) from the server's bundle reply.
    QCoro::Task<void> processRemoteBundle(QString peer, QVariantMap bundle) override;

    // The SignalEnvelope map of the payload's JSON, in the session with (peer, 1). Throws
    // QueltoError (sessionMissing) when there is none.
    QCoro::Task<QVariantMap> encrypt(QString peer, QVariantMap payload) override;

    // The payload map inside an envelope from (peer, 1). After a pre-key message the caller
    // republishes the bundle; the pre-key stock is topped up here without waiting.
    QCoro::Task<QVariantMap> decrypt(QString peer, QVariantMap envelope) override;
    // The same on JSON objects, without converting the payload to a map and back.
    QCoro::Task<QJsonObject> encryptObject(QString peer, QJsonObject payload) override;
    QCoro::Task<QJsonObject> decryptObject(QString peer, QJsonObject envelope) override;

    // Forgets the session with (peer, 1) and the peer's stored identity key.
    QCoro::Task<void> resetPeerSession(QString peer) override;

    // The pair's safety number; QueltoError (sessionMissing) when the peer's identity key is not stored.
    QCoro::Task<E2eeSafetyNumber> safetyNumber(QString peer);

    bool libraryInitialized() const { return m_libraryInitialized; }
    // The trimmed name whose store is open (empty when none).
    QString currentUser() const { return m_currentUser; }
    // The open key store, or null.
    std::shared_ptr<SignalSecureStore> store() const { return m_store; }

Q_SIGNALS:
    // A stored identity key of the peer was replaced by a different one while building a session
    // or receiving a pre-key message: the safety number has changed.
    void identityKeyChanged(const QString &peer, int deviceId);

private:
    std::shared_ptr<SignalSecureStore> _requireStore() const;
    AsyncLock &_lockFor(const QString &peer) { return m_peerLocks.lockFor(peer); }
    static QCoro::Task<void> _ensurePreKeys(std::shared_ptr<SignalSecureStore> store, qint64 timestampMs);
    static QCoro::Task<void> _topUpQuietly(std::shared_ptr<SignalSecureStore> store, qint64 timestampMs);
    void _reportChanges(const SignalSecureStore::Committed &committed);
    // Seals the payload's JSON text; opens an envelope (its "cipherType" and "ciphertext"), giving
    // the payload object.
    QCoro::Task<SignalEnvelope> _seal(QString peer, QByteArray payloadJson);
    // An envelope as a frame carries it or as a map; read once the service is known to be ready.
    using EnvelopeForm = std::variant<QJsonObject, QVariantMap>;
    // Runs the work here, or on the decryption thread when `elsewhere` (rethrowing its failure).
    static QCoro::Task<void> _runWork(bool elsewhere, std::function<void()> work);
    QCoro::Task<QJsonObject> _open(QString peer, EnvelopeForm envelope);

    SecretStore &m_secrets;
    const Clock &m_clock;
    bool m_libraryInitialized = false;
    QString m_currentUser;
    std::shared_ptr<SignalSecureStore> m_store;
    KeyedAsyncLocks m_peerLocks;
    AsyncLock m_initLock;
};

}  // namespace quelto
