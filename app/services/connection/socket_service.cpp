// Connection lifecycle of SocketService: connect, sign-in and registration requests, the ping,
// the reconnection after a loss, sign-out and the raw send.
#include "services/connection/socket_service.h"

#include "base/clock.h"
#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "base/detach.h"
#include "platform/freed_memory.h"
#include "services/field_names.h"
#include "services/notify/app_visibility.h"
#include "services/trust/e2ee_settings_service.h"
#include "services/media/media_transfer_service.h"
#include "services/notify/notification_service.h"
#include "services/connection/socket_local_store.h"
#include "services/connection/socket_transport.h"
#include "services/connection/web_socket_transport.h"

#include <QUrl>

namespace quelto {
namespace {

const QString kPassword = QStringLiteral("password");

QUrl channelUrl(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) || url.host().isEmpty())
        throw QueltoError(ErrorKind::format, QStringLiteral("некорректный адрес WebSocket: ") + address);
    return url;
}

}  // namespace

SocketService::SocketService(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_transport(dependencies.transport),
      m_e2eeSettings(dependencies.e2eeSettings),
      m_localStore(dependencies.localStore),
      m_clock(dependencies.clock),
      m_timings(dependencies.timings),
      m_visibility(dependencies.visibility),
      m_notifications(dependencies.notifications),
      m_mediaTransfer(dependencies.mediaTransfer),
      m_signal(dependencies.signal),
      _frames([this](ReceivedFrame &frame) { _handleRawMessage(frame); },
              FrameQueue::Budget{.turn = dependencies.timings.frameTurn}),
      _messageIds(dependencies.clock)
{
    // One start gives one attempt. The next one is scheduled by whatever fails then, either
    // connect() or _handleDisconnect().
    _reconnectTimer.setSingleShot(true);
    QObject::connect(&_reconnectTimer, &QTimer::timeout, this, [this] { detach(_reconnectNow()); });
    QObject::connect(&_pingTimer, &QTimer::timeout, this, &SocketService::_onPingTick);
    QObject::connect(&_burstQuietTimer, &QTimer::timeout, this, &SocketService::_onBurstQuietTick);
    _installExtensions();
    _installReceiptWaits();
}

SocketService::~SocketService() = default;

SocketService &SocketService::instance()
{
    static WebSocketTransport transport;
    // Allocated with new and not deleted here, so the service's destructor does not run among the
    // static destructors at exit.
    static SocketService *service = new SocketService(Dependencies{transport, E2eeSettingsService::instance(),
                                                                   SocketLocalStore::instance(),
                                                                   SystemClock::instance(), Timings{}});
    return *service;
}

AppVisibility &SocketService::_visibility()
{
    // An injected object wins; without one, the process-wide instance is fetched at first use and
    // not while the service is being constructed. The next two accessors work the same way.
    if (!m_visibility)
        m_visibility = &AppVisibility::instance();
    return *m_visibility;
}

NotificationService &SocketService::_notifications()
{
    if (!m_notifications)
        m_notifications = &NotificationService::instance();
    return *m_notifications;
}

MediaTransferService &SocketService::_mediaTransfer()
{
    if (!m_mediaTransfer)
        m_mediaTransfer = &MediaTransferService::instance();
    return *m_mediaTransfer;
}

QString SocketService::nextMessageId()
{
    return _messageIds.next();
}

QString SocketService::currentMessageTime() const
{
    return isoLocalTime(m_clock.nowMicros());
}

void SocketService::_setPhase(VelmoraConnectionPhase phase)
{
    // Only a real change is signalled: connect() and then login() both ask for "authenticating",
    // but listeners hear it once. The member is set before the signal, so a slot that reads the
    // phase sees the new value.
    if (m_connectionPhase == phase)
        return;
    m_connectionPhase = phase;
    Q_EMIT connectionPhaseChanged(phase);
}

bool SocketService::_hasOpenChannel() const
{
    // Both parts are needed: while connect() waits for a replaced channel to close, the flag can
    // still be true although _channel is already empty.
    return m_isConnected && _channel != nullptr;
}

// Attempts run one at a time under _connectLock. True means that a channel is in place, not that
// the user is signed in; the caller still has to call login(). False means a failure or a sign-out
// that came in between.
QCoro::Task<bool> SocketService::connect(QString address)
{
    QPointer<SocketService> self(this);
    // Each co_await lets other code run, so afterwards both the object and this count are checked
    // again. If the count was 3 on entry and disconnect() made it 4, the attempt ends without
    // opening a channel for a user who has left.
    const quint64 signOuts = _signOutCount;
    AsyncLock::Guard guard = co_await _connectLock.lock();
    if (!self || _signOutCount != signOuts)
        co_return false;

    const bool enabled = co_await m_e2eeSettings.isEnabled();
    if (!self || _signOutCount != signOuts)
        co_return false;
    m_isE2eeEnabled = enabled;

    // A live channel to the same address is kept, and the phase is left alone, so a signed-in
    // connection does not fall back to "authenticating". The encryption setting has already been
    // refreshed by then.
    if (m_isConnected && _channel && _serverUrl == address)
        co_return true;

    _serverUrl = address;
    _manualDisconnect = false;
    // This attempt takes the place of a pending one. The flag has to be cleared with the timer, or
    // _scheduleReconnect() would return early should this attempt fail.
    _reconnectTimer.stop();
    _reconnectScheduled = false;
    _setPhase(VelmoraConnectionPhase::connecting);

    try {
        QUELTO_LOG(QStringLiteral("🔌 Подключение к серверу: ") + address);
        // What the old channel delivered is handled before it goes.
        _frames.drain();
        if (_channel) {
            // Detached before it closes, so its close event is recognised as a replaced channel's.
            std::shared_ptr<SocketChannel> previous = std::move(_channel);
            _channel.reset();
            co_await previous->close(m_timings.closeWait);
            if (!self || _signOutCount != signOuts)
                co_return false;
        }

        const QUrl url = channelUrl(address);
        // Each opened channel gets its own number, which its handlers capture. If the old channel
        // was 4 and this one is 5, a late event carrying 4 is recognised and ignored in
        // _handleDisconnect().
        const quint64 generation = ++_connectionGeneration;
        std::shared_ptr<SocketChannel> channel = m_transport.open(url);
        // The handlers hold a plain pointer because a shared one captured in the channel's own
        // sink would keep the channel alive for good. _handleDisconnect() only compares the
        // address and does not dereference it.
        SocketChannel *raw = channel.get();
        // The sink is a plain callback and not a Qt connection, so nothing detaches it when the
        // service is destroyed; the QPointer covers that case. Frames are counted here but handled
        // through the queue.
        raw->setTextSink([self = QPointer<SocketService>(this)](const QString &text) {
            if (!self)
                return;
            self->_countFrameOfBurst(text.size());
            self->_frames.push(text);
        });
        // An error and an end may both arrive for one channel. The first to be handled empties
        // _channel, so the second no longer matches and is dropped.
        QObject::connect(raw, &SocketChannel::errorOccurred, this, [this, raw, generation](const QString &error) {
            QUELTO_LOG(QStringLiteral("❌ Ошибка WebSocket: ") + error);
            _handleDisconnect(raw, generation, QStringLiteral("Ошибка подключения к серверу"));
        });
        QObject::connect(raw, &SocketChannel::ended, this, [this, raw, generation] {
            QUELTO_LOG(QStringLiteral("🔴 WebSocket отключён"));
            _handleDisconnect(raw, generation, QStringLiteral("Соединение с сервером закрыто"));
        });
        _channel = std::move(channel);
        m_isConnected = true;

        _pingTimer.stop();
        _pingTimer.start(m_timings.ping);

        _setPhase(VelmoraConnectionPhase::authenticating);
        QUELTO_LOG(QStringLiteral("✅ WebSocket подключён"));
        co_return true;
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Не удалось подключиться: ") + errorText(error));
    }
    // Reached only after a caught exception. A retry follows only if a user name and password are
    // known, so a first connection that fails before any login() is not repeated.
    m_isConnected = false;
    _channel.reset();
    _setPhase(VelmoraConnectionPhase::disconnected);
    _scheduleReconnect();
    co_return false;
}

// An empty name or password is ignored without a request; the name is trimmed, the password is
// not. Both are stored before the send, because _reconnectNow() signs in again with them.
void SocketService::login(const QString &userName, const QString &password)
{
    const QString name = userName.trimmed();
    if (name.isEmpty() || password.isEmpty())
        return;
    _manualDisconnect = false;
    _automaticSignInPending = false;
    m_currentUser = name;
    _password = password;
    _setPhase(VelmoraConnectionPhase::authenticating);
    _send(QStringLiteral("login"), QVariantMap{{kUsername, name}, {kPassword, password}});
}

void SocketService::registerUser(const QString &userName, const QString &password)
{
    // Neither the credentials nor the phase are stored here, so a reconnection cannot sign in on
    // the strength of a registration alone.
    _send(QStringLiteral("register"), QVariantMap{{kUsername, userName.trimmed()}, {kPassword, password}});
}

void SocketService::_scheduleReconnect()
{
    // The flag lets several causes of one loss share a single pending attempt, and a manual
    // sign-out rules out any attempt.
    if (_manualDisconnect || _reconnectScheduled)
        return;
    if (_serverUrl.value_or(QString()).isEmpty() || m_currentUser.value_or(QString()).isEmpty()
        || _password.value_or(QString()).isEmpty())
        return;
    _reconnectScheduled = true;
    _reconnectTimer.stop();
    _reconnectTimer.start(m_timings.reconnect);
}

QCoro::Task<void> SocketService::_reconnectNow()
{
    // The timer has fired, so the slot is released first; a failure in connect() can then schedule
    // the next attempt.
    _reconnectScheduled = false;
    if (_manualDisconnect || !_serverUrl || !m_currentUser || !_password)
        co_return;
    // Copies are taken because disconnect() may reset these members while connect() is suspended.
    const QString url = *_serverUrl;
    const QString user = *m_currentUser;
    const QString password = *_password;
    QUELTO_LOG(QStringLiteral("🔄 Попытка переподключения..."));
    _setPhase(VelmoraConnectionPhase::connecting);
    QPointer<SocketService> self(this);
    const bool connected = co_await connect(url);
    if (!self)
        co_return;
    if (connected && !_manualDisconnect) {
        login(user, password);
        // Must follow login(), which clears this flag.
        _automaticSignInPending = true;
    }
}

void SocketService::_handleDisconnect(SocketChannel *channel, quint64 generation, const QString &reason)
{
    // The frames that came before the end are handled before the end is.
    if (generation == _connectionGeneration && channel != nullptr && channel == _channel.get())
        _frames.drain();
    // The checks come after the drain, so they judge the state that the handled frames left behind
    // and not the one before them.
    if (generation != _connectionGeneration) {
        QUELTO_LOG(QStringLiteral("ℹ️ Игнорировано отключение старого WebSocket"));
        return;
    }
    if (channel == nullptr || channel != _channel.get()) {
        QUELTO_LOG(QStringLiteral("ℹ️ Игнорировано событие заменённого WebSocket"));
        return;
    }
    _pingTimer.stop();
    m_isConnected = false;
    m_isAuthenticated = false;
    _sendingE2eeIds.clear();
    // The steps run while _channel is still set but m_isConnected is already false, so a step that
    // tries to send is refused by _send().
    for (const auto &step : _connectionLossSteps)
        step();
    _channel.reset();
    _offlineSyncActive = false;
    // The user name survives a loss, unlike a sign-out, so a signed-in user gets a
    // resynchronisation after the reconnection.
    _resyncAfterReconnect = !m_currentUser.value_or(QString()).isEmpty();
    _setPhase(VelmoraConnectionPhase::disconnected);

    if (_manualDisconnect) {
        QUELTO_LOG(QStringLiteral("⛔ Ручной выход. Переподключение запрещено."));
        return;
    }
    // Handlers are told once the flags and the phase already show the loss. The manual path
    // returns above because disconnect() sends its own event.
    _notifyHandlers(FrameEnvelope::localEvent(QStringLiteral("disconnected"), QVariantMap{{QStringLiteral("reason"), reason}}));
    _scheduleReconnect();
}

QCoro::Task<void> SocketService::disconnect()
{
    // Frames received before the sign-out are handled as the signed-in user's.
    _frames.drain();
    _manualDisconnect = true;
    // Makes every connect() that is suspended give up. _manualDisconnect alone would not do, since
    // a later connect() or login() sets it back to false.
    ++_signOutCount;
    // Sent before the user and the active chat are reset, so handlers can still see whose session
    // is ending.
    _notifyHandlers(FrameEnvelope::localEvent(QStringLiteral("disconnected"),
                                              QVariantMap{{QStringLiteral("reason"), QStringLiteral("Выход из приложения")}}));

    _reconnectTimer.stop();
    _pingTimer.stop();
    _reconnectScheduled = false;
    _automaticSignInPending = false;
    _offlineSyncActive = false;
    _resyncAfterReconnect = false;
    _setPhase(VelmoraConnectionPhase::disconnected);
    m_isAuthenticated = false;

    m_activeGroupId.reset();
    m_activeChatUser.reset();
    m_currentUser.reset();
    _password.reset();
    // The media token belonged to the user who signed out.
    _mediaTransfer().clear();
    // The local pointer keeps the channel alive until its close finishes, while the member is free
    // at once: a connect() made during that wait can install a new channel that this sign-out does
    // not touch.
    std::shared_ptr<SocketChannel> previous = std::move(_channel);
    _channel.reset();
    m_isConnected = false;
    // The closed channel's own end is ignored (it is no longer the current one), so the waits kept
    // on the connection end here; sends in flight go again with the next sign-in's flush.
    _sendingE2eeIds.clear();
    for (const auto &step : _connectionLossSteps)
        step();

    if (previous) {
        QPointer<SocketService> self(this);
        co_await previous->close(m_timings.closeWait);
        if (!self)
            co_return;
    }
    QUELTO_LOG(QStringLiteral("🔌 Ручной выход. Автовход отключён."));
}

void SocketService::_countFrameOfBurst(qsizetype characters)
{
    ++_burstFrames;
    _burstCharacters += characters;
    // Either limit starts the timer. The counters are reset only by a quiet look, so they hold
    // totals since the last one, and a slow trickle reaches the limits too.
    if (!_burstQuietTimer.isActive() && (_burstFrames >= kBurstFrames || _burstCharacters >= kBurstCharacters))
        _burstQuietTimer.start(m_timings.quietAfterBurst);
}

void SocketService::_onBurstQuietTick()
{
    // Memory is released only when two looks in a row see the same count and the queue is empty.
    // With 500 frames the first look stores 500, and the next releases if the count is still 500.
    if (_burstFrames != _burstFramesAtLastLook || _frames.waiting() > 0) {
        _burstFramesAtLastLook = _burstFrames;
        return;
    }
    // Quiet since the last look: what the burst and the screens' catching up freed goes back.
    _burstQuietTimer.stop();
    _burstFrames = 0;
    _burstFramesAtLastLook = 0;
    _burstCharacters = 0;
    releaseFreedMemory();
}

void SocketService::_onPingTick()
{
    // The timer can tick while connect() is replacing a channel; checking here keeps _send() from
    // logging an unsent ping.
    if (m_isConnected && _channel)
        _send(QStringLiteral("ping"), QVariantMap{});
}

bool SocketService::_send(const QString &type, const QVariantMap &data)
{
    // Checked before encoding, since _sendEncoded() uses _channel without a test. A refused
    // message is not queued, so the caller must act on false.
    if (!_hasOpenChannel()) {
        QUELTO_LOG(QStringLiteral("⚠️ Нет подключения. Не отправлено: ") + type);
        return false;
    }
    return _sendEncoded(type, FrameEnvelope::encode(type, data));
}

bool SocketService::_send(const QString &type, const QJsonObject &data)
{
    if (!_hasOpenChannel()) {
        QUELTO_LOG(QStringLiteral("⚠️ Нет подключения. Не отправлено: ") + type);
        return false;
    }
    return _sendEncoded(type, FrameEnvelope::encode(type, data));
}

bool SocketService::_sendEncoded(const QString &type, const QByteArray &frame)
{
    try {
        QUELTO_LOG(QStringLiteral("📤 Отправлено: ") + type);
        // A refusal is turned into an exception so that it shares the log and the false result
        // with a throwing channel. True means the channel took the text, not that the server
        // received it.
        if (!_channel->sendText(QString::fromUtf8(frame)))
            throw QueltoError(ErrorKind::state, QStringLiteral("соединение не приняло кадр"));
        return true;
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка отправки: ") + errorText(error));
        return false;
    }
}

bool SocketService::sendGroupCall(const QString &type, const QVariantMap &data)
{
    return _send(type, data);
}

bool SocketService::sendPulse(const QString &type, const QVariantMap &data)
{
    return _send(type, data);
}

bool SocketService::send(const QString &type, const QVariantMap &data)
{
    return _send(type, data);
}

void SocketService::setActiveChatUser(const QString &userName)
{
    const QString name = userName.trimmed();
    if (name.isEmpty()) {
        m_activeChatUser.reset();
        return;
    }
    m_activeChatUser = name;
    QUELTO_LOG(QStringLiteral("💬 Активный чат: ") + name);
}

void SocketService::clearActiveChatUser(const QString &userName)
{
    const QString name = userName.trimmed();
    // Closing a chat by name must not clear another one: if "B" became active before "A" is
    // closed, "B" stays. An empty name clears whichever chat is active.
    if (!name.isEmpty() && name != m_activeChatUser.value_or(QString()))
        return;
    if (m_activeChatUser)
        QUELTO_LOG(QStringLiteral("💬 Активный чат закрыт: ") + *m_activeChatUser);
    m_activeChatUser.reset();
}

std::optional<QVariantMap> SocketService::communicationState(const QString &userName) const
{
    // States are looked up by trimmed lower-case name, so " Anna " finds "anna". An empty result
    // means nothing is known, which differs from a known but empty map.
    const QString key = userName.trimmed().toLower();
    if (key.isEmpty())
        return std::nullopt;
    const auto it = _communicationStates.constFind(key);
    if (it == _communicationStates.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QVariantMap> SocketService::userProfile(const QString &userName) const
{
    // Uses the same key form as communicationState(); constFind() does not add an entry for an
    // unknown name.
    const auto it = _userProfiles.constFind(userName.trimmed().toLower());
    if (it == _userProfiles.constEnd())
        return std::nullopt;
    return *it;
}

}  // namespace quelto
