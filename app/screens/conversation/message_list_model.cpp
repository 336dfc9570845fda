/*
 * Keeps a copy of a row source's records and ids and turns each reported change into the matching
 * Qt model signals. A report goes straight to a method that applies it or, when batched, into
 * m_pending, which flush() replays as removals, then one block of insertions, then updates. The
 * source must already hold a change when it is reported: its count is compared with the copy, and
 * a mismatch ends in a full reset. A separator depends on the row before it, so a change of
 * neighbours also announces the row that follows.
 */
#include "screens/conversation/message_list_model.h"

#include <algorithm>

#include "services/connection/message_record.h"

namespace quelto {

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent), m_flush([this] { flush(); }) {}

void MessageListModel::setDayContext(const MessageDayContext &context)
{
    // Compared before m_day is overwritten. A new day, zone or text can alter the label of any
    // row, but the records stay as they are, so only the separator role is announced.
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
    // Waiting changes are numbered for the old source, so they are dropped rather than applied;
    // the reset then reads the new source whole.
    m_flush.cancel();
    m_pending = {};
    reloadNow();
}

void MessageListModel::setBatched(bool batched)
{
    if (batched == m_batched)
        return;
    // Once batching is off, reports are applied at once, and their indices count in the changes
    // that waited. The queue therefore has to reach the copy first.
    if (!batched)
        applyPendingChanges();
    m_batched = batched;
}

MessageRowSource::Order MessageListModel::order() const
{
    return m_source ? m_source->order() : MessageRowSource::Order::newestFirst;
}

void MessageListModel::reload()
{
    if (m_batched) {
        // Later reports of the same turn are ignored once this is set, because the reset reads
        // each row in its final state.
        m_pending.reload = true;
        m_flush.request();
        return;
    }
    reloadNow();
}

void MessageListModel::reloadNow()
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
    // The source is read before the reset begins, so the model answers with its old rows until
    // then. The index is forgotten before endResetModel(), as a slot of that signal may already
    // call rowOfId().
    beginResetModel();
    m_messages.swap(messages);
    m_ids.swap(ids);
    forgetIndex();
    endResetModel();
}

void MessageListModel::rowInserted(int at)
{
    if (m_batched)
        queueInsert(at);
    else
        insertNow(at);
}

void MessageListModel::rowUpdated(int at)
{
    if (m_batched)
        queueUpdate(at, false);
    else
        updateNow(at);
}

void MessageListModel::rowRemoved(int at)
{
    if (m_batched)
        queueRemove(at);
    else
        removeNow(at);
}

void MessageListModel::rowLookChanged(int at)
{
    if (m_batched)
        queueUpdate(at, true);
    else
        lookChangedNow(at);
}

void MessageListModel::rowsInserted(int first, int count)
{
    // Changes that wait come first: the indices of these rows count them in.
    if (m_flush.isPending())
        m_flush.runPending();
    insertRowsNow(first, count);
}

void MessageListModel::rowsRemoved(int first, int count)
{
    if (m_flush.isPending())
        m_flush.runPending();
    removeRowsNow(first, count);
}

void MessageListModel::removeRowsNow(int first, int count)
{
    if (count <= 0)
        return;
    // The source has already let the rows go. With 500 rows held and 100 reported gone it must
    // count 400; any other number means the two disagree.
    if (!m_source || first < 0 || first + count > m_messages.size()
        || m_source->messageCount() != m_messages.size() - count) {
        reloadNow();
        return;
    }
    beginRemoveRows({}, first, first + count - 1);
    m_messages.remove(first, count);
    m_ids.remove(first, count);
    forgetIndex();
    endRemoveRows();
    // The row that followed the removed block now stands at `first` and has a new row before it.
    separatorMayHaveChanged(first);
}

