// Writing a box's changes: each change held in memory at once, the changes of a turn (or of a
// paced interval) appended in one gathered write, and undone in memory when that write fails.
#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_log.h"
#include "platform/box/box_writer.h"

#include "base/clock.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <coroutine>
#include <cstring>

namespace quelto::box {

namespace detail {
struct WriteBatch {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};
}  // namespace detail

namespace {

// Lists of at least this many elements are written reusing the bytes of the elements they share
// with the value they replace.
constexpr qsizetype kMinReusedListSize = 32;

QCoro::Task<void> finished(std::exception_ptr error)
{
    if (error)
        std::rethrow_exception(error);
    co_return;
}

struct BatchAwaiter {
    std::shared_ptr<detail::WriteBatch> batch;
    bool await_ready() const noexcept { return batch->done; }
    void await_suspend(std::coroutine_handle<> waiter) { batch->waiters.push_back(waiter); }
    void await_resume() const
    {
        if (batch->error)
            std::rethrow_exception(batch->error);
    }
};

QCoro::Task<void> written(std::shared_ptr<detail::WriteBatch> batch)
{
    BatchAwaiter awaiter{std::move(batch)};
    co_await awaiter;
}

}  // namespace

QCoro::Task<void> Box::whenWritten()
{
    if (hasWritable()) {
        if (!m_batch)
            m_batch = std::make_shared<detail::WriteBatch>();
        std::shared_ptr<detail::WriteBatch> batch = m_batch;
        if (!QCoreApplication::instance()) {
            flush();
            return finished(batch->error);
        }
        scheduleFlush();
        return written(std::move(batch));
    }
    if (m_batch)
        return written(m_batch);
    if (m_job && m_inFlight)
        return written(m_inFlight);
    return finished(nullptr);
}

Box::PendingFrame &Box::pendingFor(const BoxKey &key)
{
    auto index = m_pendingIndex.find(key);
    if (index == m_pendingIndex.end()) {
        // The key's first change this turn: what the file holds now is what a failure restores.
        PendingFrame pending{key, std::nullopt, true, false, std::nullopt};
        const auto existing = m_entries.find(key);
        if (existing != m_entries.end()) {
            pending.committed = existing->second;
            // A journaled box never puts a value back from memory (see setJournaled): what the
            // file holds is only its place, and the value's buffer stays its own to grow in place.
            if (m_journaled && key.isText() && pending.committed->frame.buffer) {
                pending.committed->frame = Bytes{};
                pending.committed->decoded.reset();
                pending.committed->tail.reset();
            }
        }
        index = m_pendingIndex.emplace(key, m_pending.size()).first;
        m_pending.push_back(std::move(pending));
    }
    return m_pending[index->second];
}

QCoro::Task<void> Box::scheduled()
{
    scheduleRelease();
    if (!m_batch)
        m_batch = std::make_shared<detail::WriteBatch>();
    std::shared_ptr<detail::WriteBatch> batch = m_batch;
    if (!QCoreApplication::instance()) {
        flush();
        return finished(batch->error);
    }
    scheduleFlush();
    return written(std::move(batch));
}

QCoro::Task<void> Box::commit(const std::vector<Change> &changes)
{
    if (!m_file)
        throw QueltoError(ErrorKind::box, QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));

    // Everything is encoded before anything changes, so a value the format cannot hold leaves the
    // box as it was.
    struct Staged {
        const Change *change;
        Bytes frame;
        std::shared_ptr<Decoded> decoded;
    };
    std::vector<Staged> staged;
    staged.reserve(changes.size());
    std::map<BoxKey, bool> presentAfter;  // keys this call changed, and whether they then hold a value
    for (const Change &change : changes) {
        const auto touched = presentAfter.find(change.key);
        const bool present = touched != presentAfter.end() ? touched->second : m_entries.count(change.key) > 0;
        if (!change.value && !present)
            continue;  // removing what is not there writes nothing
        Staged next{&change, {}, nullptr};
        if (change.value) {
            next.decoded = std::make_shared<Decoded>();
            if (change.value->typeId() == QMetaType::QVariantList && change.value->toList().size() >= kMinReusedListSize) {
                codec::checkKey(change.key);
                next.frame = encodeList(change.key, change.value->toList(), *next.decoded);
            } else {
                auto buffer = std::make_shared<QByteArray>();
                codec::appendFrame(*buffer, change.key, &*change.value);
                next.frame = Bytes{buffer, 0, buffer->size()};
                next.decoded->value = *change.value;
            }
        }
        presentAfter.insert_or_assign(change.key, change.value.has_value());
        staged.push_back(std::move(next));
    }
    if (staged.empty())
        return finished(nullptr);

