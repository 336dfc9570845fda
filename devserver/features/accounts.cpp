// Registration, sign-in and the bookkeeping of who is signed in. Passwords are kept only as salted
// PBKDF2-HMAC-SHA256 hashes and never written to the log.
#include "features/accounts.h"

#include "core/pool_task.h"
#include "core/store.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTextStream>
#include <QThread>
#include <QWebSocket>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

namespace devserver {
namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
constexpr int kMaxNameLength = 32;
constexpr int kMinPasswordLength = 6;
constexpr int kMaxPasswordLength = 1024;

const QString kUsername = QStringLiteral("username");
const QString kPassword = QStringLiteral("password");
const QString kReason = QStringLiteral("reason");
const QString kAccountRecord = QStringLiteral("account");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz");

void logLine(const QString &line)
{
    QTextStream(stderr) << line << Qt::endl;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw std::runtime_error("no secure random numbers");
    return bytes;
}

// Runs on the hash pool; empty when hashing failed.
QByteArray passwordHash(const QString &password, const QByteArray &salt, int iterations)
{
    QByteArray utf8 = password.toUtf8();
    QByteArray out(kHashBytes, Qt::Uninitialized);
    const int result = PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                                         reinterpret_cast<const unsigned char *>(salt.constData()),
                                         static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                                         reinterpret_cast<unsigned char *>(out.data()));
    OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    return result == 1 ? out : QByteArray();
}

// What an attempt is, and so where its hash runs (see Accounts::hashPool): one from a known place
// of its name, or a registration (which the server's allowance bounds); the first attempt of a
// connection and address with no wrong password behind them; any other.
enum class Lane { trusted, first, guess };

Lane laneOf(const Accounts &accounts, const Client &client, bool trusted)
{
    if (trusted)
        return Lane::trusted;
    return client.failedSignIns == 0 && !accounts.addressHasGuessed(client.address) ? Lane::first : Lane::guess;
}

// Whether an attempt may have a hash now: the connection's share; apart from trusted ones, its
// name's; and for guesses, its address's. (First attempts from one address, several people
// signing in at once behind one router, are bounded only per connection and per name.)
bool roomForHash(const Accounts &accounts, const Client &client, Lane lane, const QString &nameKey)
{
    if (client.hashesInFlight >= Accounts::maxHashesPerConnection)
        return false;
    if (lane == Lane::trusted)
        return true;
    if (!nameKey.isEmpty() && accounts.hashesByName.value(nameKey) >= accounts.maxHashesPerName)
        return false;
    return lane == Lane::first || accounts.hashesByAddress.value(client.address) < accounts.maxHashesPerAddress;
}

void takeBack(QHash<QString, int> &counts, const QString &key)
{
    if (const auto found = counts.find(key); found != counts.end() && --found.value() <= 0)
        counts.erase(found);
}

// Drops the attempts waiting at a name whose connection has closed.
void dropClosed(Accounts &accounts, Accounts::WaitingAt &waiting)
{
    auto &queue = waiting.queue;
    const auto gone = std::stable_partition(queue.begin(), queue.end(),
                                            [](const Accounts::TrustedAttempt &attempt) { return !attempt.alive.expired(); });
    for (auto it = gone; it != queue.end(); ++it)
        --(it->ownerMark ? waiting.marked : waiting.unmarked);
    accounts.trustedDroppedUnhashed += queue.end() - gone;
    queue.erase(gone, queue.end());
}

// Starts the next trusted attempt waiting for `name` (see Accounts::trustedWaiting), or marks the
// name free. Attempts whose connection has closed are dropped on the way, in this one loop.
void startNextTrusted(Accounts &accounts, const QString &name)
{
    const auto waiting = accounts.trustedWaiting.find(name);
    if (waiting != accounts.trustedWaiting.end())
        dropClosed(accounts, *waiting);
    if (waiting == accounts.trustedWaiting.end() || waiting->queue.empty()) {
        if (waiting != accounts.trustedWaiting.end())
            accounts.trustedWaiting.erase(waiting);
        accounts.trustedRunning.remove(name);
        return;
    }
    auto &queue = waiting->queue;
    auto next = waiting->marked > 0
        ? std::find_if(queue.begin(), queue.end(), [](const Accounts::TrustedAttempt &attempt) { return attempt.ownerMark; })
        : queue.begin();
    --(next->ownerMark ? waiting->marked : waiting->unmarked);
    const std::function<void()> start = std::move(next->start);
    queue.erase(next);
    if (queue.empty())
        accounts.trustedWaiting.erase(waiting);
    start();
}

