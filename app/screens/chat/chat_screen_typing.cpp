// The own typing as the peer sees it, read receipts, typing into the composer from anywhere and the
// scroll changes of the list (older pages, the scroll-to-latest button).

#include "screens/chat/chat_screen_state.h"

#include "base/values.h"
#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

#include <algorithm>

namespace quelto {

// Only a shown screen is redrawn, but the typing tracker hears of each change, shown or not.
void ChatScreenState::handleTextChanged(const QString &text)
{
    if (isShown())
        _stateChanged();
    m_typing->textChanged(text);
}

// Needs a user name and a connection. Without either nothing is marked, so the receipts are left
// for a later call.
void ChatScreenState::markIncomingMessagesRead()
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
        // The record is a reference into m_messages, so the mark is in the list before
        // messageUpdated(i) makes listeners read the row.
        record.insert(MessageKey::readByMe, true);
        Q_EMIT messageUpdated(i);
        changed.append(i);
    }
    m_history.storeMessages(changed);
}

// Returns true only when the key was written into the composer; shortcuts, key repeats and presses
// while a text field has the focus are refused.
bool ChatScreenState::handleWindowsTypeToPrivateChat(const ChatKeyPress &key)
{
    if (!isShown() || key.isRepeat || key.control || key.alt || key.meta || key.composerHasFocus
        || key.editableTextHasFocus || key.text.isEmpty())
        return false;
    // One control character, such as Enter (13) or Delete (127), refuses the whole text.
    for (const char32_t codePoint : key.text.toUcs4()) {
        if (codePoint < 32 || codePoint == 127)
            return false;
    }
    const QString current = m_composerController.text();
    int start = m_composerController.selectionStart();
    int end = m_composerController.selectionEnd();
    // A negative bound means there is no usable caret, so the text is appended.
    if (start < 0 || end < 0)
        start = end = int(current.size());
    start = std::clamp(start, 0, int(current.size()));
    end = std::clamp(end, 0, int(current.size()));
    // A selection made backwards has its start behind its end. With "hello", bounds 4 and 1 and
    // the key "a", the swap gives 1 and 4, the text becomes "hao" and the caret stands at 2.
    if (start > end)
        std::swap(start, end);
    const QString updated = current.left(start) + key.text + current.mid(end);
    m_composerController.setText(updated);
    const int caret = start + int(key.text.size());
    m_composerController.setSelection(caret, caret);
    handleTextChanged(updated);
    focusMessageComposer();
    return true;
}

void ChatScreenState::handleMessageScroll(double offset)
{
    if (!isShown())
        return;
    // A jump to a reacted message scrolls by itself: pages are read as the user scrolls.
    if (!m_reactionJumping)
        m_history.requestOlderWhenNearTop();
    m_indicators.scrolledTo(offset);
}

void ChatScreenState::scrollToLatestMessage()
{
    if (!m_viewport || !m_viewport->hasPosition())
        return;
    if (isShown())
        m_indicators.clearUnseen();
    // Offset 0.0 is the end of the list where the latest message sits.
    m_viewport->animateTo(0.0, m_timings.scrollToLatest);
}

}  // namespace quelto
