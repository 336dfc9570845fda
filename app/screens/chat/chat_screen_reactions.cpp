// Reactions of this user (changed here at once and sent to the peer).

#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

// Sets, swaps or clears the signed-in user's emoji on one message, then sends it to the peer. The
// checks come first, so a tap while offline, or a record without sender, recipient or id, changes
// nothing. The new reactions go to the listed row and its stored copy, or straight to the history
// when the list does not hold the message.
void PrivateChatPolicy::sendReaction(const QVariantMap &record, const QString &emoji)
{
    ChatScreenState &s = m_state;
    const QString user = s.me();
    if (user.isEmpty() || !chat::isReactionEmoji(emoji))
        return;
    if (!s.m_env.socket.isConnected()) {
        if (s.isShown())
            s.m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Нет подключения к серверу")));
        return;
    }
    const QString from = trimmed(record.value(MessageKey::from));
    const QString to = trimmed(record.value(MessageKey::to));
    const QString id = chat::messageId(record);
    if (from.isEmpty() || to.isEmpty() || id.isEmpty())
        return;

    QMap<QString, QString> reactions = chat::messageReactions(record);
    // A user holds one reaction per message: with 👍 set, 👍 again removes it, while ❤️ overwrites
    // it.
    if (reactions.value(user) == emoji)
        reactions.remove(user);
    else
        reactions.insert(user, emoji);

    const int index = s.indexOfMessage(id);
    if (index >= 0) {
        chat::setReactions(s.m_messages[index], reactions);
        Q_EMIT s.messageUpdated(index);
        s._stateChanged();
        s.history().storeMessages({index});
    } else {
        // A pinned message from further back than the list reaches.
        s.history().changeUnlisted(id, [&](QVariantMap &record) { chat::setReactions(record, reactions); });
    }
    s.m_env.socket.sendMessageReaction(from, id, emoji, to);
}

}  // namespace quelto
