#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QDir>
#include <QLoggingCategory>

#include <algorithm>
#include <coroutine>
#include <iterator>
#include <tuple>

namespace quelto::box {
namespace {

Q_LOGGING_CATEGORY(lcBox, "quelto.box")

// The quick open leaves replaced frames unchecked only when they hold at least this many bytes.
constexpr qint64 kQuickOpenMinReplacedBytes = 1024 * 1024;
// Replaced frames are checked after the open in slices of this many bytes between events.
constexpr qint64 kReplacedFrameCheckSlice = 8 * 1024 * 1024;
// Lists of at least this many elements keep each element's encoded bytes for the next write.
constexpr qsizetype kMinCachedListSize = 32;

QCoro::Task<void> finished(std::exception_ptr error)
{
    if (error)
        std::rethrow_exception(error);
    co_return;
}

}  // namespace

Box::Box(QString folder, QString name) : m_folder(std::move(folder)), m_name(std::move(name)) {}

Box::~Box()
{
    // A task resumed by a write may change the box once more before it goes.
    for (int round = 0; round < 100 && hasPendingWrites(); ++round)
        flush();
    abortCompaction();
}

QString Box::pathWithSuffix(const QString &suffix) const
{
    return QDir(m_folder).filePath(m_name + suffix);
}

QString Box::filePath() const
{
    return pathWithSuffix(BoxStore::kBoxExtension);
}

std::unique_ptr<Box> Box::open(const QString &folder, const QString &name)
{
    std::unique_ptr<Box> box(new Box(folder, name));
    box->load();
    return box;
}

void Box::load()
{
    const QString boxPath = filePath();
    const QString compactPath = pathWithSuffix(BoxStore::kCompactionExtension);
    QString error;
    const auto fail = [&](const QString &what) {
        throw BoxError(QStringLiteral("Cannot open box %1: %2").arg(m_name, what));
    };

    // The lock comes first, so that a second process never touches the files of a box in use
    // (for example the compaction file of a compaction that is running there).
    m_lock = BoxLock::acquire(pathWithSuffix(BoxStore::kLockExtension), &error);
    if (!m_lock)
        fail(error);

    if (!fileops::exists(boxPath) && fileops::exists(compactPath)) {
        qCInfo(lcBox).noquote() << "Restoring compacted file.";
        if (!fileops::replace(compactPath, boxPath, &error))
            fail(error);
    }
    const bool leftoverCompaction = fileops::exists(compactPath);

    m_file = BoxFile::open(boxPath, true, &error);
    if (!m_file)
        fail(error);
    if (!m_file->restrictPermissions(&error))
        qCWarning(lcBox).noquote() << "Box" << m_name << ": cannot restrict its file to the owner:" << error;

    // Only the last frame of each key is decoded, so a file holding many stale copies of a large
    // value costs one decode per key. The quick way reads just each frame's length and key to find
    // those frames, then reads and checks the frames it keeps and every deletion frame (a damaged
    // one could bring a deleted value back); the value frames they replaced are checked afterwards,
    // a slice at a time between events (checkReplacedFrames), unless they are few bytes. When the
    // chain of frames does not end cleanly at the end of the file or a checked frame fails, the
    // whole file is read and every frame checked in order, and the first that fails starts the
    // damaged tail. Throws for a frame that passed its checksum but cannot be understood: nothing
    // has been changed on disk at that point.
    std::vector<FrameSpan> spans;
    const auto index = [&](codec::FrameHeader &frame) {
        spans.push_back(FrameSpan{frame.offset, frame.length, frame.hasValue});
        if (frame.hasValue) {
            std::map<BoxKey, Entry>::iterator it;
            if (m_entries.empty() || std::prev(m_entries.end())->first < frame.key) {
                // Keys written in ascending order (the usual case) go to the end without a search.
                it = m_entries.emplace_hint(m_entries.end(), std::move(frame.key), Entry{});
            } else {
                bool inserted;
                std::tie(it, inserted) = m_entries.try_emplace(std::move(frame.key));
                if (!inserted)
                    ++m_stale;
            }
            it->second.offset = frame.offset;
            it->second.length = frame.length;
        } else {
            const auto it = m_entries.find(frame.key);
            if (it != m_entries.end()) {
                m_entries.erase(it);
                ++m_stale;
            }
        }
    };

    const qint64 fileSize = m_file->size(&error);
    if (fileSize < 0)
        fail(error);
    std::map<qsizetype, QByteArray> checkedFrames;  // read by the quick way, by offset
    const bool quick = !leftoverCompaction && quickIndex(fileSize, index, spans, checkedFrames);
    QByteArray bytes;
    qsizetype validLength = 0;
    if (quick) {
        validLength = qsizetype(fileSize);
    } else {
        m_entries.clear();
        m_stale = 0;
        spans.clear();
        m_unchecked.clear();
        if (!m_file->readAll(&bytes, &error))
            fail(error);
        validLength = codec::scanFrameHeaders(bytes, index);
    }
    for (auto &[key, entry] : m_entries) {
        const QByteArrayView frame = quick ? QByteArrayView(checkedFrames.at(entry.offset))
                                           : QByteArrayView(bytes).sliced(entry.offset, entry.length);
        entry.value = codec::decodeFrameValue(frame, entry.offset);
        m_liveBytes += entry.length;
    }
    checkedFrames.clear();

    if (leftoverCompaction)
        settleLeftoverCompaction(bytes, spans);

    scheduleReplacedFrameCheck();

    m_end = validLength;
    if (!quick && validLength < bytes.size()) {
        // Opened without the damaged frames either way; the file itself is cut only once they
        // are kept safe, which a full disk or a folder that cannot be written to may prevent.
        m_damagedTail = true;
        if (!cutDamagedTail(&error))
            qCWarning(lcBox).noquote() << "Box" << m_name << ": opened without its" << (bytes.size() - validLength)
                                       << "damaged bytes at the end, which could not be kept aside yet (" << error
                                       << "); the file stays as it was and nothing is written to it until they are";
    }
}

bool Box::quickIndex(qint64 fileSize, const std::function<void(codec::FrameHeader &)> &index,
                     std::vector<FrameSpan> &spans, std::map<qsizetype, QByteArray> &checkedFrames)
{
    QString error;
    QByteArray head(qsizetype(codec::kMaxFrameHeadBytes), Qt::Uninitialized);
    qint64 pos = 0;
    while (fileSize - pos >= 4) {
        const qint64 want = std::min<qint64>(head.size(), fileSize - pos);
        if (m_file->readAt(pos, head.data(), want, &error) != want)
            return false;
        std::optional<codec::FrameHeader> frame = codec::readFrameHead(QByteArrayView(head.constData(), want), fileSize - pos);
        if (!frame)
            return false;
        frame->offset = qsizetype(pos);
        index(*frame);
        pos += frame->length;
    }
    if (pos != fileSize)
        return false;

    std::vector<qsizetype> kept;
    kept.reserve(m_entries.size());
    for (const auto &[key, entry] : m_entries)
        kept.push_back(entry.offset);
    std::sort(kept.begin(), kept.end());
    qint64 replacedBytes = 0;
    for (const FrameSpan &span : spans)
        if (span.hasValue && !std::binary_search(kept.begin(), kept.end(), span.offset))
            replacedBytes += span.length;
    const bool checkAllNow = replacedBytes < kQuickOpenMinReplacedBytes;
    for (const FrameSpan &span : spans) {
        const bool isKept = std::binary_search(kept.begin(), kept.end(), span.offset);
        if (span.hasValue && !isKept && !checkAllNow) {
            m_unchecked.push_back(span);
            continue;
        }
        QByteArray frame(qsizetype(span.length), Qt::Uninitialized);
        if (m_file->readAt(span.offset, frame.data(), span.length, &error) != qint64(span.length) ||
            !codec::checksumMatches(frame))
            return false;
        if (isKept)
            checkedFrames.emplace(span.offset, std::move(frame));
    }
    return true;
}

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
    } catch (const BoxError &failure) {
        qCWarning(lcBox).noquote() << failure.message();
    }
}

