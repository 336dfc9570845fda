#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_log.h"
#include "platform/box/box_store.h"
#include "platform/box/box_writer.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>

namespace quelto::box {

Q_LOGGING_CATEGORY(lcBox, "quelto.box")

namespace {

// Values whose frames are at least this long are large: only the few read last stay decoded.
constexpr qsizetype kLargeValueBytes = 256 * 1024;
constexpr size_t kLargeValuesKeptDecoded = 2;

}  // namespace

Box::Box(QString folder, QString name) : m_folder(std::move(folder)), m_name(std::move(name)) {}

Box::~Box()
{
    // The file work under way ends first; what follows is written here.
    m_background = false;
    while (m_job)
        settleJob();
    // The pacing clock may be gone before the box (a test's): the system's tells the time now.
    m_clock = nullptr;
    foldJournal();
    // A task resumed by a write may change the box once more before it goes.
    for (int round = 0; round < 100 && hasPendingWrites(); ++round)
        flush();
    abortCompaction();
    // A file changed behind the box's back is written afresh before the box lets go of its values.
    verifyFile();
    writeTailIndex();
    m_writer.reset();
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
    // Journal frames a journaled box left (a crash before its fold) are read back whoever opens it.
    if (box->m_entries.lower_bound(BoxKey::integer(kJournalKeyBase)) != box->m_entries.lower_bound(BoxKey(QString())))
        box->setJournaled(true);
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
    const bool existed = fileops::exists(boxPath);
    const ClosedFile closed = indexedClosedFile();
    const qint64 closedLength = closed.length;

    m_file = BoxFile::open(boxPath, true, &error);
    if (!m_file)
        fail(error);
    if (!m_file->restrictPermissions(&error))
        qCWarning(lcBox).noquote() << "Box" << m_name << ": cannot restrict its file to the owner:" << error;

    // No value is decoded here: the last frame of each key is checked, and decoded when first
    // read. The quick way reads just each frame's length and key to find those frames, then
    // checks the frames it keeps (but the large lists left in the file, see the class comment)
    // and every deletion frame (a damaged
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

    // The quick way reads the frames' heads and the frames it checks, a window at a time, and
    // leaves the large lists the tail index describes in the file. The full scan reads the whole
    // file at once and refers to the frames it keeps where they lie in that copy, unless replaced
    // frames take a good part of it: then the kept ones are copied out and the rest let go. Every
    // byte the box later writes again (a list grown or edited in place, a compaction) comes from
    // what it read and checked, never from the file as it may stand by then.
    const qint64 fileSize = m_file->size(&error);
    if (fileSize < 0)
        fail(error);
    const bool quick = !leftoverCompaction && indexInPlace(fileSize, index, spans);
    std::shared_ptr<QByteArray> bytes;
    qint64 validLength = fileSize;
    if (!quick) {
        bytes = m_file->copyAll(&error);
        if (!bytes)
            fail(error);
        m_entries.clear();
        m_stale = 0;
        spans.clear();
        m_unchecked.clear();
        validLength = codec::scanFrameHeaders(*bytes, index);
        for (auto &[key, entry] : m_entries) {
            entry.frame = Bytes{bytes, qsizetype(entry.offset), qsizetype(entry.length)};
            // Checked, and a list laid out on the way, so that reading its end needs no pass over it.
            auto decoded = std::make_shared<Decoded>();
            decoded->isList = codec::checkFrameValue(entry.frame.view(), entry.offset, &decoded->starts);
            decoded->laidOut = true;
            if (!decoded->isList)
                decoded->starts = {};
            entry.decoded = std::move(decoded);
        }
    }
    for (auto &[key, entry] : m_entries) {
        entry.revision = ++m_revision;
        entry.settled = entry.length;
        m_liveBytes += entry.length;
    }
    if (bytes && m_liveBytes < bytes->size() / 4 * 3) {
        for (auto &[key, entry] : m_entries)
            entry.frame = Bytes{std::make_shared<QByteArray>(entry.frame.view().toByteArray()), 0, qsizetype(entry.length)};
    }

    if (leftoverCompaction)
        settleLeftoverCompaction(*bytes, spans);

    // Frames the file held as the box last closed are gone: it was deleted, or cut short, while
    // no box had it open. A crash never shortens it (appends only add to it), and the index goes
    // as the box opens, so that one that changes the file afterwards leaves none to compare with.
    // A file of at least that length that no longer ends the old one where it ended was put in
    // its place (moved over it, or written over): what the old one held is not in it. The same
    // file grown by a later run still holds those bytes; a copy of it put back with the same
    // bytes lost nothing and is only logged.
    QString why;
    if (closedLength > 0 && (!existed || fileSize < closedLength)) {
        why = !existed ? QStringLiteral("its file was missing")
                       : QStringLiteral("its file was cut short from %1 to %2 bytes").arg(closedLength).arg(fileSize);
    } else if (closedLength > 0) {
        const BoxFile::Identity now = m_file->identity(&error);
        const bool sameFile = now.exists && now.device == closed.device && now.inode == closed.inode;
        quint32 endCrc = 0;
        const bool readable = endChecksum(closedLength, &endCrc, &error);
        if (!readable || endCrc != closed.endCrc)
            why = sameFile ? QStringLiteral("its file was written over by another program")
                           : QStringLiteral("its file was replaced by another file");
        else if (!sameFile)
            qCInfo(lcBox).noquote() << "Box" << m_name << ": its file was replaced while it was closed by one that holds the same frames";
    }
    if (!why.isEmpty()) {
        qCWarning(lcBox).noquote() << "Box" << m_name << ":" << why << "while it was closed";
        BoxStore::reportLoss(m_name, why);
    }
    if (closedLength >= 0) {
        QString ignored;
        fileops::remove(pathWithSuffix(BoxStore::kTailIndexExtension), &ignored);
    }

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

Box::Decoded &Box::decodedOf(const Entry &entry) const
{
    if (!entry.decoded)
        entry.decoded = std::make_shared<Decoded>();
    return *entry.decoded;
}

Box::Decoded &Box::layoutOf(const Entry &entry) const
{
    bytesOf(entry);
    Decoded &decoded = decodedOf(entry);
    if (!decoded.laidOut) {
        decoded.laidOut = true;
        decoded.isList = !entry.damaged && codec::listLayout(entry.frame.view(), decoded.starts);
    }
    return decoded;
}

const QVariant &Box::valueOf(const BoxKey &key, const Entry &entry) const
{
    static const QVariant kAbsent;
    bytesOf(entry);
    if (entry.damaged)
        return kAbsent;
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

void Box::keepDecodedAfterEdit(const BoxKey &key, const Entry &entry) const
{
    if (entry.frame.size < kLargeValueBytes || !entry.decoded || !entry.decoded->value)
        return;
    if (std::find(m_largeDecoded.begin(), m_largeDecoded.end(), key) != m_largeDecoded.end())
        keepDecoded(key, entry);
    else
        entry.decoded->value.reset();
}

QVariant Box::get(const BoxKey &key, const QVariant &defaultValue) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || isJournalKey(key))
        return defaultValue;
    const QVariant &value = valueOf(key, it->second);
    return it->second.damaged ? defaultValue : value;
}

bool Box::contains(const BoxKey &key) const
{
    const auto it = m_entries.find(key);
    return it != m_entries.end() && !it->second.damaged && !isJournalKey(key);
}

QList<BoxKey> Box::keys() const
{
    QList<BoxKey> out;
    out.reserve(qsizetype(m_entries.size()));
    for (const auto &[key, entry] : m_entries)
        if (!entry.damaged && !isJournalKey(key))
            out.append(key);
    return out;
}

void Box::forEach(const std::function<void(const BoxKey &, const QVariant &)> &visit) const
{
    for (const auto &[key, entry] : m_entries) {
        if (isJournalKey(key))
            continue;
        const QVariant &value = valueOf(key, entry);
        if (!entry.damaged)
            visit(key, value);
    }
}

qsizetype Box::listSize(const BoxKey &key) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return -1;
    if (isLeftInFile(it->second) && it->second.tail)
        return it->second.tail->count;
    const Decoded &decoded = layoutOf(it->second);
    return decoded.isList ? qsizetype(decoded.starts.size()) - 1 : -1;
}

