// The journal of a box's long lists: each change to a list as a small frame of its own, the list
// written whole again (folded) rarely, and nothing undone in memory when the disk refuses a write.
#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_log.h"

#include "base/clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace quelto::box {
namespace {

// A journal this much smaller than its list (or smaller) waits for more before a fold, however
// long since the last: a fold writes the whole list, and a journal an eighth of it costs that
// much again at most.
constexpr qint64 kFoldShare = 8;
// Stale frames taking at least this many bytes make a failed write try a compaction first.
constexpr qint64 kCompactOnFailureBytes = 1024 * 1024;

// The journal frame of `key` for the list `owner`: a list of the owner's key and the edit lists.
QByteArray journalFrame(quint32 key, const BoxKey &owner, const QByteArray &groups, quint32 groupCount)
{
    QByteArray out;
    out.reserve(groups.size() + owner.text().size() * 3 + 32);
    codec::appendListFrameHead(out, BoxKey::integer(key), qsizetype(groupCount) + 1);
    const qsizetype elementsStart = out.size();
    codec::appendListElement(out, owner.text());
    out.append(groups);
    codec::finishListFrame(out, elementsStart);
    return out;
}

}  // namespace

qint64 Box::nowMicros() const
{
    return (m_clock ? *m_clock : SystemClock::instance()).nowMicros();
}

bool Box::hasWritable() const
{
    return std::any_of(m_pending.begin(), m_pending.end(), [](const PendingFrame &p) { return !p.held || p.dropped; });
}

size_t Box::journalEntries() const
{
    if (!m_journaled)
        return 0;
    return size_t(std::distance(m_entries.lower_bound(BoxKey::integer(kJournalKeyBase)), m_entries.lower_bound(BoxKey(QString()))));
}

std::vector<Box::PendingFrame> Box::takeWritable()
{
    if (m_journaled)
        foldDueJournals();
    std::vector<PendingFrame> out;
    std::vector<PendingFrame> kept;
    for (PendingFrame &pending : m_pending) {
        if (pending.held && !pending.dropped)
            kept.push_back(std::move(pending));
        else
            out.push_back(std::move(pending));
    }
    m_pending = std::move(kept);
    m_pendingIndex.clear();
    for (size_t i = 0; i < m_pending.size(); ++i)
        m_pendingIndex.emplace(m_pending[i].key, i);
    // Changes from now on go into journal frames of their own.
    for (auto &[key, journal] : m_journals)
        journal.open.reset();
    return out;
}

void Box::journalChange(const BoxKey &key, const QByteArray &group)
{
    if (!m_journaled || !key.isText())
        return;
    const auto index = m_pendingIndex.find(key);
    if (index == m_pendingIndex.end())
        return;
    PendingFrame &pending = m_pending[index->second];
    if (pending.whole || pending.folded)
        return;  // written whole with the next write anyway
    if (!pending.committed) {
        pending.whole = true;  // the file has no frame of it to journal against
        return;
    }
    pending.held = true;
    Journal &journal = m_journals[key];
    if (journal.keys.empty())
        journal.sinceMicros = nowMicros();
    if (!journal.open) {
        const quint32 number = m_nextJournalKey++;
        if (m_nextJournalKey < kJournalKeyBase)
            m_nextJournalKey = kJournalKeyBase;  // 2^31 frames later: the oldest were folded long ago
        journal.open = number;
        journal.keys.push_back(number);
        journal.groups.clear();
        journal.groupCount = 0;
        m_journalOwner.insert_or_assign(number, key);
    }
    journal.groups.append(group);
    ++journal.groupCount;
    const BoxKey frameKey = BoxKey::integer(*journal.open);
    auto buffer = std::make_shared<QByteArray>(journalFrame(*journal.open, key, journal.groups, journal.groupCount));
    PendingFrame &framePending = pendingFor(frameKey);
    framePending.hasValue = true;
    Entry &entry = m_entries[frameKey];
    entry.frame = Bytes{buffer, 0, buffer->size()};
    entry.decoded.reset();
    entry.tail.reset();
    entry.damaged = false;
    entry.revision = ++m_revision;
    entry.settled = entry.frame.size;
}

