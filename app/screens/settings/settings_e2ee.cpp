// The device encryption switch of the settings page.
#include "screens/settings/settings_screen_state.h"

#include <QPointer>

#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

// Switches device encryption through the socket service. Only turning it on asks for confirmation;
// turning it off goes straight to the request.
QCoro::Task<void> SettingsScreenState::changeE2ee(bool value)
{
    // A call made while a request is running is dropped, so two requests cannot overlap.
    if (m_isChangingE2ee)
        co_return;
    QPointer<SettingsScreenState> self(this);
    if (value) {
        ConfirmRequest ask;
        ask.title = uiText(QStringLiteral("e2eeTitle"));
        ask.text = uiText(QStringLiteral("e2eeExplanation"));
        ask.cancelLabel = uiText(QStringLiteral("cancel"));
        ask.confirmLabel = uiText(QStringLiteral("e2eeEnable"));
        ask.confirmFilled = true;
        const bool confirmed = co_await m_host.confirm(std::move(ask));
        if (!self || !confirmed) {
            if (self)
                self->_changedIfShown();  // the switch goes back to what it shows
            co_return;
        }
    }
    if (!shown())
        co_return;
    m_isChangingE2ee = true;
    Q_EMIT changed();
    const bool done = co_await m_env.socket.setE2eeEnabled(value);
    if (!self || !shown())
        co_return;
    // The flag is cleared on success and failure alike, but the shown value moves only on success.
    m_isChangingE2ee = false;
    if (done)
        m_e2eeEnabled = value;
    const QString notice = !done ? QStringLiteral("e2eeEnableError")
        : value                  ? QStringLiteral("e2eeEnabledNotice")
                                 : QStringLiteral("e2eeDisabledNotice");
    SnackBarRequest request = done ? SnackBarRequest::accent(uiText(notice)) : SnackBarRequest::error(uiText(notice));
    // Waiting behind other notices, it is dropped once the switch has moved again.
    const bool switchedTo = m_e2eeEnabled;
    request.stillApplies = [self, switchedTo] { return self && self->m_e2eeEnabled == switchedTo && !self->m_isChangingE2ee; };
    m_host.showSnackBar(request);
    Q_EMIT changed();
}

}  // namespace quelto
