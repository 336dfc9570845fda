/*
 * Runs the sign-in and registration logic of the page and reports each result through changed(). A
 * request validates the fields, marks the page as loading, opens the connection, starts the reply
 * timer and sends; the answer arrives later as a frame in handleMessage(). Because answers are
 * matched to requests by order, each request is queued before it is sent. A successful
 * registration leads straight into a sign-in, and a successful sign-in stores the credentials and
 * replaces the page. Coroutines here hold a QPointer to the state, since the page may be destroyed
 * while they wait.
 */
#include "screens/auth/auth_screen_state.h"

#include <QPointer>

#include "base/debug_log.h"
#include "base/detach.h"
#include "base/errors.h"
#include "base/values.h"
#include "platform/preferences_store.h"
#include "screens/auth/saved_sign_in.h"
#include "screens/auth/sign_in_connection.h"
#include "screens/auth/sign_in_pages.h"
#include "services/language/app_language.h"
#include "services/storage/storage_service.h"
#include "ui/screen_host.h"

namespace quelto {
namespace {

// open() and the destructor must build the same key, or the handler would stay registered. The
// pointer keeps two pages apart that exist at the same time.
HandlerKey handlerKey(const AuthScreenState *state)
{
    return HandlerKey{state, QByteArrayLiteral("AuthScreenState::handleMessage")};
}

}  // namespace

AuthScreenState::AuthScreenState(SignInEnvironment environment, ScreenHost &host, Timings timings, QObject *parent)
    : QObject(parent), m_environment(std::move(environment)), m_host(host), m_timings(timings)
{
    m_loginTimeout.setSingleShot(true);
    // A coarse timer may be off by five percent, which is half a second on the default ten
    // seconds.
    m_loginTimeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_loginTimeout, &QTimer::timeout, this, &AuthScreenState::_onLoginTimeout);
}

// The handler is removed only if open() has registered it; a page destroyed before its queued
// opening has nothing to remove.
AuthScreenState::~AuthScreenState()
{
    m_loginTimeout.stop();
    if (m_opened)
        m_environment.connection.removeMessageHandler(handlerKey(this));
}

void AuthScreenState::open()
{
    if (m_opened)
        return;
    m_opened = true;
    // The handler holds a guarded pointer, so a frame delivered after the state is gone is dropped
    // instead of reaching a dead object.
    QPointer<AuthScreenState> self(this);
    m_environment.connection.addMessageHandler(handlerKey(this), [self](const FrameEnvelope &frame) {
        if (self)
            self->handleMessage(frame);
    });
    detach(loadSavedUser());
}

bool AuthScreenState::_isShown() const
{
    return m_host.isShown();
}

// Sets the three values together before the signal, so a listener never sees a mixture such as
// loading with an old error. An empty error means no banner.
void AuthScreenState::_setState(bool loading, bool autoLogin, const QString &error)
{
    m_isLoading = loading;
    m_isAutoLogin = autoLogin;
    m_errorText = error;
    Q_EMIT changed();
}

QString AuthScreenState::captionKey() const
{
    return m_isRegisterMode ? QStringLiteral("create") : QStringLiteral("welcome");
}

QString AuthScreenState::headingKey() const
{
    return m_isRegisterMode ? QStringLiteral("register") : QStringLiteral("login");
}

QString AuthScreenState::mainButtonKey() const
{
    return m_isRegisterMode ? QStringLiteral("registerButton") : QStringLiteral("loginButton");
}

// The automatic sign-in takes precedence over the mode, as its line names what is running.
QString AuthScreenState::loadingLine() const
{
    if (m_isAutoLogin)
        return Texts::autoLoginLine;
    return m_isRegisterMode ? Texts::registeringLine : Texts::connectingLine;
}

QString AuthScreenState::modeSwitchText() const
{
    return m_isRegisterMode ? Texts::toLoginMode : Texts::toRegisterMode;
}

QString AuthScreenState::tagline() const
{
    return m_isRegisterMode ? Texts::registerTagline : Texts::loginTagline;
}

QString AuthScreenState::text(const QString &key) const
{
    return m_environment.language.text(key);
}

