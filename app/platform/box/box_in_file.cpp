// Frames the box reads from its file when they are needed rather than at open: the quick open
// that reads frame heads and the frames it checks a window at a time, the large lists it leaves in
// the file, and the tail index that lets it do so.
#include "platform/box/box.h"

#include "platform/box/box_codec.h"
#include "platform/box/box_file.h"
#include "platform/box/box_log.h"
#include "platform/box/box_store.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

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
constexpr quint32 kIndexVersion = 1;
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
                qFromLittleEndian<quint32>(crc) == described->second.crc) {
                entry->tail = described->second.tail;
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
    auto buffer = std::make_shared<QByteArray>(qsizetype(entry.length), Qt::Uninitialized);
    QString why;
    QString error;
    const qint64 got = m_file ? m_file->readAt(entry.offset, buffer->data(), entry.length, &error) : -1;
    auto decoded = std::make_shared<Decoded>();
    if (got != qint64(entry.length)) {
        why = QStringLiteral("a stored value could not be read back (%1)").arg(error.isEmpty() ? QStringLiteral("the file is shorter") : error);
        buffer->truncate(qsizetype(std::max<qint64>(got, 0)));
    } else if (!codec::checksumMatches(*buffer)) {
        why = QStringLiteral("a stored value failed its checksum when it was read");
    } else {
        try {
            decoded->isList = codec::checkFrameValue(*buffer, entry.offset, &decoded->starts);
        } catch (const QueltoError &failure) {
            if (failure.kind() != ErrorKind::box)
                throw;
            why = failure.message();
        }
    }
    if (!why.isEmpty()) {
        setDamagedFrameAside(entry, *buffer, why);
        return entry.frame;
    }
    decoded->laidOut = true;
    if (!decoded->isList)
        decoded->starts = {};
    if (entry.tail)
        decoded->absent = entry.tail->absent;
    entry.frame = Bytes{std::move(buffer), 0, qsizetype(entry.length)};
    entry.decoded = std::move(decoded);
    entry.tail.reset();
    return entry.frame;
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
            codec::crc32Append(0, bytes) != tail.crc) {
            // Not as the index says: the whole frame is read and checked instead.
            entry.tail.reset();
            return nullptr;
        }
        tail.bytes = std::move(bytes);
    }
    return &*tail.bytes;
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
    in.next<quint64>();  // the file length it described, for a look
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
    if (!m_file || hasPendingWrites() || m_damagedTail || m_rewriteFailed || fileChanged(&why)) {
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
    if (frames == 0) {
        fileops::remove(path, &error);
        return;
    }
    QByteArray out(kIndexMagic, 4);
    putU32(out, kIndexVersion);
    putU64(out, quint64(m_end));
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
