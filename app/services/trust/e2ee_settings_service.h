#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <optional>

namespace quelto {

class PreferencesStore;

// The encryption state that is plain settings rather than keys, kept in the preferences store with
// no copy in memory: the device switch, the per-user set of peers with agreed encryption, the
// invitations this device sent that are still unanswered, and the safety number the user confirmed
// for each pair of users. User parts of the keys are trimmed and lower-cased (Alice and alice share
// settings); active peer entries keep their case, invited names are kept lower-cased because the
// server answers with the account's own spelling.
class E2eeSettingsService {
public:
    explicit E2eeSettingsService(PreferencesStore &preferences);
    virtual ~E2eeSettingsService() = default;
    static E2eeSettingsService &instance();

    static inline const QString enabledKey = QStringLiteral("signal_e2ee_enabled_v2");

    // Every operation reads or writes the store; a write that fails throws QueltoError (state).
    QCoro::Task<bool> isEnabled();
    QCoro::Task<void> setEnabled(bool enabled);

    // Virtual so that tests can hold the sign-in at this step.
    virtual QCoro::Task<QSet<QString>> activePeers(QString me);
    QCoro::Task<void> setPeerActive(QString me, QString peer, bool active);
    QCoro::Task<void> clearActivePeers(QString me);

    // Invitations sent and not yet answered. An answer counts only when it takes one of these.
    QCoro::Task<QSet<QString>> pendingInvites(QString me);
    QCoro::Task<void> addPendingInvite(QString me, QString peer);
    // Removes the peer's invitation and tells whether there was one; reading and removing happen
    // in one step, so two answers to one invitation cannot both take it.
    QCoro::Task<bool> takePendingInvite(QString me, QString peer);
    QCoro::Task<void> clearPendingInvites(QString me);

    QCoro::Task<std::optional<QString>> verifiedFingerprint(QString me, QString peer);
    QCoro::Task<bool> isFingerprintVerified(QString me, QString peer, QString safetyNumber);
    QCoro::Task<void> setFingerprintVerified(QString me, QString peer, QString safetyNumber);
    QCoro::Task<void> clearFingerprintVerification(QString me, QString peer);

    static QString _peerKey(const QString &me);
    static QString _verifiedKey(const QString &me, const QString &peer);
    static QString _pendingInvitesKey(const QString &me);

private:
    QSet<QString> readNames(const QString &key) const;
    void writeNames(const QString &key, const QSet<QString> &names);
    static void check(bool written);

    PreferencesStore &m_preferences;
};

}  // namespace quelto