// Whether a trusted attempt at `name` (with or without the owner mark) finds room in its queue:
// none when as many of its kind wait there, not counting those whose connection closed.
bool roomToWait(Accounts &accounts, const QString &name, bool ownerMark)
{
    if (name.isEmpty() || !accounts.trustedRunning.contains(name))
        return true;
    const auto waiting = accounts.trustedWaiting.find(name);
    if (waiting == accounts.trustedWaiting.end())
        return true;
    const auto alike = [&] { return ownerMark ? waiting->marked : waiting->unmarked; };
    // Closed ones are looked for only when the queue seems full, so a long one costs little.
    if (alike() >= accounts.maxTrustedWaiting)
        dropClosed(accounts, *waiting);
    return alike() < accounts.maxTrustedWaiting;
}

// Hashes on a worker thread of the attempt's lane and calls `done` on the event loop, while the
// connection still exists, and `gone` once it has closed meanwhile. The caller has checked
// roomForHash().
template <class Done, class Gone>
void hashLater(Server &server, Client &client, Lane lane, const QString &nameKey, const QString &password,
               const QByteArray &salt, int iterations, Done done, Gone gone, bool ownerMark = false)
{
    auto &accounts = server.state<Accounts>();
    const bool bounded = lane != Lane::trusted;
    // Trusted attempts at one name are hashed one at a time (see Accounts::trustedWaiting).
    const bool oneAtATime = lane == Lane::trusted && !nameKey.isEmpty();
    QThreadPool *pool = accounts.guessPool.get();
    int priority = 0;
    if (lane == Lane::trusted) {
        pool = accounts.hashPool.get();
    } else if (lane == Lane::first) {
        // Each address's first hash goes ahead of its second: an address that sends many attempts
        // at once puts only one of them in front of everyone else's.
        priority = -accounts.hashesByAddress.value(client.address);
        pool = accounts.firstPool.get();
    }
    if (bounded) {
        ++accounts.hashesByAddress[client.address];
        if (!nameKey.isEmpty())
            ++accounts.hashesByName[nameKey];
    }
    ++client.hashesInFlight;
    const std::weak_ptr<int> alive = client.alive;
    Client *target = &client;
    Server *owner = &server;
    const QString address = client.address;
    const quint64 clientId = client.id;
    const auto start = [owner, alive, target, address, nameKey, bounded, oneAtATime, pool, priority, password, salt,
                        iterations, done, gone, clientId, ownerMark] {
        auto &state = owner->state<Accounts>();
        ++state.hashesStarted;
        if (oneAtATime && state.trustedAttemptSeen)
            state.trustedAttemptSeen(clientId, true, ownerMark);
        runOnPoolThen(
            *pool, priority, [password, salt, iterations] { return passwordHash(password, salt, iterations); }, owner,
            [owner, alive, target, address, nameKey, bounded, oneAtATime, done, gone](const QByteArray &hash) {
                auto &state = owner->state<Accounts>();
                if (bounded) {
                    takeBack(state.hashesByAddress, address);
                    takeBack(state.hashesByName, nameKey);
                }
                if (oneAtATime)
                    startNextTrusted(state, nameKey);
                if (alive.expired()) {
                    gone(*owner, address, hash);
                    return;
                }
                --target->hashesInFlight;
                try {
                    owner->atomically([&] { done(*owner, *target, hash); });
                } catch (const std::exception &e) {
                    logLine(QStringLiteral("sign-in step failed: %1").arg(QString::fromUtf8(e.what())));
                }
                owner->releaseHeldFrames(*target);
            });
    };
    if (oneAtATime && accounts.trustedAttemptSeen)
        accounts.trustedAttemptSeen(client.id, false, ownerMark);
    if (oneAtATime && accounts.trustedRunning.contains(nameKey)) {
        Accounts::WaitingAt &waiting = accounts.trustedWaiting[nameKey];
        waiting.queue.push_back({client.id, alive, ownerMark, start});
        ++(ownerMark ? waiting.marked : waiting.unmarked);
        return;
    }
    if (oneAtATime)
        accounts.trustedRunning.insert(nameKey);
    start();
}

