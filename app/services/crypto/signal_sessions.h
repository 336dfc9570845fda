#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <utility>

namespace quelto {

// The part of the Signal session service that the connection service needs: open the signed-in
// user's keys, publish them, build sessions from peers' bundles, seal and open envelopes, forget a
// peer. SignalE2eeService is the implementation; tests put a fake in its place. Failures are thrown
// (QueltoError (sessionMissing) when encrypting without a session); messages never carry keys or plaintext.
class SignalSessions {
public:
    virtual ~SignalSessions() = default;

    virtual QCoro::Task<void> initializeForUser(QString user) = 0;
    virtual QCoro::Task<QVariantMap> createPublicBundle() = 0;
    // A fresh pre-key stock under ids never published before (the next bundle carries it).
    virtual QCoro::Task<void> renewPreKeys() = 0;
    virtual QCoro::Task<void> processRemoteBundle(QString peer, QVariantMap bundle) = 0;
    virtual QCoro::Task<QVariantMap> encrypt(QString peer, QVariantMap payload) = 0;
    virtual QCoro::Task<QVariantMap> decrypt(QString peer, QVariantMap envelope) = 0;
    // The same with the payload and the envelope as JSON objects, the form frames carry them in:
    // the service seals the object's JSON text and hands the envelope back ready to send, and opens
    // an envelope as received. These defaults go through the map forms.
    virtual QCoro::Task<QJsonObject> encryptObject(QString peer, QJsonObject payload)
    {
        QVariantMap map = payload.toVariantMap();
        const QVariantMap envelope = co_await encrypt(std::move(peer), std::move(map));
        co_return QJsonObject::fromVariantMap(envelope);
    }
    virtual QCoro::Task<QJsonObject> decryptObject(QString peer, QJsonObject envelope)
    {
        QVariantMap map = envelope.toVariantMap();
        const QVariantMap payload = co_await decrypt(std::move(peer), std::move(map));
        co_return QJsonObject::fromVariantMap(payload);
    }
    virtual QCoro::Task<void> resetPeerSession(QString peer) = 0;
};

}  // namespace quelto
