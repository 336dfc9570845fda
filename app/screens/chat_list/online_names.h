#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <vector>

#include "screens/chat_list/chat_keys.h"

namespace quelto {

// The people online as a set that keeps the order they came online in. A server may list a
// hundred thousand names, held while they are online: each is kept once, side by side in a
// NameBlock in the order, and found through a table of places in it (four bytes a slot) rather
// than a hash of nodes beside a list of texts.
class OnlineNames {
public:
    OnlineNames();
    // Two sets would share one block of names: only moved.
    OnlineNames(const OnlineNames &) = delete;
    OnlineNames &operator=(const OnlineNames &) = delete;
    OnlineNames(OnlineNames &&) = default;
    OnlineNames &operator=(OnlineNames &&) = default;
    bool contains(QStringView name) const { return find(name) != kNone; }
    bool contains(const QString &name) const { return contains(QStringView(name)); }
    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }
    // Room for this many names in all, made at once rather than as they come.
    void reserve(qsizetype names);
    // Gives back the room made for names that did not come.
    void squeeze();
    // `name` (not empty) comes online, last in the order; false when it already was.
    bool add(QStringView name);
    bool add(const QString &name) { return add(QStringView(name)); }
    // `name` goes offline; false when it was not online.
    bool remove(QStringView name);
    bool remove(const QString &name) { return remove(QStringView(name)); }
    // The names in the order they came online (one that went offline and came back is where it
    // came back), each at its place. The block is shared: lists of keys made from it keep their
    // names when more come online, and one that went offline is let go of only when this is next
    // asked for (into a new block).
    std::shared_ptr<const NameBlock> inOrder() const;
    // The same, as texts.
    QStringList toList() const;
    // Whether both hold the same names, in whatever order.
    bool sameNamesAs(const OnlineNames &other) const;

private:
    static constexpr quint32 kFree = 0;
    static constexpr quint32 kGone = ~quint32(0);
    static constexpr qsizetype kNone = -1;
    // The place in m_names of `name`, or kNone.
    qsizetype find(QStringView name) const;
    // The table made again for `slots` slots from the names in m_names.
    void rehash(size_t slots) const;
    static bool full(qsizetype used, size_t slots) { return size_t(used) * 4 > slots * 3; }

    // The names in the order they came; one gone offline stays (marked in m_gone) until the order
    // is next read.
    mutable std::shared_ptr<NameBlock> m_names;
    mutable std::vector<bool> m_gone;
    // Open addressing by the name's hash: 1 + its place in m_names, kFree, or kGone (a name that
    // was there went offline: looking on goes past it).
    mutable std::vector<quint32> m_slots;
    // Slots not free (in use or gone).
    mutable qsizetype m_taken = 0;
    qsizetype m_count = 0;
};

}  // namespace quelto