// Makes room in a table of `bound` keys for one more, `key`: a batch of the entries quiet the
// longest goes, and only when none is quiet, those whose wait ends soonest. Never the whole table:
// a wait outlives any number of new keys elsewhere.
template <class Entry, class Quiet, class Age>
void makeRoomFor(QHash<QString, Entry> &all, const QString &key, qsizetype bound, Quiet quiet, Age age)
{
    if (all.size() < bound || all.contains(key))
        return;
    std::vector<std::pair<std::pair<int, qint64>, QString>> order;
    order.reserve(static_cast<size_t>(all.size()));
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        order.push_back({{quiet(it.value()) ? 0 : 1, age(it.value())}, it.key()});
    // A batch at a time, so that a stream of new keys costs little per key.
    const auto drop = static_cast<std::ptrdiff_t>(std::min<size_t>(order.size(), std::max<qsizetype>(1, bound / 16)));
    std::nth_element(order.begin(), order.begin() + (drop - 1), order.end());
    for (auto it = order.begin(); it != order.begin() + drop; ++it)
        all.remove(it->second);
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// Letters (any script), digits, "." and "-"; no blanks, no "_" (conversation keys join two names
// with "_"), no ":" or "/".
bool validName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[\\p{L}\\p{N}.\\-]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return !name.isEmpty() && name.size() <= kMaxNameLength && pattern.match(name).hasMatch();
}

// The script a letter counts as for the one-script rule. Japanese writes Han, Hiragana and
// Katakana together and Korean mixes Hangul with Han, so each of those counts as one.
QChar::Script scriptGroup(QChar::Script script)
{
    switch (script) {
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
        return QChar::Script_Han;
    case QChar::Script_Hangul:
        return QChar::Script_Han;
    default:
        return script;
    }
}

// Presence goes out as changes: every other signed-in connection hears "user_status" of the user
// who came online or went offline (a second device of someone already online changes nothing).
// The whole online list ("users") is sent only to a connection that asks for it ("get_users", as
// a client does right after signing in), so a sign-in costs one small frame per connection
// rather than a list as long as everyone online.
void announcePresence(Server &server, const Client *except, const Account &account)
{
    std::vector<Client *> others;
    for (Client *client : server.clients())
        if (client != except && !client->user.isEmpty())
            others.push_back(client);
    server.sendToEach(others, QStringLiteral("user_status"), userStatusOf(server, account));
}

void signOutConnection(Server &server, Client &client)
{
    if (client.user.isEmpty())
        return;
    const QString name = client.user;
    client.user.clear();
    if (Account *account = server.state<Accounts>().find(name); account && !isOnline(server, name)) {
        // The user's last connection is gone: its media token goes with it.
        server.state<MediaTokens>().revoke(account->name);
        account->lastSeen = QDateTime::currentDateTime();
        saveAccount(server, *account);
        announcePresence(server, &client, *account);
    }
}

QJsonObject accountRecord(const Account &account)
{
    return {{QStringLiteral("name"), account.name},
            {QStringLiteral("salt"), QString::fromLatin1(account.salt.toBase64())},
            {QStringLiteral("hash"), QString::fromLatin1(account.hash.toBase64())},
            {QStringLiteral("iterations"), account.iterations},
            {QStringLiteral("about"), account.about},
            {QStringLiteral("region"), account.region},
            {QStringLiteral("statusText"), account.statusText},
            {QStringLiteral("avatar"), account.avatar},
            {QStringLiteral("lastSeen"), account.lastSeen.isValid() ? account.lastSeen.toString(kTimeFormat) : QString()}};
}

