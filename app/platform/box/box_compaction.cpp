// When and how a box rewrites itself without its stale frames: the rule that calls for it, and the
// copy that goes on in slices between events so that a large box never holds the UI thread long.
#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_log.h"
#include "platform/box/box_store.h"
#include "platform/box/box_writer.h"

#include "base/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>

namespace quelto::box {
namespace {

// Compaction rule: more than this many stale frames …
constexpr int kCompactionMinStale = 60;
// … and more stale frames than this share of the live keys.
constexpr double kCompactionStaleRatio = 0.15;
// Or: stale frames take more bytes than the live ones and this many besides, so that the file
// never holds much more than twice what it must, however the writes come.
constexpr qint64 kCompactionSlackBytes = 4 * 1024 * 1024;
// Live frames are copied in pieces of at most this many bytes …
constexpr qint64 kCompactionCopyChunk = 4 * 1024 * 1024;
// … and about this many bytes between two events: a compaction of a large box goes on in slices.
constexpr qint64 kCompactionSlice = 4 * 1024 * 1024;
// A paced box compacts once its writes have paused for this many intervals: a burst's writes come
// one interval apart, and each would otherwise find the rule met again (a large list rewritten
// whole leaves its old frame stale every time) …
constexpr int kQuietIntervals = 2;
// … unless the burst's stale bytes pass this many, which bounds what a stream that never pauses
// leaves on the disk.
constexpr qint64 kBurstMaxStaleBytes = qint64(2) * 1024 * 1024 * 1024;

// Runs `work` on a worker thread; where there is no application to hold the pool, at once.
void inBackground(std::function<void()> work)
{
    if (QCoreApplication::instance())
        QThreadPool::globalInstance()->start(std::move(work));
    else
        work();
}

}  // namespace

bool Box::staleBytesDue() const
{
    // A few large values rewritten often leave few stale frames but many stale bytes.
    const qint64 staleBytes = m_end - m_liveBytes;
    return staleBytes > m_liveBytes + kCompactionSlackBytes;
}

bool Box::compactionDue() const
{
    const bool manyStaleFrames =
        m_stale > kCompactionMinStale && double(m_stale) > kCompactionStaleRatio * double(m_entries.size());
    return manyStaleFrames || staleBytesDue();
}

void Box::compactIfDue()
{
    m_compactionWaits = false;
    if (m_compaction)
        return;  // one is under way; the frames written meanwhile are copied at its end
    if (compactionDue())
        stepCompaction();
}

void Box::compactAfterWrite()
{
    if (m_compaction || !compactionDue())
        return;
    const bool paced = m_writeInterval.count() > 0 && QCoreApplication::instance();
    // The bound on stale bytes holds however busy the box: that compaction does not wait.
    if (!paced || staleBytesDue() || m_end - m_liveBytes > kBurstMaxStaleBytes) {
        compactIfDue();
        return;
    }
    m_compactionWaits = true;
    if (!m_quietTimer) {
        m_quietTimer = new QTimer(&context());
        m_quietTimer->setSingleShot(true);
        QObject::connect(m_quietTimer, &QTimer::timeout, m_quietTimer, [this] { writeIfDue(); });
    }
    // Started again by every write, so it runs out only once they pause.
    m_quietTimer->start(int(m_writeInterval.count()) * kQuietIntervals);
}

void Box::compactIfQuiet()
{
    if (!m_compactionWaits || hasPendingWrites())
        return;
    const qint64 quiet = qint64(m_writeInterval.count()) * 1000 * kQuietIntervals;
    const qint64 now = (m_clock ? *m_clock : SystemClock::instance()).nowMicros();
    // A clock set back counts as quiet: the wait is never longer than the timer's.
    if (m_lastWriteMicros && now >= *m_lastWriteMicros && now - *m_lastWriteMicros < quiet) {
        if (m_quietTimer && !m_quietTimer->isActive())
            m_quietTimer->start(int((*m_lastWriteMicros + quiet - now + 999) / 1000));
        return;
    }
    compactIfDue();
}

void Box::stepCompaction()
{
    if (m_background && QCoreApplication::instance()) {
        compactInBackground();
        return;
    }
    try {
        if (!m_compaction)
            beginCompaction();
        // A copy that fits in one slice is done at once; a larger one goes on between events, or
        // all at once where there is no event loop to carry it.
        const qint64 budget = QCoreApplication::instance() ? kCompactionSlice : std::numeric_limits<qint64>::max();
        if (copyCompactionSlice(budget))
            finishCompaction();
        else
            QTimer::singleShot(0, &context(), [this] {
                if (m_compaction)  // not dropped meanwhile
                    stepCompaction();
            });
    } catch (const QueltoError &error) {
        if (error.kind() != ErrorKind::box)
            throw;
        // The write itself succeeded and the box file is intact; compaction is tried again later.
        abortCompaction();
        qCWarning(lcBox).noquote() << error.message();
    }
}

void Box::compact()
{
    m_compactionWaits = false;
    flush();
    abortCompaction();
    try {
        beginCompaction();
        copyCompactionSlice(std::numeric_limits<qint64>::max());
        finishCompaction();
    } catch (const QueltoError &caught) {
        if (caught.kind() != ErrorKind::box)
            throw;
        abortCompaction();
        throw;
    }
}

void Box::beginCompaction()
{
    if (!m_file)
        throw QueltoError(ErrorKind::box, QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));
    QString error;
    // Neither the damaged end of the file nor a compaction file that may hold the only copy of
    // some frames is given up for a compaction.
    if (m_damagedTail && !cutDamagedTail(&error))
        throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: its damaged end could not be kept aside (%2)").arg(m_name, error));
    if (m_compactionLeftover && !setLeftoverCompactionAside(&error))
        throw QueltoError(ErrorKind::box, 
            QStringLiteral("Could not compact box %1: its earlier compaction file could not be moved aside (%2)").arg(m_name, error));

