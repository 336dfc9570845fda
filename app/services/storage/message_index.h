#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace quelto {

// Where a stored conversation holds each message id and each (author, text, time), by position
// in the stored list, so that a message received again is recognised without a pass over the
// conversation. It keeps hashes only, not the records: the store reads the few records at the
// positions it names. `revision` is the box revision of the list it describes; any other change
// of the conversation makes it stale.
//
// A long conversation's index is built a part at a time: it describes the records before
// `covered` only, and the records from there on are still to be added (in stored order). The
// follow* calls keep it right while the stored list changes, built in part or whole.
class MessageIndex {
public:
    void add(const QVariantMap &record, qsizetype position);
    // The positions of the records whose trimmed id is `id` (when not blank) or whose author, text
    // and time are these (when not all three are empty): every record among the covered ones that
    // could be the same message, maybe a few more.
    QList<qsizetype> candidates(const QString &id, const QString &from, const QString &text, const QString &time) const;

    // The stored list changed length at `position` by `by` records (one inserted there: +1, the
    // record there removed: -1): the positions after it move along. A removed record's position
    // stays listed, now naming its neighbour: one candidate more, never one less.
    void shift(qsizetype position, qsizetype by);

    // What the stored list went through, as each change happened to it.
    void followAppend(const QVariantMap &record, qsizetype position);
    void followReplace(const QVariantMap &record, qsizetype position);
    void followInsert(const QVariantMap &record, qsizetype position);
    void followRemove(qsizetype position);

    quint64 revision = 0;
    // The records [0, covered) of the stored list are in the index.
    qsizetype covered = 0;

private:
    QMultiHash<size_t, qsizetype> m_ids;
    QMultiHash<size_t, qsizetype> m_contents;
};

}  // namespace quelto