    for (Staged &s : staged) {
        const BoxKey &key = s.change->key;
        if (isJournalKey(key))
            throw QueltoError(ErrorKind::box, QStringLiteral("Box %1: integer keys from %2 up are its journal's").arg(m_name).arg(kJournalKeyBase));
        if (m_journaled)
            dropJournal(key);  // the value written whole replaces what its journal holds
        PendingFrame &pending = pendingFor(key);
        pending.hasValue = s.change->value.has_value();
        pending.whole = true;
        pending.held = false;
        pending.folded = false;
        if (s.change->value) {
            Entry &entry = m_entries[key];
            entry.frame = std::move(s.frame);
            entry.decoded = std::move(s.decoded);
            entry.tail.reset();
            entry.damaged = false;
            entry.revision = ++m_revision;
            entry.settled = entry.frame.size;
            keepDecoded(key, entry);
        } else {
            m_entries.erase(key);
            if (!pending.committed) {
                // Added and removed within the turn: the file never needs to hear of it.
                pending.dropped = true;
                m_pendingIndex.erase(key);
            }
        }
    }
    return scheduled();
}

QObject &Box::context()
{
    if (!m_context) {
        m_context = std::make_unique<QObject>();
        // A quitting application may not run the posted write: it is done as the loop ends.
        if (QCoreApplication *application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, m_context.get(), [this] {
                foldJournal();
                flush();
                writeTailIndex();
            });
    }
    return *m_context;
}

void Box::setWriteInterval(std::chrono::milliseconds interval, const Clock *clock)
{
    m_writeInterval = std::max(interval, std::chrono::milliseconds(0));
    m_clock = clock;
    if (hasPendingWrites())
        scheduleFlush();
}

qint64 Box::microsUntilDue() const
{
    if (m_writeInterval.count() <= 0 || !m_lastWriteMicros)
        return 0;
    const qint64 interval = qint64(m_writeInterval.count()) * 1000;
    const qint64 now = (m_clock ? *m_clock : SystemClock::instance()).nowMicros();
    // A clock set back never holds the writes longer than one interval.
    return std::clamp<qint64>(*m_lastWriteMicros + interval - now, 0, interval);
}

void Box::writeIfDue()
{
    if (m_job)
        return;  // looked at again when the file work under way is done
    if (!hasPendingWrites()) {
        compactIfQuiet();
        return;
    }
    if (microsUntilDue() > 0)
        scheduleFlush();
    else
        startWrite();
}

void Box::scheduleFlush()
{
    if (const qint64 wait = microsUntilDue(); wait > 0) {
        if (!m_pacingTimer) {
            m_pacingTimer = new QTimer(&context());
            m_pacingTimer->setSingleShot(true);
            QObject::connect(m_pacingTimer, &QTimer::timeout, m_pacingTimer, [this] { writeIfDue(); });
        }
        if (!m_pacingTimer->isActive())
            m_pacingTimer->start(int((wait + 999) / 1000));
        return;
    }
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(
        &context(),
        [this] {
            m_flushScheduled = false;
            // Written meanwhile by a flush: what came after it waits for its interval.
            writeIfDue();
        },
        Qt::QueuedConnection);
}

void Box::flush()
{
    // However long the disk takes, closing or hiding the application must not hang on it.
    constexpr std::chrono::milliseconds kLongestWait{5000};
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (m_job) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !settleJob(left)) {
            qCWarning(lcBox).noquote() << "Box" << m_name << ": its file work did not end in time; the changes wait in memory";
            return;
        }
    }
    if (!hasPendingWrites())
        return;
    // Taken out first: a task resumed below may change the box again, and that belongs to the
    // next write, or may even close the box.
    std::vector<PendingFrame> frames = takeWritable();
    const std::shared_ptr<detail::WriteBatch> batch = std::move(m_batch);
    m_batch.reset();
    finishBatch(batch, writeFrames(frames));
}

