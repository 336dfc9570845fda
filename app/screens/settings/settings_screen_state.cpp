/*
 * Keeps the data of the settings page and carries out its actions, without knowing any widget; the
 * changed signal tells the page to redraw. start() loads what is stored locally, then waits for
 * the encryption setting and subscribes to profile frames. The dialog actions share one pattern:
 * fill a request, wait for the host's answer, and go on only if this object still exists, the page
 * is shown and the answer has the expected type. Profile edits go to the server, and the fields
 * change when its frame comes back.
 */
#include "screens/settings/settings_screen_state.h"

#include <QPointer>

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "services/connection/frame_envelope.h"
#include "services/connection/socket_service.h"
#include "services/language/app_language.h"
#include "services/storage/storage_service.h"
#include "services/trust/e2ee_settings_service.h"
#include "ui/screen_host.h"

namespace quelto {

SettingsScreenState::SettingsScreenState(QString username, std::function<void()> onLogout,
                                         SettingsEnvironment environment, ScreenHost &host, SettingsViews views,
                                         QObject *parent)
    : QObject(parent),
      m_username(std::move(username)),
      m_onLogout(std::move(onLogout)),
      m_env(std::move(environment)),
      m_host(host),
      m_views(std::move(views))
{
}

SettingsScreenState::~SettingsScreenState()
{
    // start() may have ended before it subscribed, so the handler is removed only if it was added.
    // The socket has to outlive this object.
    if (m_listening)
        m_env.socket.removeMessageHandler(this, &SettingsScreenState::handleProfileMessage);
}

bool SettingsScreenState::shown() const
{
    return m_host.isShown();
}

void SettingsScreenState::_changedIfShown()
{
    if (shown())
        Q_EMIT changed();
}

QCoro::Task<void> SettingsScreenState::start()
{
    // The object can be deleted during the wait. The pointer then turns null, while this would
    // dangle.
    QPointer<SettingsScreenState> self(this);
    try {
        // An avatar that cannot be read is logged and left unset; the rest of the page still
        // loads.
        m_avatar = StorageService::getAvatar(m_username);
    } catch (const std::exception &error) {
        QUELTO_LOG(QStringLiteral("⚠️ Аватарка не прочитана: ") + errorText(error));
    }
    loadBackground();
    loadBackgroundOpacity();
    loadTextColor();
    // Shows the local values at once instead of holding them back until the encryption setting
    // arrives.
    Q_EMIT changed();
    const bool enabled = co_await m_env.e2ee.isEnabled();
    // The pointer is tested first, because shown() already reads a member.
    if (!self || !shown())
        co_return;
    m_e2eeEnabled = enabled;
    // Subscribed before the request is sent, so the answer finds its handler.
    m_env.socket.addMessageHandler(this, &SettingsScreenState::handleProfileMessage);
    m_listening = true;
    m_env.socket.getUserProfile(m_username);
    Q_EMIT changed();
}

QString SettingsScreenState::uiText(const QString &key) const
{
    return m_env.language.text(key);
}

QString SettingsScreenState::profileSubtitle() const
{
    // Empty parts are skipped, so a region without a status stands alone with no separator. With
    // both empty, the fixed hint is shown.
    QStringList parts;
    for (const QString &part : {m_statusText, m_region})
        if (!part.isEmpty())
            parts.append(part);
    return parts.isEmpty() ? Texts::emptyProfile : parts.join(QStringLiteral(" · "));
}

QString SettingsScreenState::languageName() const
{
    // A code that is not in the list is shown as it is.
    const AppLanguage *language = AppLanguage::find(m_env.language.language());
    return language ? language->nativeName : m_env.language.language();
}

void SettingsScreenState::handleProfileMessage(const FrameEnvelope &frame)
{
    const QString &type = frame.type();
    if (type != QLatin1String("user_profile") && type != QLatin1String("user_profile_updated"))
        return;
    if (!frame.hasObjectData())
        return;
    const QVariantMap &data = frame.data();
    // Exactly this user: a name in another case is another account.
    if (asText(data.value(QStringLiteral("username"))) != m_username || !shown())
        return;
    m_about = asText(data.value(QStringLiteral("about")));
    m_region = asText(data.value(QStringLiteral("region")));
    m_statusText = asText(data.value(QStringLiteral("statusText")));
    Q_EMIT changed();
}

QCoro::Task<void> SettingsScreenState::editProfile()
{
    const QVariantMap current{{QStringLiteral("statusText"), m_statusText},
                              {QStringLiteral("about"), m_about},
                              {QStringLiteral("region"), m_region}};
    DialogRequest request;
    request.name = Dialogs::profile;
    request.title = Texts::profileTitle;
    // Without a view the builder stays empty and the host still gets the request.
    if (m_views.profileForm)
        request.build = m_views.profileForm(current);
    QPointer<SettingsScreenState> self(this);
    const QVariant answer = co_await m_host.showDialog(std::move(request));
    // Cancelling gives an invalid value, which fails the type test, so nothing is sent.
    if (!self || !shown() || answer.typeId() != QMetaType::QVariantMap)
        co_return;
    // The page shows the profile only as the server answers it.
    const QVariantMap edited = answer.toMap();
    m_env.socket.updateUserProfile(asText(edited.value(QStringLiteral("about"))),
                                   asText(edited.value(QStringLiteral("region"))),
                                   asText(edited.value(QStringLiteral("statusText"))));
}

QCoro::Task<void> SettingsScreenState::showLanguagePicker()
{
    DialogRequest request;
    request.name = Dialogs::language;
    request.title = uiText(QStringLiteral("language"));
    if (m_views.languageList)
        request.build = m_views.languageList(m_env.language.language());
    QPointer<SettingsScreenState> self(this);
    const QVariant answer = co_await m_host.showDialog(std::move(request));
    if (!self || !shown() || answer.typeId() != QMetaType::QString)
        co_return;
    co_await m_env.language.select(answer.toString());
    // Selecting a language is a second wait, so the pointer is tested again.
    if (self)
        self->_changedIfShown();
}

QCoro::Task<void> SettingsScreenState::showSupportDialog()
{
    DialogRequest request;
    request.name = Dialogs::support;
    request.title = uiText(QStringLiteral("supportVelmora"));
    // The card is 420 wide inside the dialog's own side margins.
    request.maxWidth = kSupportDialogWidth + 2 * kDialogSideMargin;
    if (m_views.supportCard)
        request.build = m_views.supportCard();
    // No member is touched after this wait, so no check follows it.
    co_await m_host.showDialog(std::move(request));
}

void SettingsScreenState::logout()
{
    if (m_onLogout)
        m_onLogout();
}

}  // namespace quelto