// An account read back from the data file; none when the record is not a usable one.
std::optional<Account> accountFromRecord(const QJsonObject &record)
{
    Account account;
    account.name = record.value(QStringLiteral("name")).toString();
    account.salt = QByteArray::fromBase64(record.value(QStringLiteral("salt")).toString().toLatin1());
    account.hash = QByteArray::fromBase64(record.value(QStringLiteral("hash")).toString().toLatin1());
    account.iterations = record.value(QStringLiteral("iterations")).toInt();
    if (!validName(account.name) || account.salt.size() != kSaltBytes || account.hash.size() != kHashBytes
        || account.iterations < 1)
        return std::nullopt;
    account.about = record.value(QStringLiteral("about")).toString();
    account.region = record.value(QStringLiteral("region")).toString();
    account.statusText = record.value(QStringLiteral("statusText")).toString();
    account.avatar = record.value(QStringLiteral("avatar")).toString();
    account.lastSeen = QDateTime::fromString(record.value(QStringLiteral("lastSeen")).toString(), kTimeFormat);
    return account;
}

void loadAccounts(Server &server)
{
    auto &accounts = server.state<Accounts>();
    for (const auto &[key, record] : server.data().load(kAccountRecord)) {
        if (auto account = accountFromRecord(record))
            accounts.byKey.insert(account->name.toLower(), *account);
    }
    logLine(QStringLiteral("kept accounts: %1").arg(accounts.byKey.size()));
}

const QString kTooManyAttempts = QStringLiteral("Слишком много попыток подряд, подождите ответа");
const QString kWrongCredentials = QStringLiteral("Неверное имя пользователя или пароль");

QString waitText(qint64 ms)
{
    return QStringLiteral("Слишком много неверных паролей, попробуйте через %1 с").arg((ms + 999) / 1000);
}

// Counts one more wrong password in `all` under `key`, forgetting an entry whose wait ended long
// ago; returns the wait it leaves (never shorter than one already running), and tells whether a
// wait was running before it.
qint64 countFailure(const Accounts &accounts, QHash<QString, Accounts::BackOff> &all, const QString &key, int free,
                    qint64 now, bool *wasWaiting = nullptr)
{
    makeRoomFor(
        all, key, Accounts::maxBackOffs, [now](const Accounts::BackOff &entry) { return entry.untilMs <= now; },
        [now](const Accounts::BackOff &entry) { return entry.untilMs <= now ? entry.lastMs : entry.untilMs; });
    Accounts::BackOff &entry = all[key];
    if (entry.failures > 0 && entry.untilMs + accounts.backOffMaxMs < now)
        entry = {};
    if (wasWaiting)
        *wasWaiting = entry.untilMs > now;
    ++entry.failures;
    entry.lastMs = now;
    entry.untilMs = std::max(entry.untilMs, now + accounts.backOffMs(entry.failures, free));
    return std::max<qint64>(0, entry.untilMs - now);
}

// Counts a wrong password against the address and the name it was given for, and when its
// connection is still there, against that; returns how long the answer to it waits: until the
// name's wait is over, when one was running.
qint64 countWrongPassword(Accounts &accounts, Client *client, const QString &address, const QString &key)
{
    const qint64 now = Accounts::nowMs();
    ++accounts.wrongPasswords;
    if (client) {
        ++client->failedSignIns;
        client->signInBlockedUntilMs = now + accounts.backOffMs(client->failedSignIns);
    }
    countFailure(accounts, accounts.backOffByAddress, address, accounts.freeAddressFailures, now);
    if (key.isEmpty())
        return 0;
    bool wasWaiting = false;
    const qint64 wait = countFailure(accounts, accounts.backOffByAccount, key, accounts.freeFailures, now, &wasWaiting);
    return wasWaiting ? wait : 0;
}

// Answers a wrong password after `delayMs`, keeping the connection's attempt taken until then.
void answerWrongPassword(Server &server, Client &client, qint64 delayMs)
{
    if (delayMs <= 0) {
        server.send(client, QStringLiteral("login_error"), {{kReason, kWrongCredentials}});
        return;
    }
    ++client.hashesInFlight;
    const std::weak_ptr<int> alive = client.alive;
    Client *target = &client;
    Server *owner = &server;
    QTimer::singleShot(std::chrono::milliseconds(delayMs), &server, [owner, alive, target] {
        if (alive.expired())
            return;
        --target->hashesInFlight;
        owner->send(*target, QStringLiteral("login_error"), {{kReason, kWrongCredentials}});
        owner->releaseHeldFrames(*target);
    });
}

