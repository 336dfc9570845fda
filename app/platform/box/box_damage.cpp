// The box file as the box left it: telling that another program changed, cut or replaced it, and
// writing it afresh from memory then; a damaged end or a leftover compaction file kept aside
// before anything is cut or replaced; the replaced frames checked after a quick open.
#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_log.h"
#include "platform/box/box_store.h"
#include "platform/kept_aside_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QtEndian>
#include <QTimer>

#include <algorithm>

namespace quelto::box {
namespace {

// Replaced frames are checked after the open in slices of this many bytes between events.
constexpr qint64 kReplacedFrameCheckSlice = 8 * 1024 * 1024;

}  // namespace

void Box::scheduleReplacedFrameCheck()
{
    if (m_unchecked.empty() || !QCoreApplication::instance())
        return;
    QTimer::singleShot(0, &context(), [this] {
        checkReplacedFrames(kReplacedFrameCheckSlice);
        scheduleReplacedFrameCheck();
    });
}

void Box::checkReplacedFrames(qint64 budget)
{
    QByteArray buffer;
    QString error;
    bool damaged = false;
    QString why;
    if (!m_unchecked.empty() && fileChanged(&why)) {
        // Those frames are gone or were overwritten: there is nothing of the box's left to check.
        m_unchecked.clear();
        verifyFile();
        return;
    }
    while (!m_unchecked.empty() && budget > 0) {
        const FrameSpan span = m_unchecked.back();
        m_unchecked.pop_back();
        buffer.resize(qsizetype(span.length));
        if (!m_file || m_file->readAt(span.offset, buffer.data(), span.length, &error) != qint64(span.length)) {
            qCWarning(lcBox).noquote() << "Box" << m_name << ": cannot read back its replaced frames to check them:" << error;
            m_unchecked.clear();
            return;
        }
        budget -= span.length;
        damaged = damaged || !codec::checksumMatches(buffer);
    }
    if (!damaged)
        return;
    // Only frames that later ones replaced are damaged: the values are intact, and a compaction
    // leaves the damaged bytes behind.
    qCWarning(lcBox).noquote() << "Box" << m_name << ": a replaced frame fails its checksum; compacting the file";
    try {
        compact();
    } catch (const QueltoError &failure) {
        if (failure.kind() != ErrorKind::box)
            throw;
        qCWarning(lcBox).noquote() << failure.message();
    }
}

QString Box::asidePath(const QString &path, const QString &label)
{
    // Copies of one file beyond a few go, the oldest first, however often the file is damaged.
    removeOldKeptAsideFiles(QFileInfo(path).absolutePath(), QDateTime::currentDateTimeUtc(),
                            KeptAsidePolicy{KeptAsidePolicy{}.maxAgeDays, KeptAsidePolicy{}.maxPerFile - 1});
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString out = QStringLiteral("%1.%2-%3").arg(path, label, stamp);
    for (int n = 1; fileops::exists(out); ++n)
        out = QStringLiteral("%1.%2-%3-%4").arg(path, label, stamp).arg(n);
    return out;
}

void Box::settleLeftoverCompaction(const QByteArray &boxBytes, const std::vector<FrameSpan> &boxFrames)
{
    const QString compactPath = pathWithSuffix(BoxStore::kCompactionExtension);
    QString error;
    QByteArray leftover;
    std::unique_ptr<BoxFile> file = BoxFile::open(compactPath, false, &error);
    const bool read = file && file->readAll(&leftover, &error);
    file.reset();
    if (read && isPartialCopy(leftover, boxBytes, boxFrames)) {
        // An unfinished compaction of this very file: it holds nothing the box file lacks.
        if (!fileops::remove(compactPath, &error))
            qCWarning(lcBox).noquote() << "Box" << m_name << ": cannot remove an unfinished compaction file:" << error;
        return;
    }
    // Frames the box file does not hold (for example a box file put back from an older copy):
    // the compaction file may be their only copy, so it is kept, out of the way of the next
    // compaction.
    m_compactionLeftover = true;
    if (!setLeftoverCompactionAside(&error))
        qCWarning(lcBox).noquote() << "Box" << m_name << ": its compaction file holds frames the box file lacks and"
                                   << "could not be moved aside (" << error << "); it stays, and the box is not"
                                   << "compacted until it can be moved";
}

bool Box::isPartialCopy(QByteArrayView leftover, QByteArrayView boxBytes, const std::vector<FrameSpan> &boxFrames)
{
    // A compaction copies live frames byte for byte in file order, so what it leaves is a run
    // of the box file's frames in their order, the last one possibly cut short.
    qsizetype pos = 0;
    size_t next = 0;
    while (pos < leftover.size()) {
        const QByteArrayView rest = leftover.sliced(pos);
        bool matched = false;
        for (; next < boxFrames.size() && !matched; ++next) {
            const QByteArrayView candidate = boxBytes.sliced(boxFrames[next].offset, boxFrames[next].length);
            if (rest.size() < candidate.size()) {
                if (candidate.startsWith(rest))
                    return true;
            } else if (rest.startsWith(candidate)) {
                pos += candidate.size();
                matched = true;
            }
        }
        if (!matched)
            return false;
    }
    return true;
}

bool Box::setLeftoverCompactionAside(QString *error)
{
    const QString compactPath = pathWithSuffix(BoxStore::kCompactionExtension);
    if (!fileops::exists(compactPath)) {
        m_compactionLeftover = false;
        return true;
    }
    const QString target = asidePath(compactPath, QStringLiteral("kept"));
    if (!fileops::replace(compactPath, target, error))
        return false;
    m_compactionLeftover = false;
    qCWarning(lcBox).noquote() << "Box" << m_name << ": a compaction file holding frames the box file lacks was kept as"
                               << target;
    return true;
}

bool Box::cutDamagedTail(QString *error)
{
    // Nothing is cut off without a copy: the damaged bytes go next to the box file first.
    const qint64 size = m_file->size(error);
    if (size < 0)
        return false;
    if (size <= m_end) {  // shortened behind the store's back: nothing left to keep
        m_damagedTail = false;
        return true;
    }
    QByteArray tail(qsizetype(size - m_end), Qt::Uninitialized);
    const qint64 got = m_file->readAt(m_end, tail.data(), tail.size(), error);
    if (got < 0)
        return false;
    tail.truncate(qsizetype(got));

    const QString target = asidePath(filePath(), QStringLiteral("damaged"));
    std::unique_ptr<BoxFile> aside = BoxFile::open(target, true, error);
    if (!aside || !aside->writeAt(0, tail.constData(), tail.size(), error) || !aside->sync(error)) {
        aside.reset();
        QString ignored;
        fileops::remove(target, &ignored);
        return false;
    }
    aside.reset();
    if (!m_file->truncate(m_end, error) || !m_file->sync(error))
        return false;
    m_damagedTail = false;
    noteFileState();
    qCWarning(lcBox).noquote() << "Recovering corrupted box.";
    qCWarning(lcBox).noquote() << "Box" << m_name << ":" << tail.size() << "damaged bytes kept in" << target;
    // An append cut short (the application or the machine stopped during it) ends the file with
    // a frame longer than what is left, or with bytes the disk never filled: that is how a box
    // file ends after a crash, and only the unfinished append is gone, which nobody was told had
    // been written. Anything else there is damage the user hears of.
    const quint32 declared = tail.size() >= 4 ? qFromLittleEndian<quint32>(tail.constData()) : 0;
    const bool cutShort = tail.size() < 4 || declared > quint32(tail.size()) ||
                          std::all_of(tail.cbegin(), tail.cend(), [](char c) { return c == 0; });
    if (!cutShort)
        BoxStore::reportDamage(m_name, target, QStringLiteral("its end was damaged"));
    return true;
}

void Box::noteFileState()
{
    QString error;
    if (m_file)
        m_identity = m_file->identity(&error);
}

bool Box::fileChanged(QString *why) const
{
    // While the writer appends, the file is not as the box last left it by its own doing: that
    // is looked at again once the append is done.
    if (!m_file || m_job)
        return false;
    return changedSince(*m_file, m_identity, filePath(), why);
}

bool Box::changedSince(const BoxFile &file, const BoxFile::Identity &left, const QString &path, QString *why)
{
    if (!left.exists)
        return false;
    QString error;
    const BoxFile::Identity open = file.identity(&error);
    if (!open.exists)
        return false;  // nothing to compare with; the write itself will tell
    const BoxFile::Identity atPath = fileops::identityOf(path);
    if (!atPath.exists || open.links == 0)
        *why = QStringLiteral("its file was deleted");
    else if (!atPath.sameFileAs(open))
        *why = QStringLiteral("another file took the place of its file");
    else if (open.size < left.size)
        *why = QStringLiteral("its file was cut short from %1 to %2 bytes").arg(left.size).arg(open.size);
    else if (open.size != left.size || open.modifiedNs != left.modifiedNs)
        *why = QStringLiteral("another program wrote to its file");
    else
        return false;
    return true;
}

void Box::verifyFile()
{
    QString why;
    if (m_rewriteFailed || m_job)
        return;  // a write under way is looked at again as it ends
    if (!fileChanged(&why)) {
        if (!m_repairWanted)
            return;
        why = QStringLiteral("a stored value failed its check");
    }
    if (hasPendingWrites()) {
        // The turn's write finds the change and writes the new file with those changes in it.
        scheduleFlush();
        return;
    }
    QString error;
    if (!rewriteFromMemory(why, &error))
        qCWarning(lcBox).noquote() << "Box" << m_name << ": could not write its file afresh:" << error;
}

bool Box::rewriteFromMemory(const QString &why, QString *error)
{
    qCWarning(lcBox).noquote() << "Box" << m_name << ":" << why << "; writing it afresh from the values it holds";
    abortCompaction();
    if (m_compactionLeftover && !setLeftoverCompactionAside(error)) {
        m_rewriteFailed = true;
        return false;
    }
    const QString boxPath = filePath();
    const QString copyPath = pathWithSuffix(BoxStore::kCompactionExtension);
    // Frames left in the file are read back (through the file the box holds open, which is still
    // its own when another took its place); those that fail their check are left out.
    for (const auto &[key, entry] : m_entries)
        bytesOf(entry);
    dropDamaged();
    // Every list is written whole: what its journal held is in it.
    if (m_journaled) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = isJournalKey(it->first) ? m_entries.erase(it) : std::next(it);
        m_journals.clear();
        m_journalOwner.clear();
        std::vector<PendingFrame> kept;
        for (PendingFrame &pending : m_pending)
            if (!pending.held || pending.dropped)
                kept.push_back(std::move(pending));
        m_pending = std::move(kept);
        m_pendingIndex.clear();
        for (size_t i = 0; i < m_pending.size(); ++i)
            if (!m_pending[i].dropped)
                m_pendingIndex.emplace(m_pending[i].key, i);
    }
    std::vector<QByteArray> pieces;
    std::vector<std::pair<Entry *, qint64>> placed;
    pieces.reserve(m_entries.size());
    placed.reserve(m_entries.size());
    qint64 at = 0;
    for (auto &[key, entry] : m_entries) {
        const Bytes &bytes = entry.frame;
        pieces.push_back(bytes.start == 0 && bytes.size == bytes.buffer->size() ? *bytes.buffer : bytes.view().toByteArray());
        placed.emplace_back(&entry, at);
        at += pieces.back().size();
    }
    std::unique_ptr<BoxFile> copy = BoxFile::open(copyPath, true, error);
    const bool written = copy && copy->truncate(0, error) && copy->writePiecesAt(0, pieces, error) && copy->sync(error);
    copy.reset();
    QString ignored;
    if (!written) {
        fileops::remove(copyPath, &ignored);
        m_rewriteFailed = true;
        return false;
    }
    // What lies at the path now (the shortened or rewritten file, or the one that took its
    // place) is kept, never overwritten: it may hold what somebody wanted there.
    QString keptAs;
    if (fileops::exists(boxPath)) {
        keptAs = asidePath(boxPath, QStringLiteral("damaged"));
        if (!fileops::replace(boxPath, keptAs, error)) {
            fileops::remove(copyPath, &ignored);
            m_rewriteFailed = true;
            return false;
        }
    }
    // Should this fail, the next open finds the new file under the compaction name alone and takes it.
    if (!fileops::replace(copyPath, boxPath, error)) {
        m_rewriteFailed = true;
        return false;
    }
    if (!fileops::syncFolder(m_folder, &ignored))
        qCWarning(lcBox).noquote() << "Box" << m_name << ": the folder could not be flushed:" << ignored;
    m_file = BoxFile::open(boxPath, false, error);
    if (!m_file)
        return false;
    for (auto &[entry, offset] : placed) {
        entry->offset = offset;
        entry->length = quint32(entry->frame.size);
    }
    m_end = at;
    m_liveBytes = at;
    m_stale = 0;
    m_unchecked.clear();
    m_damagedTail = false;
    m_rewriteFailed = false;
    m_repairWanted = false;
    noteFileState();
    qCWarning(lcBox).noquote() << "Box" << m_name << ": written afresh;" << (keptAs.isEmpty() ? QStringLiteral("nothing was left to keep") : QStringLiteral("the changed file was kept as ") + keptAs);
    BoxStore::reportDamage(m_name, keptAs, why);
    return true;
}

}  // namespace quelto::box