#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

namespace quelto {

// The part of the Signal session service that the connection service needs: open the signed-in
// user's keys, publish them, build sessions from peers' bundles, seal and open envelopes, forget a
// peer. SignalE2eeService is the implementation; tests put a fake in its place. Failures are thrown
// (E2eeSessionMissing when encrypting without a session); messages never carry keys or plaintext.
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
    virtual QCoro::Task<void> resetPeerSession(QString peer) = 0;
};

}  // namespace quelto
