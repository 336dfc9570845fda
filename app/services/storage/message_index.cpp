#include "services/storage/message_index.h"

#include "base/values.h"
#include "platform/box/box_codec.h"
#include "services/connection/message_record.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace quelto {
namespace {

// Hashed over UTF-8, so that a record's bytes as stored hash as its decoded texts do.
size_t idHash(QByteArrayView id)
{
    return qHash(id);
}

size_t contentHash(QByteArrayView from, QByteArrayView text, QByteArrayView time)
{
    return qHashMulti(0, from, text, time);
}

// The text a value of a stored record reads as (asText), as UTF-8, when its bytes alone tell it:
// a text of valid UTF-8, which the decoder takes as it stands (not starting with a byte order
// mark, which a decode drops), nothing, or null.
std::optional<QByteArrayView> plainText(const box::codec::EncodedValue &value)
{
    if (!value.present || value.tag == box::codec::NullTag)
        return QByteArrayView();
    if (value.tag != box::codec::StringTag || value.bytes.startsWith("\xEF\xBB\xBF") || !value.bytes.isValidUtf8())
        return std::nullopt;
    return value.bytes;
}

// Whether a text's first or last character could be one that trimming removes.
bool mayTrim(QByteArrayView text)
{
    const auto outside = [](char c) { return uchar(c) <= 0x20 || uchar(c) >= 0x7F; };
    return !text.isEmpty() && (outside(text.front()) || outside(text.back()));
}

}  // namespace

void MessageIndex::add(const QVariantMap &record, qsizetype position)
{
    const QByteArray id = trimmed(record.value(MessageKey::id)).toUtf8();
    if (!id.isEmpty())
        m_ids.insert(idHash(id), position);
    addContent(asText(record.value(MessageKey::from)).toUtf8(), asText(record.value(MessageKey::text)).toUtf8(),
               asText(record.value(MessageKey::time)).toUtf8(), position);
}

MessageIndex::EncodedRun::~EncodedRun()
{
    m_index.m_ids.insertAll(m_ids);
    m_index.m_contents.insertAll(m_contents);
}

bool MessageIndex::EncodedRun::add(QByteArrayView element, qsizetype position)
{
    static const QByteArray names[] = {MessageKey::id.toUtf8(), MessageKey::from.toUtf8(), MessageKey::text.toUtf8(),
                                       MessageKey::time.toUtf8()};
    static const QByteArrayView keys[] = {names[0], names[1], names[2], names[3]};
    box::codec::EncodedValue values[4];
    if (!box::codec::findMapValues(element, keys, 4, values))
        return false;
    std::optional<QByteArrayView> texts[4];
    for (int i = 0; i < 4; ++i)
        if (!(texts[i] = plainText(values[i])))
            return false;
    if (mayTrim(*texts[0]))
        return false;
    if (!texts[0]->isEmpty())
        m_ids.emplace_back(idHash(*texts[0]), position);
    if (!texts[1]->isEmpty() || !texts[2]->isEmpty() || !texts[3]->isEmpty())
        m_contents.emplace_back(contentHash(*texts[1], *texts[2], *texts[3]), position);
    return true;
}

void MessageIndex::addContent(QByteArrayView from, QByteArrayView text, QByteArrayView time, qsizetype position)
{
    // Never asked for: a look-up by content names at least one of them.
    if (from.isEmpty() && text.isEmpty() && time.isEmpty())
        return;
    m_contents.insert(contentHash(from, text, time), position);
}

quint32 MessageIndex::Positions::keyOf(size_t hash)
{
    if constexpr (sizeof(size_t) > sizeof(quint32))
        return quint32(quint64(hash) >> 32) ^ quint32(hash);
    else
        return quint32(hash);
}

void MessageIndex::Positions::grow(size_t slots)
{
    const std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(slots));
    const size_t mask = slots - 1;
    for (const Slot &slot : old) {
        if (slot.entry == kFree)
            continue;
        size_t at = slot.key & mask;
        while (m_slots[at].entry != kFree)
            at = (at + 1) & mask;
        m_slots[at] = slot;
    }
}

void MessageIndex::Positions::reserve(qsizetype count)
{
    size_t slots = 16;
    while (full(count, slots))
        slots *= 2;
    if (slots > m_slots.size())
        grow(slots);
}

