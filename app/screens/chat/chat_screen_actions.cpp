// What the private chat decides for saving a message on this device and for the reaction picker.

#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "screens/chat/chat_screen_panels.h"
#include "screens/conversation/message_decorations.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "services/saved/saved_messages_service.h"
#include "ui/screen_host.h"

namespace quelto {

// Answers what the shared message actions ask about a private chat. For saving, it hands out the
// service, the peer's name as the origin and a notice of success or failure. For reactions, it
// looks up a user's current emoji, builds the picker around it, and passes the picked one on after
// a delay.
SavedMessagesService &PrivateChatPolicy::savedMessages() const { return m_state.m_env.savedMessages(); }

QString PrivateChatPolicy::savedOrigin() const { return m_state.m_username; }

SnackBarRequest PrivateChatPolicy::savedNotice(bool saved) const
{
    return SnackBarRequest::plain(m_state.chatText(saved ? QStringLiteral("addedToSaved") : QStringLiteral("saveMessageError")));
}

QString PrivateChatPolicy::currentReaction(const QVariantMap &message, const QString &user) const
{
    return chat::messageReactions(message).value(user);
}

SheetRequest PrivateChatPolicy::reactionPicker(const QString &current) const
{
    return chat_panels::reactionPicker(chat::reactionEmojis(), current);
}

void PrivateChatPolicy::reactionPicked(const QVariantMap &message, const QString &emoji)
{
    ChatScreenState &s = m_state;
    // Message and emoji are captured by value, because this method has returned by the time the
    // delayed call runs.
    s.m_menus.runLater(s.m_timings.reactionPickerAction, true, [&s, emoji, message] { s.m_shared.actions.sendReaction(message, emoji); });
}

}  // namespace quelto
