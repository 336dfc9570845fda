// The header's overflow menu: the security controller's entries, then the assistant's.

#include "screens/chat/chat_screen_state.h"
#include "base/detach.h"

#include "ui/screen_host.h"

namespace quelto {

// Builds the chat header's menu, shows it at a given point and starts the chosen action.
// showHeaderMenu() takes its entries from headerMenuItems(), waits for the choice and passes the
// entry's value to runHeaderMenuEntry(), so a value added to the list needs a matching branch
// there.
QList<PopupMenuItem> ChatScreenState::headerMenuItems() const
{
    QList<PopupMenuItem> items = m_security.securityMenuItems();
    const ChatAssistantController::AutoReply &autoReply = m_assistant.autoReply();
    items.append(PopupMenuItem{.value = QStringLiteral("ai"), .label = QStringLiteral("QUELTO AI")});
    items.append(PopupMenuItem{
        .value = QStringLiteral("auto"),
        .label = chatText(autoReply.enabled ? QStringLiteral("autoRepliesOn") : QStringLiteral("configureAutoReplies")),
        .enabled = !autoReply.loading});
    return items;
}

QCoro::Task<void> ChatScreenState::showHeaderMenu(QPoint globalPosition)
{
    if (!isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    PopupMenuRequest request{.name = QStringLiteral("chatHeaderMenu"), .globalPosition = globalPosition, .items = headerMenuItems()};
    ScreenHost &host = m_host;
    const std::optional<QString> chosen = co_await host.popupMenu(std::move(request));
    // The state can be destroyed while the menu is open, so self is tested before any member is
    // touched. A menu closed without a choice also ends here.
    if (!self || !self->isShown() || !chosen)
        co_return;
    runHeaderMenuEntry(*chosen);
}

// A value without a branch is ignored. The actions are detached, so this returns without waiting
// for them to finish.
void ChatScreenState::runHeaderMenuEntry(const QString &value)
{
    if (value == QLatin1String("e2ee"))
        detach(m_security.toggleChatE2ee());
    else if (value == QLatin1String("e2ee_verify"))
        detach(m_security.showE2eeSafetyNumber());
    else if (value == QLatin1String("trust"))
        detach(m_security.openTrustActions(m_security.manageAssessment()));
    else if (value == QLatin1String("ai"))
        detach(m_assistant.showVelmoraAiSheet());
    else if (value == QLatin1String("auto"))
        detach(m_assistant.showAutoReplySettings());
}

}  // namespace quelto