// Answers an attempt refused without a hash (too many waiting, or in a wait) after the refusal
// delay, so that a client that tries again as soon as it hears keeps the event loop no busier than
// a few answers a second; attempts while that answer is pending are refused at once.
void refuseAttempt(Server &server, Client &client, const QString &type, const QString &reason)
{
    const qint64 delayMs = server.state<Accounts>().refusalDelayMs;
    if (delayMs <= 0 || std::exchange(client.refusalPending, true)) {
        server.send(client, type, {{kReason, reason}});
        return;
    }
    const std::weak_ptr<int> alive = client.alive;
    Client *target = &client;
    Server *owner = &server;
    QTimer::singleShot(std::chrono::milliseconds(delayMs), &server, [owner, alive, target, type, reason] {
        if (alive.expired())
            return;
        target->refusalPending = false;
        owner->send(*target, type, {{kReason, reason}});
    });
}

// Takes one registration of the server-wide allowance; false when none is left.
bool allowRegistration(Accounts &accounts)
{
    const qint64 now = Accounts::nowMs();
    const double burst = accounts.registrationBurst;
    double left = accounts.registrationsLeft < 0 ? burst : accounts.registrationsLeft;
    if (accounts.registrationRefillMs > 0)
        left = std::min(burst, left + double(now - accounts.registrationsUpdatedMs) / double(accounts.registrationRefillMs));
    accounts.registrationsUpdatedMs = now;
    if (left < 1) {
        accounts.registrationsLeft = left;
        return false;
    }
    accounts.registrationsLeft = left - 1;
    return true;
}

void completeLogin(Server &server, Client &client, Account &account);