QString Box::asidePath(const QString &path, const QString &label)
{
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
    qCWarning(lcBox).noquote() << "Recovering corrupted box.";
    qCWarning(lcBox).noquote() << "Box" << m_name << ":" << tail.size() << "damaged bytes kept in" << target;
    return true;
}

QVariant Box::get(const BoxKey &key, const QVariant &defaultValue) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? defaultValue : it->second.value;
}

bool Box::contains(const BoxKey &key) const
{
    return m_entries.find(key) != m_entries.end();
}

QList<BoxKey> Box::keys() const
{
    QList<BoxKey> out;
    out.reserve(qsizetype(m_entries.size()));
    for (const auto &[key, entry] : m_entries)
        out.append(key);
    return out;
}

void Box::forEach(const std::function<void(const BoxKey &, const QVariant &)> &visit) const
{
    for (const auto &[key, entry] : m_entries)
        visit(key, entry.value);
}

QStringList Box::textKeys() const
{
    QStringList out;
    for (auto it = m_entries.lower_bound(BoxKey(QString())); it != m_entries.end(); ++it)
        out.append(it->first.text());
    return out;
}

QCoro::Task<void> Box::put(const BoxKey &key, const QVariant &value)
{
    return commit({Change{key, value}});
}

QCoro::Task<void> Box::putAll(const QList<std::pair<BoxKey, QVariant>> &entries)
{
    std::vector<Change> changes;
    changes.reserve(size_t(entries.size()));
    for (const auto &[key, value] : entries)
        changes.push_back(Change{key, value});
    return commit(changes);
}