QString AuthScreenState::languageCode() const
{
    return m_environment.language.language();
}

// Refused during a request, matching the disabled picker.
void AuthScreenState::selectLanguage(const QString &code)
{
    if (m_isLoading)
        return;
    detach(m_environment.language.select(code));
}

void AuthScreenState::showNotice(const QString &notice)
{
    if (!m_isLoading)
        _setState(false, false, notice);
}

// Fills the fields from the device and may go on to sign in without a click. Reading is
// asynchronous, so the conditions are tested again after the wait.
QCoro::Task<void> AuthScreenState::loadSavedUser()
{
    QPointer<AuthScreenState> self(this);
    if (!_isShown())
        co_return;
    const SavedSignIn saved = co_await readSavedSignIn(m_environment.preferences, m_environment.credentials);
    // The pointer is tested first: once the state is gone, _isShown() must not be called, since it
    // reads a member.
    if (!self || !_isShown())
        co_return;
    // The user has typed or started a request meanwhile: that is not overwritten.
    if (m_isLoading || !m_usernameController.text().isEmpty() || !m_passwordController.text().isEmpty())
        co_return;

    m_usernameController.setText(saved.userName);
    m_passwordController.setText(saved.password);
    if (saved.allowsAutomaticSignIn()) {
        // Loading is set before the connection is tried, so a click in the meantime is turned away
        // by the check in login().
        _setState(true, true, QString());
        co_await connectAndLogin();
    }
}

void AuthScreenState::login()
{
    if (m_isLoading)
        return;
    // Set before the coroutine starts, so a second click finds the page loading and does nothing.
    _setState(true, false, QString());
    detach(connectAndLogin());
}

void AuthScreenState::submit()
{
    if (m_isRegisterMode)
        registerAccount();
    else
        login();
}

void AuthScreenState::toggleMode()
{
    if (m_isLoading)
        return;
    m_isRegisterMode = !m_isRegisterMode;
    m_errorText.clear();
    Q_EMIT changed();
}

// Expects loading to be set already by the caller. The name is trimmed but the password is sent
// exactly as typed: " user " becomes "user", while " pass " keeps its spaces.
QCoro::Task<void> AuthScreenState::connectAndLogin()
{
    // What is sent is fixed here: the fields may change while the connection opens.
    const SentCredentials credentials{m_usernameController.text().trimmed(), m_passwordController.text()};
    if (credentials.userName.isEmpty() || credentials.password.isEmpty()) {
        stopLoadingWithError(Texts::enterCredentials);
        co_return;
    }
    const QString connecting = QStringLiteral("🔌 Подключение к: ");
    const QString failed = QStringLiteral("❌ Ошибка подключения: ");
    // The lambda holds its own copy of the credentials. It may use the state directly because
    // _connectAndSend() runs it only after checking that the page still exists.
    const QCoro::Task<void> steps = _connectAndSend(connecting, failed, [this, credentials] {
        QUELTO_LOG(QStringLiteral("🔐 Отправляем логин: ") + credentials.userName);
        startLoginTimeout();
        _sendLogin(credentials);
    });
    co_await steps;
}

// The parameters are taken by value because a coroutine keeps them in its own frame; references to
// the caller's temporaries would dangle after the first wait.
QCoro::Task<void> AuthScreenState::_connectAndSend(QString connecting, QString failed, std::function<void()> send)
{
    QPointer<AuthScreenState> self(this);
    SignInConnection &connection = m_environment.connection;
    QString failure;
    try {
        const QString address = m_environment.serverAddress();
        QUELTO_LOG(connecting + address);
        const bool connected = co_await connection.connect(address);
        if (!self || !_isShown())
            co_return;
        if (!connected) {
            stopLoadingWithError(Texts::cannotConnect);
            co_return;
        }
        // Called inside the try block, so an exception while sending ends in the same connection
        // error as a failed connection.
        send();
        co_return;
    } catch (const std::exception &error) {
        failure = quelto::errorText(error);
    } catch (...) {
        failure = QStringLiteral("неизвестная ошибка");
    }
    QUELTO_LOG(failed + failure);
    if (!self)
        co_return;
    // The send step may have started the timer before it threw. Left running, it would later
    // replace this error with the one about a missing reply.
    m_loginTimeout.stop();
    stopLoadingWithError(Texts::cannotConnect);
}

