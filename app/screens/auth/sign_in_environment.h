#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace quelto {

class AppLanguageService;
class CredentialStorageService;
class PreferencesStore;
class SignInConnection;

// The collaborators of the splash screen, the sign-in screen and the page that follows a sign-in.
// The pages hand it on to the pages they open, so a test that injects fakes keeps them throughout.
struct SignInEnvironment {
    SignInConnection &connection;
    PreferencesStore &preferences;
    CredentialStorageService &credentials;
    AppLanguageService &language;
    // The server's WebSocket address as text; may throw when the built-in address is unusable.
    std::function<QString()> serverAddress;
    // Builds the page a successful sign-in leads to, given this environment. Left unset, it is the
    // conversation list over the process-wide services.
    std::function<QWidget *(const SignInEnvironment &)> signedInPage{};

    // The process-wide services and the built-in server address.
    static SignInEnvironment standard();
};

// Preference keys the sign-in pages read and write.
struct SignInKeys {
    static inline const QString username = QStringLiteral("username");
    static inline const QString loggedIn = QStringLiteral("logged_in");
    // The server address of older versions; removed on every successful sign-in.
    static inline const QString legacyIp = QStringLiteral("ip");
    static inline const QString legacyPort = QStringLiteral("port");
};

}  // namespace quelto