QCoro::Task<void> Box::remove(const BoxKey &key)
{
    return commit({Change{key, std::nullopt}});
}

QCoro::Task<void> Box::removeAll(const QList<BoxKey> &keys)
{
    std::vector<Change> changes;
    changes.reserve(size_t(keys.size()));
    for (const BoxKey &key : keys)
        changes.push_back(Change{key, std::nullopt});
    return commit(changes);
}

namespace {

// Two elements that share one map's data hold the same contents: a map that changes detaches
// from every copy first.
bool sameSharedMap(const QVariant &a, const QVariant &b)
{
    return a.typeId() == QMetaType::QVariantMap && b.typeId() == QMetaType::QVariantMap &&
           static_cast<const QVariantMap *>(a.constData())->isSharedWith(*static_cast<const QVariantMap *>(b.constData()));
}

}  // namespace

Box::ListCache Box::encodeList(const BoxKey &key, const QVariantList &list) const
{
    ListCache out;
    out.elements = list;
    out.encoded.reserve(size_t(list.size()));
    const auto previous = m_listCache.find(key);
    const ListCache *old = previous == m_listCache.end() ? nullptr : &previous->second;
    // Walk the previous list alongside: appended, edited, inserted and removed elements each
    // keep the others' bytes, since a probe one step ahead steps over one removed element.
    size_t next = 0;
    // How many leading elements kept their bytes and their place: their checksum is the old one.
    size_t samePrefix = 0;
    bool prefixIntact = old != nullptr;
    for (const QVariant &element : list) {
        bool reused = false;
        for (size_t probe = next; old && !reused && probe < std::min(next + 2, size_t(old->elements.size())); ++probe) {
            if (sameSharedMap(old->elements[qsizetype(probe)], element)) {
                out.encoded.push_back(old->encoded[probe]);
                reused = true;
                prefixIntact = prefixIntact && probe == out.encoded.size() - 1;
                next = probe + 1;
            }
        }
        if (!reused) {
            out.encoded.push_back(codec::encodeListElement(element));
            prefixIntact = false;
        }
        if (prefixIntact)
            samePrefix = out.encoded.size();
    }
    out.prefixCrc.reserve(out.encoded.size() + 1);
    if (samePrefix > 0)
        out.prefixCrc.assign(old->prefixCrc.begin(), old->prefixCrc.begin() + qsizetype(samePrefix) + 1);
    else
        out.prefixCrc.push_back(0);
    for (size_t i = samePrefix; i < out.encoded.size(); ++i)
        out.prefixCrc.push_back(codec::crc32Append(out.prefixCrc.back(), out.encoded[i]));
    return out;
}

namespace detail {
struct WriteBatch {
    bool done = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};
}  // namespace detail

namespace {

// Suspends until its turn's write is done, then passes on its failure.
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

QCoro::Task<void> Box::commit(const std::vector<Change> &changes)
{
    if (!m_file)
        throw BoxError(QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));

    // Everything is encoded before anything changes, so a value the format cannot hold leaves the
    // box as it was.
    struct Staged {
        const Change *change;
        QByteArray frame;
        std::optional<ListCache> list;
    };
    std::vector<Staged> staged;
    staged.reserve(changes.size());
    std::map<BoxKey, bool> presentAfter;  // keys this call changed, and whether they then hold a value
    for (const Change &change : changes) {
        const auto touched = presentAfter.find(change.key);
        const bool present = touched != presentAfter.end() ? touched->second : m_entries.count(change.key) > 0;
        if (!change.value && !present)
            continue;  // removing what is not there writes nothing
        Staged next{&change, {}, std::nullopt};
        if (change.value && change.value->typeId() == QMetaType::QVariantList &&
            change.value->toList().size() >= kMinCachedListSize) {
            codec::checkKey(change.key);
            next.list = encodeList(change.key, change.value->toList());
        } else {
            codec::appendFrame(next.frame, change.key, change.value ? &*change.value : nullptr);
        }
        presentAfter.insert_or_assign(change.key, change.value.has_value());
        staged.push_back(std::move(next));
    }
    if (staged.empty())
        return finished(nullptr);