QVariantList Box::listRange(const BoxKey &key, qsizetype from, qsizetype count) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return {};
    const auto clampRange = [&](qsizetype size) {
        const qsizetype first = std::clamp<qsizetype>(from, 0, size);
        return std::pair(first, std::clamp<qsizetype>(count > size ? size : from + std::max<qsizetype>(count, 0), first, size));
    };
    if (isLeftInFile(it->second) && it->second.tail) {
        // The list's last elements are read without the rest of it.
        const ListTail &tail = *it->second.tail;
        const auto [first, last] = clampRange(tail.count);
        const qsizetype tailFirst = tail.count - qsizetype(tail.starts.size() - 1);
        if (first >= tailFirst || first == last) {
            if (const QByteArray *bytes = tailBytes(it->second)) {
                QVariantList out;
                out.reserve(last - first);
                const QByteArrayView view(*bytes);
                for (qsizetype i = first - tailFirst; i < last - tailFirst && first < last; ++i)
                    out.append(codec::decodeListElement(view.sliced(tail.starts[size_t(i)] - tail.starts.front(),
                                                                    tail.starts[size_t(i) + 1] - tail.starts[size_t(i)])));
                return out;
            }
        }
    }
    const Decoded &decoded = layoutOf(it->second);
    if (!decoded.isList)
        return {};
    const qsizetype size = qsizetype(decoded.starts.size()) - 1;
    const auto [first, last] = clampRange(size);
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
    if (it == m_entries.end() || it->second.damaged)
        return false;
    const Entry &entry = it->second;
    const auto known = [&](const std::vector<QByteArray> &absent) {
        return std::any_of(absent.begin(), absent.end(), [&](const QByteArray &known) {
            return known.size() == bytes.size() && std::memcmp(known.constData(), bytes.data(), size_t(bytes.size())) == 0;
        });
    };
    if ((entry.tail && isLeftInFile(entry) && known(entry.tail->absent)) || (entry.decoded && known(entry.decoded->absent)))
        return false;
    const QByteArrayView frame = bytesOf(entry).view();
    if (entry.damaged)
        return false;
    const bool found = frame.contains(bytes);
    if (!found && bytes.size() <= kMaxRememberedAbsentBytes && decodedOf(entry).absent.size() < kMaxRememberedAbsent)
        decodedOf(entry).absent.push_back(bytes.toByteArray());
    return found;
}

qint64 Box::frameLength(const BoxKey &key) const
{
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || it->second.damaged)
        return 0;
    if (growsFromFile(it->second))
        return qint64(it->second.tail->starts.back()) + 4;
    return isLeftInFile(it->second) ? qint64(it->second.length) : it->second.frame.size;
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
        if (!it->second.damaged)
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
    // Only a list held decoded shares elements with its frame, which is then read already.
    const QByteArrayView oldFrame = oldList ? old->frame.view() : QByteArrayView();
    auto buffer = std::make_shared<QByteArray>();
    QByteArray &out = *buffer;
    out.reserve(old ? qsizetype(old->length) + 256 : 256);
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

}  // namespace quelto::box