void Box::finishBatch(const std::shared_ptr<detail::WriteBatch> &batch, std::exception_ptr error)
{
    if (!batch)
        return;
    batch->done = true;
    batch->error = error;
    const std::vector<std::coroutine_handle<>> waiters = std::move(batch->waiters);
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

void Box::rollBack(std::vector<PendingFrame> &frames)
{
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->dropped)
            continue;
        // Found damaged as it was read back for this write: it stays so (absent), rather than
        // coming back as the frame the file no longer holds.
        if (const auto entry = m_entries.find(it->key);
            entry != m_entries.end() && entry->second.damaged && m_pendingIndex.count(it->key) == 0)
            continue;
        const auto newer = m_pendingIndex.find(it->key);
        if (newer != m_pendingIndex.end() && it->committed) {
            // Changed again while this write went on: a list grown in place meanwhile shares its
            // buffer with what is put back below, so the newer value takes a copy of its own first.
            if (const auto entry = m_entries.find(it->key);
                entry != m_entries.end() && entry->second.frame.buffer && entry->second.frame.buffer == it->committed->frame.buffer) {
                Bytes &bytes = entry->second.frame;
                bytes = Bytes{std::make_shared<QByteArray>(bytes.view().toByteArray()), 0, bytes.size};
            }
        }
        if (it->grown && it->committed) {
            QByteArray &bytes = *it->committed->frame.buffer;
            bytes.truncate(it->grown->elementsEnd);
            bytes.append(it->grown->crc);
            std::memcpy(bytes.data(), it->grown->head.constData(), 4);
            std::memcpy(bytes.data() + it->grown->countAt, it->grown->count.constData(), 4);
        }
        if (newer != m_pendingIndex.end()) {
            // The newer value stays, and what its own write replaces is what the file still holds.
            PendingFrame &pending = m_pending[newer->second];
            pending.grown.reset();
            pending.committed = it->committed;
            if (!pending.committed && !pending.hasValue) {
                pending.dropped = true;
                m_pendingIndex.erase(newer);
            }
            continue;
        }
        if (it->committed)
            m_entries.insert_or_assign(it->key, *it->committed);
        else
            m_entries.erase(it->key);
    }
}

Box::PreparedWrite Box::prepareWrite(const std::vector<PendingFrame> &frames, bool listsInPlace) const
{
    PreparedWrite write;
    write.liveBytes = m_liveBytes;
    for (const PendingFrame &frame : frames) {
        if (frame.dropped)
            continue;
        const qint64 frameStart = write.written;
        const size_t piecesBefore = write.pieces.size();
        std::shared_ptr<const ListTail> composed;
        qint64 filled = 0;  // bytes of the pieces the writer fills in
        if (frame.hasValue) {
            const Entry &entry = m_entries.at(frame.key);
            // A list that grew from the file is made whole on the writer; written at once, it
            // is read back here first (as is a frame left in the file by anything else).
            if (isLeftInFile(entry) && !(listsInPlace && growsFromFile(entry)))
                bytesOf(entry);
            if (entry.damaged) {
                // Found so as it was read back: its key reads as absent, and what was to be
                // written with it did not reach the file, which the change's task must hear.
                throw QueltoError(ErrorKind::box,
                                  QStringLiteral("the stored value of %1 failed its check when it was read back; the change to it "
                                                 "was not written")
                                      .arg(frame.key.toString()));
            }
            const Bytes &bytes = entry.frame;
            const bool whole = bytes.buffer && bytes.start == 0 && bytes.size == bytes.buffer->size();
            const Decoded *layout = entry.decoded.get();
            if (!bytes.buffer) {
                // The head with the whole list's length and count, the file frame's elements and
                // the checksum filled in by the writer, the new elements between them.
                const ListTail &tail = *entry.tail;
                QByteArray head;
                codec::appendListFrameHead(head, frame.key, tail.count);
                qToLittleEndian(quint32(tail.starts.back() + 4), head.data());
                const size_t firstAppended = tail.starts.size() - 1 - size_t(tail.appended);
                QByteArray appended = tail.bytes->sliced(tail.starts[firstAppended] - tail.starts.front());
                FromFile from;
                from.placed = write.placed.size();
                from.offset = entry.offset;
                from.length = entry.length;
                from.count = quint32(tail.count - tail.appended);
                from.frameCrc = tail.frameCrc;
                from.headCrc = codec::crc32Append(0, head);
                from.appendedCrc = codec::crc32Append(0, appended);
                from.appendedLength = appended.size();
                filled = qint64(entry.length) - 4 - head.size() + 4;
                write.pieces.push_back(std::move(head));
                from.elementsPiece = write.pieces.size();
                write.pieces.emplace_back();
                write.pieces.push_back(std::move(appended));
                from.crcPiece = write.pieces.size();
                write.pieces.emplace_back();
                write.fromFile.push_back(from);
                composed = entry.tail;
            } else if (listsInPlace && whole && layout && layout->laidOut && layout->isList && bytes.buffer->isDetached()) {
                // The head (length and count) and the checksum change when the list grows in
                // place: those go as copies; the elements are read where they lie.
                const QByteArray &buffer = *bytes.buffer;
                const qsizetype elementsStart = qsizetype(layout->starts.front());
                const qsizetype elementsEnd = qsizetype(layout->starts.back());
                write.pieces.push_back(buffer.first(elementsStart));
                write.pieces.push_back(QByteArray::fromRawData(buffer.constData() + elementsStart, elementsEnd - elementsStart));
                write.pieces.push_back(buffer.sliced(elementsEnd));
                write.listsInPlace.emplace_back(&buffer, elementsEnd);
            } else {
                write.pieces.push_back(whole ? *bytes.buffer : bytes.view().toByteArray());
            }
        } else {
            QByteArray deletion;
            codec::appendFrame(deletion, frame.key, nullptr);
            write.pieces.push_back(std::move(deletion));
        }
        for (size_t piece = piecesBefore; piece < write.pieces.size(); ++piece)
            write.written += write.pieces[piece].size();
        write.written += filled;
        if (frame.committed) {
            // Journal frames are removed by the hundred at a fold: they count by their bytes only.
            if (!isJournalKey(frame.key))
                ++write.stale;
            write.liveBytes -= frame.committed->length;
        }
        if (frame.hasValue) {
            const qint64 baseOffset = composed ? m_entries.at(frame.key).offset : 0;
            write.placed.push_back(PlacedFrame{frame.key, m_end + frameStart, quint32(write.written - frameStart),
                                               std::move(composed), baseOffset, 0});
            write.liveBytes += write.written - frameStart;
        }
    }
    return write;
}

