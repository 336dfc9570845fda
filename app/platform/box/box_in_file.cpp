// Frames the box reads from its file when they are needed rather than at open: the quick open
// that reads frame heads and the frames it checks a window at a time, the large lists it leaves in
// the file, and the tail index that lets it do so.
#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_log.h"
#include "platform/box/box_store.h"
#include "platform/freed_memory.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

namespace quelto::box {
namespace {

// The quick open leaves replaced frames unchecked only when they hold at least this many bytes.
constexpr qint64 kQuickOpenMinReplacedBytes = 1024 * 1024;
// The quick open reads the frames it checks this many bytes at a time (a larger frame alone) …
constexpr qint64 kOpenWindowBytes = 1024 * 1024;
// … and the frames' heads this many, so that passing over large frames reads little of them.
constexpr qint64 kHeadWindowBytes = 16 * 1024;

// The tail index file: "QBXI", its version, the box file's length it describes, the number of
// frames, then per frame its offset (u64), length, checksum, element count and the number of
// last elements described (u32 each), their starts and the end of the last one (u32 each) and
// the CRC-32 of their bytes (u32), and the byte strings the frame is known not to hold (a u32
// count, then each as a u32 length and its bytes); the CRC-32 of all of it last. Little-endian
// throughout.
constexpr char kIndexMagic[4] = {'Q', 'B', 'X', 'I'};
constexpr quint32 kIndexVersion = 2;
// An index larger than this is not one the box wrote.
constexpr qint64 kMaxIndexBytes = 64 * 1024 * 1024;

// Reads a file front to back through one window, for the quick open.
class WindowReader {
public:
    WindowReader(const BoxFile &file, qint64 size) : m_file(file), m_size(size) {}