void handleRegister(Server &server, Client &client, const QJsonObject &data)
{
    auto &accounts = server.state<Accounts>();
    const QString name = data.value(kUsername).toString().trimmed();
    const QString password = data.value(kPassword).toString();
    QString reason = nameProblem(name);
    if (reason.isEmpty() && password.size() < kMinPasswordLength)
        reason = QStringLiteral("Пароль должен содержать не менее 6 символов");
    else if (reason.isEmpty() && password.size() > kMaxPasswordLength)
        reason = QStringLiteral("Слишком длинный пароль");
    else if (reason.isEmpty() && accounts.find(name))
        reason = QStringLiteral("Пользователь с таким именем уже существует");
    if (reason.isEmpty() && client.registrations >= accounts.maxRegistrationsPerConnection)
        reason = QStringLiteral("Слишком много регистраций с одного подключения");
    else if (reason.isEmpty() && accounts.maxAccountsPerAddress > 0
             && accounts.accountsByAddress.value(client.address) >= accounts.maxAccountsPerAddress)
        reason = QStringLiteral("Слишком много регистраций с этого адреса");
    else if (reason.isEmpty() && client.hashesInFlight < Accounts::maxHashesPerConnection && !allowRegistration(accounts))
        reason = QStringLiteral("Слишком много регистраций, попробуйте позже");
    if (!reason.isEmpty()) {
        server.send(client, QStringLiteral("register_error"), {{kReason, reason}});
        return;
    }
    // The server's allowance bounds registrations, whatever their address: their hashes wait
    // behind no guess.
    if (!roomForHash(accounts, client, Lane::trusted, QString())) {
        refuseAttempt(server, client, QStringLiteral("register_error"), kTooManyAttempts);
        return;
    }
    const QByteArray salt = randomBytes(kSaltBytes);
    const int iterations = accounts.hashIterations;
    ++client.registrations;
    const quint8 mark = accounts.ownerMarkOf(name.toLower(), password);
    // Counted from now, so that registrations at once from one address do not pass the bound.
    const bool counted = accounts.maxAccountsPerAddress > 0;
    if (counted) {
        if (accounts.accountsByAddress.size() >= 10'000 && !accounts.accountsByAddress.contains(client.address))
            accounts.accountsByAddress.erase(accounts.accountsByAddress.begin());
        ++accounts.accountsByAddress[client.address];
    }
    const auto uncount = [counted](Accounts &all, const QString &address) {
        if (counted)
            takeBack(all.accountsByAddress, address);
    };
    hashLater(server, client, Lane::trusted, QString(), password, salt, iterations,
              [name, salt, iterations, mark, uncount](Server &s, Client &c, const QByteArray &hash) {
        auto &all = s.state<Accounts>();
        // Another connection may have taken the name while this one's hash was computed.
        if (hash.isEmpty() || all.find(name)) {
            uncount(all, c.address);
            s.send(c, QStringLiteral("register_error"),
                   {{kReason, hash.isEmpty() ? QStringLiteral("Не удалось сохранить пароль")
                                             : QStringLiteral("Пользователь с таким именем уже существует")}});
            return;
        }
        Account account;
        account.name = name;
        account.salt = salt;
        account.iterations = iterations;
        account.hash = hash;
        all.byKey.insert(name.toLower(), account);
        // Whoever chose the password was here: a known place of the name.
        c.signedInNames.insert(name.toLower());
        all.rememberPlace(name.toLower(), c.address);
        all.ownerMarks.insert(name.toLower(), mark);
        saveAccount(s, account);
        logLine(QStringLiteral("registered %1").arg(name));
        s.send(c, QStringLiteral("register_success"), {{kUsername, name}});
    }, [uncount](Server &s, const QString &address, const QByteArray &) { uncount(s.state<Accounts>(), address); });
}

// Whether a hash computed for a sign-in is the account's own.
bool isRight(Accounts &accounts, const QString &key, bool acceptable, const QByteArray &hash)
{
    const Account *known = key.isEmpty() ? nullptr : accounts.find(key);
    return acceptable && known && !hash.isEmpty() && sameBytes(hash, known->hash);
}

void handleLogin(Server &server, Client &client, const QJsonObject &data)
{
    auto &accounts = server.state<Accounts>();
    const QString name = data.value(kUsername).toString().trimmed();
    const QString password = data.value(kPassword).toString();
    // Wrong passwords for a name that is no account count against that name all the same.
    const QString guessedKey = name.left(kMaxNameLength).toLower();
    // Whoever signs in from where the name signed in before is taken for its owner: the name's
    // and the address's waits do not hold it, and its hash runs apart from guesses. Anyone else
    // is not hashed while either waits.
    const bool knownPlace = !guessedKey.isEmpty()
        && (client.signedInNames.contains(guessedKey) || accounts.isKnownPlace(guessedKey, client.address));
    const qint64 now = Accounts::nowMs();
    qint64 wait = client.signInBlockedUntilMs - now;
    if (!knownPlace)
        wait = std::max({wait, accounts.backOffByAccount.value(guessedKey).untilMs - now,
                         accounts.backOffByAddress.value(client.address).untilMs - now});
    if (wait > 0) {
        ++accounts.refusedInBackOff;
        refuseAttempt(server, client, QStringLiteral("login_error"), waitText(wait));
        return;
    }
    const Lane lane = laneOf(accounts, client, knownPlace);
    const auto mark = accounts.ownerMarks.constFind(guessedKey);
    const bool ownerMark = knownPlace && mark != accounts.ownerMarks.constEnd()
        && *mark == accounts.ownerMarkOf(guessedKey, password.left(kMaxPasswordLength));
    if (!roomForHash(accounts, client, lane, guessedKey) || (knownPlace && !roomToWait(accounts, guessedKey, ownerMark))) {
        refuseAttempt(server, client, QStringLiteral("login_error"), kTooManyAttempts);
        return;
    }
    Account *account = accounts.find(name);
    // An unknown name costs the same work as a wrong password.
    static const QByteArray dummySalt = randomBytes(kSaltBytes);
    const QByteArray salt = account ? account->salt : dummySalt;
    const int iterations = account ? account->iterations : accounts.hashIterations;
    const QString key = account ? account->name.toLower() : QString();
    const bool acceptable = account && !password.isEmpty() && password.size() <= kMaxPasswordLength;
    const QString given = password.left(kMaxPasswordLength);
    hashLater(server, client, lane, guessedKey, given, salt, iterations,
              [key, guessedKey, acceptable, given](Server &s, Client &c, const QByteArray &hash) {
        auto &state = s.state<Accounts>();
        if (!isRight(state, key, acceptable, hash)) {
            const qint64 delay = countWrongPassword(state, &c, c.address, guessedKey);
            logLine(QStringLiteral("refused a sign-in (%1 wrong passwords for that name in a row)")
                        .arg(state.backOffByAccount.value(guessedKey).failures));
            answerWrongPassword(s, c, delay);
            return;
        }
        // The name's count stays: the owner signing in from a known place ends no wait that holds
        // the guessers elsewhere.
        c.failedSignIns = 0;
        c.signInBlockedUntilMs = 0;
        c.signedInNames.insert(key);
        state.rememberPlace(key, c.address);
        state.ownerMarks.insert(key, state.ownerMarkOf(key, given));
        completeLogin(s, c, *state.find(key));
    }, [key, guessedKey, acceptable](Server &s, const QString &address, const QByteArray &hash) {
        // Closing the connection before the answer does not take a guess off the count.
        auto &state = s.state<Accounts>();
        if (!isRight(state, key, acceptable, hash))
            countWrongPassword(state, nullptr, address, guessedKey);
    }, ownerMark);
}

void completeLogin(Server &server, Client &client, Account &signedIn)
{
    auto &accounts = server.state<Accounts>();
    Account *account = &signedIn;
    // Signing in again as the same user changes nothing of presence or the media token.
    if (client.user.toLower() != account->name.toLower())
        signOutConnection(server, client);
    const bool cameOnline = !isOnline(server, account->name);
    server.markSignedIn(client, account->name);
    const QString token = server.state<MediaTokens>().issue(account->name);
    QJsonObject reply{{kUsername, account->name}, {QStringLiteral("mediaToken"), token}};
    if (server.mediaPort() > 0)
        reply.insert(QStringLiteral("mediaPort"), server.mediaPort());
    if (accounts.turn)
        reply.insert(QStringLiteral("turn"), *accounts.turn);
    logLine(QStringLiteral("signed in %1").arg(account->name));
    accounts.wrongPasswordsAtLastSignIn = accounts.wrongPasswords;
    server.send(client, QStringLiteral("login_success"), reply);
    if (cameOnline)
        announcePresence(server, &client, *account);
}

}  // namespace