void MessageIndex::Positions::insert(size_t hash, qsizetype position)
{
    if (full(m_used + 1, m_slots.size()))
        grow(std::max<size_t>(16, m_slots.size() * 2));
    const quint32 key = keyOf(hash);
    const size_t mask = m_slots.size() - 1;
    size_t at = key & mask;
    while (m_slots[at].entry != kFree && m_slots[at].key != key)
        at = (at + 1) & mask;
    Slot &slot = m_slots[at];
    if (slot.entry == kFree) {
        slot = Slot{key, qint32(position)};
        ++m_used;
        return;
    }
    // The record last added under this key stored again in its place (a reaction, a receipt, an
    // edit): it is listed already, and a flood of such changes must not grow the chain.
    if (slot.entry == qint32(position) ||
        (slot.entry < kFree && m_more[size_t(chainLink(slot.entry))].position == qint32(position)))
        return;
    // A second position of the key: the slot names a chain from now on, its first position in it.
    if (slot.entry >= 0) {
        m_more.push_back(More{slot.entry, -1});
        slot.entry = chainEntry(qint32(m_more.size() - 1));
    }
    m_more.push_back(More{qint32(position), chainLink(slot.entry)});
    slot.entry = chainEntry(qint32(m_more.size() - 1));
}

void MessageIndex::Positions::insertAll(const std::vector<std::pair<size_t, qsizetype>> &entries)
{
    if (entries.empty())
        return;
    reserve(m_used + qsizetype(entries.size()));
    // The slots are all over a large array: each is fetched a few entries ahead of its insertion.
    constexpr size_t kAhead = 8;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = 0; i < entries.size(); ++i) {
#if defined(__GNUC__) || defined(__clang__)
        if (i + kAhead < entries.size())
            __builtin_prefetch(&m_slots[keyOf(entries[i + kAhead].first) & mask]);
#endif
        insert(entries[i].first, entries[i].second);
    }
}

void MessageIndex::Positions::appendTo(QList<qsizetype> &out, size_t hash) const
{
    if (m_slots.empty())
        return;
    const quint32 key = keyOf(hash);
    const size_t mask = m_slots.size() - 1;
    for (size_t at = key & mask; m_slots[at].entry != kFree; at = (at + 1) & mask) {
        if (m_slots[at].key != key)
            continue;
        const qint32 entry = m_slots[at].entry;
        if (entry >= 0) {
            out.append(entry);
            return;
        }
        for (qint32 link = chainLink(entry); link >= 0; link = m_more[size_t(link)].next)
            out.append(m_more[size_t(link)].position);
        return;
    }
}

qsizetype MessageIndex::Positions::count() const
{
    qsizetype single = 0;
    for (const Slot &slot : m_slots)
        single += slot.entry >= 0 ? 1 : 0;
    return single + qsizetype(m_more.size());
}

qsizetype MessageIndex::positionsKept() const
{
    return m_ids.count() + m_contents.count();
}

void MessageIndex::Positions::shift(qsizetype from, qsizetype by)
{
    const auto moved = [&](qint32 &position) {
        if (position >= from)
            position = qint32(std::max<qsizetype>(position + by, 0));
    };
    for (Slot &slot : m_slots)
        if (slot.entry >= 0)
            moved(slot.entry);
    for (More &more : m_more)
        moved(more.position);
}

void MessageIndex::reserve(qsizetype records)
{
    m_ids.reserve(records);
    m_contents.reserve(records);
}

QList<qsizetype> MessageIndex::candidates(const QString &id, const QString &from, const QString &text,
                                          const QString &time) const
{
    QList<qsizetype> positions;
    const QByteArray wanted = id.trimmed().toUtf8();
    if (!wanted.isEmpty())
        m_ids.appendTo(positions, idHash(wanted));
    if (!from.isEmpty() || !text.isEmpty() || !time.isEmpty())
        m_contents.appendTo(positions, contentHash(from.toUtf8(), text.toUtf8(), time.toUtf8()));
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

void MessageIndex::shift(qsizetype position, qsizetype by)
{
    const qsizetype moved = by < 0 ? position + 1 : position;
    m_ids.shift(moved, by);
    m_contents.shift(moved, by);
}

void MessageIndex::followAppend(const QVariantMap &record, qsizetype position)
{
    // Appended after records still to be added: the build comes to it in its turn.
    if (position != covered)
        return;
    add(record, position);
    ++covered;
}

void MessageIndex::followReplace(const QVariantMap &record, qsizetype position)
{
    if (position < covered)
        add(record, position);
}

void MessageIndex::followInsert(const QVariantMap &record, qsizetype position)
{
    shift(position, 1);
    if (position > covered)
        return;
    add(record, position);
    ++covered;
}

void MessageIndex::followRemove(qsizetype position)
{
    shift(position, -1);
    if (position < covered)
        --covered;
}

}  // namespace quelto
