#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <utility>
#include <vector>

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
    // Records added from their bytes as the stored list holds them (see box::codec), without
    // decoding them, a run of them at a time: they are in the index once the run ends (together,
    // which is faster than one by one). add() is false, adding nothing, when the bytes alone
    // cannot tell what a decode would read (values that are not texts, an id that trimming might
    // change, text that is not plain UTF-8): that record is then to be decoded and added.
    class EncodedRun {
    public:
        explicit EncodedRun(MessageIndex &index) : m_index(index) {}
        ~EncodedRun();
        EncodedRun(const EncodedRun &) = delete;
        EncodedRun &operator=(const EncodedRun &) = delete;
        bool add(QByteArrayView element, qsizetype position);

    private:
        MessageIndex &m_index;
        std::vector<std::pair<size_t, qsizetype>> m_ids;
        std::vector<std::pair<size_t, qsizetype>> m_contents;
    };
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

    // Room for this many records in all, made at once rather than as they come.
    void reserve(qsizetype records);
    // How many positions the index keeps, under ids and contents together (what its memory grows with).
    qsizetype positionsKept() const;

private:
    void addContent(QByteArrayView from, QByteArrayView text, QByteArrayView time, qsizetype position);

    // Positions by hash, several to a hash where they share it: open addressing over the distinct
    // hashes, the positions of a hash that has several kept beside in chains, as a long conversation
    // adds hundreds of thousands of them and a node each would cost more to allocate than to hash.
    // A slot holds the hash folded to 32 bits: a look-up may name a few more candidates (the
    // store reads each one it names), and a long conversation's two tables take half the memory.
    class Positions {
    public:
        void insert(size_t hash, qsizetype position);
        // The same for many, their slots fetched ahead.
        void insertAll(const std::vector<std::pair<size_t, qsizetype>> &entries);
        void appendTo(QList<qsizetype> &out, size_t hash) const;
        void reserve(qsizetype count);
        // Moves every position at or after `from` by `by` (never below 0).
        void shift(qsizetype from, qsizetype by);
        // How many positions are kept, over every hash.
        qsizetype count() const;

    private:
        // Positions fit 32 bits: a conversation's records, maps of several bytes each in one frame
        // of at most 4 GiB, number fewer than 2^31.
        // The hash folded to 32 bits chooses the slot and tells the hashes sharing one apart.
        struct Slot {
            quint32 key = 0;
            // The key's only position (>= 0), kFree, or (below kFree) the first link of the chain
            // of its positions in m_more.
            qint32 entry = kFree;
        };
        static constexpr qint32 kFree = -1;
        static constexpr qint32 chainEntry(qint32 link) { return -2 - link; }
        static constexpr qint32 chainLink(qint32 entry) { return -2 - entry; }
        struct More {
            qint32 position = 0;
            qint32 next = -1;  // the chain's next link in m_more, -1: none
        };
        static quint32 keyOf(size_t hash);
        void grow(size_t slots);
        static bool full(qsizetype used, size_t slots) { return size_t(used) * 4 > slots * 3; }
        std::vector<Slot> m_slots;  // a power of two in length, at most three quarters in use
        qsizetype m_used = 0;
        std::vector<More> m_more;
    };
    Positions m_ids;
    Positions m_contents;
};

}  // namespace quelto