void Box::noteWritten(const PreparedWrite &write)
{
    ++m_writesDone;
    if (m_compaction)
        m_compaction->tail.insert(m_compaction->tail.end(), write.pieces.begin(), write.pieces.end());
    m_end += write.written;
    m_stale += write.stale;
    m_liveBytes = write.liveBytes;
    for (const PlacedFrame &frame : write.placed) {
        // A key changed again since has its newer value in memory only; the frame just written
        // is what that one's write will replace.
        Entry *entry = nullptr;
        Entry *newerValue = nullptr;
        if (const auto newer = m_pendingIndex.find(frame.key); newer != m_pendingIndex.end()) {
            if (auto &committed = m_pending[newer->second].committed)
                entry = &*committed;
            if (const auto found = m_entries.find(frame.key); found != m_entries.end())
                newerValue = &found->second;
        } else if (const auto found = m_entries.find(frame.key); found != m_entries.end()) {
            entry = &found->second;
        }
        if (entry) {
            entry->offset = frame.offset;
            entry->length = frame.length;
        }
        if (!frame.composed)
            continue;
        // A list made from the file: it lies in the file whole now, its last elements at hand.
        // One that has grown further since grows from the new frame, holding only what came after.
        m_trimWanted = true;
        if (entry)
            entry->tail = lastElementsTail(frame.composed->count, frame.composed->starts, *frame.composed->bytes, frame.crc);
        if (newerValue && growsFromFile(*newerValue) && newerValue->offset == frame.baseOffset &&
            newerValue->tail->count > frame.composed->count) {
            if (newerValue->tail.use_count() > 1)
                newerValue->tail = std::make_shared<ListTail>(*newerValue->tail);
            newerValue->offset = frame.offset;
            newerValue->length = frame.length;
            newerValue->tail->appended = newerValue->tail->count - frame.composed->count;
            newerValue->tail->frameCrc = frame.crc;
        }
    }
    if (m_compaction)
        m_compaction->tailValueFrames += qint64(write.placed.size());
    compactAfterWrite();
}