void MessageListModel::insertRowsNow(int first, int count)
{
    if (count <= 0)
        return;
    if (!m_source || first < 0 || first > m_messages.size() || m_source->messageCount() != m_messages.size() + count) {
        reloadNow();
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
    // One gap is opened for the whole block, so later rows shift once instead of once per record.
    m_messages.insert(first, count, QVariantMap());
    m_ids.insert(first, count, QString());
    for (int i = 0; i < count; ++i) {
        m_messages[first + i] = std::move(records[i]);
        m_ids[first + i] = std::move(ids[i]);
    }
    // Done before endInsertRows(), so that a slot of that signal looks ids up in the new
    // numbering.
    indexInserted(first, count);
    endInsertRows();
    separatorMayHaveChanged(first + count);
}

void MessageListModel::queueInsert(int at)
{
    Pending &p = m_pending;
    m_flush.request();
    if (p.reload)
        return;
    // Rows that arrive next to each other (appended one after another, or each before the last)
    // stay one block; a row elsewhere, or after a removal, makes the turn a reload.
    if (!p.removed.isEmpty() || (p.insertCount > 0 && (at < p.insertFirst || at > p.insertFirst + p.insertCount))) {
        // With a block of rows 10 to 12 (first 10, count 3), an insertion at 10 to 13 extends it;
        // one at 9 or 14 ends here.
        p.reload = true;
        return;
    }
    // Set only once: a row inserted at the block's start pushes the others down, so the block
    // still begins at the same index.
    if (p.insertCount == 0)
        p.insertFirst = at;
    ++p.insertCount;
    // Waiting updates follow the source's current numbering: one queued for row 7 becomes row 8
    // after an insertion at 5.
    for (QList<int> *rows : {&p.updated, &p.looks})
        for (int &row : *rows)
            if (row >= at)
                ++row;
}

void MessageListModel::queueUpdate(int at, bool look)
{
    Pending &p = m_pending;
    m_flush.request();
    if (p.reload || (p.insertCount > 0 && at >= p.insertFirst && at < p.insertFirst + p.insertCount))
        return;  // the inserted row is read as it is when the turn ends
    // A row changed again in the same turn is reported once, the repeats dropped as the turn
    // ends: looking for it here made a burst of changes (reactions, receipts) cost their square.
    (look ? p.looks : p.updated).append(at);
}

void MessageListModel::queueRemove(int at)
{
    Pending &p = m_pending;
    m_flush.request();
    if (p.reload)
        return;
    // flush() replays removals before insertions, so a removal reported after an insertion would
    // be applied in the wrong numbering.
    if (p.insertCount > 0) {
        p.reload = true;
        return;
    }
    for (QList<int> *rows : {&p.updated, &p.looks}) {
        // An update of the vanished row has nothing left to announce, and rows below it move up:
        // after a removal at 4, row 9 becomes 8.
        rows->removeAll(at);
        for (int &row : *rows)
            if (row > at)
                --row;
    }
    // Earlier entries are not renumbered because flush() replays them in order: 3 queued twice
    // removes the original rows 3 and 4.
    p.removed.append(at);
}

void MessageListModel::flush()
{
    // Emptied before any signal goes out, so a change that a slot reports meanwhile starts a new
    // queue.
    const Pending p = std::exchange(m_pending, {});
    if (p.reload) {
        reloadNow();
        return;
    }
    // The source is already in its final state while the copy catches up row by row, so counts
    // cannot be compared inside this loop; that follows once the removals are done.
    for (int at : p.removed) {
        if (at < 0 || at >= m_messages.size()) {
            reloadNow();
            return;
        }
        beginRemoveRows({}, at, at);
        m_messages.removeAt(at);
        m_ids.removeAt(at);
        forgetIndex();
        endRemoveRows();
        separatorMayHaveChanged(at);
    }
    if (p.insertCount > 0)
        insertRowsNow(p.insertFirst, p.insertCount);
    else if (!p.removed.isEmpty() && (!m_source || m_source->messageCount() != m_messages.size()))
        reloadNow();
    const auto distinct = [](QList<int> rows) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        return rows;
    };
    // Updates run last because their indices are in the final numbering. If a reset has happened
    // above, updateNow() finds equal records and announces nothing.
    for (int at : distinct(p.updated))
        updateNow(at);
    for (int at : distinct(p.looks))
        lookChangedNow(at);
}

