#pragma once

#include "services/crypto/signal_sessions.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace quelto::test {

// A stand-in for the Signal session service. A "session" with a peer exists once the peer's bundle
// was processed (or the test adds it). An envelope has the real keys; its ciphertext is an encoding
// of the payload with the sealer and the intended reader, so that only the named reader opens it
// and a changed byte makes it unreadable. The ciphertext never contains the payload's texts.
class FakeSignalSessions final : public SignalSessions {
public:
    QCoro::Task<void> initializeForUser(QString user) override;
    QCoro::Task<QVariantMap> createPublicBundle() override;
    QCoro::Task<void> renewPreKeys() override;
    QCoro::Task<void> processRemoteBundle(QString peer, QVariantMap bundle) override;
    QCoro::Task<QVariantMap> encrypt(QString peer, QVariantMap payload) override;
    QCoro::Task<QVariantMap> decrypt(QString peer, QVariantMap envelope) override;
    QCoro::Task<void> resetPeerSession(QString peer) override;

    // An envelope `from` sealed for `to` (a peer's message to the user of this fake).
    static QVariantMap seal(const QString &from, const QString &to, const QVariantMap &payload, int cipherType = 1);

    QString user;
    QSet<QString> sessions;
    QHash<QString, QVariantMap> processedBundles;
    QStringList resets;
    int bundlesCreated = 0;
    int renewals = 0;
    int encryptCalls = 0;
    int decryptCalls = 0;
    // Failures to play (thrown as Signal errors with these texts).
    std::optional<QString> initializeFailure;
    bool initializeFailsInTheKeyring = false;  // initializeFailure is a protected-store error
    std::optional<QString> encryptFailure;
    std::optional<QString> bundleFailure;
    // Every decryption fails with this Signal error code and text.
    std::optional<std::pair<int, QString>> decryptFailure;
    // Envelopes to a peer without a session before this one are pre-key messages (type 3).
    QSet<QString> preKeySent;
};

}  // namespace quelto::test
