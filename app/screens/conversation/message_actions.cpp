// The message actions both kinds of conversation share.

#include "screens/conversation/message_actions_state.h"

#include <QPointer>

#include "base/debug_log.h"
#include "base/errors.h"
#include "base/values.h"
#include "screens/conversation/conversation_state.h"
#include "services/connection/message_record.h"
#include "services/saved/saved_messages_service.h"
#include "ui/screen_host.h"

namespace quelto {

// Runs the message actions as coroutines: each asks the policy what to do, the host to show it,
// and the owner whether the conversation is still on screen. A save, a sheet or a confirmation
// suspends the action, and the conversation can be destroyed meanwhile. So these methods hold a
// QPointer to the owner and test it after resuming, before touching members again.
MessageActionsController::MessageActionsController(MessageActionsPolicy &policy, ConversationState &owner,
                                                   ScreenHost &host)
    : m_policy(policy), m_owner(owner), m_host(host)
{
}

QCoro::Task<void> MessageActionsController::saveToSaved(QVariantMap message)
{
    // Everything needed after the await is taken into locals first, because this controller may no
    // longer exist on resuming.
    QPointer<ConversationState> owner(&m_owner);
    QVariantMap copy = message;
    copy.insert(MessageKey::messageType, m_policy.messageType(message));
    const QString origin = m_policy.savedOrigin();
    const QString failureLog = m_policy.saveFailureLog();
    ScreenHost &host = m_host;
    MessageActionsPolicy &policy = m_policy;
    bool saved = false;
    try {
        co_await policy.savedMessages().save(policy.me(), copy, origin);
        saved = true;
    } catch (const std::exception &error) {
        QUELTO_LOG(failureLog + errorText(error));
    }
    // Success and failure both reach this point; the flag given to savedNotice tells them apart.
    if (!owner || !owner->isShown())
        co_return;
    host.showSnackBar(policy.savedNotice(saved));
}

void MessageActionsController::copyMessageText(const QVariantMap &message)
{
    const QString value = asText(message.value(MessageKey::text));
    if (value.isEmpty() && !m_policy.copiesEmptyText())
        return;
    m_host.setClipboardText(value);
    // The clipboard is already set here, so a hidden conversation still copies and only loses the
    // notice.
    if (!m_owner.isShown())
        return;
    if (const std::optional<SnackBarRequest> notice = m_policy.copiedNotice())
        m_host.showSnackBar(*notice);
}

QCoro::Task<void> MessageActionsController::showReactionPicker(QVariantMap message)
{
    if (!m_owner.isShown())
        co_return;
    QPointer<ConversationState> owner(&m_owner);
    const QString user = m_policy.me();
    const QString current = user.isEmpty() ? QString() : m_policy.currentReaction(message, user);
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showSheet(m_policy.reactionPicker(current));
    if (!owner)
        co_return;
    // A sheet closed without a choice gives an empty string, which leaves the reaction unchanged.
    const QString emoji = answer.toString();
    if (emoji.isEmpty())
        co_return;
    m_policy.reactionPicked(message, emoji);
}

QCoro::Task<void> MessageActionsController::deleteMessageForEveryone(QVariantMap message)
{
    if (!m_policy.mayDeleteForEveryone(message) || !m_owner.isShown())
        co_return;
    QPointer<ConversationState> owner(&m_owner);
    const bool confirmed = co_await m_policy.confirmDeleteForEveryone();
    // A confirmation that arrives after the conversation was closed or hidden deletes nothing.
    if (!owner || !owner->isShown() || !confirmed)
        co_return;
    m_policy.deleteForEveryone(message);
}

}  // namespace quelto
