#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <QDir>
#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>
#include <coroutine>
#include <cstring>
#include <iterator>
#include <tuple>

namespace quelto::box {
namespace {

Q_LOGGING_CATEGORY(lcBox, "quelto.box")

// The quick open leaves replaced frames unchecked only when they hold at least this many bytes.
constexpr qint64 kQuickOpenMinReplacedBytes = 1024 * 1024;
// Replaced frames are checked after the open in slices of this many bytes between events.
constexpr qint64 kReplacedFrameCheckSlice = 8 * 1024 * 1024;
// Lists of at least this many elements are written reusing the bytes of the elements they share
// with the value they replace.
constexpr qsizetype kMinReusedListSize = 32;
// Values whose frames are at least this long are large: only the few read last stay decoded.
constexpr qsizetype kLargeValueBytes = 256 * 1024;
constexpr size_t kLargeValuesKeptDecoded = 2;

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
    // A file changed behind the box's back is written afresh before the box lets go of its values.
    verifyFile();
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
        throw QueltoError(ErrorKind::box, QStringLiteral("Cannot open box %1: %2").arg(m_name, what));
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

    // No value is decoded here: the last frame of each key is checked, and decoded when first
    // read. The quick way reads just each frame's length and key to find those frames, then
    // checks the frames it keeps and every deletion frame (a damaged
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

    // The whole file is read at once (it is held in memory anyway) and the frames kept are
    // referred to where they lie in that copy, unless replaced frames take a good part of it: then
    // the kept ones are copied out and the rest let go. Every byte the box later writes again (a
    // list grown or edited in place, a compaction) comes from this copy, checked here, never from
    // the file, which another program may change meanwhile.
    const std::shared_ptr<QByteArray> bytes = m_file->copyAll(&error);
    if (!bytes)
        fail(error);
    const bool quick = !leftoverCompaction && quickIndex(*bytes, index, spans);
    qsizetype validLength = 0;
    if (quick) {
        validLength = bytes->size();
    } else {
        m_entries.clear();
        m_stale = 0;
        spans.clear();
        m_unchecked.clear();
        validLength = codec::scanFrameHeaders(*bytes, index);
    }
    for (auto &[key, entry] : m_entries) {
        entry.frame = Bytes{bytes, qsizetype(entry.offset), qsizetype(entry.length)};
        // Checked, and a list laid out on the way, so that reading its end needs no pass over it.
        auto decoded = std::make_shared<Decoded>();
        decoded->isList = codec::checkFrameValue(entry.frame.view(), entry.offset, &decoded->starts);
        decoded->laidOut = true;
        if (!decoded->isList)
            decoded->starts = {};
        entry.decoded = std::move(decoded);
        entry.revision = ++m_revision;
        m_liveBytes += entry.length;
    }
    if (m_liveBytes < bytes->size() / 4 * 3) {
        for (auto &[key, entry] : m_entries)
            entry.frame = Bytes{std::make_shared<QByteArray>(entry.frame.view().toByteArray()), 0, qsizetype(entry.length)};
    }

    if (leftoverCompaction)
        settleLeftoverCompaction(*bytes, spans);

    scheduleReplacedFrameCheck();

    m_end = validLength;
    noteFileState();
    if (!quick && validLength < bytes->size()) {
        // Opened without the damaged frames either way; the file itself is cut only once they
        // are kept safe, which a full disk or a folder that cannot be written to may prevent.
        m_damagedTail = true;
        if (!cutDamagedTail(&error))
            qCWarning(lcBox).noquote() << "Box" << m_name << ": opened without its" << (bytes->size() - validLength)
                                       << "damaged bytes at the end, which could not be kept aside yet (" << error
                                       << "); the file stays as it was and nothing is written to it until they are";
    }
}

bool Box::quickIndex(QByteArrayView bytes, const std::function<void(codec::FrameHeader &)> &index,
                     std::vector<FrameSpan> &spans)
{
    const qint64 fileSize = bytes.size();
    qint64 pos = 0;
    while (fileSize - pos >= 4) {
        const qint64 want = std::min<qint64>(codec::kMaxFrameHeadBytes, fileSize - pos);
        std::optional<codec::FrameHeader> frame = codec::readFrameHead(bytes.sliced(qsizetype(pos), qsizetype(want)), fileSize - pos);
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
        kept.push_back(qsizetype(entry.offset));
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
        if (!codec::checksumMatches(bytes.sliced(span.offset, span.length)))
            return false;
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
    BoxStore::reportDamage(m_name, target, QStringLiteral("its end was damaged"));
    return true;
}

Box::Decoded &Box::decodedOf(const Entry &entry) const
{
    if (!entry.decoded)
        entry.decoded = std::make_shared<Decoded>();
    return *entry.decoded;
}

Box::Decoded &Box::layoutOf(const Entry &entry) const
{
    Decoded &decoded = decodedOf(entry);
    if (!decoded.laidOut) {
        decoded.laidOut = true;
        decoded.isList = codec::listLayout(entry.frame.view(), decoded.starts);
    }
    return decoded;
}

const QVariant &Box::valueOf(const BoxKey &key, const Entry &entry) const
{
    Decoded &decoded = decodedOf(entry);
    if (!decoded.value) {
        decoded.value = codec::decodeFrameValue(entry.frame.view(), qsizetype(entry.offset));
        keepDecoded(key, entry);
    }
    return *decoded.value;
}

void Box::keepDecoded(const BoxKey &key, const Entry &entry) const
{
    if (entry.frame.size < kLargeValueBytes)
        return;
    m_largeDecoded.erase(std::remove(m_largeDecoded.begin(), m_largeDecoded.end(), key), m_largeDecoded.end());
    m_largeDecoded.push_back(key);
    while (m_largeDecoded.size() > kLargeValuesKeptDecoded) {
        const auto it = m_entries.find(m_largeDecoded.front());
        if (it != m_entries.end() && it->second.decoded)
            it->second.decoded->value.reset();
        m_largeDecoded.erase(m_largeDecoded.begin());
    }
}

QVariant Box::get(const BoxKey &key, const QVariant &defaultValue) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? defaultValue : valueOf(key, it->second);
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
        visit(key, valueOf(key, entry));
}

qsizetype Box::listSize(const BoxKey &key) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return -1;
    const Decoded &decoded = layoutOf(it->second);
    return decoded.isList ? qsizetype(decoded.starts.size()) - 1 : -1;
}

