#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include "base/once_per_turn.h"
#include "screens/conversation/message_decorations.h"
#include "screens/conversation/message_row_source.h"

namespace quelto {

// The messages of one conversation for the message list, in the order of its row source (oldest
// first). The conversation changes its records and then reports each change here, one row at a
// time: the model copies that row from the source and announces just that row, so a receipt or a
// reaction costs one row whatever the length of the conversation, and the view keeps its place
// and its measured rows. The model holds its own copy of the rows because an item model must
// still answer with the old rows while it announces a change.
//
// Batched, the changes reported during one turn of the event loop reach the list together in the
// next one: rows that arrived next to each other as one insertion, changed rows each once, and
// anything less regular as one reload. A burst of thousands of received messages then costs the
// list one change, whatever the number of messages.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        RecordRole = Qt::UserRole + 1,  // QVariantMap
        IdRole,                         // QString, the record's storage key
        // Invalid QVariant: no separator above this row; a QString: the slot and its label
        // (empty for a message whose time does not parse).
        DaySeparatorRole,
    };

    explicit MessageListModel(QObject *parent = nullptr);

    void setDayContext(const MessageDayContext &context);
    // A list without day separators (a notebook, not a conversation); on by default.
    void setDaySeparators(bool shown);
    const MessageDayContext &dayContext() const { return m_day; }

    // Reads every row of `source` (not owned; it must outlive the model or be replaced first).
    void setSource(const MessageRowSource *source);
    const MessageRowSource *source() const { return m_source; }
    MessageRowSource::Order order() const;

    // The source changed as a whole (loaded, re-sorted, several rows gone at once).
    void reload();
    // The source's row `index` appeared, changed in place, or the row that was at `index` is gone.
    // An index out of range means the caller and the source disagree: the model reloads instead.
    void rowInserted(int index);
    void rowUpdated(int index);
    void rowRemoved(int index);
    // The row's look changed while its record did not (a player that opened, a picture that
    // loaded): the list measures it again.
    void rowLookChanged(int index);
    // The source's rows [first, first + count) appeared together (a page of history): one change,
    // after any that wait.
    void rowsInserted(int first, int count);
    // The rows [first, first + count) are gone together (the oldest ones a long list let go): one
    // change, after any that wait.
    void rowsRemoved(int first, int count);

    // Whether the changes reported above wait for the next turn of the event loop (off by default).
    void setBatched(bool batched);
    bool isBatched() const { return m_batched; }
    // Hands the changes that wait to the list now (a reader that needs the rows as they are).
    void applyPendingChanges() { m_flush.runPending(); }
    bool hasPendingChanges() const { return m_flush.isPending(); }

    const QList<QVariantMap> &messages() const { return m_messages; }
    QString idAt(int row) const { return m_ids.value(row); }
    // The first row holding `id`, or -1: one hash look-up (the index of ids is built again, once,
    // after a change other than rows added at the end or changed in place).
    int rowOfId(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The separator slot above `row` (see DaySeparatorRole); nullopt when there is none.
    std::optional<QString> daySeparatorAt(int row) const;

private:
    // The changes reported since the last turn, in the source's numbering of now.
    struct Pending {
        bool reload = false;
        int insertFirst = -1;
        int insertCount = 0;
        QList<int> removed;  // each index as it was when its row went
        QList<int> updated;
        QList<int> looks;
    };
    // Whether the row after a changed one may have gained or lost its separator.
    void separatorMayHaveChanged(int row);
    void reloadNow();
    void insertNow(int index);
    void insertRowsNow(int first, int count);
    void removeRowsNow(int first, int count);
    void updateNow(int index);
    void removeNow(int index);
    void lookChangedNow(int index);
    void queueInsert(int index);
    void queueUpdate(int index, bool look);
    void queueRemove(int index);
    void flush();
    // The index of ids after rows [first, first + count) were added: extended when they were added
    // at the end, else forgotten (as after a removal or a reload).
    void indexInserted(int first, int count);
    void forgetIndex() { m_indexed = false; }

    const MessageRowSource *m_source = nullptr;
    MessageDayContext m_day;
    bool m_separators = true;
    QList<QVariantMap> m_messages;
    QStringList m_ids;
    // The first row of each id while m_indexed; built when a look-up finds it stale.
    mutable QHash<QString, int> m_rowOfId;
    mutable bool m_indexed = false;
    bool m_batched = false;
    Pending m_pending;
    OncePerTurn m_flush;
};

}  // namespace quelto