std::exception_ptr Box::writeFrames(std::vector<PendingFrame> &frames)
{
    const auto failed = [&](const QString &message) {
        if (m_journaled)
            putBack(frames);
        else
            rollBack(frames);
        qCWarning(lcBox).noquote() << message;
        return std::make_exception_ptr(QueltoError(ErrorKind::box, message));
    };
    if (!m_file)
        return failed(QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));

    PreparedWrite write;
    try {
        write = prepareWrite(frames);
    } catch (const QueltoError &error) {
        if (error.kind() != ErrorKind::box)
            throw;
        return failed(QStringLiteral("Could not write to box %1: %2").arg(m_name, error.message()));
    }
    if (write.pieces.empty())
        return nullptr;

    // Paced from the attempt, so that a disk that refuses writes is not asked again at once either.
    m_lastWriteMicros = (m_clock ? *m_clock : SystemClock::instance()).nowMicros();
    QString error;
    // Appending to a file that is no longer as the box left it would put the frames after a hole,
    // into a file nobody reads any more, or after bytes nobody checked: the box writes a new
    // file with everything it holds instead, these changes included.
    QString why;
    if (m_repairWanted && why.isEmpty())
        why = QStringLiteral("a stored value failed its check");
    if (fileChanged(&why) || m_repairWanted) {
        if (!rewriteFromMemory(why, &error))
            return failed(QStringLiteral("Could not write to box %1: %2").arg(m_name, error));
        ++m_writesDone;
        return nullptr;
    }
    if (m_damagedTail && !cutDamagedTail(&error)) {
        // Appending now would overwrite the damaged bytes before they are kept.
        return failed(
            QStringLiteral("Could not write to box %1: its damaged end could not be kept aside (%2)").arg(m_name, error));
    }
    if (!m_file->writePiecesAt(m_end, write.pieces, &error) || (m_syncWrites && !m_file->sync(&error))) {
        // Cut off whatever part of the frames did reach the file, so the next append starts
        // right after the last good frame.
        QString truncateError;
        if (!m_file->truncate(m_end, &truncateError))
            error += QStringLiteral("; cutting the file back failed too: ") + truncateError;
        noteFileState();
        return failed(QStringLiteral("Could not write to box %1: %2").arg(m_name, error));
    }
    noteFileState();
    noteWritten(write);
    return nullptr;
}

// --- file work in background ---

void Box::setWritesInBackground(bool on)
{
    if (!on) {
        while (m_job)
            settleJob();
    }
    m_background = on;
}

std::thread::id Box::writerThreadId() const
{
    return m_writer ? m_writer->threadId() : std::thread::id();
}

void Box::startJob(std::function<void()> work, std::function<void()> complete)
{
    if (!m_writer)
        m_writer = std::make_unique<BoxWriter>();
    auto job = std::make_shared<BoxJob>();
    job->work = std::move(work);
    job->complete = std::move(complete);
    m_job = job;
    QObject *receiver = &context();
    m_writer->post([this, job, receiver] {
        job->work();
        // Posted before the job counts as done: whoever waits for it (the box going, above all)
        // finds the call posted to a receiver that still exists, and the call finds the job done
        // or about to be.
        QMetaObject::invokeMethod(
            receiver,
            [this, job] {
                if (m_job == job)
                    settleJob();
            },
            Qt::QueuedConnection);
        {
            std::lock_guard lock(job->mutex);
            job->done = true;
        }
        job->finished.notify_all();
    });
}

bool Box::settleJob(std::chrono::milliseconds timeout)
{
    const std::shared_ptr<BoxJob> job = m_job;
    if (!job)
        return true;
    if (!job->waitDone(timeout))
        return false;
    m_job.reset();
    job->complete();
    // What changed while the job went on waited for it.
    if (!m_job && (hasWritable() || m_batch))
        scheduleFlush();
    else if (!m_job && m_repairWanted && QCoreApplication::instance())
        QMetaObject::invokeMethod(&context(), [this] { verifyFile(); }, Qt::QueuedConnection);
    else if (releaseDue())
        releaseLists(true);
    return true;
}

bool Box::canWriteInBackground() const
{
    QString why;
    return m_background && QCoreApplication::instance() && m_file && !m_damagedTail && !m_compaction && !m_repairWanted &&
           !fileChanged(&why);
}

void Box::startWrite()
{
    if (m_job)
        return;
    if (!canWriteInBackground()) {
        flush();
        return;
    }
    std::vector<PendingFrame> frames = takeWritable();
    std::shared_ptr<detail::WriteBatch> batch = std::move(m_batch);
    m_batch.reset();
    if (!batch)
        batch = std::make_shared<detail::WriteBatch>();
    writeInBackground(std::move(frames), std::move(batch));
}

