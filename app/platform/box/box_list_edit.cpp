// Changing a few elements of a stored list, appending to it, and finding elements by their bytes,
// without decoding the list: the elements that stay are copied as the frame holds them.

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

// A change's edits as a journal frame holds them: a list of [kind, position, element] lists, the
// element as the list's frame holds it (null for a removal).
struct JournalGroup {
    QByteArray body;
    quint32 count = 0;
    void add(Box::ListEdit::Kind kind, qsizetype index, QByteArrayView encoded)
    {
        body.append(char(codec::ListTag));
        char three[4];
        qToLittleEndian(quint32(3), three);
        body.append(three, 4);
        codec::appendListElement(body, QVariant(qlonglong(kind)));
        codec::appendListElement(body, QVariant(qlonglong(index)));
        if (encoded.isEmpty())
            body.append(char(codec::NullTag));
        else
            body.append(encoded);
        ++count;
    }
    QByteArray encoded() const
    {
        QByteArray out;
        out.reserve(body.size() + 5);
        out.append(char(codec::ListTag));
        char n[4];
        qToLittleEndian(count, n);
        out.append(n, 4);
        out.append(body);
        return out;
    }
};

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

qsizetype Box::visitListElements(const BoxKey &key, qsizetype from, qsizetype count,
                                 const std::function<bool(qsizetype, QByteArrayView)> &visit) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return 0;
    const Decoded &layout = layoutOf(it->second);
    if (!layout.isList)
        return 0;
    const qsizetype size = qsizetype(layout.starts.size()) - 1;
    const qsizetype first = std::clamp<qsizetype>(from, 0, size);
    const qsizetype last = count >= size - first ? size : first + std::max<qsizetype>(count, 0);
    const QByteArrayView frame = it->second.frame.view();
    const std::vector<quint32> &starts = layout.starts;
    qsizetype visited = 0;
    for (qsizetype i = first; i < last; ++i) {
        ++visited;
        if (!visit(i, frame.sliced(starts[size_t(i)], starts[size_t(i) + 1] - starts[size_t(i)])))
            break;
    }
    return visited;
}

