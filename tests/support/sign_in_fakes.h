#pragma once

#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <stdexcept>

#include "platform/preferences_store.h"
#include "platform/secret_store.h"
#include "screens/auth/sign_in_connection.h"
#include "screens/auth/sign_in_environment.h"
#include "services/language/app_language.h"
#include "services/storage/storage_service.h"
#include "support/fake_screen_host.h"

namespace quelto::test {

// A connection service for the sign-in pages: records what they ask for and lets the test play
// the server. connect() answers with `connectResult` on a later turn of the event loop, or, when
// that is empty, waits until the test answers through `heldConnects`.
class FakeSignInConnection final : public SignInConnection {
public:
    QCoro::Task<bool> connect(QString address) override;
    void login(const QString &userName, const QString &password) override;
    void registerUser(const QString &userName, const QString &password) override;
    QCoro::Task<void> disconnect() override;
    void addMessageHandler(const HandlerKey &key, MessageHandler handler) override;
    void removeMessageHandler(const HandlerKey &key) override;
    QString currentUserName() const override { return currentUser; }
    void setCurrentUser(const QString &userName) override { currentUser = userName; }

    // Offers a frame (or a local event) to every registered handler, in registration order.
    void deliver(const QString &type, const QVariantMap &data = {});
    int handlerCount() const { return int(handlers.size()); }

    std::optional<bool> connectResult = true;
    AnswerQueue<bool> heldConnects;
    // When set, connect() throws this text instead of connecting.
    std::optional<QString> connectThrows;

    QStringList connectAddresses;
    QList<QPair<QString, QString>> logins;         // as given
    QList<QPair<QString, QString>> registrations;  // as given
    int disconnects = 0;
    QString currentUser;
    QList<QPair<HandlerKey, MessageHandler>> handlers;
};

// Everything a sign-in page needs, on fakes: preferences in a temporary folder, an in-memory
// protected store, the built-in text table (Russian), the fake connection and a fake host.
struct SignInFixture {
    SignInFixture();

    SignInEnvironment environment();
    // Puts credentials on the device the way a successful sign-in leaves them.
    void storeCredentials(const QString &userName, const QString &password, bool loggedIn);
    std::optional<QString> storedPassword() const;

    static inline const QString kAddress = QStringLiteral("ws://127.0.0.1:9/ws");

    QTemporaryDir folder;
    PreferencesStore preferences;
    InMemorySecretStore secrets;
    CredentialStorageService credentials;
    AppLanguageService language;
    FakeSignInConnection connection;
    FakeScreenHost host;
    QString address = kAddress;
    // When set, the server address cannot be worked out (the built-in one is malformed).
    std::optional<QString> addressThrows;
};

// A text of `count` copies of `unit`.
inline QString repeated(const QString &unit, int count)
{
    return unit.repeated(count);
}

}  // namespace quelto::test