    // The frames are copied from memory, as the box holds them, so that a file changed meanwhile
    // by another program never puts bytes nobody checked into the copy; a frame left in the file
    // is read and checked as it is copied. A key changed in this turn has its new frame in memory
    // and its committed one in the pending change. Frames found damaged are left behind.
    dropDamaged();
    auto run = std::make_unique<CompactionRun>();
    run->frames.reserve(m_entries.size());
    for (const auto &[key, entry] : m_entries) {
        const auto pending = m_pendingIndex.find(key);
        if (pending == m_pendingIndex.end())
            run->frames.push_back(CopiedFrame{entry.offset, entry.length, 0, entry.frame});
    }
    for (const PendingFrame &pending : m_pending) {
        if (!pending.dropped && pending.committed) {
            if (pending.grown)
                throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1 now: a change is being written").arg(m_name));
            run->frames.push_back(CopiedFrame{pending.committed->offset, pending.committed->length, 0, pending.committed->frame});
        }
    }
    std::sort(run->frames.begin(), run->frames.end(),
              [](const CopiedFrame &a, const CopiedFrame &b) { return a.offset < b.offset; });
    run->sourceEnd = m_end;
    run->target = BoxFile::open(pathWithSuffix(BoxStore::kCompactionExtension), true, &error);
    m_compaction = std::move(run);
    if (!m_compaction->target || !m_compaction->target->truncate(0, &error))
        throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: %2").arg(m_name, error));
}

void Box::copyToCompaction(const std::vector<QByteArray> &pieces)
{
    CompactionRun &run = *m_compaction;
    QString error;
    if (!run.target->writePiecesAt(run.written, pieces, &error))
        throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: %2").arg(m_name, error));
    for (const QByteArray &piece : pieces)
        run.written += piece.size();
}

bool Box::copyCompactionSlice(qint64 budget)
{
    return copyCompactionSlice(*m_compaction, *m_file, m_name, budget);
}

