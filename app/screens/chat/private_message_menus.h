#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>

#include "screens/chat/chat_message_menu.h"
#include "screens/conversation/chat_messages.h"

namespace quelto {

class ChatScreenState;
class ScreenHost;
struct ChatScreenTimings;

// The two menus of a private chat's message, without widgets: the context menu at the pointer and
// the centred action menu with its reactions, the actions their entries run (through the chat's
// shared controllers, its assistant and its reply target), the deletion of a message on this
// device only, and the reaction row under a bubble.
//
// The state owns it (ChatScreenState::menus()); the menus open only while the chat is shown.
class PrivateMessageMenus {
public:
    PrivateMessageMenus(ChatScreenState &state, ScreenHost &host, const ChatScreenTimings &timings);
    PrivateMessageMenus(const PrivateMessageMenus &) = delete;
    PrivateMessageMenus &operator=(const PrivateMessageMenus &) = delete;

    // The entries of either menu for this record.
    QList<ChatMessageMenuEntry> messageMenu(const QVariantMap &record, ChatMessageMenu menu) const;
    QCoro::Task<void> showDesktopMessageContextMenu(QVariantMap record, QPoint globalPosition);
    QCoro::Task<void> showMessageActionMenu(QVariantMap record);
    // Runs the menu entry's action with the record at once.
    void runMessageAction(const QString &value, const QVariantMap &record);
    // The action menu's width on a screen of this width.
    static int actionMenuWidth(int screenWidth);
    // Asks, then removes the message from this device (the list, the pinned banner, the store).
    QCoro::Task<void> deleteMessageForMe(QVariantMap record);
    // The reactions under the bubble, this user's marked.
    chat::ReactionRow reactionRow(const QVariantMap &record) const;

    // Runs `step` after `delay` (a closing menu's) unless the state is gone (and, with
    // `whileShown`, not shown).
    void runLater(std::chrono::milliseconds delay, bool whileShown, std::function<void()> step);

private:
    ChatScreenState &m_state;
    ScreenHost &m_host;
    const ChatScreenTimings &m_timings;
};

}  // namespace quelto