    // `length` bytes at `offset`, valid until the next call, reading `window` bytes from there
    // when they are not in the window already; empty when they cannot be read.
    QByteArrayView at(qint64 offset, qint64 length, qint64 window = kOpenWindowBytes)
    {
        if (offset < 0 || length < 0 || offset + length > m_size)
            return {};
        if (offset < m_start || offset + length > m_start + m_window.size()) {
            const qint64 want = std::max(length, std::min(window, m_size - offset));
            m_window.resize(qsizetype(want));
            QString error;
            const qint64 got = m_file.readAt(offset, m_window.data(), want, &error);
            if (got < length) {
                m_window.clear();
                m_start = 0;
                return {};
            }
            m_window.resize(qsizetype(got));
            m_start = offset;
        }
        return QByteArrayView(m_window).sliced(qsizetype(offset - m_start), qsizetype(length));
    }

private:
    const BoxFile &m_file;
    qint64 m_size;
    QByteArray m_window;
    qint64 m_start = 0;
};

void putU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void putU64(QByteArray &out, quint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}

// Reads the index's little-endian fields in order; `ok` turns false past its end.
struct IndexReader {
    QByteArrayView bytes;
    qsizetype at = 0;
    bool ok = true;
    template <class T>
    T next()
    {
        if (!ok || bytes.size() - at < qsizetype(sizeof(T))) {
            ok = false;
            return T{};
        }
        const T value = qFromLittleEndian<T>(bytes.data() + at);
        at += qsizetype(sizeof(T));
        return value;
    }
};

}  // namespace

bool Box::indexInPlace(qint64 fileSize, const std::function<void(codec::FrameHeader &)> &index,
                       std::vector<FrameSpan> &spans)
{
    WindowReader reader(*m_file, fileSize);
    qint64 pos = 0;
    while (fileSize - pos >= 4) {
        const qint64 want = std::min<qint64>(codec::kMaxFrameHeadBytes, fileSize - pos);
        const QByteArrayView head = reader.at(pos, want, kHeadWindowBytes);
        if (head.isEmpty())
            return false;
        std::optional<codec::FrameHeader> frame = codec::readFrameHead(head, fileSize - pos);
        if (!frame)
            return false;
        frame->offset = qsizetype(pos);
        index(*frame);
        pos += frame->length;
    }
    if (pos != fileSize)
        return false;

    // The kept frames in file order, each with its entry.
    std::vector<std::pair<qint64, Entry *>> kept;
    kept.reserve(m_entries.size());
    for (auto &[key, entry] : m_entries)
        kept.emplace_back(entry.offset, &entry);
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    const auto keptAt = [&](qint64 offset) -> Entry * {
        const auto it = std::lower_bound(kept.begin(), kept.end(), offset,
                                         [](const auto &item, qint64 at) { return item.first < at; });
        return it != kept.end() && it->first == offset ? it->second : nullptr;
    };
    qint64 replacedBytes = 0;
    for (const FrameSpan &span : spans)
        if (span.hasValue && !keptAt(span.offset))
            replacedBytes += span.length;
    const bool checkAllNow = replacedBytes < kQuickOpenMinReplacedBytes;
    const std::map<qint64, IndexedFrame> indexed = readTailIndex();
    QString error;
    for (const FrameSpan &span : spans) {
        Entry *entry = span.hasValue ? keptAt(span.offset) : nullptr;
        if (span.hasValue && !entry && !checkAllNow) {
            m_unchecked.push_back(span);
            continue;
        }
        if (entry && span.length >= kLeftInFileBytes) {
            // A large list the index describes as it stands (same place, length and checksum)
            // stays in the file.
            const auto described = indexed.find(span.offset);
            char crc[4];
            if (described != indexed.end() && described->second.length == span.length &&
                m_file->readAt(span.offset + span.length - 4, crc, 4, &error) == 4 &&
                qFromLittleEndian<quint32>(crc) == described->second.crc &&
                frameChecksOut(span.offset, span.length, described->second.tail->count)) {
                entry->tail = described->second.tail;
                entry->tail->frameCrc = described->second.crc;
                continue;
            }
        }
        const QByteArrayView bytes = reader.at(span.offset, span.length);
        if (bytes.isEmpty() || !codec::checksumMatches(bytes))
            return false;
        if (!entry)
            continue;
        entry->frame = Bytes{std::make_shared<QByteArray>(bytes.toByteArray()), 0, qsizetype(span.length)};
        auto decoded = std::make_shared<Decoded>();
        decoded->isList = codec::checkFrameValue(entry->frame.view(), entry->offset, &decoded->starts);
        decoded->laidOut = true;
        if (!decoded->isList)
            decoded->starts = {};
        entry->decoded = std::move(decoded);
    }
    return true;
}

const Box::Bytes &Box::bytesOf(const Entry &entry) const
{
    if (!isLeftInFile(entry))
        return entry.frame;
    ++m_framesReadBack;
    // A list that grew meanwhile is read into a buffer with room for what it grew by.
    const ListTail *grown = growsFromFile(entry) ? entry.tail.get() : nullptr;
    const qsizetype length = qsizetype(entry.length);
    const qsizetype total = grown ? qsizetype(grown->starts.back()) + 4 : length;
    auto buffer = std::make_shared<QByteArray>();
    // With room to grow by appends, as an append leaves a frame it copies: untouched, the room
    // takes no memory, and the next append does not copy the whole list again.
    buffer->reserve(total + total / 2);
    buffer->resize(total);
    QString why;
    QString error;
    const qint64 got = m_file ? m_file->readAt(entry.offset, buffer->data(), entry.length, &error) : -1;
    const QByteArrayView frame(buffer->constData(), std::clamp<qsizetype>(qsizetype(got), 0, length));
    auto decoded = std::make_shared<Decoded>();
    if (got != qint64(entry.length)) {
        why = QStringLiteral("a stored value could not be read back (%1)").arg(error.isEmpty() ? QStringLiteral("the file is shorter") : error);
    } else if (!codec::checksumMatches(frame)) {
        why = QStringLiteral("a stored value failed its checksum when it was read");
    } else {
        try {
            decoded->isList = codec::checkFrameValue(frame, entry.offset, &decoded->starts);
        } catch (const QueltoError &failure) {
            if (failure.kind() != ErrorKind::box)
                throw;
            why = failure.message();
        }
    }
    const size_t firstAppended = grown ? grown->starts.size() - 1 - size_t(grown->appended) : 0;
    if (why.isEmpty() && grown &&
        (!decoded->isList || qsizetype(decoded->starts.size()) - 1 != grown->count - grown->appended ||
         decoded->starts.back() != grown->starts[firstAppended] || qFromLittleEndian<quint32>(frame.data() + length - 4) != grown->frameCrc))
        why = QStringLiteral("a stored list is not the one its newest elements were appended to");
    if (!why.isEmpty()) {
        setDamagedFrameAside(entry, frame.toByteArray(), why);
        return entry.frame;
    }
    decoded->laidOut = true;
    if (!decoded->isList)
        decoded->starts = {};
    if (grown) {
        // The elements appended since follow the file's, and the frame is finished anew.
        const quint32 from = grown->starts[firstAppended];
        const QByteArrayView appended = QByteArrayView(*grown->bytes).sliced(from - grown->starts.front());
        const qsizetype countAt = codec::listCountOffset(frame);
        buffer->truncate(from);
        buffer->append(appended);
        qToLittleEndian(quint32(grown->count), buffer->data() + countAt);
        decoded->starts.pop_back();
        decoded->starts.insert(decoded->starts.end(), grown->starts.begin() + qsizetype(firstAppended), grown->starts.end());
        decoded->elementsCrc = codec::finishListFrame(*buffer, qsizetype(decoded->starts.front()));
    } else if (entry.tail) {
        decoded->absent = entry.tail->absent;
    }
    entry.frame = Bytes{std::move(buffer), 0, total};
    entry.settled = entry.frame.size;
    entry.decoded = std::move(decoded);
    entry.tail.reset();
    return entry.frame;
}

bool Box::appendToListInFile(const BoxKey &key, Entry &entry, const QByteArray &encoded)
{
    // Its last elements at hand, and where the file's frame ends them, or it is read whole.
    if (!tailBytes(entry) || (entry.tail->appended == 0 && qint64(entry.tail->starts.back()) + 4 != qint64(entry.length)))
        return false;
    if (quint64(entry.tail->starts.back()) + quint64(encoded.size()) + 4 > quint64(std::numeric_limits<quint32>::max()) ||
        quint64(entry.tail->count) + 1 > quint64(std::numeric_limits<quint32>::max()))
        throw QueltoError(ErrorKind::box, QStringLiteral("A box value may be at most 4 GiB long."));
    PendingFrame &pending = pendingFor(key);
    pending.hasValue = true;
    // What a failed write would put back shares the tail: the tail is copied once per write.
    if (entry.tail.use_count() > 1)
        entry.tail = std::make_shared<ListTail>(*entry.tail);
    ListTail &tail = *entry.tail;
    tail.bytes->append(encoded);
    tail.starts.push_back(tail.starts.back() + quint32(encoded.size()));
    tail.crc = codec::crc32Append(tail.crc, encoded);
    ++tail.count;
    ++tail.appended;
    tail.absent.clear();  // the new element may hold them
    entry.decoded.reset();
    entry.revision = ++m_revision;
    return true;
}

bool Box::elementsFit(const ListTail &tail, QByteArrayView bytes, quint32 frameLength)
{
    // Each element the index places is one whole value where it says, the last ending where the
    // frame's checksum begins, and there are no more of them than the list holds.
    if (tail.starts.size() < 2 || qsizetype(tail.starts.size() - 1) > tail.count || tail.starts.back() + 4 != frameLength)
        return false;
    for (size_t i = 0; i + 1 < tail.starts.size(); ++i) {
        if (tail.starts[i + 1] <= tail.starts[i])
            return false;
        if (!codec::isWholeElement(bytes.sliced(tail.starts[i] - tail.starts.front(), tail.starts[i + 1] - tail.starts[i])))
            return false;
    }
    return true;
}

std::shared_ptr<Box::ListTail> Box::lastElementsTail(qsizetype count, const std::vector<quint32> &starts,
                                                    QByteArrayView bytes, quint32 frameCrc)
{
    auto tail = std::make_shared<ListTail>();
    const size_t held = starts.size() - 1;
    const size_t first = held - std::min<size_t>(held, size_t(kIndexedTailElements));
    tail->count = count;
    tail->starts.assign(starts.begin() + qsizetype(first), starts.end());
    QByteArray kept = bytes.sliced(tail->starts.front() - starts.front(), tail->starts.back() - tail->starts.front()).toByteArray();
    tail->crc = codec::crc32Append(0, kept);
    tail->bytes = std::move(kept);
    tail->frameCrc = frameCrc;
    return tail;
}

bool Box::composeFromFile(PreparedWrite &write, const BoxFile &file, QString *error)
{
    for (const FromFile &from : write.fromFile) {
        QByteArray frame(qsizetype(from.length), Qt::Uninitialized);
        if (qsizetype(from.length) < write.pieces[from.elementsPiece - 1].size() + 4 ||
            file.readAt(from.offset, frame.data(), from.length, error) != qint64(from.length)) {
            *error = QStringLiteral("a stored list could not be read back (%1)").arg(error->isEmpty() ? QStringLiteral("the file is shorter") : *error);
            return false;
        }
        // The frame the box wrote there: its length, key and element count where the new head has
        // them, and its checksum both as remembered and over its bytes.
        const QByteArray &head = write.pieces[from.elementsPiece - 1];
        const qsizetype elementsStart = head.size();
        const QByteArrayView bytes(frame);
        const QByteArrayView elements = bytes.sliced(elementsStart, qsizetype(from.length) - 4 - elementsStart);
        const quint32 elementsCrc = codec::crc32Append(0, elements);
        const quint32 frameCrc = codec::crc32Combine(codec::crc32Append(0, bytes.first(elementsStart)), elementsCrc,
                                                     elements.size(), elements);
        if (qFromLittleEndian<quint32>(bytes.data()) != from.length ||
            qFromLittleEndian<quint32>(bytes.data() + elementsStart - 4) != from.count ||
            bytes.sliced(4, elementsStart - 8) != QByteArrayView(head).sliced(4, elementsStart - 8) ||
            qFromLittleEndian<quint32>(bytes.data() + from.length - 4) != from.frameCrc || frameCrc != from.frameCrc) {
            *error = QStringLiteral("a stored list is not as the box wrote it");
            return false;
        }
        write.read.push_back(std::move(frame));
        const QByteArray &kept = write.read.back();
        write.pieces[from.elementsPiece] = QByteArray::fromRawData(kept.constData() + elementsStart, elements.size());
        const quint32 crc = codec::crc32Combine(codec::crc32Combine(from.headCrc, elementsCrc, elements.size(), elements),
                                                from.appendedCrc, from.appendedLength,
                                                QByteArrayView(write.pieces[from.elementsPiece + 1]));
        char sum[4];
        qToLittleEndian(crc, sum);
        write.pieces[from.crcPiece] = QByteArray(sum, 4);
        write.placed[from.placed].crc = crc;
    }
    return true;
}

bool Box::frameChecksOut(qint64 offset, quint32 length, qsizetype count) const
{
    // Read a piece at a time and summed, never held: what the index says of a frame is believed
    // only of a frame whose bytes are the ones its checksum was made of, and whose list is as
    // long as the index says.
    constexpr qint64 kPiece = 4 * 1024 * 1024;
    QByteArray piece(qsizetype(std::min<qint64>(kPiece, length)), Qt::Uninitialized);
    QString error;
    quint32 crc = 0;
    qint64 done = 0;
    const qint64 summed = qint64(length) - 4;
    QByteArray head;
    while (done < summed) {
        const qint64 want = std::min<qint64>(kPiece, summed - done);
        if (!m_file || m_file->readAt(offset + done, piece.data(), want, &error) != want)
            return false;
        const QByteArrayView view(piece.constData(), qsizetype(want));
        if (done == 0)
            head = view.first(std::min<qsizetype>(view.size(), codec::kMaxFrameHeadBytes + 5)).toByteArray();
        crc = codec::crc32Append(crc, view);
        done += want;
    }
    char stored[4];
    if (m_file->readAt(offset + summed, stored, 4, &error) != 4 || qFromLittleEndian<quint32>(stored) != crc)
        return false;
    const qsizetype countAt = codec::listCountOffset(head);
    return countAt >= 0 && countAt + 4 <= head.size() && qsizetype(qFromLittleEndian<quint32>(head.constData() + countAt)) == count;
}

const QByteArray *Box::tailBytes(const Entry &entry) const
{
    if (!isLeftInFile(entry) || !entry.tail)
        return nullptr;
    ListTail &tail = *entry.tail;
    if (!tail.bytes) {
        const quint32 from = tail.starts.front();
        const quint32 to = tail.starts.back();
        QByteArray bytes(qsizetype(to - from), Qt::Uninitialized);
        QString error;
        if (!m_file || m_file->readAt(entry.offset + from, bytes.data(), bytes.size(), &error) != bytes.size() ||
            codec::crc32Append(0, bytes) != tail.crc || !elementsFit(tail, bytes, entry.length)) {
            // Not as the index says: the whole frame is read and checked instead.
            entry.tail.reset();
            return nullptr;
        }
        tail.bytes = std::move(bytes);
    }
    return &*tail.bytes;
}

bool Box::holdsFrame(const BoxKey &key) const
{
    const auto it = m_entries.find(key);
    return it != m_entries.end() && it->second.frame.buffer != nullptr;
}

bool Box::holdsDecoded(const BoxKey &key) const
{
    const auto it = m_entries.find(key);
    return it != m_entries.end() && it->second.decoded && it->second.decoded->value;
}

void Box::scheduleRelease()
{
    m_lastChange = std::chrono::steady_clock::now();
    m_releaseWanted = false;
    if (!QCoreApplication::instance())
        return;
    if (!m_releaseTimer) {
        m_releaseTimer = new QTimer(&context());
        m_releaseTimer->setSingleShot(true);
        QObject::connect(m_releaseTimer, &QTimer::timeout, m_releaseTimer, [this] {
            // Timed from the last change, however many came since the timer started.
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_lastChange);
            if (quiet < releaseWait()) {
                m_releaseTimer->start(releaseWait() - quiet);
                return;
            }
            if (fileWorkAhead()) {
                // Their file work (the last write, a compaction after the burst) lets them go as
                // it ends; the wait starts again should it end some other way. A compaction
                // waiting for the same quiet goes first: it copies the frames from memory,
                // whereas one let go first is read back whole on the writer's thread, whose
                // heap then keeps that much resident.
                m_releaseWanted = true;
                m_releaseTimer->start(releaseWait());
                return;
            }
            releaseLists(true);
        });
    }
    if (!m_releaseTimer->isActive())
        m_releaseTimer->start(releaseWait());
}