void Box::writeInBackground(std::vector<PendingFrame> frames, std::shared_ptr<detail::WriteBatch> batch)
{
    struct Append {
        std::vector<PendingFrame> frames;
        std::shared_ptr<detail::WriteBatch> batch;
        PreparedWrite write;
        // The frames' buffers, held so that no change made meanwhile grows one of them in place.
        std::vector<Bytes> held;
        qint64 at = 0;
        BoxFile::Identity left;  // the file as the box left it
        QString path;
        bool changedUnderneath = false;  // found changed before anything was written
        bool composeFailed = false;      // a list's frame in the file was not as the box wrote it
        bool ok = false;
        QString error;
        BoxFile::Identity identity;
    };
    auto append = std::make_shared<Append>();
    append->frames = std::move(frames);
    append->batch = std::move(batch);
    try {
        append->write = prepareWrite(append->frames, true);
    } catch (const QueltoError &error) {
        if (error.kind() != ErrorKind::box)
            throw;
        if (m_journaled)
            putBack(append->frames);
        else
            rollBack(append->frames);
        const QString message = QStringLiteral("Could not write to box %1: %2").arg(m_name, error.message());
        qCWarning(lcBox).noquote() << message;
        finishBatch(append->batch, std::make_exception_ptr(QueltoError(ErrorKind::box, message)));
        return;
    }
    if (append->write.pieces.empty()) {
        finishBatch(append->batch, nullptr);
        return;
    }
    for (const PendingFrame &frame : append->frames)
        if (!frame.dropped && frame.hasValue)
            append->held.push_back(m_entries.at(frame.key).frame);
    for (const auto &[buffer, elementsEnd] : append->write.listsInPlace) {
        // The job holds the buffer once itself, and once more for each frame it would put back.
        long references = 1;
        for (const PendingFrame &frame : append->frames)
            references += frame.committed && frame.committed->frame.buffer.get() == buffer ? 1 : 0;
        m_listsBeingWritten.insert_or_assign(buffer, ListBeingWritten{elementsEnd, references});
    }
    append->at = m_end;
    append->left = m_identity;
    append->path = filePath();
    m_lastWriteMicros = (m_clock ? *m_clock : SystemClock::instance()).nowMicros();
    BoxFile *file = m_file.get();
    m_inFlight = append->batch;
    startJob(
        [append, file, sync = m_syncWrites] {
            // Changed by another program since the box last looked: appending now would put the
            // frames where nobody reads them; the box's own thread writes the file afresh.
            QString why;
            if (changedSince(*file, append->left, append->path, &why)) {
                append->changedUnderneath = true;
                return;
            }
            if (!composeFromFile(append->write, *file, &append->error)) {
                append->composeFailed = true;
                return;
            }
            append->ok = file->writePiecesAt(append->at, append->write.pieces, &append->error) &&
                         (!sync || file->sync(&append->error));
            if (!append->ok) {
                // Cut back to the last good frame, so the next append starts right after it.
                QString truncateError;
                if (!file->truncate(append->at, &truncateError))
                    append->error += QStringLiteral("; cutting the file back failed too: ") + truncateError;
            }
            QString ignored;
            append->identity = file->identity(&ignored);
        },
        [this, append] {
            if (m_inFlight == append->batch)
                m_inFlight.reset();
            for (const auto &list : append->write.listsInPlace)
                m_listsBeingWritten.erase(list.first);
            append->write.pieces.clear();  // before the buffers they point into can go
            append->write.read.clear();
            append->held.clear();
            if (append->composeFailed)
                qCWarning(lcBox).noquote() << "Box" << m_name << ":" << append->error << "; reading it back to write it";
            if (append->changedUnderneath || append->composeFailed) {
                // Written here as a flush would: the change is found again and handled.
                finishBatch(append->batch, writeFrames(append->frames));
                return;
            }
            m_identity = append->identity;
            std::exception_ptr error;
            if (append->ok) {
                noteWritten(append->write);
            } else {
                if (m_journaled)
                    putBack(append->frames);
                else
                    rollBack(append->frames);
                const QString message = QStringLiteral("Could not write to box %1: %2").arg(m_name, append->error);
                qCWarning(lcBox).noquote() << message;
                error = std::make_exception_ptr(QueltoError(ErrorKind::box, message));
            }
            finishBatch(append->batch, error);
        });
}

}  // namespace quelto::box