void MessageListModel::insertNow(int at)
{
    if (!m_source || at < 0 || at > m_messages.size() || m_source->messageCount() != m_messages.size() + 1) {
        reloadNow();
        return;
    }
    const QVariantMap &record = m_source->messageAt(at);
    beginInsertRows({}, at, at);
    m_messages.insert(at, record);
    m_ids.insert(at, m_source->messageIdOf(record));
    indexInserted(at, 1);
    endInsertRows();
    separatorMayHaveChanged(at + 1);
}

void MessageListModel::updateNow(int at)
{
    if (!m_source || at < 0 || at >= m_messages.size() || m_source->messageCount() != m_messages.size()) {
        reloadNow();
        return;
    }
    const QVariantMap &record = m_source->messageAt(at);
    const QString id = m_source->messageIdOf(record);
    if (m_messages[at] == record && m_ids[at] == id) {
        // Equal but maybe a separate copy (the source rewrote the record with what it held): share
        // the source's, so that the two do not each keep one.
        m_messages[at] = record;
        return;
    }
    // A new time may move the day boundary on either side of the row.
    const bool timeChanged = m_messages[at].value(MessageKey::time) != record.value(MessageKey::time);
    m_messages[at] = record;
    if (m_ids[at] != id) {
        m_ids[at] = id;
        forgetIndex();
    }
    // Without a list of roles the signal covers them all, this row's own separator included; only
    // the next row needs a separate one.
    const QModelIndex changed = index(at);
    Q_EMIT dataChanged(changed, changed);
    if (timeChanged)
        separatorMayHaveChanged(at + 1);
}

void MessageListModel::removeNow(int at)
{
    if (!m_source || at < 0 || at >= m_messages.size() || m_source->messageCount() != m_messages.size() - 1) {
        reloadNow();
        return;
    }
    beginRemoveRows({}, at, at);
    m_messages.removeAt(at);
    m_ids.removeAt(at);
    forgetIndex();
    endRemoveRows();
    separatorMayHaveChanged(at);
}

void MessageListModel::lookChangedNow(int at)
{
    // The record is unchanged, so neither the source nor its count is consulted, and a stale index
    // is ignored instead of causing a reset.
    if (at < 0 || at >= m_messages.size())
        return;
    const QModelIndex changed = index(at);
    Q_EMIT dataChanged(changed, changed);
}

void MessageListModel::separatorMayHaveChanged(int row)
{
    // Callers pass the row after a change, which does not exist when the change was at the end.
    if (row < 0 || row >= m_messages.size())
        return;
    const QModelIndex after = index(row);
    Q_EMIT dataChanged(after, after, {DaySeparatorRole});
}

void MessageListModel::indexInserted(int first, int count)
{
    if (!m_indexed)
        return;
    // Rows added at the end keep every earlier row's number: the index only grows.
    if (first + count != m_messages.size()) {
        forgetIndex();
        return;
    }
    // A repeated id keeps its earlier row, in line with the full build in rowOfId().
    for (int row = first; row < first + count; ++row)
        if (!m_rowOfId.contains(m_ids.at(row)))
            m_rowOfId.insert(m_ids.at(row), row);
}

int MessageListModel::rowOfId(const QString &id) const
{
    if (id.isEmpty())
        return -1;
    if (!m_indexed) {
        m_rowOfId.clear();
        m_rowOfId.reserve(m_ids.size());
        // Walks backwards so that the lowest row is written last and wins: for ids a, b, a the
        // entry for a is 0.
        for (int row = int(m_ids.size()) - 1; row >= 0; --row)
            m_rowOfId.insert(m_ids.at(row), row);
        m_indexed = true;
    }
    return m_rowOfId.value(id, -1);
}

int MessageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_messages.size()); }

std::optional<QString> MessageListModel::daySeparatorAt(int row) const
{
    if (!m_separators || row < 0 || row >= m_messages.size())
        return std::nullopt;
    const QVariantMap &message = m_messages[row];
    if (!needsDaySeparator(message, row > 0 ? &m_messages[row - 1] : nullptr, m_day.zone))
        return std::nullopt;
    // An unparsable time gives an empty label, not nullopt, so data() still returns a valid
    // QString and the slot stays.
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
