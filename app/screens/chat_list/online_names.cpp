#include "screens/chat_list/online_names.h"

#include <QHashFunctions>

#include <algorithm>

namespace quelto {

qsizetype OnlineNames::find(const QString &name) const
{
    if (m_slots.empty() || name.isEmpty())
        return kNone;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = qHash(name) & mask;; at = (at + 1) & mask) {
        const quint32 slot = m_slots[at];
        if (slot == kFree)
            return kNone;
        if (slot != kGone && m_order.at(qsizetype(slot - 1)) == name)
            return qsizetype(slot - 1);
    }
}

void OnlineNames::rehash(size_t slots) const
{
    m_slots.assign(slots, kFree);
    m_taken = 0;
    const size_t mask = slots - 1;
    for (qsizetype i = 0; i < m_order.size(); ++i) {
        const QString &name = m_order.at(i);
        if (name.isNull())
            continue;
        size_t at = qHash(name) & mask;
        while (m_slots[at] != kFree)
            at = (at + 1) & mask;
        m_slots[at] = quint32(i + 1);
        ++m_taken;
    }
}

void OnlineNames::reserve(qsizetype names)
{
    m_order.reserve(names);
    size_t slots = 16;
    while (full(names, slots))
        slots *= 2;
    if (slots > m_slots.size())
        rehash(slots);
}

bool OnlineNames::add(const QString &name)
{
    if (name.isEmpty() || contains(name))
        return false;
    if (full(m_taken + 1, m_slots.size())) {
        // The slots of names gone offline come free only in a rehash: the table keeps its size
        // when at most half of it is then in use.
        size_t slots = std::max<size_t>(16, m_slots.size());
        while (size_t(m_count + 1) * 2 > slots)
            slots *= 2;
        rehash(slots);
    }
    m_order.append(name);
    const size_t mask = m_slots.size() - 1;
    size_t at = qHash(name) & mask;
    while (m_slots[at] != kFree && m_slots[at] != kGone)
        at = (at + 1) & mask;
    if (m_slots[at] == kFree)
        ++m_taken;
    m_slots[at] = quint32(m_order.size());
    ++m_count;
    return true;
}

bool OnlineNames::remove(const QString &name)
{
    const qsizetype place = find(name);
    if (place == kNone)
        return false;
    const size_t mask = m_slots.size() - 1;
    size_t at = qHash(name) & mask;
    while (m_slots[at] != quint32(place + 1))
        at = (at + 1) & mask;
    m_slots[at] = kGone;
    m_order[place] = QString();
    ++m_gone;
    --m_count;
    return true;
}

const QStringList &OnlineNames::inOrder() const
{
    if (m_gone > 0) {
        m_order.removeIf([](const QString &name) { return name.isNull(); });
        m_gone = 0;
        // The places moved: the table is made again, as large as it is.
        rehash(m_slots.size());
    }
    return m_order;
}

bool OnlineNames::sameNamesAs(const OnlineNames &other) const
{
    if (m_count != other.m_count)
        return false;
    return std::all_of(other.m_order.cbegin(), other.m_order.cend(),
                       [this](const QString &name) { return name.isNull() || contains(name); });
}

}  // namespace quelto