    for (Staged &s : staged) {
        const BoxKey &key = s.change->key;
        auto index = m_pendingIndex.find(key);
        if (index == m_pendingIndex.end()) {
            // The key's first change this turn: what the file holds now is what a failure restores.
            PendingFrame pending{key, std::nullopt};
            const auto existing = m_entries.find(key);
            if (existing != m_entries.end())
                pending.committed = existing->second;
            index = m_pendingIndex.emplace(key, m_pending.size()).first;
            m_pending.push_back(std::move(pending));
        }
        PendingFrame &pending = m_pending[index->second];
        pending.hasValue = s.change->value.has_value();
        pending.isList = s.list.has_value();
        pending.frame = std::move(s.frame);
        pending.elements.clear();
        if (s.list) {
            pending.elements = s.list->encoded;
            pending.elementsCrc = s.list->prefixCrc.back();
            m_listCache.insert_or_assign(key, std::move(*s.list));
        } else {
            m_listCache.erase(key);
        }
        if (s.change->value) {
            m_entries[key].value = *s.change->value;
        } else {
            m_entries.erase(key);
            if (!pending.committed) {
                // Added and removed within the turn: the file never needs to hear of it.
                pending.dropped = true;
                pending.frame.clear();
                pending.elements.clear();
                m_pendingIndex.erase(index);
            }
        }
    }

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

QObject &Box::context()
{
    if (!m_context) {
        m_context = std::make_unique<QObject>();
        // A quitting application may not run the posted write: it is done as the loop ends.
        if (QCoreApplication *application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, m_context.get(), [this] { flush(); });
    }
    return *m_context;
}

void Box::scheduleFlush()
{
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(
        &context(),
        [this] {
            m_flushScheduled = false;
            flush();
        },
        Qt::QueuedConnection);
}

void Box::flush()
{
    if (!hasPendingWrites())
        return;
    // Taken out first: a task resumed below may change the box again, and that belongs to the
    // next write, or may even close the box.
    std::vector<PendingFrame> frames = std::move(m_pending);
    m_pending.clear();
    m_pendingIndex.clear();
    const std::shared_ptr<detail::WriteBatch> batch = std::move(m_batch);
    m_batch.reset();
    const std::exception_ptr error = writeFrames(frames);
    if (!batch)
        return;
    batch->done = true;
    batch->error = error;
    const std::vector<std::coroutine_handle<>> waiters = std::move(batch->waiters);
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

std::exception_ptr Box::writeFrames(std::vector<PendingFrame> &frames)
{
    const auto rollBack = [&] {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
            if (it->dropped)
                continue;
            if (it->committed)
                m_entries.insert_or_assign(it->key, *it->committed);
            else
                m_entries.erase(it->key);
        }
    };
    const auto failed = [&](const QString &message) {
        rollBack();
        qCWarning(lcBox).noquote() << message;
        return std::make_exception_ptr(BoxError(message));
    };
    if (!m_file)
        return failed(QStringLiteral("Box %1 is unusable: its file could not be reopened after a compaction.").arg(m_name));

    struct Placed {
        const BoxKey *key;
        qint64 offset;
        quint32 length;
    };
    std::vector<Placed> placed;
    std::vector<QByteArray> pieces;
    qint64 written = 0;
    int stale = 0;
    qint64 liveBytes = m_liveBytes;
    try {
        for (PendingFrame &frame : frames) {
            if (frame.dropped)
                continue;
            const qint64 frameStart = written;
            if (frame.isList) {
                std::vector<QByteArray> framePieces = codec::listFramePieces(frame.key, frame.elements, frame.elementsCrc);
                frame.elements.clear();
                for (QByteArray &piece : framePieces) {
                    written += piece.size();
                    pieces.push_back(std::move(piece));
                }
            } else {
                written += frame.frame.size();
                pieces.push_back(std::move(frame.frame));
            }
            if (frame.committed) {
                ++stale;
                liveBytes -= frame.committed->length;
            }
            if (frame.hasValue) {
                placed.push_back(Placed{&frame.key, m_end + frameStart, quint32(written - frameStart)});
                liveBytes += written - frameStart;
            }
        }
    } catch (const BoxError &error) {
        return failed(QStringLiteral("Could not write to box %1: %2").arg(m_name, error.message()));
    }
    if (pieces.empty())
        return nullptr;

    QString error;
    if (m_damagedTail && !cutDamagedTail(&error)) {
        // Appending now would overwrite the damaged bytes before they are kept.
        return failed(
            QStringLiteral("Could not write to box %1: its damaged end could not be kept aside (%2)").arg(m_name, error));
    }
    if (!m_file->writePiecesAt(m_end, pieces, &error)) {
        // Cut off whatever part of the frames did reach the file, so the next append starts
        // right after the last good frame.
        QString truncateError;
        if (!m_file->truncate(m_end, &truncateError))
            error += QStringLiteral("; cutting the file back failed too: ") + truncateError;
        return failed(QStringLiteral("Could not write to box %1: %2").arg(m_name, error));
    }
    m_end += written;
    m_stale += stale;
    m_liveBytes = liveBytes;
    for (const Placed &frame : placed) {
        Entry &entry = m_entries[*frame.key];
        entry.offset = frame.offset;
        entry.length = frame.length;
    }
    if (m_compaction)
        m_compaction->tailValueFrames += qint64(placed.size());
    compactIfDue();
    return nullptr;
}

}  // namespace quelto::box