QVariantList Box::listRange(const BoxKey &key, qsizetype from, qsizetype count) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return {};
    const Decoded &decoded = layoutOf(it->second);
    if (!decoded.isList)
        return {};
    const qsizetype size = qsizetype(decoded.starts.size()) - 1;
    const qsizetype first = std::clamp<qsizetype>(from, 0, size);
    const qsizetype last = std::clamp<qsizetype>(count > size ? size : from + std::max<qsizetype>(count, 0), first, size);
    if (decoded.value && decoded.value->typeId() == QMetaType::QVariantList)
        return decoded.value->toList().mid(first, last - first);
    const QByteArrayView frame = it->second.frame.view();
    QVariantList out;
    out.reserve(last - first);
    for (qsizetype i = first; i < last; ++i)
        out.append(codec::decodeListElement(frame.sliced(decoded.starts[size_t(i)],
                                                         decoded.starts[size_t(i) + 1] - decoded.starts[size_t(i)])));
    return out;
}

quint64 Box::revision(const BoxKey &key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? 0 : it->second.revision;
}

bool Box::encodedValueContains(const BoxKey &key, QByteArrayView bytes) const
{
    const auto it = m_entries.find(key);
    return it != m_entries.end() && it->second.frame.view().contains(bytes);
}

qint64 Box::frameLength(const BoxKey &key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? 0 : it->second.frame.size;
}

