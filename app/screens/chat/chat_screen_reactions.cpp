// Reactions of this user (changed here at once and sent to the peer) and the deletion of a message
// on this device only.

#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

#include <algorithm>

namespace quelto {

chat::ReactionRow ChatScreenState::reactionRow(const QVariantMap &record) const
{
    return chat::reactionRow(record, me());
}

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

QCoro::Task<void> ChatScreenState::_deleteMessageForMe(QVariantMap record)
{
    QPointer<ChatScreenState> self(this);
    const QString id = chat::messageId(record);
    if (id.isEmpty() || !isShown())
        co_return;
    ConfirmRequest question{
        .title = QStringLiteral("Удалить сообщение?"),
        .text = QStringLiteral("Оно исчезнет только у вас. У собеседника сообщение останется."),
        .cancelLabel = QStringLiteral("Отмена"),
        .confirmLabel = QStringLiteral("Удалить у себя"),
        .destructive = true,
    };
    ScreenHost &host = m_host;
    const bool confirmed = co_await host.confirm(std::move(question));
    if (!confirmed || !self || !self->isShown())
        co_return;

    const QString replyId = m_replyingTo ? chat::messageId(*m_replyingTo) : QString();
    bool removed = false;
    m_history.removeMessagesWhere([&](const QVariantMap &shown) { return chat::messageId(shown) == id; }, &removed);
    if (replyId == id)
        m_replyingTo.reset();
    if (removed || replyId == id)
        _stateChanged();
    const bool older = std::any_of(m_history.olderPinned().cbegin(), m_history.olderPinned().cend(),
                                   [&](const QVariantMap &pinned) { return chat::messageId(pinned) == id; });
    m_history.changeOlderPinned(id, [](QVariantMap &) { return false; });
    removed = removed || older;
    if (removed) {
        // Gone from the store too, wherever it lies there (a copy of it further back as well).
        m_history.changeStored(id, [&](QVariantMap &stored) {
            return chat::messageId(stored) == id ? ChatStore::RecordChange::remove : ChatStore::RecordChange::keep;
        });
        m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("Сообщение удалено у вас"), 1100));
    }
}

}  // namespace quelto
