#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include "screens/auth/sign_in_environment.h"
#include "services/connection/frame_envelope.h"

namespace quelto {

class ScreenHost;

struct SplashScreenTimings {
    // How long a failure's reason stays on screen before the sign-in screen opens.
    std::chrono::milliseconds errorDelay{2'000};
    // How long the page waits for the server's answer to the automatic sign-in.
    std::chrono::milliseconds replyTimeout{10'000};
};

// The first page without its widgets: it signs in by itself when a user name, a password and the
// signed-in flag are stored, and otherwise (or when that fails) leads to the sign-in screen. It
// writes nothing to the device. Every exit replaces the page, and only one exit happens.
class SplashScreenState : public QObject {
    Q_OBJECT
public:
    using Timings = SplashScreenTimings;

    struct Texts {
        static inline const QString preparing = QStringLiteral("Подготовка приложения...");
        static inline const QString connecting = QStringLiteral("Подключение к серверу...");
        static inline const QString signingIn = QStringLiteral("Автоматический вход...");
        static inline const QString signedIn = QStringLiteral("Вход выполнен!");
        static inline const QString cannotConnect = QStringLiteral("Не удалось подключиться к серверу");
        static inline const QString loginFailed = QStringLiteral("Ошибка входа");
        static inline const QString connectionLost = QStringLiteral("Соединение с сервером потеряно");
        static inline const QString noReply = QStringLiteral("Сервер не ответил. Проверьте подключение.");
    };

    SplashScreenState(SignInEnvironment environment, ScreenHost &host, Timings timings = {}, QObject *parent = nullptr);
    ~SplashScreenState() override;

    // Opening the page: registers handleSocketMessage, then starts initialize. Once only.
    void open();
    bool isOpen() const { return m_opened; }

    const QString &statusText() const { return m_statusText; }
    bool isLoading() const { return m_isLoading; }
    bool hasNavigated() const { return m_hasNavigated; }

    QCoro::Task<void> initialize();
    void handleSocketMessage(const FrameEnvelope &frame);
    void goToChatList();
    void goToAuth();
    void showErrorAndGoToAuth(const QString &message);

Q_SIGNALS:
    void changed();

private:
    bool _isShown() const;
    void _onReplyTimeout();

    SignInEnvironment m_environment;
    ScreenHost &m_host;
    Timings m_timings;
    bool m_opened = false;

    QString m_statusText = Texts::preparing;
    bool m_isLoading = true;
    bool m_hasNavigated = false;
    bool _showingError = false;
    QTimer _errorDelay;
    QTimer _replyTimeout;
};

}  // namespace quelto
