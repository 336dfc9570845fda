// The sign-in answers: "login_success" completes the sign-in before the handlers see it,
// "login_error" makes the service forget the rejected password, unless the session already stands.
#include "services/connection/socket_service.h"
#include "services/connection/socket_transport.h"

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/calls/turn_credential_service.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/media/media_transfer_service.h"

#include <utility>

namespace quelto {
namespace {

constexpr int kDefaultMediaPort = 8081;
const QString kForeignSignInText = QStringLiteral("Сервер подтвердил вход другого пользователя");

}  // namespace

void SocketService::_installLoginSteps()
{
    _setAsyncFrameStep(QStringLiteral("login_success"), &SocketService::_onLoginSuccess);
    _setFrameStep(QStringLiteral("login_error"), &SocketService::_onLoginError);
}

void SocketService::_runLoginStep(const QString &name, const std::function<void()> &step)
{
    // One failing step (a damaged store, a bad value) is logged; the others still run and the
    // handlers still see the sign-in, so a single bad entry cannot block every later sign-in.
    try {
        step();
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка обработки сообщения: ") + name + QStringLiteral(": ") + errorText(error));
    }
}

QCoro::Task<bool> SocketService::_onLoginSuccess(FrameEnvelope &frame)
{
    QPointer<SocketService> self(this);
    // Trimmed like the name that login() keeps, and compared exactly, as every user name is
    // (conversation keys, senders, recipients): the same account in other letters would be a
    // second user of this device, whose history and messages are not the user's.
    const QString userName = trimmed(frame.dataValue(QStringLiteral("username")));
    const QString ownName = m_currentUser.value_or(QString());
    if (!userName.isEmpty() && !ownName.isEmpty() && userName != ownName) {
        // The server names someone else: this device never becomes that user. The connection is
        // dropped like a lost one, and the reconnection signs in again as the user's own name.
        QUELTO_LOG(QStringLiteral("⛔ Сервер подтвердил вход другого пользователя: соединение закрыто"));
        if (std::shared_ptr<SocketChannel> refused = _channel) {
            _handleDisconnect(refused.get(), _connectionGeneration, kForeignSignInText);
            co_await refused->close(m_timings.closeWait);
        }
        co_return false;
    }

    m_isAuthenticated = true;
    _automaticSignInPending = false;
    _setPhase(VelmoraConnectionPhase::connected);

    if (userName.isEmpty())
        co_return true;
    m_currentUser = userName;

    _runLoginStep(QStringLiteral("media"), [&] {
        const QString token = trimmed(frame.dataValue(QStringLiteral("mediaToken")));
        bool isNumber = false;
        int port = asText(frame.dataValue(QStringLiteral("mediaPort"))).toInt(&isNumber);
        if (!isNumber)
            port = kDefaultMediaPort;
        const QString serverUrl = _serverUrl.value_or(QString()).trimmed();

        const QVariant turn = frame.dataValue(QStringLiteral("turn"));
        if (turn.typeId() == QMetaType::QVariantMap)
            TurnCredentialService::configure(turn.toMap(), serverUrl);
        else
            TurnCredentialService::configure(std::nullopt);

        if (!token.isEmpty() && !serverUrl.isEmpty()) {
            _mediaTransfer().configure(port, token, serverUrl);
            QUELTO_LOG(QStringLiteral("📦 Медиа-сервер готов: порт ") + QString::number(port));
        }
    });
    QUELTO_LOG(QStringLiteral("👤 Текущий пользователь: ") + userName);
    _runLoginStep(QStringLiteral("fcm"), [&] { _sendFcmToken(); });

    co_await _loginE2eeStep(userName);
    if (!self)
        co_return false;

    _runLoginStep(QStringLiteral("resync"), [&] {
        if (!_resyncAfterReconnect)
            return;
        _resyncAfterReconnect = false;
        _offlineSyncActive = true;
        _send(QStringLiteral("get_offline_messages"), QVariantMap{});
        _send(QStringLiteral("get_communication_requests"), QVariantMap{});
        _send(QStringLiteral("get_groups"), QVariantMap{});
        _send(QStringLiteral("get_users"), QVariantMap{});
        QUELTO_LOG(QStringLiteral("🔄 RELAY: состояние после переподключения синхронизировано"));
    });

    try {
        co_await _flushOutbox();
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("❌ Ошибка обработки сообщения: outbox: ") + errorText(error));
    }
    if (!self)
        co_return false;
    co_return true;
}

QCoro::Task<void> SocketService::_loginE2eeStep(QString user)
{
    QPointer<SocketService> self(this);
    // Encrypted messages that arrive while the peers are being loaded wait for this.
    const auto loading = std::make_shared<PendingReply>();
    const auto finishLoading = [&] {
        loading->complete();
        if (self && _e2eePeersLoading == loading)
            _e2eePeersLoading.reset();
    };
    try {
        if (m_isE2eeEnabled) {
            _e2eePeersLoading = loading;
            QSet<QString> peers = co_await m_e2eeSettings.activePeers(user);
            if (!self) {
                finishLoading();
                co_return;
            }
            m_activeE2eePeers = std::move(peers);
            finishLoading();
            co_await _prepareE2ee(user);
        } else {
            m_activeE2eePeers.clear();
            _send(QStringLiteral("e2ee_remove_bundle"), QVariantMap{});
        }
    } catch (const std::exception &error) {
        if (self)
            QUELTO_LOG(QStringLiteral("❌ Ошибка обработки сообщения: e2ee: ") + errorText(error));
    }
    finishLoading();
}

bool SocketService::_onLoginError(FrameEnvelope &frame)
{
    // A refusal that arrives while signed in answers nothing this connection asked: the session
    // stands, and forgetting the password here would stop every later reconnection.
    if (m_isAuthenticated) {
        QUELTO_LOG(QStringLiteral("⚠️ Отказ во входе при активной сессии пропущен: ")
                   + asText(frame.dataValue(QStringLiteral("reason"))));
        return false;
    }
    // A rejected password is not tried again by the reconnection loop every few seconds. When it
    // was the automatic re-sign-in after a drop, the handlers learn it from the frame's
    // "automatic" flag: the signed-in screens end the session and say why.
    const bool automatic = std::exchange(_automaticSignInPending, false);
    QVariantMap data = frame.data();
    data.insert(QStringLiteral("automatic"), automatic);  // never the server's word for it
    frame.setData(data);
    if (automatic)
        QUELTO_LOG(QStringLiteral("⛔ Сервер отказал в повторном входе: ") + asText(data.value(QStringLiteral("reason"))));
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
