// Other members typing in the group, and the header's second line.

#include "screens/group_chat/group_chat_screen_state.h"

#include "screens/group_chat/group_chat_rules.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace quelto {

namespace {

qint64 steadyMillis()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool GroupChatScreenState::typingTimerActive(const QString &user) const
{
    return m_typingUntil.contains(user) && m_typingSweep.isActive();
}

void GroupChatScreenState::setGroupUserTyping(const QString &user, bool isTyping)
{
    const QString name = user.trimmed();
    if (name.isEmpty() || name == me())
        return;
    if (!isTyping) {
        m_typingUntil.remove(name);
        if (m_typingUntil.isEmpty())
            m_typingSweep.stop();
        if (isShown() && m_typingUsers.remove(name))
            _stateChanged();
        return;
    }
    if (isShown() && !m_typingUsers.contains(name)) {
        m_typingUsers.insert(name);
        _stateChanged();
    }
    // Every deadline is the same time after its frame, so a running sweep is due no later than
    // this one; it looks again for the next.
    m_typingUntil.insert(name, steadyMillis() + m_timings.typingExpiry.count());
    if (!m_typingSweep.isActive())
        m_typingSweep.start(m_timings.typingExpiry);
}

void GroupChatScreenState::_sweepTyping()
{
    // Indicators due a little later go with this sweep: a burst of typers ends in a few changes.
    const qint64 now = steadyMillis() + m_timings.typingExpiry.count() / 4;
    qint64 next = std::numeric_limits<qint64>::max();
    bool removed = false;
    for (auto it = m_typingUntil.begin(); it != m_typingUntil.end();) {
        if (*it <= now) {
            removed = m_typingUsers.remove(it.key()) || removed;
            it = m_typingUntil.erase(it);
        } else {
            next = std::min(next, *it);
            ++it;
        }
    }
    if (!m_typingUntil.isEmpty())
        m_typingSweep.start(std::chrono::milliseconds(std::max<qint64>(1, next - steadyMillis())));
    if (removed && isShown())
        _stateChanged();
}

QString GroupChatScreenState::groupSubtitleText(int memberCount) const
{
    return group::subtitleText(m_typingUsers, me(), memberCount);
}

}  // namespace quelto
