#pragma once

#include <QHash>
#include <QString>

namespace devserver {

// One user's view of one contact: trusted, blocked, reported with a reason.
struct TrustFlags {
    bool trusted = false;
    bool blocked = false;
    bool reported = false;
    QString reportReason;

    friend bool operator==(const TrustFlags &, const TrustFlags &) = default;
};

// The trust flags every user set, reached as server.state<TrustStates>(). A user reads and
// changes only their own flags; the owner is always the connection's signed-in user. Kept in the
// data file when there is one.
struct TrustStates {
    // Contact names are compared trimmed and in lower case, as the client keys them.
    static QString contactKey(const QString &contact) { return contact.trimmed().toLower(); }

    // By owner (lower-cased signed-in user), then by contact key.
    QHash<QString, QHash<QString, TrustFlags>> byOwner;

    // Contacts one user may keep flags for; setting flags for one more is refused with "error".
    int maxContactsPerUser = 5000;
};

}  // namespace devserver