QCoro::Task<void> Box::editList(const BoxKey &key, std::vector<ListEdit> edits)
{
    if (!m_file)
        throw QueltoError(ErrorKind::box, QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));
    codec::checkKey(key);
    const auto existing = m_entries.find(key);
    const bool hadList = existing != m_entries.end() && layoutOf(existing->second).isList;
    static const std::vector<quint32> kNoElements{0};
    const std::vector<quint32> &starts = hadList ? existing->second.decoded->starts : kNoElements;
    const qsizetype oldSize = qsizetype(starts.size()) - 1;
    const QVariantList *oldList = nullptr;
    if (hadList && existing->second.decoded->value && existing->second.decoded->value->typeId() == QMetaType::QVariantList)
        oldList = static_cast<const QVariantList *>(existing->second.decoded->value->constData());

    // Per position: the insertions before it, in their order, and the replacement or removal
    // that counts, each new element encoded before anything changes.
    std::stable_sort(edits.begin(), edits.end(), [](const ListEdit &a, const ListEdit &b) { return a.index < b.index; });
    struct AtPosition {
        qsizetype index;
        std::vector<std::pair<QByteArray, const QVariant *>> inserted;
        const ListEdit *change = nullptr;
        QByteArray replacement;
    };
    std::vector<AtPosition> positions;
    qsizetype newSize = oldSize;
    qint64 added = 0;
    for (const ListEdit &edit : edits) {
        const bool insert = edit.kind == ListEdit::Kind::insert;
        if (edit.index < 0 || edit.index > oldSize || (!insert && edit.index == oldSize))
            continue;
        if (positions.empty() || positions.back().index != edit.index)
            positions.push_back(AtPosition{edit.index, {}, nullptr, {}});
        AtPosition &at = positions.back();
        QByteArray encoded;
        if (edit.kind != ListEdit::Kind::remove)
            codec::appendListElement(encoded, edit.value);
        added += encoded.size();
        if (insert) {
            at.inserted.emplace_back(std::move(encoded), &edit.value);
            ++newSize;
        } else {
            if (at.change && at.change->kind == ListEdit::Kind::remove)
                ++newSize;
            at.change = &edit;
            at.replacement = std::move(encoded);
            if (edit.kind == ListEdit::Kind::remove)
                --newSize;
        }
    }
    if (positions.empty())
        return noListChange();
    const qsizetype elementsEnd = qsizetype(starts.back());
    if (quint64(newSize) > quint64(std::numeric_limits<quint32>::max()) ||
        quint64(elementsEnd) + quint64(added) + 4 > quint64(std::numeric_limits<quint32>::max()))
        throw QueltoError(ErrorKind::box, QStringLiteral("A box value may be at most 4 GiB long."));

    // Where the first edit lies: what comes before it stays as it is.
    const qsizetype firstIndex = positions.front().index;
    const qsizetype editStart = hadList ? qsizetype(starts[size_t(firstIndex)]) : 0;
    PendingFrame &pending = pendingFor(key);
    pending.hasValue = true;
    // The frame is edited where it lies when nothing else holds it, or only what a failed write
    // would restore (the frame the file has) and what it keeps to restore it still covers this
    // edit: then what the edit overwrites is kept to put back. A fresh frame needs no bigger
    // buffer than the file's, without a fault for each of its pages.
    std::shared_ptr<QByteArray> buffer;
    QByteArray source;  // the old bytes from editStart on (elements and checksum)
    qsizetype sourceBase = 0;
    qsizetype countAt = -1;  // of the frame edited in place
    QByteArrayView oldBytes;
    if (hadList) {
        Entry &entry = existing->second;
        const Bytes &current = entry.frame;
        const bool wholeBuffer = current.buffer && current.start == 0 && current.size == current.buffer->size();
        const bool heldForUndo = wholeBuffer && current.buffer.use_count() == 2 && pending.committed &&
                                 pending.committed->frame.buffer == current.buffer;
        const bool coveredUndo = !pending.grown || pending.grown->elementsEnd <= editStart;
        if (current.ownsWholeBuffer() || (heldForUndo && coveredUndo)) {
            buffer = current.buffer;
            source = buffer->mid(editStart);
            sourceBase = editStart;
            countAt = codec::listCountOffset(*buffer);
            if (heldForUndo && !pending.grown) {
                // Restored by cutting the frame at editStart and appending these bytes again.
                pending.grown = PendingFrame::GrownInPlace{editStart, countAt, buffer->first(4), buffer->sliced(countAt, 4),
                                                           source};
            }
            buffer->truncate(editStart);
        } else {
            oldBytes = current.view();
        }
    }
    if (!buffer) {
        buffer = std::make_shared<QByteArray>();
        buffer->reserve(elementsEnd + added + elementsEnd / 4 + 256);
    }
    QByteArray &out = *buffer;
    if (out.isEmpty()) {
        codec::appendListFrameHead(out, key, newSize);
        // The elements before the first edit, as one run (none were written yet).
        if (hadList && editStart > qsizetype(starts.front()))
            out.append(oldBytes.sliced(starts.front(), editStart - starts.front()));
    } else {
        qToLittleEndian(quint32(newSize), out.data() + countAt);
    }
    const qsizetype elementsStart = hadList ? qsizetype(starts.front()) : out.size();
    // The old elements' bytes from editStart on, wherever they are now.
    const auto oldFrom = [&](qsizetype offset, qsizetype length) {
        return source.isNull() ? oldBytes.sliced(offset, length) : QByteArrayView(source).sliced(offset - sourceBase, length);
    };

    auto decoded = std::make_shared<Decoded>();
    decoded->starts.reserve(size_t(newSize) + 1);
    decoded->starts.assign(starts.begin(), starts.begin() + (hadList ? firstIndex : 0));
    std::optional<QVariantList> list;
    if (oldList) {
        list.emplace();
        list->reserve(newSize);
        list->append(oldList->mid(0, firstIndex));
    }
    const auto copyOld = [&](qsizetype from, qsizetype to) {
        if (from >= to)
            return;
        const qint64 shift = qint64(out.size()) - qint64(starts[size_t(from)]);
        for (qsizetype i = from; i < to; ++i)
            decoded->starts.push_back(quint32(qint64(starts[size_t(i)]) + shift));
        out.append(oldFrom(starts[size_t(from)], starts[size_t(to)] - starts[size_t(from)]));
        if (list)
            list->append(oldList->mid(from, to - from));
    };
    const auto addNew = [&](const QByteArray &encoded, const QVariant &value) {
        decoded->starts.push_back(quint32(out.size()));
        out.append(encoded);
        if (list)
            list->append(value);
    };
    qsizetype copied = firstIndex;
    for (const AtPosition &at : positions) {
        copyOld(copied, at.index);
        copied = at.index;
        for (const auto &[encoded, value] : at.inserted)
            addNew(encoded, *value);
        if (at.change) {
            if (at.change->kind == ListEdit::Kind::replace)
                addNew(at.replacement, at.change->value);
            copied = at.index + 1;
        }
    }
    copyOld(copied, oldSize);
    decoded->starts.push_back(quint32(out.size()));
    decoded->elementsCrc = codec::finishListFrame(out, elementsStart);
    decoded->laidOut = true;
    decoded->isList = true;
    if (list)
        decoded->value = QVariant(std::move(*list));

    Entry &entry = m_entries[key];
    const qsizetype length = out.size();
    entry.frame = Bytes{std::move(buffer), 0, length};
    entry.decoded = std::move(decoded);
    entry.tail.reset();
    entry.damaged = false;
    entry.revision = ++m_revision;
    keepDecodedAfterEdit(key, entry);
    if (m_journaled) {
        JournalGroup group;
        for (const AtPosition &at : positions) {
            for (const auto &[encoded, value] : at.inserted)
                group.add(ListEdit::Kind::insert, at.index, encoded);
            if (at.change)
                group.add(at.change->kind, at.index, at.replacement);
        }
        journalChange(key, group.encoded());
    }
    return scheduled();
}

