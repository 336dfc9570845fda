// Sending the composer's text and the reply target.

#include "screens/chat/chat_screen_state.h"

#include "services/connection/message_record.h"
#include "services/connection/socket_service.h"
#include "ui/screen_host.h"

namespace quelto {

// Sends the composer's trimmed text to the peer and manages the message being replied to.
// startReply sets m_replyingTo, which sendMessage quotes; a send or cancelReply clears it, and
// focus then returns to the composer. Blank text or a blocked contact stops the send and leaves
// the composer as it was.
void ChatScreenState::sendMessage()
{
    const QString text = m_composerController.text().trimmed();
    if (text.isEmpty())
        return;
    if (m_security.contactBlocked()) {
        if (isShown())
            m_host.showSnackBar(SnackBarRequest::plain(chatText(QStringLiteral("unblockFirst"))));
        return;
    }
    m_typing->stop();
    // Read before the message is handed over, so the queued notice reflects the connection at that
    // moment.
    const bool connected = m_env.socket.isConnected();
    MessageSendOptions options;
    if (m_replyingTo)
        options.replyTo = replyRefForSending(*m_replyingTo);
    // The message appears through the outbox event the connection service dispatches.
    m_env.socket.sendMessage(m_username, text, options);
    if (!connected && isShown())
        m_host.showSnackBar(SnackBarRequest::plain(chatText(QStringLiteral("messageQueued"))));
    m_composerController.clear();
    if (isShown() && m_replyingTo) {
        m_replyingTo.reset();
    }
    _stateChanged();
    focusMessageComposer();
}

void ChatScreenState::startReply(const QVariantMap &record)
{
    if (!isShown())
        return;
    m_replyingTo = record;
    _stateChanged();
    focusMessageComposer();
}

void ChatScreenState::cancelReply()
{
    if (!m_replyingTo || !isShown())
        return;
    m_replyingTo.reset();
    _stateChanged();
    focusMessageComposer();
}

void ChatScreenState::focusMessageComposer()
{
    // The zero timer waits for the event loop, so the page's visibility is checked again when it
    // fires.
    QTimer::singleShot(0, this, [this] {
        if (isShown())
            Q_EMIT composerFocusRequested();
    });
}

}  // namespace quelto