bool Box::copyCompactionSlice(CompactionRun &run, const BoxFile &source, const QString &name, qint64 budget)
{
    QString error;
    const auto copy = [&](const std::vector<QByteArray> &pieces) {
        if (!run.target->writePiecesAt(run.written, pieces, &error))
            throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: %2").arg(name, error));
        for (const QByteArray &piece : pieces)
            run.written += piece.size();
    };
    // Runs of adjacent live frames, byte for byte, in file order.
    qint64 copied = 0;
    while (run.next < run.frames.size() && copied < budget) {
        const qint64 runStart = run.frames[run.next].offset;
        qint64 runEnd = runStart;
        size_t j = run.next;
        std::vector<QByteArray> pieces;
        while (j < run.frames.size() && run.frames[j].offset == runEnd && runEnd - runStart < kCompactionCopyChunk) {
            CopiedFrame &frame = run.frames[j];
            frame.newOffset = run.written + (runEnd - runStart);
            runEnd += frame.length;
            const Bytes &bytes = frame.bytes;
            if (!bytes.buffer) {
                QByteArray read(qsizetype(frame.length), Qt::Uninitialized);
                if (source.readAt(frame.offset, read.data(), frame.length, &error) != qint64(frame.length) ||
                    !codec::checksumMatches(read)) {
                    // Left behind by the next try; the value is lost, its bytes kept aside when
                    // the run is dropped.
                    run.damaged.emplace(frame.offset, std::move(read));
                    throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: a frame failed its check").arg(name));
                }
                pieces.push_back(std::move(read));
            } else {
                pieces.push_back(bytes.start == 0 && bytes.size == bytes.buffer->size() ? *bytes.buffer : bytes.view().toByteArray());
            }
            frame.bytes = {};
            ++j;
        }
        copy(pieces);
        copied += runEnd - runStart;
        run.next = j;
    }
    // Each slice but the last is flushed to the disk as it goes, so the end of the compaction has
    // little left to flush (and the last one is flushed there).
    const bool done = run.next == run.frames.size();
    if (copied > 0 && !done && !run.target->sync(&error))
        throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: %2").arg(name, error));
    return done;
}

void Box::compactInBackground()
{
    if (m_job)
        return;  // looked at again after the file work under way
    try {
        if (!m_compaction)
            beginCompaction();
    } catch (const QueltoError &error) {
        if (error.kind() != ErrorKind::box)
            throw;
        abortCompaction();
        qCWarning(lcBox).noquote() << error.message();
        return;
    }
    // The run is the writer's until the job is done: nothing drops it meanwhile (dropping it
    // waits for the job first).
    struct Outcome {
        std::optional<QString> failure;
    };
    auto outcome = std::make_shared<Outcome>();
    startJob(
        [run = m_compaction.get(), source = m_file.get(), name = m_name, outcome] {
            try {
                copyCompactionSlice(*run, *source, name, std::numeric_limits<qint64>::max());
                QString error;
                if (!run->target->sync(&error))
                    throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: %2").arg(name, error));
                run->synced = true;
            } catch (const QueltoError &error) {
                outcome->failure = error.message();
            }
        },
        [this, outcome] {
            if (!m_compaction)
                return;
            try {
                if (outcome->failure)
                    throw QueltoError(ErrorKind::box, *outcome->failure);
                finishCompaction();
            } catch (const QueltoError &error) {
                if (error.kind() != ErrorKind::box)
                    throw;
                // The box file is intact; compaction is tried again later.
                abortCompaction();
                qCWarning(lcBox).noquote() << error.message();
            }
        });
}

