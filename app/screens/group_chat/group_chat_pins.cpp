// Where a group keeps its pins (on this device, in the preferences), and how its list is scrolled
// to a message.

#include "screens/group_chat/group_chat_screen_state.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <algorithm>

#include "platform/preferences_store.h"
#include "screens/group_chat/group_chat_rules.h"
#include "ui/screen_host.h"

namespace quelto {

// The group id is part of the key, so each group has its own list. With an empty id just the
// prefix would remain, a key shared by no particular group, which is why loading and saving return
// early then.
QString GroupChatPolicy::pinsPrefsKey() const { return kPinsKeyPrefix + m_state.groupId(); }

void GroupChatPolicy::setPinnedIds(const QStringList &ids)
{
    QStringList kept;
    for (const QString &entry : ids) {
        const QString id = entry.trimmed();
        if (!id.isEmpty() && !kept.contains(id))
            kept.append(id);
        // Checked after each append, so the list stops exactly at the limit and later entries are
        // dropped.
        if (kept.size() == PinController::kLimit)
            break;
    }
    m_pinnedIds = std::move(kept);
}

void GroupChatPolicy::loadPinnedIds()
{
    if (m_state.groupId().isEmpty())
        return;
    const QStringList stored = m_state.m_env.preferences.getStringList(pinsPrefsKey()).value_or(QStringList());
    if (!m_state.isShown())
        return;
    // Going through setPinnedIds cleans what was stored: blanks, repeats and entries beyond the
    // limit do not reach m_pinnedIds.
    setPinnedIds(stored);
    m_state._stateChanged();
}

void GroupChatPolicy::savePinnedIds()
{
    if (m_state.groupId().isEmpty())
        return;
    m_state.m_env.preferences.setStringList(pinsPrefsKey(), m_pinnedIds.mid(0, PinController::kLimit));
}

QString GroupChatPolicy::messageId(const QVariantMap &message) const { return group::messageIdOf(message); }

bool GroupChatPolicy::mayToggle(const QVariantMap &message) const
{
    // The id is the one thing stored for a pin, so a message without one cannot be pinned.
    return !group::messageIdOf(message).isEmpty() && m_state.isShown();
}

bool GroupChatPolicy::isPinned(const QVariantMap &message) const { return m_pinnedIds.contains(group::messageIdOf(message)); }

// Does not test the count itself: call it only once the limit is reached, or a pin is dropped
// needlessly. setPinned appends, so the first unloaded entry found is the oldest.
bool GroupChatPolicy::makeRoom()
{
    // A pin stays stored while its message is not loaded; with the limit reached, the oldest such
    // pin makes room. Only ten loaded pins refuse a new one.
    const auto unloaded = std::find_if(m_pinnedIds.cbegin(), m_pinnedIds.cend(),
                                       [this](const QString &pinned) { return m_state.indexOfMessage(pinned) < 0; });
    if (unloaded == m_pinnedIds.cend()) {
        m_state.m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("В группе можно закрепить до 10 сообщений")));
        return false;
    }
    // Changes the list in memory only; the removal reaches the preferences with the next
    // savePinnedIds, such as the one in setPinned.
    m_pinnedIds.removeAt(int(unloaded - m_pinnedIds.cbegin()));
    return true;
}

// Checks neither the limit nor repeats nor an empty id, so mayToggle, isPinned and makeRoom have
// to be consulted before pinning.
void GroupChatPolicy::setPinned(const QVariantMap &message, bool pinned)
{
    const QString id = group::messageIdOf(message);
    if (pinned)
        m_pinnedIds.append(id);
    else
        m_pinnedIds.removeAll(id);
    m_state._stateChanged();
    savePinnedIds();
}

QList<QVariantMap> GroupChatPolicy::pinnedMessages(int) const
{
    QList<QVariantMap> pinned;
    if (m_pinnedIds.isEmpty())
        return pinned;
    // The list is kept in time order, so the strip follows message time, not pinning order.
    for (const QVariantMap &message : m_state.m_messages)
        if (m_pinnedIds.contains(group::messageIdOf(message)))
            pinned.append(message);
    return pinned;
}

bool GroupChatPolicy::prepareJump(const QString &)
{
    // scrollToMessage uses m_viewport at once without a null test, so it relies on this having
    // returned true.
    return m_state.m_viewport && m_state.m_viewport->hasPosition() && m_state.isShown();
}

QCoro::Task<bool> GroupChatPolicy::scrollToMessage(QString id)
{
    GroupChatScreenState &s = m_state;
    // The page can be destroyed during any co_await below. The QPointer then turns null, and `s`
    // must not be touched before it is tested; the timings are copied for the same reason.
    QPointer<GroupChatScreenState> self(&s);
    const GroupChatTimings timings = s.m_timings;
    if (s.m_viewport->isRowBuilt(id)) {
        co_await s.m_viewport->reveal(id, 0.45, timings.jumpScroll);
    } else {
        const int index = s.indexOfMessage(id);
        const int count = int(s.m_messages.size());
        if (index >= 0) {
            const double max = s.m_viewport->maxOffset();
            // The row has no position yet, so one is estimated from its share of the list: index
            // 25 of 101 with a maximum of 4000 gives 1000. The count test avoids dividing by zero.
            const double target = count <= 1 ? 0.0 : max * index / (count - 1);
            co_await s.m_viewport->animateTo(std::clamp(target, 0.0, max), timings.jumpScroll);
            if (!self || !s.isShown() || !s.m_viewport)
                co_return false;
            co_await QCoro::sleepFor(timings.jumpSettle);
            if (!self || !s.isShown() || !s.m_viewport)
                co_return false;
            // The estimate can miss when rows differ in height, so a row that is built by now is
            // revealed precisely; otherwise the list stays at the estimate.
            if (s.m_viewport->isRowBuilt(id))
                co_await s.m_viewport->reveal(id, 0.45, timings.jumpReveal);
        }
    }
    // True means the page is still shown, not that the message was found: an unknown id scrolls
    // nowhere and gets the same answer.
    co_return self && s.isShown();
}

}  // namespace quelto