QCoro::Task<void> Box::appendToList(const BoxKey &key, const QVariant &element)
{
    if (!m_file)
        throw QueltoError(ErrorKind::box, QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));
    const auto it = m_entries.find(key);
    if (it != m_entries.end() && isLeftInFile(it->second) && it->second.tail) {
        // A long history given back to the file grows without being read back.
        QByteArray encoded;
        codec::appendListElement(encoded, element);
        if (appendToListInFile(key, it->second, encoded)) {
            if (m_journaled) {
                JournalGroup group;
                group.add(ListEdit::Kind::insert, it->second.tail->count - 1, encoded);
                journalChange(key, group.encoded());
            }
            return scheduled();
        }
    }
    if (it == m_entries.end() || !layoutOf(it->second).isList)
        return put(key, QVariantList{element});

    QByteArray encoded;
    codec::appendListElement(encoded, element);
    Entry &entry = it->second;
    Decoded &layout = layoutOf(entry);
    const QByteArrayView frame = entry.frame.view();
    const qsizetype countAt = codec::listCountOffset(frame);
    const qsizetype elementsStart = qsizetype(layout.starts.front());
    const qsizetype elementsEnd = qsizetype(layout.starts.back());
    const qsizetype count = qsizetype(layout.starts.size()) - 1;
    if (quint64(frame.size()) + quint64(encoded.size()) > quint64(std::numeric_limits<quint32>::max()) ||
        quint64(count) + 1 > quint64(std::numeric_limits<quint32>::max()))
        throw QueltoError(ErrorKind::box, QStringLiteral("A box value may be at most 4 GiB long."));
    if (!layout.elementsCrc)
        layout.elementsCrc = codec::crc32Append(0, frame.sliced(elementsStart, elementsEnd - elementsStart));

    PendingFrame &pending = pendingFor(key);
    pending.hasValue = true;
    // The frame grows where it lies when nothing else holds it, or only what a failed write would
    // restore (the frame the file has): then what the growth overwrites is kept to put back. An
    // append under way on the writer that reads its elements where they lie does not count, as
    // long as the growth stays past them and within the buffer's room.
    const Bytes &current = entry.frame;
    const bool wholeBuffer = current.buffer && current.start == 0 && current.size == current.buffer->size();
    const auto beingWritten = wholeBuffer ? m_listsBeingWritten.find(current.buffer.get()) : m_listsBeingWritten.end();
    const bool written = beingWritten != m_listsBeingWritten.end();
    const long holders = current.buffer ? long(current.buffer.use_count()) - (written ? beingWritten->second.references : 0) : 0;
    const bool staysInPlace = !written || (beingWritten->second.elementsEnd <= elementsEnd && current.buffer->isDetached() &&
                                           current.buffer->size() + current.buffer->data_ptr().freeSpaceAtEnd() >=
                                                                  elementsEnd + encoded.size() + 4);
    const bool owned = wholeBuffer && holders == 1;
    const bool heldForUndo = wholeBuffer && holders == 2 && pending.committed && pending.committed->frame.buffer == current.buffer;
    Bytes grown;
    if ((owned || heldForUndo) && staysInPlace) {
        if (heldForUndo && !pending.grown) {
            pending.grown = PendingFrame::GrownInPlace{elementsEnd, countAt, frame.first(4).toByteArray(),
                                                       frame.sliced(countAt, 4).toByteArray(),
                                                       frame.sliced(elementsEnd, 4).toByteArray()};
        }
        grown = std::move(entry.frame);
        grown.buffer->truncate(elementsEnd);
        // Room for as much again, made while no write reads the frame where it lies: the
        // allocator can move a large buffer's pages instead of copying them, whereas a frame
        // that runs out of room while a write reads it is copied whole on this thread (tens of
        // milliseconds for a long history).
        if (!written && grown.buffer->capacity() - elementsEnd < elementsEnd / 2 + encoded.size() + 4)
            grown.buffer->reserve(2 * elementsEnd + encoded.size() + 4);
    } else {
        auto buffer = std::make_shared<QByteArray>();
        buffer->reserve(elementsEnd + encoded.size() + 4 + elementsEnd / 2);
        buffer->append(frame.first(elementsEnd));
        grown = Bytes{std::move(buffer), 0, 0};
    }
    QByteArray &out = *grown.buffer;
    out.append(encoded);
    qToLittleEndian(quint32(count + 1), out.data() + countAt);
    const quint32 elementsCrc = codec::finishListFrame(out, elementsStart, codec::crc32Append(*layout.elementsCrc, encoded));
    grown.size = out.size();

    // What was worked out from the old value carries over, unless a failed write's undo shares it.
    std::shared_ptr<Decoded> next = entry.decoded.use_count() == 1 ? std::move(entry.decoded)
                                                                   : std::make_shared<Decoded>(layout);
    next->absent.clear();  // the new element may hold them
    next->starts.push_back(quint32(elementsEnd + encoded.size()));
    next->elementsCrc = elementsCrc;
    if (next->value) {
        if (next->value->typeId() == QMetaType::QVariantList)
            static_cast<QVariantList *>(next->value->data())->append(element);
        else
            next->value.reset();
    }
    entry.frame = std::move(grown);
    entry.decoded = std::move(next);
    entry.revision = ++m_revision;
    keepDecodedAfterEdit(key, entry);
    if (m_journaled) {
        JournalGroup group;
        group.add(ListEdit::Kind::insert, count, encoded);
        journalChange(key, group.encoded());
    }
    return scheduled();
}

}  // namespace quelto::box