qint64 Accounts::nowMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

qint64 Accounts::backOffMs(int failures, int free) const
{
    const int doublings = failures - free;
    if (doublings < 0)
        return 0;
    qint64 wait = backOffBaseMs;
    for (int i = 0; i < doublings && wait < backOffMaxMs; ++i)
        wait *= 2;
    return std::min(wait, backOffMaxMs);
}

Accounts::Accounts() : ownerMarkKey(randomBytes(32))
{
    hashPool->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    firstPool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 4));
    guessPool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 4));
}

quint8 Accounts::ownerMarkOf(const QString &name, const QString &password) const
{
    QByteArray message = name.toUtf8();
    message.append('\0');
    message.append(password.toUtf8());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool made = HMAC(EVP_sha256(), ownerMarkKey.constData(), int(ownerMarkKey.size()),
                           reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()), digest, &length);
    OPENSSL_cleanse(message.data(), size_t(message.size()));
    return made && length > 0 ? digest[0] : 0;
}

bool Accounts::addressHasGuessed(const QString &address) const
{
    const auto found = backOffByAddress.constFind(address);
    return found != backOffByAddress.constEnd() && found->failures > 0 && found->untilMs + backOffMaxMs >= nowMs();
}

bool Accounts::isKnownPlace(const QString &name, const QString &address) const
{
    const auto found = knownPlaces.constFind(name);
    return found != knownPlaces.constEnd() && found->addresses.contains(address);
}

