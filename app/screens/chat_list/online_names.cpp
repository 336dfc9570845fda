#include "screens/chat_list/online_names.h"

#include <QHashFunctions>

#include <algorithm>

namespace quelto {

OnlineNames::OnlineNames() : m_names(std::make_shared<NameBlock>()) {}

qsizetype OnlineNames::find(QStringView name) const
{
    if (m_slots.empty() || name.isEmpty())
        return kNone;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = qHash(name) & mask;; at = (at + 1) & mask) {
        const quint32 slot = m_slots[at];
        if (slot == kFree)
            return kNone;
        if (slot != kGone && m_names->at(qsizetype(slot - 1)) == name)
            return qsizetype(slot - 1);
    }
}

void OnlineNames::rehash(size_t slots) const
{
    m_slots.assign(slots, kFree);
    m_taken = 0;
    const size_t mask = slots - 1;
    for (qsizetype i = 0; i < m_names->size(); ++i) {
        if (m_gone[size_t(i)])
            continue;
        size_t at = qHash(m_names->at(i)) & mask;
        while (m_slots[at] != kFree)
            at = (at + 1) & mask;
        m_slots[at] = quint32(i + 1);
        ++m_taken;
    }
}

void OnlineNames::reserve(qsizetype names)
{
    m_names->reserve(names);
    m_gone.reserve(size_t(names));
    size_t slots = 16;
    while (full(names, slots))
        slots *= 2;
    if (slots > m_slots.size())
        rehash(slots);
}

void OnlineNames::squeeze()
{
    m_names->squeeze();
    m_gone.shrink_to_fit();
}

bool OnlineNames::add(QStringView name)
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
    const qsizetype place = m_names->append(name);
    m_gone.push_back(false);
    const size_t mask = m_slots.size() - 1;
    size_t at = qHash(name) & mask;
    while (m_slots[at] != kFree && m_slots[at] != kGone)
        at = (at + 1) & mask;
    if (m_slots[at] == kFree)
        ++m_taken;
    m_slots[at] = quint32(place + 1);
    ++m_count;
    return true;
}

bool OnlineNames::remove(QStringView name)
{
    const qsizetype place = find(name);
    if (place == kNone)
        return false;
    const size_t mask = m_slots.size() - 1;
    size_t at = qHash(name) & mask;
    while (m_slots[at] != quint32(place + 1))
        at = (at + 1) & mask;
    m_slots[at] = kGone;
    m_gone[size_t(place)] = true;
    --m_count;
    return true;
}

std::shared_ptr<const NameBlock> OnlineNames::inOrder() const
{
    // Names gone offline are those of the block beyond the ones online.
    if (m_names->size() > m_count) {
        // A new block of those still online: lists of keys made from the old one keep it.
        auto names = std::make_shared<NameBlock>();
        names->reserve(m_count);
        for (qsizetype i = 0; i < m_names->size(); ++i)
            if (!m_gone[size_t(i)])
                names->append(m_names->at(i));
        names->squeeze();
        m_names = std::move(names);
        m_gone.assign(size_t(m_count), false);
        // The places moved: the table is made again, as large as it is.
        rehash(m_slots.size());
    }
    return m_names;
}

QStringList OnlineNames::toList() const
{
    const std::shared_ptr<const NameBlock> names = inOrder();
    QStringList list;
    list.reserve(names->size());
    for (qsizetype i = 0; i < names->size(); ++i)
        list.append(names->at(i).toString());
    return list;
}

bool OnlineNames::sameNamesAs(const OnlineNames &other) const
{
    if (m_count != other.m_count)
        return false;
    for (qsizetype i = 0; i < other.m_names->size(); ++i)
        if (!other.m_gone[size_t(i)] && !contains(other.m_names->at(i)))
            return false;
    return true;
}

}  // namespace quelto
