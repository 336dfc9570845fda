// User lists, presence, profiles and avatars. Every request needs a signed-in connection; what a
// user changes is always their own profile and avatar, named by the server, never by the client.
#include "features/accounts.h"

#include <QJsonArray>

namespace devserver {
namespace {

// Each handler first asks requireSignedIn for the connection's account and stops when it gets
// null. Reads then answer only the asking client, and those about a named user go through
// namedAccount. Changes edit the account in memory, pass it to saveAccount and then tell signed-in
// users with sendToSignedIn. The registrations at the end tie each handler to its frame type.
constexpr int kMaxAboutLength = 500;
// Shared by region and statusText. Like the limit above, it counts UTF-16 units, so an emoji
// outside the basic plane uses two.
constexpr int kMaxShortTextLength = 100;
// Applies to the decoded bytes, not the text sent: 4194304 bytes arrive as 5592408 Base64
// characters.
constexpr qsizetype kMaxAvatarBytes = 4 * 1024 * 1024;

const QString kUsername = QStringLiteral("username");
const QString kReason = QStringLiteral("reason");

// Serves both the direct reply and the update broadcast, so a field added here reaches both. The
// avatar is left out and has its own request.
QJsonObject profileOf(const Account &account)
{
    return QJsonObject{{kUsername, account.name},
                       {QStringLiteral("about"), account.about},
                       {QStringLiteral("region"), account.region},
                       {QStringLiteral("statusText"), account.statusText}};
}

// On null the error has already been sent, so callers just stop. A missing or non-string username
// is looked up as an empty string.
Account *namedAccount(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = server.state<Accounts>().find(data.value(kUsername).toString());
    if (!account)
        server.send(client, QStringLiteral("error"), {{kReason, QStringLiteral("Пользователь не найден")}});
    return account;
}

void handleGetUsers(Server &server, Client &client, const QJsonObject &)
{
    if (requireSignedIn(server, client))
        server.send(client, QStringLiteral("users"), {{QStringLiteral("users"), QJsonArray::fromStringList(onlineUsers(server))}});
}

void handleGetRegisteredUsers(Server &server, Client &client, const QJsonObject &)
{
    if (requireSignedIn(server, client))
        server.send(client, QStringLiteral("registered_users"),
                    {{QStringLiteral("users"), QJsonArray::fromStringList(server.state<Accounts>().names())}});
}

void handleGetUserStatus(Server &server, Client &client, const QJsonObject &data)
{
    if (!requireSignedIn(server, client))
        return;
    if (Account *account = namedAccount(server, client, data))
        server.send(client, QStringLiteral("user_status"), userStatusOf(server, *account));
}

void handleGetUserProfile(Server &server, Client &client, const QJsonObject &data)
{
    if (!requireSignedIn(server, client))
        return;
    if (Account *account = namedAccount(server, client, data))
        server.send(client, QStringLiteral("user_profile"), profileOf(*account));
}

void handleUpdateUserProfile(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    // All three fields are replaced together: one that is missing or not a string reads as empty
    // and clears the stored text. Trimming comes before the cut, so three leading spaces and 500
    // letters keep all 500 letters.
    account->about = data.value(QStringLiteral("about")).toString().trimmed().left(kMaxAboutLength);
    account->region = data.value(QStringLiteral("region")).toString().trimmed().left(kMaxShortTextLength);
    account->statusText = data.value(QStringLiteral("statusText")).toString().trimmed().left(kMaxShortTextLength);
    saveAccount(server, *account);
    sendToSignedIn(server, QStringLiteral("user_profile_updated"), profileOf(*account));
}

void handleGetAvatar(Server &server, Client &client, const QJsonObject &data)
{
    if (!requireSignedIn(server, client))
        return;
    if (Account *account = namedAccount(server, client, data))
        server.send(client, QStringLiteral("avatar_data"), {{kUsername, account->name}, {QStringLiteral("avatar"), account->avatar}});
}

void handleUploadAvatar(Server &server, Client &client, const QJsonObject &data)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    const QByteArray text = data.value(QStringLiteral("avatar")).toString().toLatin1();
    // The strict option makes a stray character fail the decode; by default Qt would skip it and
    // return other bytes.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // An empty text covers a missing or non-string field. Exactly 4 MiB still passes.
    if (text.isEmpty() || !decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > kMaxAvatarBytes) {
        server.send(client, QStringLiteral("error"), {{kReason, QStringLiteral("Некорректная аватарка")}});
        return;
    }
    // Encoding the decoded bytes again stores one uniform form: "QQ" sent without padding is kept
    // as "QQ==".
    account->avatar = QString::fromLatin1(decoded.decoded.toBase64());
    saveAccount(server, *account);
    // Carries only the name, so a large picture isn't pushed to everyone; clients fetch it with
    // get_avatar.
    sendToSignedIn(server, QStringLiteral("avatar_updated"), {{kUsername, account->name}});
}

void handleDeleteAvatar(Server &server, Client &client, const QJsonObject &)
{
    Account *account = requireSignedIn(server, client);
    if (!account)
        return;
    // An empty string means no avatar. Deletion sends the same frame as an upload, and get_avatar
    // then returns empty text.
    account->avatar.clear();
    saveAccount(server, *account);
    sendToSignedIn(server, QStringLiteral("avatar_updated"), {{kUsername, account->name}});
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(users)
{
    server.on(QStringLiteral("get_users"), devserver::handleGetUsers);
    server.on(QStringLiteral("get_registered_users"), devserver::handleGetRegisteredUsers);
    server.on(QStringLiteral("get_user_status"), devserver::handleGetUserStatus);
    server.on(QStringLiteral("get_user_profile"), devserver::handleGetUserProfile);
    server.on(QStringLiteral("update_user_profile"), devserver::handleUpdateUserProfile);
    server.on(QStringLiteral("get_avatar"), devserver::handleGetAvatar);
    server.on(QStringLiteral("upload_avatar"), devserver::handleUploadAvatar);
    server.on(QStringLiteral("delete_avatar"), devserver::handleDeleteAvatar);
}
