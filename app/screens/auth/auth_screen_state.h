#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

#include "screens/auth/sign_in_environment.h"
#include "screens/auth/text_field_controller.h"
#include "services/connection/frame_envelope.h"

namespace quelto {

class ScreenHost;

struct AuthScreenTimings {
    // How long the page waits for the answer to a sign-in or registration.
    std::chrono::milliseconds loginTimeout{10'000};
};

// The sign-in and registration page without its widgets: the two fields, the mode, the loading
// and error state, the 10-second reply timer, the automatic sign-in with stored credentials, and
// storing the credentials after a successful sign-in (the password only in the protected store).
//
// The page opens with open() (registers the frame handler, fills the fields from the device) and
// closes when the state is destroyed (the timer stops, the handler goes). Every step that waits
// checks afterwards that the page is still shown before it changes anything.
class AuthScreenState : public QObject {
    Q_OBJECT
public:
    using Timings = AuthScreenTimings;

    // Registration limits, counted in UTF-16 code units; the bounds are allowed.
    static constexpr int kMinUsernameLength = 3;
    static constexpr int kMinPasswordLength = 8;
    static constexpr int kMaxPasswordLength = 128;

    // The texts the page shows. They do not follow the interface language.
    struct Texts {
        static inline const QString enterCredentials = QStringLiteral("Введите логин и пароль");
        static inline const QString usernameTooShort = QStringLiteral("Логин должен содержать минимум 3 символа");
        static inline const QString passwordTooShort = QStringLiteral("Пароль должен содержать минимум 8 символов");
        static inline const QString passwordTooLong = QStringLiteral("Пароль не должен быть длиннее 128 символов");
        static inline const QString cannotConnect = QStringLiteral("Не удалось подключиться к серверу");
        static inline const QString noReply = QStringLiteral("Сервер не ответил. Проверьте подключение.");
        static inline const QString loginFailed = QStringLiteral("Не удалось выполнить вход");
        static inline const QString registerFailed = QStringLiteral("Ошибка регистрации");
        static inline const QString connectionLost = QStringLiteral("Соединение с сервером потеряно");
        static inline const QString genericError = QStringLiteral("Произошла ошибка");
        static inline const QString autoLoginLine = QStringLiteral("Автоматический вход...");
        static inline const QString registeringLine = QStringLiteral("Регистрация...");
        static inline const QString connectingLine = QStringLiteral("Подключение...");
        static inline const QString toLoginMode = QStringLiteral("Уже есть аккаунт? Войти");
        static inline const QString toRegisterMode = QStringLiteral("Нет аккаунта? Регистрация");
        static inline const QString registerTagline = QStringLiteral("VELMOR • KAVRI • REGISTRATION");
        static inline const QString loginTagline = QStringLiteral("VELMOR • KAVRI • SECURE CHAT");
        static inline const QString usernameHint = QStringLiteral("Username");
        static inline const QString passwordHint = QStringLiteral("Password");
    };

    AuthScreenState(SignInEnvironment environment, ScreenHost &host, Timings timings = {}, QObject *parent = nullptr);
    ~AuthScreenState() override;

    // Opening the page: registers handleMessage and starts loadSavedUser. Once only.
    void open();
    bool isOpen() const { return m_opened; }

    // --- fields ---
    TextFieldController &usernameController() { return m_usernameController; }
    TextFieldController &passwordController() { return m_passwordController; }
    bool isLoading() const { return m_isLoading; }
    bool isRegisterMode() const { return m_isRegisterMode; }
    bool isAutoLogin() const { return m_isAutoLogin; }
    const QString &errorText() const { return m_errorText; }
    // Whether the reply timer runs.
    bool hasLoginTimeout() const { return m_loginTimeout.isActive(); }
    std::chrono::milliseconds loginTimeoutRemaining() const { return m_loginTimeout.remainingTimeAsDuration(); }
    bool hasNavigated() const { return m_hasNavigated; }

    // What the page shows for the state above.
    QString captionKey() const;     // "create" or "welcome"
    QString headingKey() const;     // "register" or "login"
    QString mainButtonKey() const;  // "registerButton" or "loginButton"
    QString loadingLine() const;
    QString modeSwitchText() const;
    QString tagline() const;
    // A text of the interface language.
    QString text(const QString &key) const;
    // The interface language's code and its choice (registration mode's drop-down).
    QString languageCode() const;
    void selectLanguage(const QString &code);

    // --- operations ---
    // Shows `notice` in the error banner (why the page opened), unless a request is running.
    void showNotice(const QString &notice);
    QCoro::Task<void> loadSavedUser();
    // The main button in sign-in mode.
    void login();
    // The main button in registration mode.
    void registerAccount();
    // The main button in the current mode.
    void submit();
    // The text button under it: switches the mode and clears the banner; the fields keep their text.
    void toggleMode();
    QCoro::Task<void> connectAndLogin();
    void startLoginTimeout();
    void stopLoadingWithError(const QString &message);
    void handleMessage(const FrameEnvelope &frame);
    QCoro::Task<void> saveUserAndOpenChat();

Q_SIGNALS:
    // Any field of the state changed.
    void changed();

private:
    // One sign-in or registration request as it went out.
    struct SentCredentials {
        QString userName;  // trimmed
        QString password;
    };

    QCoro::Task<void> _registerSteps();
    // Opens the connection and, once it stands, runs `send`; `connecting` and `failed` begin the
    // log lines of the attempt and of its failure. Any failure ends the loading with the
    // connection error.
    QCoro::Task<void> _connectAndSend(QString connecting, QString failed, std::function<void()> send);
    bool _isShown() const;
    void _setState(bool loading, bool autoLogin, const QString &error);
    void _onLoginTimeout();
    void _sendLogin(const SentCredentials &credentials);
    void _onRegisterSuccess();
    void _onFailureFrame(const QString &reason);

    SignInEnvironment m_environment;
    ScreenHost &m_host;
    Timings m_timings;
    bool m_opened = false;

    TextFieldController m_usernameController;
    TextFieldController m_passwordController;
    bool m_isLoading = false;
    bool m_isRegisterMode = false;
    bool m_isAutoLogin = false;
    QString m_errorText;
    QTimer m_loginTimeout;
    bool m_hasNavigated = false;

    // Requests waiting for their answer, oldest first: the server answers them in order on one
    // connection, and a lost connection loses them. A late answer is matched to what was sent.
    QList<SentCredentials> _pendingLogins;
    QList<SentCredentials> _pendingRegistrations;
    // The last sign-in this page sent; the connection service repeats it after a reconnection.
    std::optional<SentCredentials> _lastLogin;
    // The credentials of the sign-in that succeeded, stored by saveUserAndOpenChat.
    std::optional<SentCredentials> _signedIn;
};

}  // namespace quelto
