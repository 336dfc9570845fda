// Changing a few elements of a stored list, and finding elements by their bytes, without decoding
// the list: the elements that stay are copied as the frame holds them.

#include "platform/box/box.h"

#include "platform/box/box_codec.h"

#include <QtEndian>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

namespace quelto::box {
namespace {

QCoro::Task<void> noListChange()
{
    co_return;
}

}  // namespace

qsizetype Box::lastListElementContaining(const BoxKey &key, QByteArrayView bytes, qsizetype before, qsizetype from) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return -1;
    const Decoded &layout = layoutOf(it->second);
    if (!layout.isList)
        return -1;
    const qsizetype size = qsizetype(layout.starts.size()) - 1;
    if (before < 0 || before > size)
        before = size;
    from = std::clamp<qsizetype>(from, 0, before);
    if (from >= before)
        return -1;
    if (bytes.isEmpty())
        return before - 1;
    const std::vector<quint32> &starts = layout.starts;
    const char *frame = it->second.frame.view().data();
    // Searched from the end backwards: the elements wanted are usually the newest ones.
    using Back = std::reverse_iterator<const char *>;
    const std::string reversed(std::make_reverse_iterator(bytes.end()), std::make_reverse_iterator(bytes.begin()));
    const std::boyer_moore_horspool_searcher searcher(reversed.begin(), reversed.end());
    Back next(frame + starts[size_t(before)]);
    const Back stop(frame + starts[size_t(from)]);
    while (true) {
        const Back found = searcher(next, stop).first;
        if (found == stop)
            return -1;
        const char *last = &*found;  // the match's last byte
        const quint32 start = quint32(last - frame) + 1 - quint32(bytes.size());
        const auto element = qsizetype(std::upper_bound(starts.begin(), starts.end(), start) - starts.begin()) - 1;
        if (start + quint32(bytes.size()) <= starts[size_t(element) + 1])
            return element;
        next = std::next(found);  // the match runs over into the next element: not one of its own
    }
}

QCoro::Task<void> Box::editList(const BoxKey &key, std::vector<ListEdit> edits)
{
    if (!m_file)
        throw BoxError(QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));
    codec::checkKey(key);
    const auto existing = m_entries.find(key);
    const Entry *old = nullptr;
    if (existing != m_entries.end() && layoutOf(existing->second).isList)
        old = &existing->second;
    static const std::vector<quint32> kNoElements{0};
    const std::vector<quint32> &starts = old ? old->decoded->starts : kNoElements;
    const qsizetype oldSize = old ? qsizetype(starts.size()) - 1 : 0;
    const QByteArrayView oldFrame = old ? old->frame.view() : QByteArrayView();
    const QVariantList *oldList = nullptr;
    if (old && old->decoded->value && old->decoded->value->typeId() == QMetaType::QVariantList)
        oldList = static_cast<const QVariantList *>(old->decoded->value->constData());

    // Per position: the insertions before it, in their order, and the replacement or removal
    // that counts.
    std::stable_sort(edits.begin(), edits.end(), [](const ListEdit &a, const ListEdit &b) { return a.index < b.index; });
    struct AtPosition {
        qsizetype index;
        std::vector<const QVariant *> inserted;
        const ListEdit *change = nullptr;
    };
    std::vector<AtPosition> positions;
    qsizetype newSize = oldSize;
    for (const ListEdit &edit : edits) {
        const bool insert = edit.kind == ListEdit::Kind::insert;
        if (edit.index < 0 || edit.index > oldSize || (!insert && edit.index == oldSize))
            continue;
        if (positions.empty() || positions.back().index != edit.index)
            positions.push_back(AtPosition{edit.index, {}, nullptr});
        AtPosition &at = positions.back();
        if (insert) {
            at.inserted.push_back(&edit.value);
            ++newSize;
        } else {
            if (at.change && at.change->kind == ListEdit::Kind::remove)
                ++newSize;
            at.change = &edit;
            if (edit.kind == ListEdit::Kind::remove)
                --newSize;
        }
    }
    if (positions.empty())
        return noListChange();
    if (quint64(newSize) > quint64(std::numeric_limits<quint32>::max()))
        throw BoxError(QStringLiteral("A box value may be at most 4 GiB long."));

    auto buffer = std::make_shared<QByteArray>();
    QByteArray &out = *buffer;
    out.reserve(oldFrame.size() + 256);
    codec::appendListFrameHead(out, key, newSize);
    const qsizetype elementsStart = out.size();
    auto decoded = std::make_shared<Decoded>();
    decoded->starts.reserve(size_t(newSize) + 1);
    std::optional<QVariantList> list;
    if (oldList) {
        list.emplace();
        list->reserve(newSize);
    }
    // The old elements [from, to) as they are: one copy of their bytes.
    const auto copyOld = [&](qsizetype from, qsizetype to) {
        if (from >= to)
            return;
        const qint64 shift = qint64(out.size()) - qint64(starts[size_t(from)]);
        for (qsizetype i = from; i < to; ++i)
            decoded->starts.push_back(quint32(qint64(starts[size_t(i)]) + shift));
        out.append(oldFrame.sliced(starts[size_t(from)], starts[size_t(to)] - starts[size_t(from)]));
        if (list)
            list->append(oldList->mid(from, to - from));
    };
    const auto addNew = [&](const QVariant &value) {
        decoded->starts.push_back(quint32(out.size()));
        codec::appendListElement(out, value);
        if (list)
            list->append(value);
    };
    qsizetype copied = 0;
    for (const AtPosition &at : positions) {
        copyOld(copied, at.index);
        copied = at.index;
        for (const QVariant *value : at.inserted)
            addNew(*value);
        if (at.change) {
            if (at.change->kind == ListEdit::Kind::replace)
                addNew(at.change->value);
            copied = at.index + 1;
        }
        if (quint64(out.size()) + 4 > quint64(std::numeric_limits<quint32>::max()))
            throw BoxError(QStringLiteral("A box value may be at most 4 GiB long."));
    }
    copyOld(copied, oldSize);
    if (quint64(out.size()) + 4 > quint64(std::numeric_limits<quint32>::max()))
        throw BoxError(QStringLiteral("A box value may be at most 4 GiB long."));
    decoded->starts.push_back(quint32(out.size()));
    qToLittleEndian(quint32(out.size() + 4), out.data());
    const QByteArrayView elements = QByteArrayView(out).sliced(elementsStart);
    const quint32 elementsCrc = codec::crc32Append(0, elements);
    const quint32 crc = codec::crc32Combine(codec::crc32Append(0, QByteArrayView(out).first(elementsStart)), elementsCrc,
                                            elements.size(), elements);
    char tail[4];
    qToLittleEndian(crc, tail);
    out.append(tail, 4);
    decoded->laidOut = true;
    decoded->isList = true;
    decoded->elementsCrc = elementsCrc;
    if (list)
        decoded->value = QVariant(std::move(*list));

    // Only now that nothing can fail does the box change.
    PendingFrame &pending = pendingFor(key);
    pending.hasValue = true;
    Entry &entry = m_entries[key];
    const qsizetype length = out.size();
    entry.frame = Bytes{std::move(buffer), 0, length};
    entry.decoded = std::move(decoded);
    entry.revision = ++m_revision;
    keepDecoded(key, entry);
    return scheduled();
}

}  // namespace quelto::box