// The request is queued before it goes out, so an answer finds its entry however quickly it comes.
void AuthScreenState::_sendLogin(const SentCredentials &credentials)
{
    _pendingLogins.append(credentials);
    _lastLogin = credentials;
    m_environment.connection.login(credentials.userName, credentials.password);
}

// Checks the input before anything is sent and reports the first rule that fails. The name is
// measured after trimming, so " ab " counts as 2 and is refused. A password of 8 or 128 units
// passes; 7 or 129 does not.
void AuthScreenState::registerAccount()
{
    if (m_isLoading)
        return;
    const QString userName = m_usernameController.text().trimmed();
    const QString &password = m_passwordController.text();
    QString invalid;
    if (userName.size() < kMinUsernameLength)
        invalid = Texts::usernameTooShort;
    else if (password.size() < kMinPasswordLength)
        invalid = Texts::passwordTooShort;
    else if (password.size() > kMaxPasswordLength)
        invalid = Texts::passwordTooLong;
    if (!invalid.isEmpty()) {
        m_errorText = invalid;
        Q_EMIT changed();
        return;
    }
    _setState(true, false, QString());
    detach(_registerSteps());
}

QCoro::Task<void> AuthScreenState::_registerSteps()
{
    const SentCredentials credentials{m_usernameController.text().trimmed(), m_passwordController.text()};
    // Not a coroutine itself: it hands back the task of _connectAndSend(), which keeps the lambda
    // and the copied credentials alive while the connection opens.
    return _connectAndSend(QStringLiteral("🆕 Подключение для регистрации: "), QStringLiteral("❌ Ошибка регистрации: "),
                           [this, credentials] {
                               startLoginTimeout();
                               _pendingRegistrations.append(credentials);
                               m_environment.connection.registerUser(credentials.userName, credentials.password);
                           });
}

// Restarts the full interval, so a new request never inherits what was left of an earlier wait.
void AuthScreenState::startLoginTimeout()
{
    m_loginTimeout.stop();
    m_loginTimeout.start(m_timings.loginTimeout);
}

// Ends the loading and frees the buttons, so the user can try again while the first request is
// still queued.
void AuthScreenState::_onLoginTimeout()
{
    if (!_isShown() || m_hasNavigated)
        return;
    // The request itself stays: a late answer is still handled.
    _setState(false, false, Texts::noReply);
}

void AuthScreenState::stopLoadingWithError(const QString &message)
{
    if (!_isShown())
        return;
    _setState(false, false, message);
}

// Takes the frames from the connection and picks the reaction by type; unknown types are ignored.
// Once a sign-in has succeeded, further frames are ignored too, so the page is replaced at most
// once.
void AuthScreenState::handleMessage(const FrameEnvelope &frame)
{
    if (!_isShown() || m_hasNavigated)
        return;
    const QString &type = frame.type();
    QUELTO_LOG(QStringLiteral("📩 AuthScreen получил: ") + type);

    if (type == QLatin1String("connected")) {
        QUELTO_LOG(QStringLiteral("🟢 Сервер подтвердил подключение"));
    } else if (type == QLatin1String("login_success")) {
        m_loginTimeout.stop();
        // Set before changed() goes out and before the storing starts, so a frame arriving during
        // either is already ignored.
        m_hasNavigated = true;
        // The answer belongs to the oldest sign-in still waiting; with none waiting it is the
        // connection service repeating this page's last sign-in after a reconnection.
        if (!_pendingLogins.isEmpty())
            _signedIn = _pendingLogins.takeFirst();
        else
            _signedIn = _lastLogin;
        _setState(false, false, QString());
        detach(saveUserAndOpenChat());
    } else if (type == QLatin1String("register_success")) {
        _onRegisterSuccess();
    } else if (type == QLatin1String("login_error")) {
        // The queue may be empty here, for instance when the refused sign-in was a repetition by
        // the connection service. If request A timed out and B was sent after it, the first
        // refusal removes A and B stays next in line.
        if (!_pendingLogins.isEmpty())
            _pendingLogins.removeFirst();
        _onFailureFrame(signInFailureReason(frame, Texts::loginFailed));
    } else if (type == QLatin1String("register_error")) {
        if (!_pendingRegistrations.isEmpty())
            _pendingRegistrations.removeFirst();
        _onFailureFrame(signInFailureReason(frame, Texts::registerFailed));
    } else if (type == QLatin1String("disconnected")) {
        // Requests on the lost connection get no answer.
        _pendingLogins.clear();
        // Kept entries would shift the matching: the first answer on the next connection would be
        // paired with a request that was lost.
        _pendingRegistrations.clear();
        _onFailureFrame(signInFailureReason(frame, Texts::connectionLost));
    } else if (type == QLatin1String("error")) {
        // This type does not tell which request it concerns, so both queues stay untouched; just
        // the loading ends.
        _onFailureFrame(signInFailureReason(frame, Texts::genericError));
    }
}

