/*
 * Stores trust flags and report reasons per contact and exchanges them with the server over the
 * socket. Setters only write to the store, and sync() later reads the contact's state back from
 * there, so it has to be called after the change has been stored. In the other direction,
 * remoteState() turns a frame into a TrustState and applyRemote() writes it without calling
 * sync(), which keeps the server's own update from being echoed.
 */
#include "services/trust/velmora_trust_service.h"

#include "platform/preferences_store.h"
#include "base/values.h"
#include "services/connection/socket_service.h"

namespace quelto {
namespace {

// The reason sits beside the reported flag under a longer key: for "Bob " the flag is at
// "velmora_trust_reported_bob" and the reason at "velmora_trust_reported_bob_reason".
QString reasonKey(const QString &contact)
{
    return VelmoraTrustService::_key(VelmoraTrustService::kReportedPrefix, contact) +
           VelmoraTrustService::kReasonSuffix;
}

[[noreturn]] void failToStore()
{
    throw QueltoError(ErrorKind::storage, QStringLiteral("Не удалось сохранить настройки доверия"));
}

}  // namespace

VelmoraTrustService::VelmoraTrustService(PreferencesStore &preferences, SocketService &socket)
    : m_preferences(preferences), m_socket(socket)
{
}

VelmoraTrustService &VelmoraTrustService::instance()
{
    static VelmoraTrustService service(PreferencesStore::instance(), SocketService::instance());
    return service;
}

QString VelmoraTrustService::_key(QLatin1String prefix, const QString &contact)
{
    return prefix + contact.trimmed().toLower();
}

bool VelmoraTrustService::isTrusted(const QString &contact) const
{
    return m_preferences.getBool(_key(kTrustedPrefix, contact)).value_or(false);
}

// Contacts are recovered from the key names themselves: "velmora_trust_trusted_bob" gives "bob".
// The value has to be checked too, because setTrusted(false) stores false and leaves the key in
// place.
QSet<QString> VelmoraTrustService::trustedContacts() const
{
    QSet<QString> contacts;
    for (const QString &key : m_preferences.keys())
        if (key.startsWith(kTrustedPrefix) && m_preferences.getBool(key).value_or(false))
            contacts.insert(key.mid(kTrustedPrefix.size()));
    return contacts;
}

bool VelmoraTrustService::isBlocked(const QString &contact) const
{
    return m_preferences.getBool(_key(kBlockedPrefix, contact)).value_or(false);
}

bool VelmoraTrustService::isReported(const QString &contact) const
{
    return m_preferences.getBool(_key(kReportedPrefix, contact)).value_or(false);
}

QString VelmoraTrustService::reportReason(const QString &contact) const
{
    return m_preferences.getString(reasonKey(contact)).value_or(QString());
}

// The flags are independent of each other, so a contact can be trusted and blocked at once;
// nothing here resolves that combination.
TrustState VelmoraTrustService::state(const QString &contact) const
{
    return TrustState{isTrusted(contact), isBlocked(contact), isReported(contact), reportReason(contact)};
}

void VelmoraTrustService::_setBool(const QString &key, bool value)
{
    if (!m_preferences.setBool(key, value))
        failToStore();
}

// Changes the local store only; the server learns of it through a separate sync() call.
void VelmoraTrustService::setTrusted(const QString &contact, bool trusted)
{
    _setBool(_key(kTrustedPrefix, contact), trusted);
}

void VelmoraTrustService::setBlocked(const QString &contact, bool blocked)
{
    _setBool(_key(kBlockedPrefix, contact), blocked);
}

void VelmoraTrustService::report(const QString &contact, const QString &reason)
{
    // If this write fails it throws, and the reason is not stored without its flag.
    _setBool(_key(kReportedPrefix, contact), true);
    if (!m_preferences.setString(reasonKey(contact), reason))
        failToStore();
}

// Overwrites all three flags with the server's values, including those that are false, so a local
// flag does not survive a server state that lacks it.
void VelmoraTrustService::applyRemote(const QString &contact, const TrustState &remote)
{
    _setBool(_key(kTrustedPrefix, contact), remote.trusted);
    _setBool(_key(kBlockedPrefix, contact), remote.blocked);
    _setBool(_key(kReportedPrefix, contact), remote.reported);
    // With reported set, "  spam " is stored as "spam". With reported unset, the same text is
    // ignored and any earlier reason is removed, so a reason does not outlive its report.
    const QString reason = remote.reportReason.trimmed();
    const bool stored = remote.reported && !reason.isEmpty() ? m_preferences.setString(reasonKey(contact), reason)
                                                             : m_preferences.remove(reasonKey(contact));
    if (!stored)
        failToStore();
}

// A flag absent from the frame yields an invalid QVariant and therefore reads as not set, which
// applyRemote() would then store as false.
TrustState VelmoraTrustService::remoteState(const QVariantMap &data)
{
    return TrustState{isTrue(data.value(QStringLiteral("trusted"))), isTrue(data.value(QStringLiteral("blocked"))),
                      isTrue(data.value(QStringLiteral("reported"))), asText(data.value(QStringLiteral("reportReason")))};
}

// Both conditions are needed, since a socket can be connected before sign-in has finished. When
// either is missing, callers drop the message; nothing is queued.
bool VelmoraTrustService::_canSend() const
{
    return m_socket.isConnected() && m_socket.isAuthenticated();
}

void VelmoraTrustService::sync(const QString &contact)
{
    // The name is sent trimmed but in its given case, whereas the look-up lower-cases it: " Bob "
    // is sent as "Bob" with the flags stored for "bob".
    const QString trimmed = contact.trimmed();
    if (trimmed.isEmpty() || !_canSend())
        return;
    const TrustState current = state(trimmed);
    // A failed send is not reported: the next change of this contact sends the whole state again.
    m_socket.send(QStringLiteral("trust_update"), QVariantMap{{QStringLiteral("contact"), trimmed},
                                                              {QStringLiteral("trusted"), current.trusted},
                                                              {QStringLiteral("blocked"), current.blocked},
                                                              {QStringLiteral("reported"), current.reported},
                                                              {QStringLiteral("reportReason"), current.reportReason}});
}

// Returns nothing, as the answer arrives later as a separate frame; until that is applied, the
// getters keep giving the stored values.
void VelmoraTrustService::requestRemote(const QString &contact)
{
    const QString trimmed = contact.trimmed();
    if (trimmed.isEmpty() || !_canSend())
        return;
    m_socket.send(QStringLiteral("get_trust_state"), QVariantMap{{QStringLiteral("contact"), trimmed}});
}

void VelmoraTrustService::markExplanationSeen()
{
    _setBool(kExplanationSeenKey, true);
}

// A missing entry counts as not seen, so the explanation is shown on a fresh store.
bool VelmoraTrustService::shouldShowExplanation() const
{
    return !m_preferences.getBool(kExplanationSeenKey).value_or(false);
}

}  // namespace quelto
