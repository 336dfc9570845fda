/*
 * Keeps per-user encryption settings as plain entries in the preferences store, under keys made of
 * a fixed prefix and the normalised user name. The peer and invitation sets go through readNames()
 * and writeNames(): a change reads the whole set, alters it and writes it all back. The confirmed
 * safety number is a single string for each ordered pair of users. Store writes and removals pass
 * their result through check(), so a failure reaches whoever awaits the task as an exception.
 */
#include "services/trust/e2ee_settings_service.h"

#include "base/errors.h"
#include "platform/preferences_store.h"

#include <QStringList>

#include <algorithm>

namespace quelto {

E2eeSettingsService::E2eeSettingsService(PreferencesStore &preferences) : m_preferences(preferences) {}

E2eeSettingsService &E2eeSettingsService::instance()
{
    static E2eeSettingsService service(PreferencesStore::instance());
    return service;
}

QString E2eeSettingsService::_peerKey(const QString &me)
{
    return QStringLiteral("signal_e2ee_active_peers_v1_") + me.trimmed().toLower();
}

// The pair is ordered: "Alice " and "Bob" give a key ending in "alice_bob", while the same two the
// other way round give "bob_alice", a separate entry.
QString E2eeSettingsService::_verifiedKey(const QString &me, const QString &peer)
{
    return QStringLiteral("signal_e2ee_verified_v1_") + me.trimmed().toLower() + QLatin1Char('_')
        + peer.trimmed().toLower();
}

QString E2eeSettingsService::_pendingInvitesKey(const QString &me)
{
    return QStringLiteral("signal_e2ee_pending_invites_v1_") + me.trimmed().toLower();
}

void E2eeSettingsService::check(bool written)
{
    if (!written)
        throw QueltoError(ErrorKind::state, QStringLiteral("Не удалось сохранить настройки шифрования"));
}

QCoro::Task<bool> E2eeSettingsService::isEnabled()
{
    // An absent entry counts as switched off, so encryption stays off until setEnabled(true) has
    // been stored.
    co_return m_preferences.getBool(enabledKey).value_or(false);
}

QCoro::Task<void> E2eeSettingsService::setEnabled(bool enabled)
{
    check(m_preferences.setBool(enabledKey, enabled));
    co_return;
}

// Entries are trimmed and blank ones dropped on reading, and the set merges duplicates, so a
// stored list of "Bob", " Bob" and "" comes back as just "Bob".
QSet<QString> E2eeSettingsService::readNames(const QString &key) const
{
    QSet<QString> names;
    for (const QString &entry : m_preferences.getStringList(key).value_or(QStringList{})) {
        const QString name = entry.trimmed();
        if (!name.isEmpty())
            names.insert(name);
    }
    return names;
}

void E2eeSettingsService::writeNames(const QString &key, const QSet<QString> &names)
{
    // A QSet has no defined iteration order; sorting makes equal sets produce the same stored
    // list.
    QStringList sorted(names.cbegin(), names.cend());
    std::sort(sorted.begin(), sorted.end());  // by UTF-16 code units
    check(m_preferences.setStringList(key, sorted));
}

QCoro::Task<QSet<QString>> E2eeSettingsService::activePeers(QString me)
{
    co_return readNames(_peerKey(me));
}

// The strings are taken by value so that the coroutine owns its copies and does not depend on the
// caller's variables staying alive.
QCoro::Task<void> E2eeSettingsService::setPeerActive(QString me, QString peer, bool active)
{
    // Trimmed but not lower-cased, so removing a peer needs the same letter case as the stored
    // entry.
    const QString name = peer.trimmed();
    if (me.trimmed().isEmpty() || name.isEmpty())
        co_return;
    QSet<QString> peers = readNames(_peerKey(me));
    if (active)
        peers.insert(name);
    else
        peers.remove(name);
    writeNames(_peerKey(me), peers);
}

QCoro::Task<void> E2eeSettingsService::clearActivePeers(QString me)
{
    // For a blank user the key would be the bare prefix, which belongs to nobody.
    if (me.trimmed().isEmpty())
        co_return;
    check(m_preferences.remove(_peerKey(me)));
}

QCoro::Task<QSet<QString>> E2eeSettingsService::pendingInvites(QString me)
{
    co_return readNames(_pendingInvitesKey(me));
}

QCoro::Task<void> E2eeSettingsService::addPendingInvite(QString me, QString peer)
{
    // Must be normalised exactly as in takePendingInvite(), or an answer spelled "Bob" would not
    // find the invitation stored as "bob".
    const QString name = peer.trimmed().toLower();
    if (me.trimmed().isEmpty() || name.isEmpty())
        co_return;
    QSet<QString> invited = readNames(_pendingInvitesKey(me));
    invited.insert(name);
    writeNames(_pendingInvitesKey(me), invited);
}

QCoro::Task<bool> E2eeSettingsService::takePendingInvite(QString me, QString peer)
{
    const QString name = peer.trimmed().toLower();
    if (me.trimmed().isEmpty() || name.isEmpty())
        co_return false;
    // There must be no co_await between this read and the write below: a suspension would let
    // another answer read the same set and take the invitation as well.
    QSet<QString> invited = readNames(_pendingInvitesKey(me));
    // remove() tells whether the name was present; when it was not, the store is left unwritten.
    if (!invited.remove(name))
        co_return false;
    // Written before true is returned, so a failed write gives the caller an exception instead of
    // a taken invitation.
    writeNames(_pendingInvitesKey(me), invited);
    co_return true;
}

QCoro::Task<void> E2eeSettingsService::clearPendingInvites(QString me)
{
    if (me.trimmed().isEmpty())
        co_return;
    check(m_preferences.remove(_pendingInvitesKey(me)));
}

QCoro::Task<std::optional<QString>> E2eeSettingsService::verifiedFingerprint(QString me, QString peer)
{
    // A missing entry and a blank one both end up as an empty string here, and so as "not
    // verified".
    const QString stored = m_preferences.getString(_verifiedKey(me, peer)).value_or(QString()).trimmed();
    if (stored.isEmpty())
        co_return std::nullopt;
    co_return stored;
}

QCoro::Task<bool> E2eeSettingsService::isFingerprintVerified(QString me, QString peer, QString safetyNumber)
{
    const std::optional<QString> verified = co_await verifiedFingerprint(me, peer);
    // Compared as exact text: once the safety number differs from the confirmed one the answer is
    // false, though the old number stays stored until it is overwritten or cleared.
    co_return verified.has_value() && *verified == safetyNumber;
}

QCoro::Task<void> E2eeSettingsService::setFingerprintVerified(QString me, QString peer, QString safetyNumber)
{
    check(m_preferences.setString(_verifiedKey(me, peer), safetyNumber));
    co_return;
}

QCoro::Task<void> E2eeSettingsService::clearFingerprintVerification(QString me, QString peer)
{
    if (me.trimmed().isEmpty() || peer.trimmed().isEmpty())
        co_return;
    check(m_preferences.remove(_verifiedKey(me, peer)));
}

}  // namespace quelto
