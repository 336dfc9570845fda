/*
 * Turns a stream of text edits into single on and off messages: m_typing holds what was last
 * announced, and a single-shot timer, restarted by each edit that leaves text, calls stop when the
 * edits cease.
 */
#include "screens/conversation/typing_announcer.h"

namespace quelto {

TypingAnnouncer::TypingAnnouncer(std::chrono::milliseconds idle, std::function<void(bool)> send, QObject *parent)
    : QObject(parent), m_send(std::move(send))
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idle);
    connect(&m_idleTimer, &QTimer::timeout, this, &TypingAnnouncer::stop);
}

void TypingAnnouncer::textChanged(const QString &text)
{
    m_idleTimer.stop();
    if (text.trimmed().isEmpty()) {
        stop();
        return;
    }
    if (!m_typing) {
        // Set before the call, so a callback that asks isTyping gets the new state.
        m_typing = true;
        m_send(true);
    }
    m_idleTimer.start();
}

void TypingAnnouncer::stop()
{
    m_idleTimer.stop();
    if (!m_typing)
        return;
    m_typing = false;
    m_send(false);
}

bool TypingAnnouncer::release()
{
    m_idleTimer.stop();
    const bool was = m_typing;
    m_typing = false;
    return was;
}

}  // namespace quelto
