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

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    // Password hashes are computed on worker threads, never on the event loop; a connection may
    // have this many waiting at once, further attempts are refused until one is answered.
    static constexpr int maxHashesPerConnection = 2;

    Accounts();

    // Wrong passwords are slowed, per account, per connection and per address: the first
    // freeFailures of a connection or an account (freeAddressFailures of an address, which may be
    // shared by many honest users) cost nothing more; from the last free one on, the wait doubles
    // with each, from backOffBaseMs up to backOffMaxMs. A connection in its wait is refused at
    // once, without a hash. So is, for a name in its wait and for every connection of an address
    // in its wait (new ones too), an attempt from anywhere but a known place of that name (a
    // connection or address it signed in from before): a guess is not hashed while it waits. An
    // attempt from a known place is hashed on workers of its own; when it is wrong for a name in
    // its wait it is answered only when the wait is over (the connection's attempt stays taken
    // until then), while the right one is answered at once: whoever guesses is slowed, the owner
    // is not. A name's or an address's count is forgotten once it has been quiet for backOffMaxMs
    // after its wait; a right password does not reset it.
    struct BackOff {
        int failures = 0;
        qint64 untilMs = 0;
        qint64 lastMs = 0;  // when it last counted a wrong password
    };
    int freeFailures = 3;
    int freeAddressFailures = 10;
    qint64 backOffBaseMs = 1000;
    qint64 backOffMaxMs = 5 * 60 * 1000;
    QHash<QString, BackOff> backOffByAccount;  // lower-cased name (known or not)
    QHash<QString, BackOff> backOffByAddress;
    // Each table holds at most this many keys; a full one makes room by its oldest quiet entries
    // (those not in a wait), never by one still waiting while a quiet one is left.
    static constexpr int maxBackOffs = 10'000;
    // Where each name signed in or registered from (lower-cased name -> its last few addresses),
    // in memory only.
    struct KnownPlaces {
        QStringList addresses;  // newest first
        qint64 lastMs = 0;
    };
    QHash<QString, KnownPlaces> knownPlaces;
    static constexpr int maxKnownPlaceNames = 10'000;
    static constexpr int maxPlacesPerName = 4;
    // Counted since the server started.
    qint64 wrongPasswords = 0;
    qint64 refusedInBackOff = 0;
    qint64 hashesStarted = 0;
    // wrongPasswords as it stood when the last sign-in succeeded: how many guesses were hashed first.
    qint64 wrongPasswordsAtLastSignIn = 0;
    // Hashes of guesses one address may have waiting or running at once, over all its connections,
    // and of attempts at one name from everywhere but its known places; further attempts are
    // refused until one is answered, so many connections, or many addresses, queue no more work
    // than a few.
    int maxHashesPerAddress = 4;
    int maxHashesPerName = 2;
    QHash<QString, int> hashesByAddress;
    QHash<QString, int> hashesByName;
    // An attempt refused without a hash is answered this much later; while that answer is
    // pending, the connection's further attempts are refused at once.
    qint64 refusalDelayMs = 100;

    // Registrations: at most this many per connection, and across the server a burst of
    // registrationBurst, then one per registrationRefillMs.
    int maxRegistrationsPerConnection = 5;
    int registrationBurst = 60;
    qint64 registrationRefillMs = 1000;
    double registrationsLeft = -1;  // -1: full
    // Accounts one address may register while the server runs (0: no bound). Every per-account
    // share of a server-wide total is a sixteenth of it or less, so the accounts of one address
    // hold half of any total at most. The program sets it; in memory only, for 10 000 addresses.
    int maxAccountsPerAddress = 0;
    static constexpr int defaultMaxAccountsPerAddress = 8;
    QHash<QString, int> accountsByAddress;
    qint64 registrationsUpdatedMs = 0;

    // The server's steady clock in ms, for the waits above.
    static qint64 nowMs();
    // The wait after `failures` wrong passwords, of which the first `free` cost none (the last
    // free one starts the first wait).
    qint64 backOffMs(int failures, int free) const;
    qint64 backOffMs(int failures) const { return backOffMs(failures, freeFailures); }
    // Whether attempts from this address have had wrong passwords lately.
    bool addressHasGuessed(const QString &address) const;
    // Whether `name` (lower-cased) has signed in from this address before.
    bool isKnownPlace(const QString &name, const QString &address) const;
    void rememberPlace(const QString &name, const QString &address);

    // Cost of new password hashes. Tests may lower it; every stored hash keeps its own cost.
    int hashIterations = 600'000;
    // The TURN server announced at sign-in, when there is one.
    std::optional<QJsonObject> turn;

    QHash<QString, Account> byKey;  // lower-cased name -> account
    // Where hashes are computed, each kind of attempt on workers of its own so that none queues
    // behind another kind: hashPool takes the attempts of known places, firstPool the first attempts
    // of connections and addresses with no wrong password behind them (registrations too), and
    // guessPool the rest; the last two have a quarter of the machine's cores each, so guessing
    // never takes every core. Shared by copies of this state (a test carries accounts over to a
    // new server).
    std::shared_ptr<QThreadPool> hashPool = std::make_shared<QThreadPool>();
    std::shared_ptr<QThreadPool> firstPool = std::make_shared<QThreadPool>();
    std::shared_ptr<QThreadPool> guessPool = std::make_shared<QThreadPool>();
    // The attempts of known places are hashed one at a time per name, so that a flood from the
    // owner's own address takes one worker: the names being hashed, and the attempts waiting at
    // each. Those waiting are walked in a loop, each taken out once: an attempt whose connection
    // has closed is dropped without a hash; of the others, one that carries the name's owner mark
    // goes first, and otherwise the oldest. The owner mark is a byte keyed by a secret of this
    // run, made from the password the last time the name signed in here; it lives in memory only,
    // and an attempt that carries it is hashed in full all the same. One byte tells the owner's
    // attempt from almost every guess at a glance (one guess in 256 shares it) and is worth next
    // to nothing to anyone who reads it: the owner's attempt waits for the one hash running, the
    // guesses from the same address behind it. A name has at most maxTrustedWaiting attempts
    // waiting without the mark, and as many again with it; one more is refused without a hash.
    struct TrustedAttempt {
        quint64 clientId = 0;
        std::weak_ptr<int> alive;
        bool ownerMark = false;
        std::function<void()> start;
    };
    struct WaitingAt {
        std::deque<TrustedAttempt> queue;  // oldest first
        int marked = 0;  // of the queue, with and without the mark (closed ones too until dropped)
        int unmarked = 0;
    };
    QSet<QString> trustedRunning;
    QHash<QString, WaitingAt> trustedWaiting;
    int maxTrustedWaiting = 16;
    QByteArray ownerMarkKey;
    QHash<QString, quint8> ownerMarks;  // lower-cased name -> its mark
    quint8 ownerMarkOf(const QString &name, const QString &password) const;
    // Attempts dropped from a name's queue because their connection had closed, and a test's
    // look at each trusted attempt at a name (by connection id, and whether it bears the mark) as it
    // arrives and as its hash starts.
    qint64 trustedDroppedUnhashed = 0;
    std::function<void(quint64 clientId, bool hashStarts, bool ownerMark)> trustedAttemptSeen;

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

// The "user_status" data of an account: online, or when it was last seen. Every signed-in
// connection is sent it whenever that user comes online or goes offline.
QJsonObject userStatusOf(Server &server, const Account &account);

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
