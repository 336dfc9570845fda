// The search over the loaded messages: the query, its matches and moving between them.

#include "screens/group_chat/group_chat_screen_state.h"

#include <QPointer>

#include "base/values.h"
#include "screens/group_chat/group_chat_rules.h"
#include "services/connection/message_record.h"

namespace quelto {

// The stored index counts from zero and the counter from one, so index 2 of 5 matches reads "3/5".
// With a query but no matches the index is -1, which gives "0/0".
QString GroupChatScreenState::searchCounterText() const
{
    if (m_searchQuery.isEmpty())
        return {};
    return QString::number(m_searchIndex + 1) + QLatin1Char('/') + QString::number(m_searchMatchIds.size());
}

void GroupChatScreenState::_openSearch(const QString &fieldText)
{
    m_searchOpen = true;
    m_searchQuery = fieldText.trimmed().toLower();
    _recalculateSearchMatches();
    _stateChanged();
    _afterNextFrame([this] { Q_EMIT searchFocusRequested(); });
}

void GroupChatScreenState::_closeSearch()
{
    // The signal goes out before the reset, so whatever a directly connected slot does to the
    // search state is overwritten below.
    Q_EMIT searchFieldCleared();
    m_searchOpen = false;
    m_searchQuery.clear();
    m_searchMatchIds.clear();
    m_searchIndex = -1;
    _stateChanged();
}

void GroupChatScreenState::_onSearchChanged(const QString &text)
{
    m_searchQuery = text.trimmed().toLower();
    _recalculateSearchMatches();
    _stateChanged();
    // The task is not awaited: a QCoro task starts at once and runs on after its handle is
    // dropped.
    if (m_searchIndex >= 0)
        [[maybe_unused]] QCoro::Task<void> jumping = _jumpToCurrentSearchMatch();
}

void GroupChatScreenState::_recalculateSearchMatches()
{
    const QString query = m_searchQuery.trimmed().toLower();
    // Without this return an empty query would match every message that has an id, since every
    // string contains the empty one.
    if (query.isEmpty()) {
        m_searchMatchIds.clear();
        m_searchIndex = -1;
        return;
    }
    // The current match is remembered by id, because its position can shift in the new list.
    const QString previous =
        m_searchIndex >= 0 && m_searchIndex < m_searchMatchIds.size() ? m_searchMatchIds.at(m_searchIndex) : QString();
    QStringList matches;
    for (const QVariantMap &message : std::as_const(m_messages)) {
        const QString id = group::messageIdOf(message);
        if (id.isEmpty())
            continue;
        if (asText(message.value(MessageKey::text)).toLower().contains(query)
            || asText(message.value(MessageKey::from)).toLower().contains(query))
            matches.append(id);
    }
    m_searchMatchIds = std::move(matches);
    if (m_searchMatchIds.isEmpty()) {
        m_searchIndex = -1;
        return;
    }
    // With b current in a, b, c, a new result b, c keeps b at index 0. A result a, c has lost it,
    // so the last match, c at index 1, becomes current.
    const int kept = previous.isEmpty() ? -1 : int(m_searchMatchIds.indexOf(previous));
    m_searchIndex = kept >= 0 ? kept : int(m_searchMatchIds.size()) - 1;
}

QCoro::Task<void> GroupChatScreenState::_nextSearchMatch(bool forward)
{
    const int count = int(m_searchMatchIds.size());
    if (count == 0)
        co_return;
    if (m_searchIndex < 0)
        m_searchIndex = count - 1;
    else if (forward)
        m_searchIndex = (m_searchIndex + 1) % count;
    else
        m_searchIndex = (m_searchIndex - 1 + count) % count;
    _stateChanged();
    co_await _jumpToCurrentSearchMatch();
}

QCoro::Task<void> GroupChatScreenState::_jumpToCurrentSearchMatch()
{
    if (m_searchIndex < 0 || m_searchIndex >= m_searchMatchIds.size())
        co_return;
    // Matches hold ids, not positions, so the place in m_messages is looked up at jump time; a
    // negative result means no jump.
    const int index = indexOfMessage(m_searchMatchIds.at(m_searchIndex));
    if (index >= 0)
        co_await m_shared.pins.jumpToMessage(m_messages.at(index));
}

}  // namespace quelto
