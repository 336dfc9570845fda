#include "screens/conversation/message_list_model.h"

#include "screens/conversation/chat_messages.h"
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

void MessageListModel::setMessages(const QList<QVariantMap> &messages)
{
    QStringList ids;
    ids.reserve(messages.size());
    for (const QVariantMap &message : messages)
        ids.append(chat::messageId(message));

    const int oldCount = int(m_messages.size());
    const int newCount = int(messages.size());
    if (oldCount == 0 || newCount == 0) {
        if (oldCount == 0 && newCount == 0)
            return;
        beginResetModel();
        m_messages = messages;
        m_ids = ids;
        endResetModel();
        return;
    }

    // The rows both lists share at the start and at the end, by id.
    int head = 0;
    while (head < oldCount && head < newCount && m_ids[head] == ids[head])
        ++head;
    int tail = 0;
    while (tail < oldCount - head && tail < newCount - head && m_ids[oldCount - 1 - tail] == ids[newCount - 1 - tail])
        ++tail;
    const int oldMiddle = oldCount - head - tail;
    const int newMiddle = newCount - head - tail;

    if (oldMiddle > 0 && newMiddle > 0) {
        // Something was replaced in place (a reordering, an id that changed): start afresh.
        beginResetModel();
        m_messages = messages;
        m_ids = ids;
        endResetModel();
        return;
    }

    auto reportChanged = [&](int oldRow, int newRow) {
        if (m_messages[oldRow] != messages[newRow]) {
            m_messages[oldRow] = messages[newRow];
            const QModelIndex at = index(oldRow);
            Q_EMIT dataChanged(at, at);
        }
    };
    for (int i = 0; i < head; ++i)
        reportChanged(i, i);

    if (oldMiddle > 0) {
        beginRemoveRows({}, head, head + oldMiddle - 1);
        m_messages.remove(head, oldMiddle);
        m_ids.remove(head, oldMiddle);
        endRemoveRows();
    } else if (newMiddle > 0) {
        beginInsertRows({}, head, head + newMiddle - 1);
        for (int i = 0; i < newMiddle; ++i) {
            m_messages.insert(head + i, messages[head + i]);
            m_ids.insert(head + i, ids[head + i]);
        }
        endInsertRows();
    }
    for (int i = 0; i < tail; ++i)
        reportChanged(head + newMiddle + i, head + newMiddle + i);
    // The row after a changed block may gain or lose its day separator.
    if ((oldMiddle > 0 || newMiddle > 0) && head + newMiddle < newCount) {
        const QModelIndex after = index(head + newMiddle);
        Q_EMIT dataChanged(after, after, {DaySeparatorRole});
    }
}

int MessageListModel::rowOfId(const QString &id) const { return id.isEmpty() ? -1 : int(m_ids.indexOf(id)); }

int MessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_messages.size()); }

std::optional<QString> MessageListModel::daySeparatorAt(int row) const
{
    if (row < 0 || row >= m_messages.size())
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
