// Pins of the group kept on this device, the strip's entries and the jump to a message.

#include "screens/group_chat/group_chat_screen_state.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

#include <algorithm>

#include "platform/preferences_store.h"
#include "screens/group_chat/group_chat_rules.h"
#include "ui/screen_host.h"

namespace quelto {

QString GroupChatScreenState::_pinsPrefsKey() const { return kPinsKeyPrefix + _groupId(); }

void GroupChatScreenState::_setPins(QStringList ids)
{
    QStringList kept;
    for (const QString &entry : std::as_const(ids)) {
        const QString id = entry.trimmed();
        if (!id.isEmpty() && !kept.contains(id))
            kept.append(id);
        if (kept.size() == kMaxPins)
            break;
    }
    m_pinnedMessageIds = std::move(kept);
}

void GroupChatScreenState::_loadPinnedMessageIds()
{
    if (_groupId().isEmpty())
        return;
    const QStringList stored = m_env.preferences.getStringList(_pinsPrefsKey()).value_or(QStringList());
    if (!isShown())
        return;
    _setPins(stored);
    _stateChanged();
}

void GroupChatScreenState::_savePinnedMessageIds()
{
    if (_groupId().isEmpty())
        return;
    m_env.preferences.setStringList(_pinsPrefsKey(), m_pinnedMessageIds.mid(0, kMaxPins));
}

QCoro::Task<void> GroupChatScreenState::_togglePinnedMessage(QVariantMap message)
{
    const QString id = group::messageIdOf(message);
    if (id.isEmpty() || !isShown())
        co_return;
    const bool wasPinned = m_pinnedMessageIds.contains(id);
    if (wasPinned) {
        m_pinnedMessageIds.removeAll(id);
    } else if (m_pinnedMessageIds.size() >= kMaxPins) {
        // A pin stays stored while its message is not loaded; with the limit reached, the oldest
        // such pin makes room. Only ten loaded pins refuse a new one.
        const auto unloaded = std::find_if(m_pinnedMessageIds.cbegin(), m_pinnedMessageIds.cend(),
                                           [this](const QString &pinned) { return indexOfMessage(pinned) < 0; });
        if (unloaded == m_pinnedMessageIds.cend()) {
            m_host.showSnackBar(SnackBarRequest::plain(QStringLiteral("В группе можно закрепить до 10 сообщений")));
            co_return;
        }
        m_pinnedMessageIds.removeAt(int(unloaded - m_pinnedMessageIds.cbegin()));
        m_pinnedMessageIds.append(id);
    } else {
        m_pinnedMessageIds.append(id);
    }
    _stateChanged();
    _savePinnedMessageIds();
    if (isShown())
        m_host.showSnackBar(SnackBarRequest::plain(
            wasPinned ? QStringLiteral("Сообщение откреплено") : QStringLiteral("Сообщение закреплено"), 1100));
}

QList<QVariantMap> GroupChatScreenState::_pinnedMessages() const
{
    QList<QVariantMap> pinned;
    if (m_pinnedMessageIds.isEmpty())
        return pinned;
    // The list is kept in time order, so the strip follows message time, not pinning order.
    for (const QVariantMap &message : m_messages)
        if (m_pinnedMessageIds.contains(group::messageIdOf(message)))
            pinned.append(message);
    return pinned;
}

QCoro::Task<void> GroupChatScreenState::_jumpToMessage(QVariantMap message)
{
    const QString id = group::messageIdOf(message);
    if (id.isEmpty() || !m_viewport || !m_viewport->hasPosition() || !isShown())
        co_return;
    QPointer<GroupChatScreenState> self(this);
    m_highlightTimer.stop();
    m_highlightedMessageId = id;
    _stateChanged();
    if (m_viewport->isRowBuilt(id)) {
        co_await m_viewport->reveal(id, 0.45, m_timings.jumpScroll);
    } else {
        const int index = indexOfMessage(id);
        const int count = int(m_messages.size());
        if (index >= 0) {
            const double max = m_viewport->maxOffset();
            const double target = count <= 1 ? 0.0 : max * index / (count - 1);
            co_await m_viewport->animateTo(std::clamp(target, 0.0, max), m_timings.jumpScroll);
            if (!self || !isShown() || !m_viewport)
                co_return;
            co_await QCoro::sleepFor(m_timings.jumpSettle);
            if (!self || !isShown() || !m_viewport)
                co_return;
            if (m_viewport->isRowBuilt(id))
                co_await m_viewport->reveal(id, 0.45, m_timings.jumpReveal);
        }
    }
    if (!self || !isShown())
        co_return;
    m_highlightTarget = id;
    m_highlightTimer.start();
}

}  // namespace quelto
