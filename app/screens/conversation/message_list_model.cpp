#include "screens/conversation/message_list_model.h"

#include "services/connection/message_record.h"

namespace quelto {

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

void MessageListModel::setDayContext(const MessageDayContext &context)
{
    const bool changed = context.today != m_day.today || context.zone != m_day.zone
        || context.todayText != m_day.todayText || context.yesterdayText != m_day.yesterdayText
        || context.locale != m_day.locale;
    m_day = context;
    if (changed && !m_messages.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_messages.size()) - 1), {DaySeparatorRole});
}

void MessageListModel::setDaySeparators(bool shown)
{
    if (shown == m_separators)
        return;
    m_separators = shown;
    if (!m_messages.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_messages.size()) - 1), {DaySeparatorRole});
}

void MessageListModel::setSource(const MessageRowSource *source)
{
    m_source = source;
    reload();
}

MessageRowSource::Order MessageListModel::order() const
{
    return m_source ? m_source->order() : MessageRowSource::Order::newestFirst;
}

void MessageListModel::reload()
{
    QList<QVariantMap> messages;
    QStringList ids;
    const int count = m_source ? m_source->messageCount() : 0;
    messages.reserve(count);
    ids.reserve(count);
    for (int i = 0; i < count; ++i) {
        messages.append(m_source->messageAt(i));
        ids.append(m_source->messageIdOf(messages.last()));
    }
    beginResetModel();
    m_messages.swap(messages);
    m_ids.swap(ids);
    endResetModel();
}

void MessageListModel::rowInserted(int at)
{
    if (!m_source || at < 0 || at > m_messages.size() || m_source->messageCount() != m_messages.size() + 1) {
        reload();
        return;
    }
    const QVariantMap &record = m_source->messageAt(at);
    beginInsertRows({}, at, at);
    m_messages.insert(at, record);
    m_ids.insert(at, m_source->messageIdOf(record));
    endInsertRows();
    separatorMayHaveChanged(at + 1);
}

void MessageListModel::rowsInserted(int first, int count)
{
    if (count <= 0)
        return;
    if (!m_source || first < 0 || first > m_messages.size() || m_source->messageCount() != m_messages.size() + count) {
        reload();
        return;
    }
    QList<QVariantMap> records;
    QStringList ids;
    records.reserve(count);
    ids.reserve(count);
    for (int i = first; i < first + count; ++i) {
        records.append(m_source->messageAt(i));
        ids.append(m_source->messageIdOf(records.last()));
    }
    beginInsertRows({}, first, first + count - 1);
    m_messages.insert(first, count, QVariantMap());
    m_ids.insert(first, count, QString());
    for (int i = 0; i < count; ++i) {
        m_messages[first + i] = std::move(records[i]);
        m_ids[first + i] = std::move(ids[i]);
    }
    endInsertRows();
    separatorMayHaveChanged(first + count);
}

void MessageListModel::rowUpdated(int at)
{
    if (!m_source || at < 0 || at >= m_messages.size() || m_source->messageCount() != m_messages.size()) {
        reload();
        return;
    }
    const QVariantMap &record = m_source->messageAt(at);
    const QString id = m_source->messageIdOf(record);
    if (m_messages[at] == record && m_ids[at] == id)
        return;
    // A new time may move the day boundary on either side of the row.
    const bool timeChanged = m_messages[at].value(MessageKey::time) != record.value(MessageKey::time);
    m_messages[at] = record;
    m_ids[at] = id;
    const QModelIndex changed = index(at);
    Q_EMIT dataChanged(changed, changed);
    if (timeChanged)
        separatorMayHaveChanged(at + 1);
}

void MessageListModel::rowRemoved(int at)
{
    if (!m_source || at < 0 || at >= m_messages.size() || m_source->messageCount() != m_messages.size() - 1) {
        reload();
        return;
    }
    beginRemoveRows({}, at, at);
    m_messages.removeAt(at);
    m_ids.removeAt(at);
    endRemoveRows();
    separatorMayHaveChanged(at);
}

void MessageListModel::rowLookChanged(int at)
{
    if (at < 0 || at >= m_messages.size())
        return;
    const QModelIndex changed = index(at);
    Q_EMIT dataChanged(changed, changed);
}

void MessageListModel::separatorMayHaveChanged(int row)
{
    if (row < 0 || row >= m_messages.size())
        return;
    const QModelIndex after = index(row);
    Q_EMIT dataChanged(after, after, {DaySeparatorRole});
}

int MessageListModel::rowOfId(const QString &id) const { return id.isEmpty() ? -1 : int(m_ids.indexOf(id)); }

int MessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_messages.size()); }

std::optional<QString> MessageListModel::daySeparatorAt(int row) const
{
    if (!m_separators || row < 0 || row >= m_messages.size())
        return std::nullopt;
    const QVariantMap &message = m_messages[row];
    if (!needsDaySeparator(message, row > 0 ? &m_messages[row - 1] : nullptr, m_day.zone))
        return std::nullopt;
    return formatMessageDateLabel(message.value(MessageKey::time), m_day);
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    switch (role) {
    case RecordRole:
        return m_messages[index.row()];
    case IdRole:
        return m_ids[index.row()];
    case DaySeparatorRole: {
        const auto label = daySeparatorAt(index.row());
        return label ? QVariant(*label) : QVariant();
    }
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return m_messages[index.row()].value(MessageKey::text);
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{RecordRole, "record"}, {IdRole, "messageId"}, {DaySeparatorRole, "daySeparator"}};
}

}  // namespace quelto
