#pragma once

#include "base/errors.h"

#include <QLatin1String>
#include <QSet>
#include <QString>
#include <QVariantMap>

namespace quelto {

class PreferencesStore;
class SocketService;

// The three flags of one contact and the reason of a report.
struct TrustState {
    bool trusted = false;
    bool blocked = false;
    bool reported = false;
    QString reportReason;

    friend bool operator==(const TrustState &, const TrustState &) = default;
};

// Per contact, whether the user trusts, blocked or reported them (with a reason), kept in the
// preferences store on this device (for every signed-in user alike) and kept in step with the
// server: every change the user makes is followed by sync(), which sends the contact's whole state;
// the server's view arrives in "trust_state"/"trust_updated" frames, which the private chat stores
// with applyRemote() without sending it back.
//
// Contacts are keyed by their trimmed, lower-cased name, so "Bob " and "bob" share their flags.
// Every call reads or writes the store; nothing is cached. Writers throw QueltoError (storage) when the
// store cannot be written.
class VelmoraTrustService {
public:
    static constexpr QLatin1String kTrustedPrefix{"velmora_trust_trusted_"};
    static constexpr QLatin1String kBlockedPrefix{"velmora_trust_blocked_"};
    static constexpr QLatin1String kReportedPrefix{"velmora_trust_reported_"};
    static constexpr QLatin1String kReasonSuffix{"_reason"};
    static constexpr QLatin1String kExplanationSeenKey{"velmora_trust_explanation_seen"};

    VelmoraTrustService(PreferencesStore &preferences, SocketService &socket);
    VelmoraTrustService(const VelmoraTrustService &) = delete;
    VelmoraTrustService &operator=(const VelmoraTrustService &) = delete;

    // The process-wide service, created on first use and never destroyed.
    static VelmoraTrustService &instance();

    bool isTrusted(const QString &contact) const;
    // Every contact whose trusted flag is set, trimmed and lower-cased as the flags are kept
    // (read at once for a list of thousands of users instead of a look-up each).
    QSet<QString> trustedContacts() const;
    bool isBlocked(const QString &contact) const;
    bool isReported(const QString &contact) const;
    // The stored reason of a report; empty when none.
    QString reportReason(const QString &contact) const;
    // All four at once.
    TrustState state(const QString &contact) const;

    void setTrusted(const QString &contact, bool trusted);
    void setBlocked(const QString &contact, bool blocked);
    // Marks the contact reported, then stores the reason exactly as given.
    void report(const QString &contact, const QString &reason);
    // Stores the server's view: trusted, then blocked, then reported; the trimmed reason when the
    // contact is reported and the reason is not blank, otherwise the stored reason is removed.
    void applyRemote(const QString &contact, const TrustState &remote);
    // The server's view in a "trust_state"/"trust_updated" frame: a flag is set only by the value
    // true; the reason is the text form of "reportReason".
    static TrustState remoteState(const QVariantMap &data);

    // Sends "trust_update" with the contact's whole stored state, only while connected and signed
    // in and for a non-blank contact. A change made offline reaches the server with the next
    // change of that contact.
    void sync(const QString &contact);
    // Sends "get_trust_state" for the contact, only while connected and signed in and for a
    // non-blank contact.
    void requestRemote(const QString &contact);

    void markExplanationSeen();
    // True until the trust explanation has been confirmed once.
    bool shouldShowExplanation() const;

    // prefix + the trimmed, lower-cased contact.
    static QString _key(QLatin1String prefix, const QString &contact);

private:
    bool _canSend() const;
    void _setBool(const QString &key, bool value);

    PreferencesStore &m_preferences;
    SocketService &m_socket;
};

}  // namespace quelto