std::chrono::milliseconds Box::releaseWait() const
{
    return std::max(kReleaseAfterQuiet, m_writeInterval * 2);
}

bool Box::releaseDue() const
{
    return m_releaseWanted && !fileWorkAhead() && std::chrono::steady_clock::now() - m_lastChange >= releaseWait();
}

qint64 Box::releaseLists(bool grownOnly)
{
    m_releaseWanted = false;
    // A list a burst grew whose changes are in its journal lies in the file only once folded:
    // it is folded now (the burst added half of it at least, so the fold costs at most twice
    // what came), and let go once that write is done.
    if (m_journaled && grownOnly) {
        std::vector<BoxKey> grown;
        for (const auto &[key, journal] : m_journals) {
            const auto it = m_entries.find(key);
            if (journal.keys.empty() || it == m_entries.end() || !it->second.frame.buffer)
                continue;
            const Entry &entry = it->second;
            if (entry.frame.size >= kLeftInFileBytes &&
                entry.frame.size - entry.settled >= std::max<qint64>(kLeftInFileBytes, entry.settled / 2))
                grown.push_back(key);
        }
        if (!grown.empty()) {
            for (const BoxKey &key : grown)
                foldKey(key);
            m_releaseWanted = true;
            scheduleFlush();
            if (m_releaseTimer)
                m_releaseTimer->start(releaseWait());
            return 0;
        }
    }
    QString why;
    // Only a frame the file holds as the box wrote it may be let go: nothing waits to be written
    // or undone, no copy of the file is being made, and the file is the box's own as it left it.
    if (!m_file || hasPendingWrites() || m_compaction || !m_listsBeingWritten.empty() || m_damagedTail ||
        m_rewriteFailed || m_repairWanted || fileChanged(&why))
        return 0;
    qint64 released = 0;
    bool dropped = false;
    QString error;
    for (auto &[key, entry] : m_entries) {
        // A large value the burst changed in place (a history whose records got reactions) keeps
        // its bytes at hand; its decoded copy, maps many times their bytes that the screens hold
        // copies of their own of, goes and is made again when it is next read whole.
        if (grownOnly && entry.revision > m_revisionAtRelease && entry.frame.size >= kLeftInFileBytes &&
            entry.decoded && entry.decoded->value) {
            releaseDecoded(key);
            dropped = true;
        }
        // A list whose changes wait for their fold is not what the file holds at its place.
        if (entry.damaged || !entry.frame.buffer || entry.length < kLeftInFileBytes ||
            entry.frame.size != qsizetype(entry.length) || m_pendingIndex.count(key) > 0)
            continue;
        if (grownOnly && entry.frame.size - entry.settled < std::max<qint64>(kLeftInFileBytes, entry.settled / 2))
            continue;
        const Decoded &layout = layoutOf(entry);
        if (!layout.isList || layout.starts.size() < 2)
            continue;
        const QByteArrayView frame = entry.frame.view();
        // The frame's checksum where the file holds it, as a last look that this is its place.
        char crc[4];
        if (m_file->readAt(entry.offset + entry.length - 4, crc, 4, &error) != 4 ||
            std::memcmp(crc, frame.data() + frame.size() - 4, 4) != 0)
            continue;
        std::shared_ptr<ListTail> tail = lastElementsTail(qsizetype(layout.starts.size()) - 1, layout.starts,
                                                          frame.sliced(layout.starts.front()), qFromLittleEndian<quint32>(crc));
        tail->absent = layout.absent;
        released += entry.frame.size;
        entry.settled = entry.frame.size;
        entry.frame = Bytes{};
        entry.decoded.reset();
        entry.tail = std::move(tail);
        m_largeDecoded.erase(std::remove(m_largeDecoded.begin(), m_largeDecoded.end(), key), m_largeDecoded.end());
    }
    // The allocator keeps what lay inside its heap (a decoded history among small allocations, a
    // frame below its mapping threshold) until asked.
    // Lists made on the writer leave its buffers behind the same way.
    if (released > 0 || dropped || m_trimWanted)
        releaseFreedMemory();
    m_trimWanted = false;
    m_revisionAtRelease = m_revision;
    if (grownOnly)
        ++m_burstsReleased;
    return released;
}