void Box::dropJournal(const BoxKey &key)
{
    const auto found = m_journals.find(key);
    if (found == m_journals.end())
        return;
    const std::vector<quint32> numbers = std::move(found->second.keys);
    m_journals.erase(found);
    for (const quint32 number : numbers) {
        const BoxKey frameKey = BoxKey::integer(number);
        m_journalOwner.erase(number);
        if (m_entries.count(frameKey) == 0)
            continue;
        PendingFrame &pending = pendingFor(frameKey);
        m_entries.erase(frameKey);
        if (!pending.committed) {
            // Never written: the fold holds what it held.
            pending.dropped = true;
            m_pendingIndex.erase(frameKey);
        } else {
            pending.hasValue = false;
        }
    }
}

void Box::foldKey(const BoxKey &key)
{
    const auto index = m_pendingIndex.find(key);
    if (index != m_pendingIndex.end() && m_pending[index->second].held) {
        PendingFrame &pending = m_pending[index->second];
        pending.held = false;
        pending.folded = true;
    }
    dropJournal(key);
}

void Box::foldDueJournals()
{
    const qint64 now = nowMicros();
    const qint64 interval = qint64(m_foldInterval.count()) * 1000;
    std::vector<BoxKey> due;
    for (const auto &[key, journal] : m_journals) {
        if (journal.keys.empty() || now - journal.sinceMicros < interval)
            continue;
        qint64 bytes = 0;
        for (const quint32 number : journal.keys)
            if (const auto entry = m_entries.find(BoxKey::integer(number)); entry != m_entries.end())
                bytes += entry->second.frame.size;
        const auto list = m_entries.find(key);
        const qint64 listBytes = list == m_entries.end() ? 0 : frameLength(key);
        if (bytes * kFoldShare >= listBytes || qsizetype(journal.keys.size()) >= kMaxJournalFrames)
            due.push_back(key);
    }
    for (const BoxKey &key : due)
        foldKey(key);
}

void Box::foldJournal()
{
    if (!m_journaled)
        return;
    std::vector<BoxKey> keys;
    for (const auto &[key, journal] : m_journals)
        keys.push_back(key);
    for (const BoxKey &key : keys)
        foldKey(key);
    // A held change without journal frames (all folded away meanwhile) is written too.
    for (PendingFrame &pending : m_pending) {
        if (pending.held && !pending.dropped) {
            pending.held = false;
            pending.folded = true;
        }
    }
    if (hasWritable())
        scheduleFlush();
}

qsizetype Box::journalFrames(const BoxKey &key) const
{
    const auto found = m_journals.find(key);
    return found == m_journals.end() ? 0 : qsizetype(found->second.keys.size());
}

qint64 Box::journalBytes() const
{
    qint64 bytes = 0;
    if (!m_journaled)
        return 0;
    for (auto it = m_entries.lower_bound(BoxKey::integer(kJournalKeyBase)); it != m_entries.end() && it->first.isInteger(); ++it)
        bytes += it->second.frame.size > 0 ? it->second.frame.size : qint64(it->second.length);
    return bytes;
}

void Box::putBack(std::vector<PendingFrame> &frames)
{
    std::vector<PendingFrame> back;
    // Keys whose whole frame did not reach the file: a journal made since against that value
    // has nothing to apply to, so the key is written whole.
    std::vector<BoxKey> notWhole;
    for (PendingFrame &frame : frames) {
        if (frame.dropped)
            continue;
        // A value found damaged as it was read back is gone: its change cannot be written again.
        if (const auto entry = m_entries.find(frame.key); frame.hasValue && entry != m_entries.end() && entry->second.damaged)
            continue;
        // A fold that failed is tried again as it was (a journal frame it dropped unwritten
        // holds changes only it has).
        if (frame.key.isText() && (frame.whole || frame.folded))
            notWhole.push_back(frame.key);
        const auto newer = m_pendingIndex.find(frame.key);
        if (newer != m_pendingIndex.end()) {
            // Changed again meanwhile: the newer value stays; what it replaces in the file is
            // still what this frame would have replaced.
            PendingFrame &pending = m_pending[newer->second];
            pending.committed = frame.committed;
            if (!pending.committed && !pending.hasValue) {
                pending.dropped = true;
                m_pendingIndex.erase(newer);
            }
            continue;
        }
        frame.grown.reset();
        back.push_back(std::move(frame));
    }
    // Ahead of the changes made since, so that journal frames keep their order in the file.
    for (PendingFrame &pending : m_pending)
        back.push_back(std::move(pending));
    m_pending = std::move(back);
    m_pendingIndex.clear();
    for (size_t i = 0; i < m_pending.size(); ++i)
        if (!m_pending[i].dropped)
            m_pendingIndex.emplace(m_pending[i].key, i);
    for (const BoxKey &key : notWhole) {
        const auto index = m_pendingIndex.find(key);
        if (index == m_pendingIndex.end() || !m_pending[index->second].held)
            continue;
        PendingFrame &pending = m_pending[index->second];
        pending.held = false;
        pending.whole = true;
        dropJournal(key);
    }
    scheduleRetry();
}

