#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quelto {

// The people online as a set that keeps the order they came online in. A server may list a
// hundred thousand names, held while they are online: each is kept once, in the order, and found
// through a table of places in it (four bytes a slot) rather than a hash of nodes beside the list.
class OnlineNames {
public:
    bool contains(const QString &name) const { return find(name) != kNone; }
    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Room for this many names in all, made at once rather than as they come.
    void reserve(qsizetype names);
    // `name` (not empty) comes online, last in the order; false when it already was.
    bool add(const QString &name);
    // `name` goes offline; false when it was not online.
    bool remove(const QString &name);
    // The names in the order they came online (one that went offline and came back is where it
    // came back).
    const QStringList &inOrder() const;
    // Whether both hold the same names, in whatever order.
    bool sameNamesAs(const OnlineNames &other) const;

private:
    static constexpr quint32 kFree = 0;
    static constexpr quint32 kGone = ~quint32(0);
    static constexpr qsizetype kNone = -1;
    // The place in m_order of `name`, or kNone.
    qsizetype find(const QString &name) const;
    // The table made again for `slots` slots from the names in m_order.
    void rehash(size_t slots) const;
    static bool full(qsizetype used, size_t slots) { return size_t(used) * 4 > slots * 3; }

    // The names in order; one gone offline is left as a null text until the order is next read.
    mutable QStringList m_order;
    mutable qsizetype m_gone = 0;
    // Open addressing by the name's hash: 1 + its place in m_order, kFree, or kGone (a name that
    // was there went offline: looking on goes past it).
    mutable std::vector<quint32> m_slots;
    // Slots not free (in use or gone).
    mutable qsizetype m_taken = 0;
    qsizetype m_count = 0;
};

}  // namespace quelto