void Box::finishCompaction()
{
    CompactionRun &run = *m_compaction;
    QString error;
    // Frames appended while the copy went on follow it as they are.
    const qint64 tailStart = run.written;
    if (!run.tail.empty())
        copyToCompaction(run.tail);
    if (run.written - tailStart != m_end - run.sourceEnd)
        throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: the frames written meanwhile do not add up").arg(m_name));
    // Every live frame's place in the new file, found before anything is replaced.
    const auto newOffset = [&](qint64 offset) -> qint64 {
        if (offset >= run.sourceEnd)
            return tailStart + (offset - run.sourceEnd);
        const auto found = std::lower_bound(run.frames.begin(), run.frames.end(), offset,
                                            [](const CopiedFrame &frame, qint64 at) { return frame.offset < at; });
        return found != run.frames.end() && found->offset == offset ? found->newOffset : -1;
    };
    std::vector<std::pair<qint64 *, qint64>> moved;
    moved.reserve(m_entries.size());
    const auto move = [&](qint64 &offset) {
        const qint64 to = newOffset(offset);
        if (to < 0)
            throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: a live frame was not copied").arg(m_name));
        moved.emplace_back(&offset, to);
    };
    qint64 liveFrames = 0;  // frames of the new file that still hold their key's value on disk
    for (auto &[key, entry] : m_entries) {
        // A key changed in this turn has no frame of its new value yet; what it restores on a
        // failed write moves with the file.
        if (m_pendingIndex.count(key) == 0) {
            move(entry.offset);
            ++liveFrames;
        } else if (growsFromFile(entry)) {
            move(entry.offset);  // the frame it grows from, the one it restores
        }
    }
    for (PendingFrame &pending : m_pending) {
        if (!pending.dropped && pending.committed) {
            move(pending.committed->offset);
            ++liveFrames;
        }
    }
    // The new file must be on disk before it replaces the old one, or a crash could leave
    // neither complete.
    if ((!run.synced || !run.tail.empty()) && !run.target->sync(&error))
        throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: %2").arg(m_name, error));
    run.target.reset();

    const QString boxPath = filePath();
    const QString compactPath = pathWithSuffix(BoxStore::kCompactionExtension);
    // The copy holds everything the box holds; a file changed behind its back is kept, not replaced.
    QString why;
    QString keptAs;
    if (fileChanged(&why) && fileops::exists(boxPath)) {
        keptAs = asidePath(boxPath, QStringLiteral("damaged"));
        if (!fileops::replace(boxPath, keptAs, &error))
            throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: the changed file could not be kept aside (%2)").arg(m_name, error));
    }
    // Where the system lets a file be replaced while open, the old file stays open through the
    // rename, so that freeing its blocks happens when it is closed, away from the UI thread.
    std::unique_ptr<BoxFile> replaced = std::move(m_file);
    if (!fileops::replacesOpenFiles())
        replaced.reset();
    if (!fileops::replace(compactPath, boxPath, &error)) {
        if (!replaced) {
            QString reopenError;
            replaced = BoxFile::open(boxPath, false, &reopenError);
        }
        m_file = std::move(replaced);
        throw QueltoError(ErrorKind::box, QStringLiteral("Could not compact box %1: %2").arg(m_name, error));
    }
    const qint64 valueFrames = qint64(run.frames.size()) + run.tailValueFrames;
    const qint64 written = run.written;
    m_compaction.reset();
    // Making the rename durable waits for the disk; the copy is already there, and until the
    // rename is on disk the old file, whose frames the copy holds, stands in its place.
    inBackground([replaced = std::shared_ptr<BoxFile>(std::move(replaced)), folder = m_folder, name = m_name]() mutable {
        replaced.reset();
        QString failure;
        if (!fileops::syncFolder(folder, &failure))
            qCWarning(lcBox).noquote() << "Box" << name << ": the folder could not be flushed after compaction:" << failure;
    });
    for (const auto &[offset, to] : moved)
        *offset = to;
    m_end = written;
    m_stale = int(valueFrames - liveFrames);
    m_unchecked.clear();  // the replaced frames are gone; the kept ones were checked at open
    m_file = BoxFile::open(boxPath, false, &error);
    if (!m_file)
        throw QueltoError(ErrorKind::box, QStringLiteral("Box %1 could not be reopened after compaction: %2").arg(m_name, error));
    noteFileState();
    if (!why.isEmpty())
        BoxStore::reportDamage(m_name, keptAs, why);
}

void Box::abortCompaction()
{
    // A copy under way on the writer is its own until it ends.
    if (m_job)
        settleJob();
    if (!m_compaction)
        return;
    if (const auto &damaged = m_compaction->damaged) {
        for (const auto &[key, entry] : m_entries)
            if (entry.offset == damaged->first && isLeftInFile(entry))
                setDamagedFrameAside(entry, damaged->second, QStringLiteral("a stored value failed its checksum when it was copied"));
    }
    m_compaction.reset();
    QString ignored;
    fileops::remove(pathWithSuffix(BoxStore::kCompactionExtension), &ignored);
}
}  // namespace quelto::box