void Box::scheduleRetry()
{
    if (!QCoreApplication::instance())
        return;
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(&context());
        m_retryTimer->setSingleShot(true);
        QObject::connect(m_retryTimer, &QTimer::timeout, m_retryTimer, [this] {
            // Room is made first where stale frames take it.
            if (!m_compaction && !m_job && m_end - m_liveBytes >= kCompactOnFailureBytes)
                stepCompaction();
            writeIfDue();
            if (hasWritable())
                scheduleRetry();
        });
    }
    if (!m_retryTimer->isActive())
        m_retryTimer->start(int(kRetryAfterFailure.count()));
}

void Box::setJournaled(bool on)
{
    if (!on) {
        foldJournal();
        flush();
        m_journaled = false;
        return;
    }
    if (m_journaled)
        return;
    // The journal frames the file holds, in file order; those that follow their list's frame
    // hold changes it lacks (a fold writes the list before it removes them, and a crash may come
    // between), the others are older than it.
    struct Found {
        qint64 offset;
        BoxKey key;
    };
    std::vector<Found> found;
    quint32 highest = 0;
    for (auto it = m_entries.lower_bound(BoxKey::integer(kJournalKeyBase)); it != m_entries.end() && it->first.isInteger(); ++it) {
        found.push_back(Found{it->second.offset, it->first});
        highest = std::max(highest, it->first.integerValue());
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.offset < b.offset; });
    int applied = 0;
    QList<BoxKey> journalKeys;
    for (const Found &frame : found) {
        QVariantList value;
        try {
            value = get(frame.key).toList();
        } catch (const QueltoError &error) {
            if (error.kind() != ErrorKind::box)
                throw;
            qCWarning(lcBox).noquote() << "Box" << m_name << ": a journal frame cannot be read:" << error.message();
            continue;
        }
        if (value.isEmpty() || value.first().typeId() != QMetaType::QString)
            continue;  // not a journal frame: left as it is
        journalKeys.append(frame.key);
        const BoxKey owner(value.first().toString());
        const auto list = m_entries.find(owner);
        if (list == m_entries.end() || list->second.damaged || list->second.offset > frame.offset)
            continue;
        for (qsizetype g = 1; g < value.size(); ++g) {
            std::vector<ListEdit> edits;
            for (const QVariant &op : value.at(g).toList()) {
                const QVariantList parts = op.toList();
                if (parts.size() != 3)
                    continue;
                const qlonglong kind = parts.at(0).toLongLong();
                if (kind < 0 || kind > 2)
                    continue;
                edits.push_back(ListEdit{ListEdit::Kind(kind), qsizetype(parts.at(1).toLongLong()), parts.at(2)});
            }
            if (!edits.empty())
                [[maybe_unused]] QCoro::Task<void> ignored = editList(owner, std::move(edits));
        }
        ++applied;
    }
    if (!journalKeys.isEmpty())
        [[maybe_unused]] QCoro::Task<void> ignored = removeAll(journalKeys);
    if (!found.empty())
        m_nextJournalKey = highest == 0xFFFFFFFFu ? kJournalKeyBase : highest + 1;
    if (applied > 0)
        qCInfo(lcBox).noquote() << "Box" << m_name << ": read back" << applied << "journal frames";
    // Folded at once: the lists are written whole with what their journals held (and kept in
    // memory, written with a later write, should the disk refuse this one).
    for (PendingFrame &pending : m_pending)
        pending.whole = pending.key.isText();
    m_journaled = true;
    flush();
}

}  // namespace quelto::box