// Goes on from the finished registration to a sign-in with the same credentials, without another
// click. The fields serve as the source when no registration is queued.
void AuthScreenState::_onRegisterSuccess()
{
    m_loginTimeout.stop();
    // The account that was created is the one to sign in with, whatever the fields hold now.
    SentCredentials credentials;
    if (!_pendingRegistrations.isEmpty())
        credentials = _pendingRegistrations.takeFirst();
    else
        credentials = SentCredentials{m_usernameController.text().trimmed(), m_passwordController.text()};
    if (!_isShown())
        return;
    _setState(true, false, QString());
    // The sign-in that follows gets a full waiting time of its own.
    startLoginTimeout();
    _sendLogin(credentials);
}

// Shared end of the failure frames: the timer stops first, so its message can't overwrite the
// reason shown here.
void AuthScreenState::_onFailureFrame(const QString &reason)
{
    m_loginTimeout.stop();
    _setState(false, false, reason);
}

// Stores the credentials of the successful sign-in, then opens the chat list. A storage failure is
// logged and does not hold the user back.
QCoro::Task<void> AuthScreenState::saveUserAndOpenChat()
{
    QPointer<AuthScreenState> self(this);
    // Storing goes on even if the page closes meanwhile: the user is signed in either way.
    const SignInEnvironment environment = m_environment;
    // Copied before the wait for the same reason as the environment: the member is gone if the
    // page closes while the password is being saved.
    const std::optional<SentCredentials> credentials = _signedIn;
    if (!credentials) {
        QUELTO_LOG(QStringLiteral("ℹ️ Вход выполнен без запроса этой страницы: данные входа не изменены"));
    } else {
        try {
            PreferencesStore &preferences = environment.preferences;
            if (!preferences.setString(SignInKeys::username, credentials->userName))
                throw QueltoError(ErrorKind::storage, QStringLiteral("имя пользователя не записано в настройки"));
            co_await environment.credentials.savePassword(credentials->password, preferences);
            if (!preferences.remove(SignInKeys::legacyIp) || !preferences.remove(SignInKeys::legacyPort))
                throw QueltoError(ErrorKind::storage, QStringLiteral("старый адрес сервера не удалён из настроек"));
            // Written last, so a failure in an earlier step leaves the signed-in mark as it was
            // and does not set it beside half-stored data.
            if (!preferences.setBool(SignInKeys::loggedIn, true))
                throw QueltoError(ErrorKind::storage, QStringLiteral("признак входа не записан в настройки"));
            QUELTO_LOG(QStringLiteral("💾 Пользователь сохранён"));
        } catch (const std::exception &error) {
            QUELTO_LOG(QStringLiteral("⚠️ Ошибка сохранения пользователя: ") + quelto::errorText(error));
        }
    }
    // If the page has closed meanwhile, storing is finished but no other screen is replaced.
    if (!self || !_isShown())
        co_return;
    m_host.replaceScreen(SignInPages::chatList(environment));
}

}  // namespace quelto
