/*
 * Filters the page's loaded messages by a lower-cased query and steps through the hits. Each query
 * change goes through recalculate(), which rebuilds the id list and picks the current index;
 * jumpToCurrent() then turns that index into a scroll through the page's hooks. An index of -1
 * goes with an empty list.
 */
#include "screens/group_chat/group_search_state.h"
#include "base/detach.h"

#include "base/values.h"
#include "screens/group_chat/group_chat_rules.h"
#include "services/connection/message_record.h"

namespace quelto {

GroupSearch::GroupSearch(Hooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks)) {}

QString GroupSearch::counterText() const
{
    // The index counts from 0, so index 1 of three matches reads "2/3"; a query without matches
    // has index -1 and reads "0/0".
    if (m_query.isEmpty())
        return {};
    return QString::number(m_index + 1) + QLatin1Char('/') + QString::number(m_matchIds.size());
}

void GroupSearch::open(const QString &fieldText)
{
    m_open = true;
    m_query = fieldText.trimmed().toLower();
    recalculate();
    m_hooks.changed();
    m_hooks.afterNextFrame([this] { Q_EMIT focusRequested(); });
}

void GroupSearch::close()
{
    // Emitted before the reset, so that a directly connected slot which sets the query again is
    // overwritten below.
    Q_EMIT fieldCleared();
    m_open = false;
    m_query.clear();
    m_matchIds.clear();
    m_index = -1;
    m_hooks.changed();
}

void GroupSearch::setQuery(const QString &text)
{
    m_query = text.trimmed().toLower();
    recalculate();
    m_hooks.changed();
    if (m_index >= 0)
        detach(jumpToCurrent());
}

void GroupSearch::recalculate()
{
    const QString query = m_query.trimmed().toLower();
    if (query.isEmpty()) {
        m_matchIds.clear();
        m_index = -1;
        return;
    }
    // Taken before the list is replaced, because the index means nothing in the new one.
    const QString previous = m_index >= 0 && m_index < m_matchIds.size() ? m_matchIds.at(m_index) : QString();
    QStringList matches;
    for (const QVariantMap &message : m_hooks.messages()) {
        const QString id = group::messageIdOf(message);
        if (id.isEmpty())
            continue;
        if (asText(message.value(MessageKey::text)).toLower().contains(query)
            || asText(message.value(MessageKey::from)).toLower().contains(query))
            matches.append(id);
    }
    m_matchIds = std::move(matches);
    if (m_matchIds.isEmpty()) {
        m_index = -1;
        return;
    }
    // With b shown out of a, b, c, a new list b, c, d gives index 0; a list without b falls back
    // to its last entry.
    const int kept = previous.isEmpty() ? -1 : int(m_matchIds.indexOf(previous));
    m_index = kept >= 0 ? kept : int(m_matchIds.size()) - 1;
}

bool GroupSearch::refresh()
{
    const QStringList matches = m_matchIds;
    const int at = m_index;
    recalculate();
    return matches != m_matchIds || at != m_index;
}

QCoro::Task<void> GroupSearch::next(bool forward)
{
    const int count = int(m_matchIds.size());
    if (count == 0)
        co_return;
    // Adding count before the modulo keeps a backward step from 0 positive: with three matches, (0
    // - 1 + 3) % 3 is 2.
    if (m_index < 0)
        m_index = count - 1;
    else if (forward)
        m_index = (m_index + 1) % count;
    else
        m_index = (m_index - 1 + count) % count;
    m_hooks.changed();
    co_await jumpToCurrent();
}

QCoro::Task<void> GroupSearch::jumpToCurrent()
{
    if (m_index < 0 || m_index >= m_matchIds.size())
        co_return;
    co_await m_hooks.jumpTo(m_matchIds.at(m_index));
}

}  // namespace quelto
