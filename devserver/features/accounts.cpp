// Registration, sign-in and the bookkeeping of who is signed in. Passwords are kept only as salted
// PBKDF2-HMAC-SHA256 hashes and never written to the log.
#include "features/accounts.h"

#include <QJsonArray>

#include <QRegularExpression>
#include <QTextStream>
#include <QWebSocket>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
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

QByteArray passwordHash(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(kHashBytes, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), kHashBytes, reinterpret_cast<unsigned char *>(out.data()))
        != 1)
        throw std::runtime_error("password hashing failed");
    return out;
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

// Tells every other signed-in connection who is online now, when a user came online or went
// offline (a second device of someone already online changes nothing).
void announcePresence(Server &server, const Client *except)
{
    const QJsonObject data{{QStringLiteral("users"), QJsonArray::fromStringList(onlineUsers(server))}};
    for (Client *other : server.clients())
        if (other != except && !other->user.isEmpty())
            server.send(*other, QStringLiteral("users"), data);
}

void signOutConnection(Server &server, Client &client)
{
    if (client.user.isEmpty())
        return;
    const QString name = client.user;
    client.user.clear();
    // The media token stays: downloads that run across a reconnection keep working.
    if (Account *account = server.state<Accounts>().find(name); account && !isOnline(server, name)) {
        account->lastSeen = QDateTime::currentDateTime();
        announcePresence(server, &client);
    }
}

void handleRegister(Server &server, Client &client, const QJsonObject &data)
{
    auto &accounts = server.state<Accounts>();
    const QString name = data.value(kUsername).toString().trimmed();
    const QString password = data.value(kPassword).toString();
    QString reason;
    if (!validName(name))
        reason = QStringLiteral("Имя пользователя: от 1 до 32 букв, цифр, точек или дефисов");
    else if (password.size() < kMinPasswordLength)
        reason = QStringLiteral("Пароль должен содержать не менее 6 символов");
    else if (password.size() > kMaxPasswordLength)
        reason = QStringLiteral("Слишком длинный пароль");
    else if (accounts.find(name))
        reason = QStringLiteral("Пользователь с таким именем уже существует");
    if (!reason.isEmpty()) {
        server.send(client, QStringLiteral("register_error"), {{kReason, reason}});
        return;
    }
    Account account;
    account.name = name;
    account.salt = randomBytes(kSaltBytes);
    account.iterations = accounts.hashIterations;
    account.hash = passwordHash(password, account.salt, account.iterations);
    accounts.byKey.insert(name.toLower(), account);
    logLine(QStringLiteral("registered %1").arg(name));
    server.send(client, QStringLiteral("register_success"), {{kUsername, name}});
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
    const QByteArray hash = passwordHash(password.left(kMaxPasswordLength), salt, iterations);
    if (!account || password.isEmpty() || password.size() > kMaxPasswordLength || !sameBytes(hash, account->hash)) {
        logLine(QStringLiteral("refused a sign-in"));
        server.send(client, QStringLiteral("login_error"), {{kReason, QStringLiteral("Неверное имя пользователя или пароль")}});
        return;
    }
    signOutConnection(server, client);
    const bool cameOnline = !isOnline(server, account->name);
    client.user = account->name;
    const QString token = server.state<MediaTokens>().issue(account->name);
    QJsonObject reply{{kUsername, account->name}, {QStringLiteral("mediaToken"), token}};
    if (server.mediaPort() > 0)
        reply.insert(QStringLiteral("mediaPort"), server.mediaPort());
    if (accounts.turn)
        reply.insert(QStringLiteral("turn"), *accounts.turn);
    logLine(QStringLiteral("signed in %1").arg(account->name));
    server.send(client, QStringLiteral("login_success"), reply);
    if (cameOnline)
        announcePresence(server, &client);
}

}  // namespace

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
    server.onDisconnected([](devserver::Server &s, devserver::Client &client) { devserver::signOutConnection(s, client); });
}
