#pragma once

// Accounts and sign-in of the stand-in server, shared by the features that need to know who a
// connection is signed in as.
#include "core/server.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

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
    // Cost of new password hashes. Tests may lower it; every stored hash keeps its own cost.
    int hashIterations = 600'000;
    // The TURN server announced at sign-in, when there is one.
    std::optional<QJsonObject> turn;

    QHash<QString, Account> byKey;  // lower-cased name -> account

    Account *find(const QString &name);
    QStringList names() const;  // sorted
};

// The account of the connection's signed-in user, or null after answering "error" with
// "Сначала войдите в аккаунт".
Account *requireSignedIn(Server &server, Client &client);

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
