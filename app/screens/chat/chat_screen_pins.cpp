// Deleting an own message on both sides, and pinning or unpinning a message of the conversation.

#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "screens/chat/chat_screen_panels.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

QList<QVariantMap> ChatScreenState::_getPinnedMessages() const
{
    // Those from further back than the list reaches come first, as in the whole conversation.
    QList<QVariantMap> pinned = m_olderPinned.mid(0, kPinLimit);
    for (const QVariantMap &record : m_messages) {
        if (pinned.size() >= kPinLimit)
            break;
        if (_isMessagePinned(record))
            pinned.append(record);
    }
    return pinned;
}

QCoro::Task<void> ChatScreenState::_deleteMessageForEveryone(QVariantMap record)
{
    const QString user = me();
    const QString id = chat::messageId(record);
    const QString from = trimmed(record.value(MessageKey::from));
    // Only the author can delete for everyone.
    if (user.isEmpty() || from != user || !isShown())
        co_return;
    QPointer<ChatScreenState> self(this);
    SheetRequest sheet = chat_panels::deleteForEveryoneSheet(m_username);
    ScreenHost &host = m_host;
    const QVariant answer = co_await host.showSheet(std::move(sheet));
    if (!self || !self->isShown() || !isTrue(answer))
        co_return;
    if (!m_env.socket.deleteMessageForEveryone(id, m_username)) {
        // The request never left: say so instead of leaving the message silently in place.
        m_host.showSnackBar(SnackBarRequest::error(QStringLiteral("Нет подключения к серверу")));
        co_return;
    }
    _focusMessageComposer();
}

void ChatScreenState::_togglePinnedMessage(const QVariantMap &record)
{
    const QString id = chat::messageId(record);
    const bool wasPinned = _isMessagePinned(record);
    if (!wasPinned) {
        const auto pinnedCount = std::count_if(m_messages.cbegin(), m_messages.cend(), &ChatScreenState::_isMessagePinned)
                                 + m_olderPinned.size();
        if (pinnedCount >= kPinLimit) {
            if (isShown())
                m_host.showSnackBar(SnackBarRequest::plain(_chatText(QStringLiteral("pinLimit"))));
            return;
        }
    }
    const int index = indexOfMessage(id);
    if (index >= 0) {
        m_messages[index].insert(MessageKey::isPinned, !wasPinned);
        Q_EMIT messageUpdated(index);
        _stateChanged();
        _storeMessages({index});
    } else {
        _changeUnlisted(id, [&](QVariantMap &record) { record.insert(MessageKey::isPinned, !wasPinned); });
    }
    const QString user = me().trimmed();
    if (!user.isEmpty()) {
        if (wasPinned)
            m_env.store.removePinnedMessage(user, m_username, id);
        else
            m_env.store.addPinnedMessage(user, m_username,
                                         QVariantMap{{QStringLiteral("messageId"), id}, {QStringLiteral("updatedAt"), _nowIso()}});
    }
    // Sent whatever the connection state: the pin holds here and the peer learns it when it can.
    m_env.socket.setPinnedMessage(asText(record.value(MessageKey::from)), id, !wasPinned, m_username);
    if (isShown()) {
        SnackBarRequest notice = SnackBarRequest::plain(
            wasPinned ? QStringLiteral("Сообщение откреплено") : QStringLiteral("Сообщение закреплено"), 1100);
        notice.icon = wasPinned ? QStringLiteral("📍") : QStringLiteral("📌");
        notice.floating = true;
        m_host.showSnackBar(notice);
    }
}

}  // namespace quelto
