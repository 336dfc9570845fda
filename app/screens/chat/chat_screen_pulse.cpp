// The pulse sheet of the private chat: inviting the peer, and answering or cancelling the pulse
// with them.
#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "screens/chat/chat_pulse_sheet.h"
#include "services/pulse/pulse_service.h"
#include "ui/screen_host.h"

#include <QPointer>

namespace quelto {

QCoro::Task<void> ChatScreenState::showPulseSheet()
{
    PulseService *pulses = m_env.pulses;
    if (!pulses || !isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    QPointer<PulseService> service(pulses);
    const QString peer = m_username;
    SheetRequest sheet = chat_pulse::pulseSheet(*pulses, m_username, layoutWidth(),
                                                [self](const QString &key, const QList<std::pair<QString, QString>> &params) {
                                                    return self ? self->chatText(key, params) : key;
                                                });
    const QVariantMap answer = asMap(co_await m_host.showSheet(std::move(sheet)));
    // The service outlives the chat; the choice is carried out even if the chat closed meanwhile.
    if (!service || answer.isEmpty())
        co_return;
    const QString action = asText(answer.value(QStringLiteral("action")));
    if (action == QLatin1String("request")) {
        service->request(peer, isTrue(answer.value(QStringLiteral("video"))),
                         int(asIntegerOr(answer.value(QStringLiteral("minutes")), chat_pulse::kDefaultWindow)));
    } else if (action == QLatin1String("accept")) {
        service->accept();
    } else if (action == QLatin1String("decline")) {
        service->decline();
    } else if (action == QLatin1String("cancel")) {
        service->cancel();
    }
}

}  // namespace quelto
