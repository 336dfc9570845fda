// Editing and forwarding messages, shared by both kinds of conversation.

#include "screens/conversation/forward_controller_state.h"

#include <QPointer>

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/conversation/conversation_state.h"
#include "services/connection/message_record.h"
#include "services/media/media_transfer_service.h"
#include "ui/screen_host.h"

namespace quelto {

ForwardController::ForwardController(ForwardPolicy &policy, ConversationState &owner, ScreenHost &host)
    : m_policy(policy), m_owner(owner), m_host(host)
{
}

// The message is taken by value so that the coroutine has its own copy while the dialog is open,
// whatever happens to the list meanwhile.
QCoro::Task<void> ForwardController::editMessage(QVariantMap message)
{
    if (!m_policy.canEdit(message) || !m_policy.readyToEdit() || !m_owner.isShown())
        co_return;
    // The conversation may be destroyed during the wait. The pointer then turns null, and after
    // resuming it is checked before any member is used.
    QPointer<ConversationState> owner(&m_owner);
    const QString oldText = trimmed(message.value(MessageKey::text));
    ScreenHost &host = m_host;
    const std::optional<QString> result = co_await host.askText(m_policy.editRequest(oldText));
    if (!owner || !result)
        co_return;
    const QString newText = result->trimmed();
    // Both texts are trimmed, so changing only the spaces at the ends sends nothing, and neither
    // does clearing the text.
    if (newText.isEmpty() || newText == oldText)
        co_return;
    m_policy.sendEdit(message, newText);
}

QCoro::Task<void> ForwardController::forwardMessage(QVariantMap message)
{
    const QString user = m_policy.me();
    const QString preview = m_policy.forwardPreviewText(message);
    // An empty preview stops only a text message; other types can be forwarded without one.
    if (user.isEmpty() || (m_policy.messageType(message) == QLatin1String("text") && preview.isEmpty())
        || !m_owner.isShown())
        co_return;
    const QStringList candidates = m_policy.forwardCandidates(user);
    if (candidates.isEmpty()) {
        m_host.showSnackBar(SnackBarRequest::dark(m_policy.noCandidatesText(), 4000));
        co_return;
    }
    const QString origin = m_policy.forwardOrigin(message, user);
    QPointer<ConversationState> owner(&m_owner);
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showSheet(m_policy.forwardSheet(candidates, origin, preview));
    if (!owner)
        co_return;
    const ForwardChoice choice = m_policy.readForwardChoice(answer);
    // An answer that names no recipients ends the forwarding without a notice.
    if (choice.recipients.isEmpty())
        co_return;
    co_await sendForwardedMessage(choice.comment, origin, message, choice.recipients);
}

QCoro::Task<void> ForwardController::sendForwardedMessage(QString comment, QString origin, QVariantMap message,
                                                          QStringList recipients)
{
    QPointer<ConversationState> owner(&m_owner);
    ForwardPolicy &policy = m_policy;
    ScreenHost &host = m_host;
    const QString type = policy.messageType(message);
    // Fetched before the waits because the catch block logs it before it knows whether the owner
    // still exists.
    const QString failureLog = policy.forwardFailureLog();
    const MessageSendOptions options{.forwardedFrom = origin, .forwardComment = comment};
    // Captures the locals by reference, so it must not outlive this coroutine. It tests the owner
    // at the moment of each call, and a notice for a closed or hidden conversation is dropped.
    auto notify = [&](const SnackBarRequest &notice) {
        if (owner && owner->isShown())
            host.showSnackBar(notice);
    };
    // Only recipients whose copy went out or waits in the outbox count for the notice.
    int delivered = 0;
    const conversation::ForwardServices services = policy.forwardServices();
    const conversation::DescribeForwardAttachment describe = policy.describeAttachment(type);
    // Text needs no media transfer, so this path neither asks whether the transfer service is
    // ready nor marks the policy as forwarding.
    if (type == QLatin1String("text")) {
        delivered = co_await conversation::sendForwardedCopies(services, message, type, recipients, options, describe);
    } else if (policy.isAttachmentType(type)) {
        // Checked before setForwarding(true), so this early return has no mark to clear.
        if (!services.transfer.isReady()) {
            notify(SnackBarRequest::plain(QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт.")));
            co_return;
        }
        // Cleared again after both success and failure, but only while the owner is alive.
        policy.setForwarding(true);
        try {
            delivered = co_await conversation::sendForwardedCopies(services, message, type, recipients, options, describe);
        } catch (const std::exception &error) {
            QUELTO_LOG(failureLog + errorText(error));
            if (owner) {
                notify(policy.forwardFailure(QStringLiteral("Не удалось переслать: ") + errorText(error)));
                policy.setForwarding(false);
            }
            co_return;
        }
        if (owner)
            policy.setForwarding(false);
    }
    if (!owner)
        co_return;
    // A type that is neither text nor an attachment also ends here, since no branch above raised
    // the count. The policy decides whether this outcome gets a notice.
    if (delivered == 0) {
        if (const std::optional<SnackBarRequest> notice = policy.nothingForwarded())
            notify(*notice);
        co_return;
    }
    // One recipient gets a fixed sentence; for three, the number 3 is appended to the other text.
    notify(SnackBarRequest::dark(delivered == 1 ? QStringLiteral("Сообщение переслано")
                                                : QStringLiteral("Отправлено получателям: ") + QString::number(delivered)));
}

}  // namespace quelto