void Box::releaseDecoded(const BoxKey &key)
{
    const auto it = m_entries.find(key);
    if (it != m_entries.end() && it->second.decoded)
        it->second.decoded->value.reset();
    m_largeDecoded.erase(std::remove(m_largeDecoded.begin(), m_largeDecoded.end(), key), m_largeDecoded.end());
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

Box::Bytes Box::encodeList(const BoxKey &key, const QVariantList &list, Decoded &decoded) const
{
    const auto previous = m_entries.find(key);
    const Entry *old = previous == m_entries.end() ? nullptr : &previous->second;
    const QVariantList *oldList = nullptr;
    if (old && old->decoded && old->decoded->value && old->decoded->value->typeId() == QMetaType::QVariantList) {
        if (layoutOf(*old).isList)
            oldList = static_cast<const QVariantList *>(old->decoded->value->constData());
    }
    const QByteArrayView oldFrame = old ? old->frame.view() : QByteArrayView();
    auto buffer = std::make_shared<QByteArray>();
    QByteArray &out = *buffer;
    out.reserve(old ? old->frame.size + 256 : 256);
    codec::appendListFrameHead(out, key, list.size());
    decoded.starts.clear();
    decoded.starts.reserve(size_t(list.size()) + 1);
    // Walk the previous list alongside: appended, edited, inserted and removed elements each
    // keep the others' bytes, since a probe one step ahead steps over one removed element.
    size_t next = 0;
    for (const QVariant &element : list) {
        decoded.starts.push_back(quint32(out.size()));
        bool reused = false;
        for (size_t probe = next; oldList && !reused && probe < std::min(next + 2, size_t(oldList->size())); ++probe) {
            if (sameSharedMap(oldList->at(qsizetype(probe)), element)) {
                const std::vector<quint32> &starts = old->decoded->starts;
                out.append(oldFrame.sliced(starts[probe], starts[probe + 1] - starts[probe]));
                reused = true;
                next = probe + 1;
            }
        }
        if (!reused)
            codec::appendListElement(out, element);
        if (quint64(out.size()) + 4 > quint64(std::numeric_limits<quint32>::max()))
            throw QueltoError(ErrorKind::box, QStringLiteral("A box value may be at most 4 GiB long."));
    }
    decoded.starts.push_back(quint32(out.size()));
    decoded.elementsCrc = codec::finishListFrame(out, decoded.starts.front());
    decoded.laidOut = true;
    decoded.isList = true;
    decoded.value = QVariant(list);
    return Bytes{std::move(buffer), 0, out.size()};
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

Box::PendingFrame &Box::pendingFor(const BoxKey &key)
{
    auto index = m_pendingIndex.find(key);
    if (index == m_pendingIndex.end()) {
        // The key's first change this turn: what the file holds now is what a failure restores.
        PendingFrame pending{key, std::nullopt, true, false, std::nullopt};
        const auto existing = m_entries.find(key);
        if (existing != m_entries.end())
            pending.committed = existing->second;
        index = m_pendingIndex.emplace(key, m_pending.size()).first;
        m_pending.push_back(std::move(pending));
    }
    return m_pending[index->second];
}

QCoro::Task<void> Box::scheduled()
{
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
        PendingFrame &pending = pendingFor(key);
        pending.hasValue = s.change->value.has_value();
        if (s.change->value) {
            Entry &entry = m_entries[key];
            entry.frame = std::move(s.frame);
            entry.decoded = std::move(s.decoded);
            entry.revision = ++m_revision;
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

void Box::rollBack(std::vector<PendingFrame> &frames)
{
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        if (it->dropped)
            continue;
        if (it->grown && it->committed) {
            QByteArray &bytes = *it->committed->frame.buffer;
            bytes.truncate(it->grown->elementsEnd);
            bytes.append(it->grown->crc);
            std::memcpy(bytes.data(), it->grown->head.constData(), 4);
            std::memcpy(bytes.data() + it->grown->countAt, it->grown->count.constData(), 4);
        }
        if (it->committed)
            m_entries.insert_or_assign(it->key, *it->committed);
        else
            m_entries.erase(it->key);
    }
}

std::exception_ptr Box::writeFrames(std::vector<PendingFrame> &frames)
{
    const auto failed = [&](const QString &message) {
        rollBack(frames);
        qCWarning(lcBox).noquote() << message;
        return std::make_exception_ptr(QueltoError(ErrorKind::box, message));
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
            if (frame.hasValue) {
                const Bytes &bytes = m_entries.at(frame.key).frame;
                pieces.push_back(bytes.start == 0 && bytes.size == bytes.buffer->size() ? *bytes.buffer
                                                                                         : bytes.view().toByteArray());
            } else {
                QByteArray deletion;
                codec::appendFrame(deletion, frame.key, nullptr);
                pieces.push_back(std::move(deletion));
            }
            written += pieces.back().size();
            if (frame.committed) {
                ++stale;
                liveBytes -= frame.committed->length;
            }
            if (frame.hasValue) {
                placed.push_back(Placed{&frame.key, m_end + frameStart, quint32(written - frameStart)});
                liveBytes += written - frameStart;
            }
        }
    } catch (const QueltoError &error) {
        if (error.kind() != ErrorKind::box)
            throw;
        return failed(QStringLiteral("Could not write to box %1: %2").arg(m_name, error.message()));
    }
    if (pieces.empty())
        return nullptr;

    QString error;
    // Appending to a file that is no longer as the box left it would put the frames after a hole,
    // into a file nobody reads any more, or after bytes nobody checked: the box writes a new
    // file with everything it holds instead, these changes included.
    QString why;
    if (fileChanged(&why)) {
        if (!rewriteFromMemory(why, &error))
            return failed(QStringLiteral("Could not write to box %1: %2").arg(m_name, error));
        return nullptr;
    }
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
        noteFileState();
        return failed(QStringLiteral("Could not write to box %1: %2").arg(m_name, error));
    }
    noteFileState();
    if (m_compaction)
        m_compaction->tail.insert(m_compaction->tail.end(), pieces.begin(), pieces.end());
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

namespace quelto::box {

void Box::noteFileState()
{
    QString error;
    if (m_file)
        m_identity = m_file->identity(&error);
}

bool Box::fileChanged(QString *why) const
{
    if (!m_file || !m_identity.exists)
        return false;
    QString error;
    const BoxFile::Identity open = m_file->identity(&error);
    if (!open.exists)
        return false;  // nothing to compare with; the write itself will tell
    const BoxFile::Identity atPath = fileops::identityOf(filePath());
    if (!atPath.exists || open.links == 0)
        *why = QStringLiteral("its file was deleted");
    else if (!atPath.sameFileAs(open))
        *why = QStringLiteral("another file took the place of its file");
    else if (open.size < m_identity.size)
        *why = QStringLiteral("its file was cut short from %1 to %2 bytes").arg(m_identity.size).arg(open.size);
    else if (open.size != m_identity.size || open.modifiedNs != m_identity.modifiedNs)
        *why = QStringLiteral("another program wrote to its file");
    else
        return false;
    return true;
}

void Box::verifyFile()
{
    QString why;
    if (m_rewriteFailed || !fileChanged(&why))
        return;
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
    noteFileState();
    qCWarning(lcBox).noquote() << "Box" << m_name << ": written afresh;" << (keptAs.isEmpty() ? QStringLiteral("nothing was left to keep") : QStringLiteral("the changed file was kept as ") + keptAs);
    BoxStore::reportDamage(m_name, keptAs, why);
    return true;
}

}  // namespace quelto::box
