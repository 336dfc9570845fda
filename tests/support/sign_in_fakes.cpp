/*
 * Plays the server's side of signing in, so that page tests can script each outcome and read back
 * what was asked. The connection fake logs each call and passes events to the registered handlers,
 * while the fixture joins it to preferences and an in-memory secret store. The environment borrows
 * the fixture's members, so the fixture must outlive any page using it.
 */
#include "support/sign_in_fakes.h"

#include <QCoreApplication>

#include "base/errors.h"

namespace quelto::test {

QCoro::Task<bool> FakeSignInConnection::connect(QString address)
{
    connectAddresses.append(address);
    // The address is already recorded, so a failed attempt still counts; the exception surfaces
    // where the task is awaited.
    if (connectThrows)
        throw QueltoError(ErrorKind::state, *connectThrows);
    if (connectResult) {
        Completion<bool> done;
        // Copied now, so changing connectResult before the queued call runs does not alter this
        // answer.
        const bool result = *connectResult;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done, result] { done.complete(result); }, Qt::QueuedConnection);
        co_return co_await done.wait();
    }
    co_return co_await heldConnects.next();
}

void FakeSignInConnection::login(const QString &userName, const QString &password)
{
    // Rejected input is recorded too: a name of only spaces appears here but leaves currentUser as
    // it was.
    logins.append({userName, password});
    // Like the connection service: the trimmed name becomes the current user.
    if (!userName.trimmed().isEmpty() && !password.isEmpty())
        currentUser = userName.trimmed();
}

void FakeSignInConnection::registerUser(const QString &userName, const QString &password)
{
    registrations.append({userName, password});
}

QCoro::Task<void> FakeSignInConnection::disconnect()
{
    ++disconnects;
    // Cleared before the event goes out, so handlers that ask for the user name already see none.
    currentUser.clear();
    deliver(QStringLiteral("disconnected"), {{QStringLiteral("reason"), QStringLiteral("Выход из приложения")}});
    co_return;
}

void FakeSignInConnection::addMessageHandler(const HandlerKey &key, MessageHandler handler)
{
    // The first handler under a key stays; a repeated registration is ignored, so one key never
    // receives a frame twice.
    for (const auto &entry : handlers)
        if (entry.first == key)
            return;
    handlers.append({key, std::move(handler)});
}

void FakeSignInConnection::removeMessageHandler(const HandlerKey &key)
{
    for (qsizetype i = 0; i < handlers.size(); ++i) {
        if (handlers[i].first == key) {
            handlers.removeAt(i);
            return;
        }
    }
}

void FakeSignInConnection::deliver(const QString &type, const QVariantMap &data)
{
    const FrameEnvelope frame = FrameEnvelope::localEvent(type, data);
    // A copy: a handler may register or remove handlers (a page replacing itself).
    const auto current = handlers;
    // A handler removed during this loop still gets the current frame, and one added during it
    // waits for the next.
    for (const auto &entry : current)
        entry.second(frame);
}

SignInFixture::SignInFixture()
    : preferences(folder.filePath(QStringLiteral("preferences.json"))),
      credentials(secrets),
      language(preferences, TextTable::fromFile(TextTable::kResourcePath), [] { return QStringLiteral("ru"); })
{
}

SignInEnvironment SignInFixture::environment()
{
    // The address is read on each call, so a test can change address or addressThrows after the
    // page has its environment.
    return SignInEnvironment{connection, preferences, credentials, language, [this] {
                                 if (addressThrows)
                                     throw QueltoError(ErrorKind::format, *addressThrows);
                                 return address;
                             }};
}

void SignInFixture::storeCredentials(const QString &userName, const QString &password, bool loggedIn)
{
    preferences.setString(SignInKeys::username, userName);
    preferences.setBool(SignInKeys::loggedIn, loggedIn);
    // An empty password removes the entry, so storedPassword() gives nullopt rather than an empty
    // string.
    if (password.isEmpty())
        secrets.values.remove(CredentialStorageService::passwordKey);
    else
        secrets.values.insert(CredentialStorageService::passwordKey, password);
}

std::optional<QString> SignInFixture::storedPassword() const
{
    const auto it = secrets.values.constFind(CredentialStorageService::passwordKey);
    if (it == secrets.values.constEnd())
        return std::nullopt;
    return *it;
}

}  // namespace quelto::test
