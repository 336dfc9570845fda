#pragma once

// Accounts and sign-in of the stand-in server, shared by the features that need to know who a
// connection is signed in as.
#include "core/server.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QSet>
#include <QStringList>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace devserver {

struct Account {
    QString name;  // as registered; names are unique ignoring case
    QByteArray salt;
    QByteArray hash;  // PBKDF2-HMAC-SHA256 of the password
    int iterations = 0;
    QString about;
    QString region;
    QString statusText;
    QString avatar;     // Base64, empty when none
    QDateTime lastSeen;  // when its last connection closed
};

struct Accounts {
    // Password hashes are computed on this pool, never on the event loop; a connection may have
    // this many waiting at once, further attempts are refused until one is answered.
    static constexpr int maxHashesPerConnection = 2;

    Accounts();

    // Wrong passwords are slowed, per account and per connection: the first freeFailures cost
    // nothing more; after each further one the wait doubles, from backOffBaseMs up to
    // backOffMaxMs. A connection in its wait is refused at once, without a hash. For an account in
    // its wait, a wrong password is answered only when the wait is over (the connection's attempt
    // stays taken until then), while the right one is answered at once: whoever guesses is slowed,
    // the owner is not. Hashes of connections with wrong passwords behind them wait behind those
    // of connections without, so a guessing attack does not queue in front of the owner's sign-in.
    struct BackOff {
        int failures = 0;
        qint64 untilMs = 0;
    };
    int freeFailures = 3;
    qint64 backOffBaseMs = 1000;
    qint64 backOffMaxMs = 5 * 60 * 1000;
    QHash<QString, BackOff> backOffByAccount;  // lower-cased name (known or not)
    static constexpr int maxBackOffs = 10'000;
    // Counted since the server started.
    qint64 wrongPasswords = 0;
    qint64 refusedInBackOff = 0;

    // Registrations: at most this many per connection, and across the server a burst of
    // registrationBurst, then one per registrationRefillMs.
    int maxRegistrationsPerConnection = 5;
    int registrationBurst = 60;
    qint64 registrationRefillMs = 1000;
    double registrationsLeft = -1;  // -1: full
    qint64 registrationsUpdatedMs = 0;

    // The server's steady clock in ms, for the waits above.
    static qint64 nowMs();
    // The wait after `failures` wrong passwords (0 while they are free).
    qint64 backOffMs(int failures) const;

    // The online list ("users") goes out this long after the first change of presence, once for
    // every change till then.
    int onlineListDelayMs = 50;
    bool onlineListDue = false;
    // Changes of presence so far, and for the connections that came online since the last list,
    // the change that was theirs.
    quint64 presenceChanges = 0;
    QHash<quint64, quint64> cameOnlineAt;

    // Cost of new password hashes. Tests may lower it; every stored hash keeps its own cost.
    int hashIterations = 600'000;
    // The TURN server announced at sign-in, when there is one.
    std::optional<QJsonObject> turn;

    QHash<QString, Account> byKey;  // lower-cased name -> account
    // Who asked for a user's status ("get_user_status"): lower-cased name -> connection ids. They
    // are sent "user_status" again whenever that user comes online or goes offline.
    QHash<QString, QSet<quint64>> statusWatchers;
    // Shared by copies of this state (a test carries accounts over to a new server).
    std::shared_ptr<QThreadPool> hashPool = std::make_shared<QThreadPool>();

    Account *find(const QString &name);
    QStringList names() const;  // sorted
};

// The account of the connection's signed-in user, or null after answering "error" with
// "Сначала войдите в аккаунт".
Account *requireSignedIn(Server &server, Client &client);

// Why a name can't be registered (empty when it can): the characters allowed, and no name that
// passes for another one (a compatibility form, letters of two scripts, nothing but dots).
QString nameProblem(const QString &name);

// Writes the account to the data file, when there is one.
void saveAccount(Server &server, const Account &account);

// The "user_status" data of an account: online, or when it was last seen.
QJsonObject userStatusOf(Server &server, const Account &account);
// Sends the account's status now and again on every change of it, to this connection.
void watchStatus(Server &server, Client &client, const Account &account);

// Whether any connection is signed in as `name`.
bool isOnline(Server &server, const QString &name);
// Distinct signed-in user names, sorted.
QStringList onlineUsers(Server &server);
// Sends to every signed-in connection.
void sendToSignedIn(Server &server, const QString &type, const QJsonObject &data);

// The data of a frame relayed from `client`: "from" is always the signed-in user, whatever the
// sender wrote.
QJsonObject relayedFrom(const Client &client, QJsonObject data);

}  // namespace devserver