void Accounts::rememberPlace(const QString &name, const QString &address)
{
    makeRoomFor(
        knownPlaces, name, maxKnownPlaceNames, [](const KnownPlaces &) { return true; },
        [](const KnownPlaces &places) { return places.lastMs; });
    KnownPlaces &places = knownPlaces[name];
    places.addresses.removeAll(address);
    places.addresses.prepend(address);
    while (places.addresses.size() > maxPlacesPerName)
        places.addresses.removeLast();
    places.lastMs = nowMs();
}

QString nameProblem(const QString &name)
{
    if (!validName(name))
        return QStringLiteral("Имя пользователя: от 1 до 32 букв, цифр, точек или дефисов");
    // A name that passes for another is refused: the compatibility forms (full-width letters,
    // ligatures, ...) whose plain form is a different name, letters of two scripts in one name
    // ("аlice" with a Cyrillic "а"), and names with no letter or digit ("." and "..").
    if (name.normalized(QString::NormalizationForm_KC) != name)
        return QStringLiteral("Имя пользователя: пишите обычными буквами, без особых форм");
    bool hasLetterOrDigit = false;
    std::optional<QChar::Script> script;
    for (const char32_t code : name.toUcs4()) {
        hasLetterOrDigit = hasLetterOrDigit || QChar::isLetterOrNumber(code);
        if (!QChar::isLetter(code))
            continue;
        const QChar::Script group = scriptGroup(QChar::script(code));
        if (group == QChar::Script_Common || group == QChar::Script_Inherited)
            continue;
        if (script && *script != group)
            return QStringLiteral("Имя пользователя: буквы только одного алфавита");
        script = group;
    }
    if (!hasLetterOrDigit)
        return QStringLiteral("Имя пользователя должно содержать букву или цифру");
    return {};
}

void saveAccount(Server &server, const Account &account)
{
    server.data().put(kAccountRecord, account.name.toLower(), accountRecord(account));
}

QJsonObject userStatusOf(Server &server, const Account &account)
{
    const bool online = isOnline(server, account.name);
    const QString lastSeen = online || !account.lastSeen.isValid() ? QString() : account.lastSeen.toString(kTimeFormat);
    return {{kUsername, account.name}, {QStringLiteral("online"), online}, {QStringLiteral("lastSeen"), lastSeen}};
}

Account *Accounts::find(const QString &name)
{
    const QString key = name.trimmed().toLower();
    if (key.isEmpty())
        return nullptr;
    auto it = byKey.find(key);
    return it == byKey.end() ? nullptr : &it.value();
}

QStringList Accounts::names() const
{
    QStringList out;
    for (const Account &account : byKey)
        out.append(account.name);
    std::sort(out.begin(), out.end());
    return out;
}

Account *requireSignedIn(Server &server, Client &client)
{
    Account *account = client.user.isEmpty() ? nullptr : server.state<Accounts>().find(client.user);
    if (!account)
        server.send(client, QStringLiteral("error"), {{kReason, QStringLiteral("Сначала войдите в аккаунт")}});
    return account;
}

bool isOnline(Server &server, const QString &name)
{
    const QString key = name.trimmed().toLower();
    for (Client *client : server.clients())
        if (!client->user.isEmpty() && client->user.toLower() == key)
            return true;
    return false;
}

QStringList onlineUsers(Server &server)
{
    QStringList out;
    for (Client *client : server.clients())
        if (!client->user.isEmpty() && !out.contains(client->user))
            out.append(client->user);
    std::sort(out.begin(), out.end());
    return out;
}

void sendToSignedIn(Server &server, const QString &type, const QJsonObject &data)
{
    for (Client *client : server.clients())
        if (!client->user.isEmpty())
            server.send(*client, type, data);
}

QJsonObject relayedFrom(const Client &client, QJsonObject data)
{
    data.insert(QStringLiteral("from"), client.user);
    return data;
}

}  // namespace devserver

DEVSERVER_FEATURE(accounts)
{
    server.on(QStringLiteral("register"), devserver::handleRegister);
    server.on(QStringLiteral("login"), devserver::handleLogin);
    server.onDisconnected([](devserver::Server &s, devserver::Client &client) {
        devserver::signOutConnection(s, client);
    });
    server.onDataOpened(devserver::loadAccounts);
}
