/*
 * Runs the automatic sign-in in order: read the saved sign-in, connect, send the login, wait for
 * the reply frame. The outcome arrives through handleSocketMessage or through one of two
 * single-shot timers, one for a silent server and one for how long an error text stays visible.
 * Navigation goes through goToChatList or goToAuth; whichever acts first sets m_hasNavigated, and
 * later attempts return.
 */
#include "screens/splash/splash_screen_state.h"

#include <QPointer>

#include "base/debug_log.h"
#include "base/detach.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/auth/saved_sign_in.h"
#include "screens/auth/sign_in_connection.h"
#include "screens/auth/sign_in_pages.h"
#include "ui/screen_host.h"

namespace quelto {
namespace {

HandlerKey handlerKey(const SplashScreenState *state)
{
    // The key is built from the object's address and a fixed name, so the destructor can rebuild
    // it for removal without storing it.
    return HandlerKey{state, QByteArrayLiteral("SplashScreenState::handleSocketMessage")};
}

}  // namespace

SplashScreenState::SplashScreenState(SignInEnvironment environment, ScreenHost &host, Timings timings, QObject *parent)
    : QObject(parent), m_environment(std::move(environment)), m_host(host), m_timings(timings)
{
    _errorDelay.setSingleShot(true);
    QObject::connect(&_errorDelay, &QTimer::timeout, this, &SplashScreenState::goToAuth);
    _replyTimeout.setSingleShot(true);
    QObject::connect(&_replyTimeout, &QTimer::timeout, this, &SplashScreenState::_onReplyTimeout);
}

SplashScreenState::~SplashScreenState()
{
    _errorDelay.stop();
    _replyTimeout.stop();
    if (m_opened)
        m_environment.connection.removeMessageHandler(handlerKey(this));
}

void SplashScreenState::open()
{
    if (m_opened)
        return;
    m_opened = true;
    QPointer<SplashScreenState> self(this);
    // Registered before initialize starts, so no reply to its login can be missed. The guarded
    // pointer turns a frame that arrives after destruction into a no-op.
    m_environment.connection.addMessageHandler(handlerKey(this), [self](const FrameEnvelope &frame) {
        if (self)
            self->handleSocketMessage(frame);
    });
    detach(initialize());
}

bool SplashScreenState::_isShown() const
{
    return m_host.isShown();
}

QCoro::Task<void> SplashScreenState::initialize()
{
    QPointer<SplashScreenState> self(this);
    SignInConnection &connection = m_environment.connection;
    const SavedSignIn saved = co_await readSavedSignIn(m_environment.preferences, m_environment.credentials);
    // The page may be destroyed during any wait, so self is tested before a member is touched
    // again.
    if (!self)
        co_return;
    if (!saved.allowsAutomaticSignIn()) {
        goToAuth();
        co_return;
    }
    if (!_isShown())
        co_return;
    m_statusText = Texts::connecting;
    Q_EMIT changed();

    bool connected = false;
    try {
        const QString address = m_environment.serverAddress();
        QUELTO_LOG(QStringLiteral("🔌 Автоматический вход, подключение к: ") + address);
        connected = co_await connection.connect(address);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("❌ Ошибка подключения: ") + errorText(error));
    }
    // A thrown connect error leaves connected false, so it ends in the same message as a plain
    // refusal.
    if (!self || !_isShown())
        co_return;
    if (!connected) {
        showErrorAndGoToAuth(Texts::cannotConnect);
        co_return;
    }
    // A frame handled during the connect may already have replaced the page.
    if (m_hasNavigated)
        co_return;
    m_statusText = Texts::signingIn;
    Q_EMIT changed();
    QUELTO_LOG(QStringLiteral("🔐 Автоматический вход: ") + saved.userName.trimmed());
    // Started before the login is sent, so even an immediate reply finds a running timer to stop.
    _replyTimeout.start(m_timings.replyTimeout);
    connection.login(saved.userName, saved.password);
}

void SplashScreenState::handleSocketMessage(const FrameEnvelope &frame)
{
    const QString &type = frame.type();
    if (type == QLatin1String("login_success")) {
        _replyTimeout.stop();
        const QString userName = trimmed(frame.data().value(QStringLiteral("username")));
        // The user name is set before goToChatList creates the next page.
        if (!userName.isEmpty() && _isShown() && !m_hasNavigated)
            m_environment.connection.setCurrentUser(userName);
        goToChatList();
    } else if (type == QLatin1String("login_error")) {
        _replyTimeout.stop();
        showErrorAndGoToAuth(signInFailureReason(frame, Texts::loginFailed));
    } else if (type == QLatin1String("disconnected")) {
        _replyTimeout.stop();
        showErrorAndGoToAuth(signInFailureReason(frame, Texts::connectionLost));
    }
}

void SplashScreenState::goToChatList()
{
    if (!_isShown() || m_hasNavigated)
        return;
    m_hasNavigated = true;
    // A success during the error delay wins: with the default 2000 ms, one arriving 1500 ms after
    // a failure still opens the chat list.
    _errorDelay.stop();
    m_statusText = Texts::signedIn;
    m_isLoading = true;
    Q_EMIT changed();
    m_host.replaceScreen(SignInPages::chatList(m_environment));
}

void SplashScreenState::goToAuth()
{
    if (!_isShown() || m_hasNavigated)
        return;
    // Set before the signal and the page change, so a nested call stops at the test above.
    m_hasNavigated = true;
    _replyTimeout.stop();
    Q_EMIT changed();
    m_host.replaceScreen(SignInPages::authScreen(m_environment));
}

void SplashScreenState::showErrorAndGoToAuth(const QString &message)
{
    if (!_isShown() || m_hasNavigated)
        return;
    m_statusText = message;
    m_isLoading = false;
    Q_EMIT changed();
    // A second failure within the delay changes the text; the first one's deadline stands.
    if (!_showingError) {
        _showingError = true;
        _errorDelay.start(m_timings.errorDelay);
    }
}

void SplashScreenState::_onReplyTimeout()
{
    showErrorAndGoToAuth(Texts::noReply);
}

}  // namespace quelto
