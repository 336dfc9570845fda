// Other members typing in the group, and the header's second line.

#include "screens/group_chat/group_chat_screen_state.h"

#include "screens/group_chat/group_chat_rules.h"

namespace quelto {

bool GroupChatScreenState::typingTimerActive(const QString &user) const
{
    const auto it = m_typingTimers.constFind(user);
    return it != m_typingTimers.cend() && it.value()->isActive();
}

void GroupChatScreenState::_setGroupUserTyping(const QString &user, bool isTyping)
{
    const QString name = user.trimmed();
    if (name.isEmpty() || name == me())
        return;
    m_typingTimers.remove(name);
    if (!isTyping) {
        if (isShown() && m_typingUsers.remove(name))
            _stateChanged();
        return;
    }
    if (isShown() && !m_typingUsers.contains(name)) {
        m_typingUsers.insert(name);
        _stateChanged();
    }
    // Dropping the entry stops its timer; the timer itself goes later, as its own timeout may be
    // what drops it.
    std::shared_ptr<QTimer> timer(new QTimer, [](QTimer *t) {
        t->stop();
        t->deleteLater();
    });
    timer->setSingleShot(true);
    timer->setInterval(m_timings.typingExpiry);
    connect(timer.get(), &QTimer::timeout, this, [this, name] {
        m_typingTimers.remove(name);
        if (isShown() && m_typingUsers.remove(name))
            _stateChanged();
    });
    timer->start();
    m_typingTimers.insert(name, std::move(timer));
}

QString GroupChatScreenState::_groupSubtitleText(int memberCount) const
{
    return group::subtitleText(m_typingUsers, me(), memberCount);
}

}  // namespace quelto