void Box::setDamagedFrameAside(const Entry &entry, const QByteArray &bytes, const QString &why) const
{
    entry.damaged = true;
    entry.tail.reset();
    entry.decoded.reset();
    QString keptAs = asidePath(filePath(), QStringLiteral("damaged"));
    QString error;
    std::unique_ptr<BoxFile> aside = BoxFile::open(keptAs, true, &error);
    if (!aside || !aside->writeAt(0, bytes.constData(), bytes.size(), &error) || !aside->sync(&error)) {
        aside.reset();
        QString ignored;
        fileops::remove(keptAs, &ignored);
        qCWarning(lcBox).noquote() << "Box" << m_name << ": the damaged frame could not be kept aside:" << error;
        keptAs.clear();
    }
    qCWarning(lcBox).noquote() << "Box" << m_name << ":" << why << "(the frame at" << entry.offset << "); its key reads as absent"
                               << (keptAs.isEmpty() ? QString() : QStringLiteral("; its bytes were kept as ") + keptAs);
    BoxStore::reportDamage(m_name, keptAs, why);
    // A full read of the file stops at the damaged frame: nothing may be appended behind it, so
    // the file is written afresh from what the box holds before the next append.
    m_repairWanted = true;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(
            &const_cast<Box *>(this)->context(), [this] { const_cast<Box *>(this)->verifyFile(); }, Qt::QueuedConnection);
}

