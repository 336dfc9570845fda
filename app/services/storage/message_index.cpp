#include "services/storage/message_index.h"

#include "base/values.h"
#include "services/connection/message_record.h"

#include <algorithm>

namespace quelto {
namespace {

size_t contentHash(const QString &from, const QString &text, const QString &time)
{
    return qHashMulti(0, from, text, time);
}

}  // namespace

void MessageIndex::add(const QVariantMap &record, qsizetype position)
{
    const QString id = trimmed(record.value(MessageKey::id));
    if (!id.isEmpty())
        m_ids.insert(qHash(id), position);
    m_contents.insert(contentHash(asText(record.value(MessageKey::from)), asText(record.value(MessageKey::text)),
                                  asText(record.value(MessageKey::time))),
                      position);
}

QList<qsizetype> MessageIndex::candidates(const QString &id, const QString &from, const QString &text,
                                          const QString &time) const
{
    QList<qsizetype> positions;
    const QString wanted = id.trimmed();
    if (!wanted.isEmpty())
        positions = m_ids.values(qHash(wanted));
    if (!from.isEmpty() || !text.isEmpty() || !time.isEmpty())
        positions += m_contents.values(contentHash(from, text, time));
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

void MessageIndex::shift(qsizetype position, qsizetype by)
{
    const qsizetype moved = by < 0 ? position + 1 : position;
    for (QMultiHash<size_t, qsizetype> *positions : {&m_ids, &m_contents})
        for (auto it = positions->begin(); it != positions->end(); ++it)
            if (*it >= moved)
                *it = std::max<qsizetype>(*it + by, 0);
}

void MessageIndex::followAppend(const QVariantMap &record, qsizetype position)
{
    // Appended after records still to be added: the build comes to it in its turn.
    if (position != covered)
        return;
    add(record, position);
    ++covered;
}

void MessageIndex::followReplace(const QVariantMap &record, qsizetype position)
{
    if (position < covered)
        add(record, position);
}

void MessageIndex::followInsert(const QVariantMap &record, qsizetype position)
{
    shift(position, 1);
    if (position > covered)
        return;
    add(record, position);
    ++covered;
}

void MessageIndex::followRemove(qsizetype position)
{
    shift(position, -1);
    if (position < covered)
        --covered;
}

}  // namespace quelto
