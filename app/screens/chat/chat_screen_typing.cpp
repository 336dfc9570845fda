// Typing in both directions, read receipts, typing into the composer from anywhere and the
// scroll-to-latest counter.

#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

#include <algorithm>

namespace quelto {

namespace {

constexpr double kAwayThreshold = 180.0;

}  // namespace

void ChatScreenState::_handleTextChanged(const QString &text)
{
    if (isShown())
        _stateChanged();
    m_typing->textChanged(text);
}

void ChatScreenState::_setContactTyping(bool isTyping)
{
    m_contactTypingTimer.stop();
    if (!isShown())
        return;
    if (m_contactTyping != isTyping) {
        m_contactTyping = isTyping;
        _stateChanged();
    }
    if (isTyping)
        m_contactTypingTimer.start();
}

void ChatScreenState::_markIncomingMessagesRead()
{
    const QString user = me();
    if (user.isEmpty() || !m_env.socket.isConnected())
        return;
    QList<int> changed;
    for (int i = 0; i < m_messages.size(); ++i) {
        QVariantMap &record = m_messages[i];
        if (!m_history.isUnreadIncoming(record, user))
            continue;
        m_env.socket.sendMessageRead(trimmed(record.value(MessageKey::from)), trimmed(record.value(MessageKey::id)),
                                     trimmed(record.value(MessageKey::to)));
        record.insert(MessageKey::readByMe, true);
        Q_EMIT messageUpdated(i);
        changed.append(i);
    }
    m_history.storeMessages(changed);
}

bool ChatScreenState::_handleWindowsTypeToPrivateChat(const ChatKeyPress &key)
{
    if (!isShown() || key.isRepeat || key.control || key.alt || key.meta || key.composerHasFocus
        || key.editableTextHasFocus || key.text.isEmpty())
        return false;
    for (const char32_t codePoint : key.text.toUcs4()) {
        if (codePoint < 32 || codePoint == 127)
            return false;
    }
    const QString current = m_composerController.text();
    int start = m_composerController.selectionStart();
    int end = m_composerController.selectionEnd();
    if (start < 0 || end < 0)
        start = end = int(current.size());
    start = std::clamp(start, 0, int(current.size()));
    end = std::clamp(end, 0, int(current.size()));
    if (start > end)
        std::swap(start, end);
    const QString updated = current.left(start) + key.text + current.mid(end);
    m_composerController.setText(updated);
    const int caret = start + int(key.text.size());
    m_composerController.setSelection(caret, caret);
    _handleTextChanged(updated);
    _focusMessageComposer();
    return true;
}

void ChatScreenState::_handleMessageScroll(double offset)
{
    if (!isShown())
        return;
    m_history.requestOlderWhenNearTop();
    const bool away = offset > kAwayThreshold;
    const bool reset = !away && m_unseenIncomingCount > 0;
    if (away != m_showScrollToLatest || reset) {
        m_showScrollToLatest = away;
        if (reset)
            m_unseenIncomingCount = 0;
        _stateChanged();
    }
}

void ChatScreenState::_scrollToLatestMessage()
{
    if (!m_viewport || !m_viewport->hasPosition())
        return;
    if (m_unseenIncomingCount > 0 && isShown()) {
        m_unseenIncomingCount = 0;
        _stateChanged();
    }
    m_viewport->animateTo(0.0, m_timings.scrollToLatest);
}

QString ChatScreenState::scrollToLatestTooltip() const
{
    if (m_unseenIncomingCount < 1)
        return QStringLiteral("К последним сообщениям");
    return QStringLiteral("Новых сообщений: ") + QString::number(m_unseenIncomingCount);
}

QString ChatScreenState::scrollToLatestBadge() const
{
    if (m_unseenIncomingCount <= 0)
        return QString();
    return m_unseenIncomingCount >= 100 ? QStringLiteral("99+") : QString::number(m_unseenIncomingCount);
}

}  // namespace quelto