void Box::dropDamaged()
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (!it->second.damaged || m_pendingIndex.count(it->first) > 0) {
            ++it;
            continue;
        }
        // The frame stays in the file as a stale one until a compaction or rewrite leaves it out.
        ++m_stale;
        m_liveBytes -= it->second.length;
        m_largeDecoded.erase(std::remove(m_largeDecoded.begin(), m_largeDecoded.end(), it->first), m_largeDecoded.end());
        it = m_entries.erase(it);
    }
}

Box::ClosedFile Box::indexedClosedFile() const
{
    ClosedFile out;
    const QString path = pathWithSuffix(BoxStore::kTailIndexExtension);
    QString error;
    std::unique_ptr<BoxFile> file = fileops::exists(path) ? BoxFile::open(path, false, &error) : nullptr;
    const qint64 size = file ? file->size(&error) : -1;
    QByteArray bytes;
    if (size < 16 || size > kMaxIndexBytes || !file->readAll(&bytes, &error) || !bytes.startsWith(QByteArrayView(kIndexMagic, 4)) ||
        codec::crc32Append(0, QByteArrayView(bytes).first(bytes.size() - 4)) != qFromLittleEndian<quint32>(bytes.constData() + bytes.size() - 4))
        return out;
    IndexReader in{QByteArrayView(bytes).first(bytes.size() - 4), 4};
    if (in.next<quint32>() != kIndexVersion)
        return out;
    ClosedFile read;
    read.length = qint64(in.next<quint64>());
    read.device = in.next<quint64>();
    read.inode = in.next<quint64>();
    read.endCrc = in.next<quint32>();
    return in.ok && read.length >= 0 ? read : out;
}

