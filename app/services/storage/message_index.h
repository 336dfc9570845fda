#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace quelto {

// Where a stored conversation holds each message id and each (author, text, time), so that a
// message received again is recognised without a pass over the conversation. It remembers the
// list it was built from (holding it, so that its storage stays alive), and answers only while
// that list is still the stored one: any other change of the conversation makes it stale.
class MessageIndex {
public:
    MessageIndex() = default;
    explicit MessageIndex(const QVariantList &records);

    // Whether `records` is the very list this index describes (the same shared storage).
    bool describes(const QVariantList &records) const;
    // Adds the `count` records the list gained at its end, then describes `records`.
    void appended(const QVariantList &records, qsizetype count = 1);

    // The records whose trimmed id is `id` (when not blank) or whose author, text and time are
    // these: every record that could be the same message, maybe a few more.
    QList<QVariantMap> candidates(const QString &id, const QString &from, const QString &text, const QString &time) const;

private:
    void add(const QVariantMap &record, qsizetype position);

    QVariantList m_records;
    QMultiHash<QString, qsizetype> m_ids;
    QMultiHash<size_t, qsizetype> m_contents;
};

}  // namespace quelto
