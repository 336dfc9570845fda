// The sign-in answers: "login_success" completes the sign-in before the handlers see it,
// "login_error" makes the service forget the rejected password.
#include "services/socket_service.h"

#include "base/debug_log.h"
#include "base/values.h"

namespace quelto {

void SocketService::_installLoginSteps()
{
    _setAsyncFrameStep(QStringLiteral("login_success"), &SocketService::_onLoginSuccess);
    _setFrameStep(QStringLiteral("login_error"), &SocketService::_onLoginError);
}

QCoro::Task<bool> SocketService::_onLoginSuccess(FrameEnvelope &frame)
{
    m_isAuthenticated = true;
    _setPhase(VelmoraConnectionPhase::connected);

    // Trimmed like the name that login() keeps, so both spellings of one user compare equal.
    const QString userName = trimmed(frame.dataValue(QStringLiteral("username")));
    if (userName.isEmpty())
        co_return true;
    m_currentUser = userName;
    QUELTO_LOG(QStringLiteral("👤 Текущий пользователь: ") + userName);
    _sendFcmToken();
    co_return true;
}

bool SocketService::_onLoginError(FrameEnvelope &)
{
    // A rejected password is not tried again by the reconnection loop every few seconds; the
    // screens sign in again with what the user (or the stored credentials) give.
    _password.reset();
    _reconnectTimer.stop();
    _reconnectScheduled = false;
    return true;
}

void SocketService::_sendFcmToken()
{
    // No push service exists on this platform: there is never a token to send.
    if (currentUserName().trimmed().isEmpty())
        QUELTO_LOG(QStringLiteral("⚠️ FCM token не отправлен: нет пользователя"));
    else
        QUELTO_LOG(QStringLiteral("⚠️ FCM token не отправлен: token пустой"));
}

}  // namespace quelto