bool Box::endChecksum(qint64 length, quint32 *crc, QString *error) const
{
    const qint64 count = std::min(length, kClosedEndBytes);
    char bytes[kClosedEndBytes];
    if (m_file->readAt(length - count, bytes, count, error) != count)
        return false;
    *crc = codec::crc32Append(0, QByteArrayView(bytes, count));
    return true;
}

std::map<qint64, Box::IndexedFrame> Box::readTailIndex() const
{
    std::map<qint64, IndexedFrame> out;
    QString error;
    const QString path = pathWithSuffix(BoxStore::kTailIndexExtension);
    if (!fileops::exists(path))
        return out;
    std::unique_ptr<BoxFile> file = BoxFile::open(path, false, &error);
    const qint64 size = file ? file->size(&error) : -1;
    if (size < 16 || size > kMaxIndexBytes)
        return out;
    QByteArray bytes;
    if (!file->readAll(&bytes, &error) || bytes.size() < 16 || !bytes.startsWith(QByteArrayView(kIndexMagic, 4)) ||
        codec::crc32Append(0, QByteArrayView(bytes).first(bytes.size() - 4)) != qFromLittleEndian<quint32>(bytes.constData() + bytes.size() - 4))
        return out;
    IndexReader in{QByteArrayView(bytes).first(bytes.size() - 4), 4};
    if (in.next<quint32>() != kIndexVersion)
        return out;
    // Who the file was and how it ended, for indexedClosedFile.
    in.next<quint64>();
    in.next<quint64>();
    in.next<quint64>();
    in.next<quint32>();
    const quint32 frames = in.next<quint32>();
    for (quint32 i = 0; i < frames && in.ok; ++i) {
        const qint64 offset = qint64(in.next<quint64>());
        IndexedFrame frame;
        frame.length = in.next<quint32>();
        frame.crc = in.next<quint32>();
        auto tail = std::make_shared<ListTail>();
        tail->count = qsizetype(in.next<quint32>());
        const quint32 described = in.next<quint32>();
        if (described == 0 || qsizetype(described) > tail->count || described > quint32(kIndexedTailElements))
            return {};
        tail->starts.resize(size_t(described) + 1);
        for (quint32 &start : tail->starts)
            start = in.next<quint32>();
        tail->crc = in.next<quint32>();
        const quint32 absent = in.next<quint32>();
        if (absent > kMaxRememberedAbsent)
            return {};
        for (quint32 a = 0; a < absent && in.ok; ++a) {
            const quint32 length = in.next<quint32>();
            if (length > quint32(kMaxRememberedAbsentBytes) || in.bytes.size() - in.at < qsizetype(length))
                return {};
            tail->absent.push_back(in.bytes.sliced(in.at, qsizetype(length)).toByteArray());
            in.at += qsizetype(length);
        }
        if (!in.ok || !std::is_sorted(tail->starts.begin(), tail->starts.end()) || tail->starts.back() + 4 > frame.length)
            return {};
        frame.tail = std::move(tail);
        out.emplace(offset, std::move(frame));
    }
    return in.ok ? out : std::map<qint64, IndexedFrame>{};
}

