// Registration, sign-in and the bookkeeping of who is signed in. Passwords are kept only as salted
// PBKDF2-HMAC-SHA256 hashes and never written to the log.
#include "features/accounts.h"

#include "core/store.h"

#include <QFuture>
#include <QJsonArray>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <QTextStream>
#include <QThread>
#include <QWebSocket>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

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

// Hashes on the pool and calls `done` on the event loop, while the connection still exists. False
// (and nothing started) when the connection already has its share of hashes waiting.
template <class Done>
bool hashLater(Server &server, Client &client, const QString &password, const QByteArray &salt, int iterations, Done done)
{
    if (client.hashesInFlight >= Accounts::maxHashesPerConnection)
        return false;
    ++client.hashesInFlight;
    const std::weak_ptr<int> alive = client.alive;
    Client *target = &client;
    Server *owner = &server;
    QtConcurrent::run(server.state<Accounts>().hashPool.get(),
                      [password, salt, iterations] { return passwordHash(password, salt, iterations); })
        .then(&server, [owner, alive, target, done](const QByteArray &hash) {
            if (alive.expired())
                return;
            --target->hashesInFlight;
            try {
                owner->atomically([&] { done(*owner, *target, hash); });
            } catch (const std::exception &e) {
                logLine(QStringLiteral("sign-in step failed: %1").arg(QString::fromUtf8(e.what())));
            }
            owner->releaseHeldFrames(*target);
        });
    return true;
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

// Tells every other signed-in connection who is online now, when a user came online or went
// offline (a second device of someone already online changes nothing); and every connection
// that asked for this user's status gets it again.
void announcePresence(Server &server, const Client *except, const Account &account)
{
    const QJsonObject data{{QStringLiteral("users"), QJsonArray::fromStringList(onlineUsers(server))}};
    for (Client *other : server.clients())
        if (other != except && !other->user.isEmpty())
            server.send(*other, QStringLiteral("users"), data);

    auto &watchers = server.state<Accounts>().statusWatchers;
    const auto found = watchers.find(account.name.toLower());
    if (found == watchers.end())
        return;
    const QJsonObject status = userStatusOf(server, account);
    for (auto it = found->begin(); it != found->end();) {
        Client *watcher = server.client(*it);
        if (!watcher || watcher->user.isEmpty()) {
            it = found->erase(it);
            continue;
        }
        if (watcher != except)
            server.send(*watcher, QStringLiteral("user_status"), status);
        ++it;
    }
    if (found->isEmpty())
        watchers.erase(found);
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

void forgetWatcher(Server &server, const Client &client)
{
    auto &watchers = server.state<Accounts>().statusWatchers;
    for (auto it = watchers.begin(); it != watchers.end();) {
        it->remove(client.id);
        it = it->isEmpty() ? watchers.erase(it) : std::next(it);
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
    if (!reason.isEmpty()) {
        server.send(client, QStringLiteral("register_error"), {{kReason, reason}});
        return;
    }
    const QByteArray salt = randomBytes(kSaltBytes);
    const int iterations = accounts.hashIterations;
    const bool started = hashLater(server, client, password, salt, iterations,
                                   [name, salt, iterations](Server &s, Client &c, const QByteArray &hash) {
        auto &all = s.state<Accounts>();
        // Another connection may have taken the name while this one's hash was computed.
        if (hash.isEmpty() || all.find(name)) {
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
        saveAccount(s, account);
        logLine(QStringLiteral("registered %1").arg(name));
        s.send(c, QStringLiteral("register_success"), {{kUsername, name}});
    });
    if (!started)
        server.send(client, QStringLiteral("register_error"), {{kReason, kTooManyAttempts}});
}

void handleLogin(Server &server, Client &client, const QJsonObject &data)
{
    auto &accounts = server.state<Accounts>();
    const QString name = data.value(kUsername).toString().trimmed();
    const QString password = data.value(kPassword).toString();
    Account *account = accounts.find(name);
    // An unknown name costs the same work as a wrong password.
    static const QByteArray dummySalt = randomBytes(kSaltBytes);
    const QByteArray salt = account ? account->salt : dummySalt;
    const int iterations = account ? account->iterations : accounts.hashIterations;
    const QString key = account ? account->name.toLower() : QString();
    const bool acceptable = account && !password.isEmpty() && password.size() <= kMaxPasswordLength;
    const bool started = hashLater(server, client, password.left(kMaxPasswordLength), salt, iterations,
                                   [key, acceptable](Server &s, Client &c, const QByteArray &hash) {
        auto &all = s.state<Accounts>().byKey;
        const auto found = key.isEmpty() ? all.end() : all.find(key);
        Account *known = found == all.end() ? nullptr : &found.value();
        if (!acceptable || !known || hash.isEmpty() || !sameBytes(hash, known->hash)) {
            logLine(QStringLiteral("refused a sign-in"));
            s.send(c, QStringLiteral("login_error"), {{kReason, QStringLiteral("Неверное имя пользователя или пароль")}});
            return;
        }
        completeLogin(s, c, *known);
    });
    if (!started)
        server.send(client, QStringLiteral("login_error"), {{kReason, kTooManyAttempts}});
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
    server.send(client, QStringLiteral("login_success"), reply);
    if (cameOnline)
        announcePresence(server, &client, *account);
}

}  // namespace

Accounts::Accounts()
{
    hashPool->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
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

void watchStatus(Server &server, Client &client, const Account &account)
{
    server.state<Accounts>().statusWatchers[account.name.toLower()].insert(client.id);
    server.send(client, QStringLiteral("user_status"), userStatusOf(server, account));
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
        devserver::forgetWatcher(s, client);
    });
    server.onDataOpened(devserver::loadAccounts);
}
