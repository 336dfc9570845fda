#include "services/storage/message_index.h"

#include <algorithm>

#include "base/values.h"
#include "services/connection/message_record.h"

namespace quelto {
namespace {

size_t contentHash(const QString &from, const QString &text, const QString &time)
{
    return qHashMulti(0, from, text, time);
}

size_t contentHash(const QVariantMap &record)
{
    return contentHash(asText(record.value(MessageKey::from)), asText(record.value(MessageKey::text)),
                       asText(record.value(MessageKey::time)));
}

}  // namespace

MessageIndex::MessageIndex(const QVariantList &records) : m_records(records)
{
    m_ids.reserve(records.size());
    m_contents.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        if (records[i].typeId() == QMetaType::QVariantMap)
            add(*static_cast<const QVariantMap *>(records[i].constData()), i);
}

bool MessageIndex::describes(const QVariantList &records) const
{
    return records.size() == m_records.size() && records.constData() == m_records.constData();
}

void MessageIndex::appended(const QVariantList &records, qsizetype count)
{
    m_records = records;
    for (qsizetype at = std::max<qsizetype>(0, records.size() - count); at < records.size(); ++at)
        if (records[at].typeId() == QMetaType::QVariantMap)
            add(*static_cast<const QVariantMap *>(records[at].constData()), at);
}

void MessageIndex::add(const QVariantMap &record, qsizetype position)
{
    const QString id = trimmed(record.value(MessageKey::id));
    if (!id.isEmpty())
        m_ids.insert(id, position);
    m_contents.insert(contentHash(record), position);
}

QList<QVariantMap> MessageIndex::candidates(const QString &id, const QString &from, const QString &text,
                                            const QString &time) const
{
    QList<qsizetype> positions;
    const QString wanted = id.trimmed();
    if (!wanted.isEmpty())
        positions = m_ids.values(wanted);
    positions += m_contents.values(contentHash(from, text, time));
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    QList<QVariantMap> out;
    for (const qsizetype position : positions)
        out.append(m_records[position].toMap());
    return out;
}

}  // namespace quelto