void Box::writeTailIndex() const
{
    const QString path = pathWithSuffix(BoxStore::kTailIndexExtension);
    QString error;
    // Describes the file only as the box left it: nothing waiting, nothing found changed.
    QString why;
    if (!m_file || hasPendingWrites() || !m_pending.empty() || m_damagedTail || m_rewriteFailed || m_repairWanted ||
        fileChanged(&why)) {
        fileops::remove(path, &error);
        return;
    }
    QByteArray body;
    quint32 frames = 0;
    for (const auto &[key, entry] : m_entries) {
        if (entry.damaged || entry.length < kLeftInFileBytes)
            continue;
        QByteArray described;
        const std::vector<QByteArray> *absent = nullptr;
        if (isLeftInFile(entry) && entry.tail) {
            const ListTail &tail = *entry.tail;
            putU32(described, quint32(tail.count));
            putU32(described, quint32(tail.starts.size() - 1));
            for (const quint32 start : tail.starts)
                putU32(described, start);
            putU32(described, tail.crc);
            absent = &tail.absent;
        } else if (entry.frame.buffer && entry.frame.size == qsizetype(entry.length)) {
            const Decoded &layout = layoutOf(entry);
            if (!layout.isList || layout.starts.size() < 2)
                continue;
            const size_t count = layout.starts.size() - 1;
            const size_t first = count - std::min<size_t>(count, size_t(kIndexedTailElements));
            const QByteArrayView frame = entry.frame.view();
            putU32(described, quint32(count));
            putU32(described, quint32(count - first));
            for (size_t i = first; i <= count; ++i)
                putU32(described, layout.starts[i]);
            putU32(described, codec::crc32Append(0, frame.sliced(layout.starts[first], layout.starts[count] - layout.starts[first])));
            absent = &layout.absent;
        } else {
            continue;
        }
        putU32(described, quint32(absent->size()));
        for (const QByteArray &bytes : *absent) {
            putU32(described, quint32(bytes.size()));
            described.append(bytes);
        }
        char crc[4];
        if (entry.frame.buffer)
            std::memcpy(crc, entry.frame.view().data() + entry.length - 4, 4);
        else if (m_file->readAt(entry.offset + entry.length - 4, crc, 4, &error) != 4)
            continue;
        putU64(body, quint64(entry.offset));
        putU32(body, entry.length);
        body.append(crc, 4);
        body.append(described);
        ++frames;
    }
    // Written even without a list to describe: the file's length as the box left it tells the
    // next open whether the file lost frames in between.
    quint32 endCrc = 0;
    const BoxFile::Identity identity = m_file->identity(&error);
    if (!identity.exists || !endChecksum(m_end, &endCrc, &error)) {
        fileops::remove(path, &error);
        return;
    }
    QByteArray out(kIndexMagic, 4);
    putU32(out, kIndexVersion);
    putU64(out, quint64(m_end));
    putU64(out, identity.device);
    putU64(out, identity.inode);
    putU32(out, endCrc);
    putU32(out, frames);
    out.append(body);
    putU32(out, codec::crc32Append(0, out));
    // Written beside and moved into place: a crash leaves the old index or the new, either checked.
    const QString next = path + QStringLiteral(".new");
    std::unique_ptr<BoxFile> file = BoxFile::open(next, true, &error);
    const bool written = file && file->truncate(0, &error) && file->writeAt(0, out.constData(), out.size(), &error);
    file.reset();
    if (!written || !fileops::replace(next, path, &error)) {
        QString ignored;
        fileops::remove(next, &ignored);
        fileops::remove(path, &ignored);
        qCInfo(lcBox).noquote() << "Box" << m_name << ": its tail index could not be written:" << error;
    }
}

}  // namespace quelto::box
