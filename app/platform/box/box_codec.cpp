#include "platform/box/box_codec.h"

#include <QStringList>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace quelto::box::codec {
namespace {

std::atomic<quint64> decodedValueCount{0};

// A frame that passed its checksum but whose contents are inconsistent.
struct Malformed {
    QString reason;
};

class Writer {
public:
    explicit Writer(QByteArray &out) : m_out(out) {}

    void u8(quint8 v) { m_out.append(char(v)); }
    void u32(quint32 v)
    {
        char bytes[4];
        qToLittleEndian(v, bytes);
        m_out.append(bytes, 4);
    }
    void f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        char bytes[8];
        qToLittleEndian(bits, bytes);
        m_out.append(bytes, 8);
    }
    void text(const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        u32(checkedCount(utf8.size()));
        m_out.append(utf8);
    }

    void value(const QVariant &v, int depth)
    {
        if (depth > kMaxNesting)
            throw QueltoError(ErrorKind::box, QStringLiteral("Cannot store a value nested deeper than %1 levels in a box.").arg(kMaxNesting));
        const int type = v.metaType().id();
        switch (type) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            u8(NullTag);
            return;
        case QMetaType::Bool:
            u8(BoolTag);
            u8(v.toBool() ? 1 : 0);
            return;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char:
            u8(IntTag);
            f64(double(v.toLongLong()));
            return;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar:
            u8(IntTag);
            f64(double(v.toULongLong()));
            return;
        case QMetaType::Double:
        case QMetaType::Float:
            u8(DoubleTag);
            f64(v.toDouble());
            return;
        case QMetaType::QString:
            u8(StringTag);
            text(v.toString());
            return;
        case QMetaType::QByteArray: {
            const QByteArray bytes = v.toByteArray();
            u8(ByteListTag);
            u32(checkedCount(bytes.size()));
            m_out.append(bytes);
            return;
        }
        case QMetaType::QStringList: {
            const QStringList list = v.toStringList();
            u8(StringListTag);
            u32(checkedCount(list.size()));
            for (const QString &s : list)
                text(s);
            return;
        }
        case QMetaType::QVariantList: {
            const QVariantList list = v.toList();
            u8(ListTag);
            u32(checkedCount(list.size()));
            for (const QVariant &element : list)
                value(element, depth + 1);
            return;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = v.toMap();
            u8(MapTag);
            u32(checkedCount(map.size()));
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                u8(StringTag);
                text(it.key());
                value(it.value(), depth + 1);
            }
            return;
        }
        case QMetaType::QVariantHash: {
            // A hash has no stable order; write its keys sorted so equal hashes give equal bytes.
            const QVariantHash hash = v.toHash();
            QStringList keys = hash.keys();
            std::sort(keys.begin(), keys.end());
            u8(MapTag);
            u32(checkedCount(keys.size()));
            for (const QString &key : keys) {
                u8(StringTag);
                text(key);
                value(hash.value(key), depth + 1);
            }
            return;
        }
        default:
            throw QueltoError(ErrorKind::box, QStringLiteral("Cannot store a value of type %1 in a box.")
                               .arg(QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "?")));
        }
    }

    static quint32 checkedCount(qsizetype n)
    {
        if (n < 0 || quint64(n) > std::numeric_limits<quint32>::max())
            throw QueltoError(ErrorKind::box, QStringLiteral("A value is too large for a box frame."));
        return quint32(n);
    }

private:
    QByteArray &m_out;
};

// Short texts repeat all over a box (the keys of message maps, user names, statuses): decoding
// each one once and sharing the QString saves most allocations of a replay.
class TextCache {
public:
    static constexpr quint32 kMaxBytes = 24;

    QString get(const uchar *bytes, quint32 n)
    {
        if (n == 0)
            return QString();
        if (n > kMaxBytes)
            return QString::fromUtf8(reinterpret_cast<const char *>(bytes), qsizetype(n));
        const quint32 slot = (n * 31u + bytes[0] * 7u + bytes[n - 1] * 13u + bytes[n / 2]) % kSlots;
        Entry &entry = m_entries[slot];
        if (entry.length == n && std::memcmp(entry.bytes, bytes, n) == 0)
            return entry.text;
        entry.length = quint8(n);
        std::memcpy(entry.bytes, bytes, n);
        entry.text = QString::fromUtf8(reinterpret_cast<const char *>(bytes), qsizetype(n));
        return entry.text;
    }

private:
    static constexpr quint32 kSlots = 509;
    struct Entry {
        quint8 length = 0;
        uchar bytes[kMaxBytes];
        QString text;
    };
    Entry m_entries[kSlots];
};

class Reader {
public:
    Reader(const uchar *begin, const uchar *end, TextCache *cache = nullptr)
        : m_begin(begin), m_p(begin), m_end(end), m_cache(cache)
    {
    }

    qsizetype consumed() const { return m_p - m_begin; }

    qsizetype remaining() const { return m_end - m_p; }
    bool atEnd() const { return m_p == m_end; }

    void need(quint64 n) const
    {
        if (quint64(remaining()) < n)
            throw Malformed{QStringLiteral("a field runs past the end of its frame")};
    }
    quint8 u8()
    {
        need(1);
        return *m_p++;
    }
    quint32 u32()
    {
        need(4);
        const quint32 v = qFromLittleEndian<quint32>(m_p);
        m_p += 4;
        return v;
    }
    double f64()
    {
        need(8);
        const quint64 bits = qFromLittleEndian<quint64>(m_p);
        m_p += 8;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    QString text(quint32 n)
    {
        need(n);
        QString s = m_cache ? m_cache->get(m_p, n) : QString::fromUtf8(reinterpret_cast<const char *>(m_p), qsizetype(n));
        m_p += n;
        return s;
    }
    // A count of elements that each take at least `minBytes`, checked against what is left so a
    // damaged count cannot make us reserve gigabytes.
    quint32 count(quint32 minBytes)
    {
        const quint32 n = u32();
        need(quint64(n) * minBytes);
        return n;
    }

    BoxKey key()
    {
        const quint8 type = u8();
        if (type == IntegerKey)
            return BoxKey::integer(u32());
        if (type == TextKey) {
            const quint8 n = u8();
            return BoxKey(text(n));
        }
        throw QueltoError(ErrorKind::box, QStringLiteral("Unsupported key type. Frame might be corrupted."));
    }

    QVariant value(int depth)
    {
        if (depth > kMaxNesting)
            throw Malformed{QStringLiteral("values are nested too deeply")};
        const quint8 tag = u8();
        switch (tag) {
        case NullTag:
            return {};
        case IntTag:
            return QVariant(qlonglong(integerFromReal(f64())));
        case DoubleTag:
            return QVariant(f64());
        case BoolTag:
            return QVariant(u8() != 0);
        case StringTag:
            return QVariant(text(u32()));
        case ByteListTag: {
            const quint32 n = count(1);
            QByteArray bytes(reinterpret_cast<const char *>(m_p), qsizetype(n));
            m_p += n;
            return QVariant(bytes);
        }
        case IntListTag: {
            const quint32 n = count(8);
            QVariantList list;
            list.reserve(n);
            for (quint32 i = 0; i < n; ++i)
                list.append(QVariant(qlonglong(integerFromReal(f64()))));
            return QVariant(list);
        }
        case DoubleListTag: {
            const quint32 n = count(8);
            QVariantList list;
            list.reserve(n);
            for (quint32 i = 0; i < n; ++i)
                list.append(QVariant(f64()));
            return QVariant(list);
        }
        case BoolListTag: {
            const quint32 n = count(1);
            QVariantList list;
            list.reserve(n);
            for (quint32 i = 0; i < n; ++i)
                list.append(QVariant(u8() != 0));
            return QVariant(list);
        }
        case StringListTag: {
            const quint32 n = count(4);
            QStringList list;
            list.reserve(n);
            for (quint32 i = 0; i < n; ++i)
                list.append(text(u32()));
            return QVariant(list);
        }
        case ListTag: {
            const quint32 n = count(1);
            QVariantList list;
            list.reserve(n);
            for (quint32 i = 0; i < n; ++i)
                list.append(value(depth + 1));
            return QVariant(list);
        }
        case MapTag: {
            const quint32 n = count(2);
            // Built as a std::map and handed over whole: maps are written in their sorted order,
            // so the end is the right place almost always; a later duplicate key replaces the
            // earlier value.
            std::map<QString, QVariant> map;
            for (quint32 i = 0; i < n; ++i) {
                QString key = mapKey(depth + 1);
                QVariant element = value(depth + 1);
                map.insert_or_assign(map.end(), std::move(key), std::move(element));
            }
            return QVariant(QVariantMap(std::move(map)));
        }
        default:
            throw QueltoError(ErrorKind::box, QStringLiteral("Cannot read, unknown typeId: %1. Did you forget to register an adapter?").arg(tag));
        }
    }

    // Steps over one tagged value without building it, checking it as value() would and
    // failing in the same way.
    void skip(int depth)
    {
        if (depth > kMaxNesting)
            throw Malformed{QStringLiteral("values are nested too deeply")};
        const quint8 tag = u8();
        switch (tag) {
        case NullTag:
            return;
        case IntTag:
        case DoubleTag:
            advance(8);
            return;
        case BoolTag:
            advance(1);
            return;
        case StringTag:
            advance(u32());
            return;
        case ByteListTag:
        case BoolListTag:
            m_p += count(1);
            return;
        case IntListTag:
        case DoubleListTag:
            m_p += qsizetype(count(8)) * 8;
            return;
        case StringListTag: {
            const quint32 n = count(4);
            for (quint32 i = 0; i < n; ++i)
                advance(u32());
            return;
        }
        case ListTag: {
            const quint32 n = count(1);
            for (quint32 i = 0; i < n; ++i)
                skip(depth + 1);
            return;
        }
        case MapTag: {
            const quint32 n = count(2);
            for (quint32 i = 0; i < n; ++i) {
                skipMapKey(depth + 1);
                skip(depth + 1);
            }
            return;
        }
        default:
            throw QueltoError(ErrorKind::box, QStringLiteral("Cannot read, unknown typeId: %1. Did you forget to register an adapter?").arg(tag));
        }
    }

private:
    void advance(quint64 n)
    {
        need(n);
        m_p += n;
    }

    void skipMapKey(int depth)
    {
        if (remaining() >= 1 && *m_p == StringTag) {
            ++m_p;
            advance(u32());
            return;
        }
        const quint8 tag = remaining() >= 1 ? quint8(*m_p) : quint8(NullTag);
        skip(depth);
        if (tag >= ByteListTag && tag <= MapTag)
            throw Malformed{QStringLiteral("a map key is a list or a map")};
    }

    // Map keys are tagged values; this store only writes texts. Other scalar keys, which a map
    // with text keys cannot hold as such, become their text form.
    QString mapKey(int depth)
    {
        if (remaining() >= 1 && *m_p == StringTag) {
            ++m_p;
            return text(u32());
        }
        const QVariant key = value(depth);
        switch (key.metaType().id()) {
        case QMetaType::UnknownType:
            return QStringLiteral("null");
        case QMetaType::LongLong:
            return QString::number(key.toLongLong());
        case QMetaType::Double:
            return QString::number(key.toDouble(), 'g', 17);
        case QMetaType::Bool:
            return key.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        default:
            throw Malformed{QStringLiteral("a map key is a list or a map")};
        }
    }

    const uchar *m_begin;
    const uchar *m_p;
    const uchar *m_end;
    TextCache *m_cache;
};

// One cache per thread, kept from one decode to the next: a replay decodes thousands of small
// values, and building a cache for each one cost more than the decode itself.
TextCache &textCache()
{
    static thread_local TextCache cache;
    return cache;
}

std::atomic<quint64> decodedElementCount{0};

quint32 crcOf(const uchar *data, qsizetype size)
{
    return quint32(crc32_z(0, data, size_t(size)));
}

QueltoError malformedAt(qsizetype offset, const QString &reason)
{
    return QueltoError(ErrorKind::box, QStringLiteral("The box frame at byte %1 passed its checksum but does not parse: %2.").arg(offset).arg(reason));
}

}  // namespace

qint64 integerFromReal(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; every real at or above it is beyond the range.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (value >= kTwo63)
        return std::numeric_limits<qint64>::max();
    if (value < -kTwo63)
        return std::numeric_limits<qint64>::min();
    return qint64(value);  // truncates towards zero
}

namespace {

void writeKey(Writer &writer, QByteArray &out, const BoxKey &key)
{
    if (key.isInteger()) {
        writer.u8(IntegerKey);
        writer.u32(key.integerValue());
    } else {
        const QByteArray utf8 = key.text().toUtf8();
        if (utf8.size() > kMaxTextKeyBytes)
            throw QueltoError(ErrorKind::box, QStringLiteral("A box key may be at most %1 UTF-8 bytes long; this one has %2.")
                               .arg(kMaxTextKeyBytes)
                               .arg(utf8.size()));
        writer.u8(TextKey);
        writer.u8(quint8(utf8.size()));
        out.append(utf8);
    }
}

}  // namespace

void checkKey(const BoxKey &key)
{
    QByteArray scratch;
    Writer writer(scratch);
    writeKey(writer, scratch, key);
}

quint32 crc32Append(quint32 crc, QByteArrayView bytes)
{
    return quint32(crc32_z(crc, reinterpret_cast<const Bytef *>(bytes.data()), size_t(bytes.size())));
}

void appendFrame(QByteArray &out, const BoxKey &key, const QVariant *value)
{
    const qsizetype start = out.size();
    try {
        Writer writer(out);
        writer.u32(0);  // length, patched below
        writeKey(writer, out, key);
        if (value)
            writer.value(*value, 0);
        const qsizetype length = out.size() - start + 4;
        const quint32 length32 = Writer::checkedCount(length);
        qToLittleEndian(length32, out.data() + start);
        writer.u32(crcOf(reinterpret_cast<const uchar *>(out.constData()) + start, out.size() - start));
    } catch (...) {
        out.truncate(start);
        throw;
    }
}

qsizetype scanFrames(QByteArrayView bytes, const std::function<void(Frame &)> &visit)
{
    Frame frame;
    return scanFrameHeaders(bytes, [&](FrameHeader &header) {
        frame.key = std::move(header.key);
        frame.offset = header.offset;
        frame.length = header.length;
        frame.value.reset();
        if (header.hasValue)
            frame.value = decodeFrameValue(bytes.sliced(header.offset, header.length), header.offset);
        visit(frame);
    });
}

quint64 decodedValues()
{
    return decodedValueCount.load(std::memory_order_relaxed);
}

qsizetype scanFrameHeaders(QByteArrayView bytes, const std::function<void(FrameHeader &)> &visit)
{
    auto cache = std::make_unique<TextCache>();
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype pos = 0;
    FrameHeader header;
    while (size - pos >= 4) {
        const quint32 length = qFromLittleEndian<quint32>(data + pos);
        if (length < kMinFrameLength || quint64(length) > quint64(size - pos))
            break;
        const quint32 stored = qFromLittleEndian<quint32>(data + pos + length - 4);
        if (crcOf(data + pos, length - 4) != stored)
            break;
        header.offset = pos;
        header.length = length;
        try {
            Reader reader(data + pos + 4, data + pos + length - 4, cache.get());
            header.key = reader.key();
            header.hasValue = !reader.atEnd();
        } catch (const Malformed &malformed) {
            throw malformedAt(pos, malformed.reason);
        }
        visit(header);
        pos += length;
    }
    return pos;
}

std::optional<FrameHeader> readFrameHead(QByteArrayView head, qint64 available)
{
    if (head.size() < 4)
        return std::nullopt;
    const auto *data = reinterpret_cast<const uchar *>(head.data());
    const quint32 length = qFromLittleEndian<quint32>(data);
    if (length < kMinFrameLength || qint64(length) > available)
        return std::nullopt;
    FrameHeader header;
    header.length = length;
    const qsizetype bodyEnd = std::min<qsizetype>(head.size(), qsizetype(length) - 4);
    try {
        Reader reader(data + 4, data + bodyEnd);
        header.key = reader.key();
        header.hasValue = 4 + reader.consumed() < qsizetype(length) - 4;
    } catch (const Malformed &) {
        return std::nullopt;
    } catch (const QueltoError &caught) {
        if (caught.kind() != ErrorKind::box)
            throw;  // an unknown key type
        return std::nullopt;
    }
    return header;
}

bool hasValue(QByteArrayView frame)
{
    const auto *data = reinterpret_cast<const uchar *>(frame.data());
    try {
        Reader reader(data + 4, data + frame.size() - 4);
        (void)reader.key();
        return !reader.atEnd();
    } catch (const Malformed &) {
        return false;
    } catch (const QueltoError &caught) {
        if (caught.kind() != ErrorKind::box)
            throw;
        return false;
    }
}

bool checksumMatches(QByteArrayView frame)
{
    if (frame.size() < qsizetype(kMinFrameLength))
        return false;
    const auto *data = reinterpret_cast<const uchar *>(frame.data());
    return crcOf(data, frame.size() - 4) == qFromLittleEndian<quint32>(data + frame.size() - 4);
}

QVariant decodeFrameValue(QByteArrayView frame, qsizetype offset)
{
    TextCache *cache = &textCache();
    const auto *data = reinterpret_cast<const uchar *>(frame.data());
    if (frame.size() < qsizetype(kMinFrameLength))
        throw QueltoError(ErrorKind::box, QStringLiteral("A box frame is shorter than its fixed fields."));
    decodedValueCount.fetch_add(1, std::memory_order_relaxed);
    try {
        Reader reader(data + 4, data + frame.size() - 4, cache);
        (void)reader.key();
        if (reader.atEnd())
            return {};
        QVariant value = reader.value(0);
        if (!reader.atEnd())
            throw Malformed{QStringLiteral("bytes are left over after its value")};
        return value;
    } catch (const Malformed &malformed) {
        throw malformedAt(offset, malformed.reason);
    }
}

ScanResult scanFrames(QByteArrayView bytes)
{
    ScanResult result;
    result.validLength = scanFrames(bytes, [&](Frame &frame) { result.frames.push_back(std::move(frame)); });
    return result;
}

namespace {

// Where a frame's value starts: after the length field and the key.
qsizetype valueStart(const uchar *data, qsizetype size)
{
    Reader reader(data + 4, data + size - 4);
    (void)reader.key();
    return 4 + reader.consumed();
}

}  // namespace

bool checkFrameValue(QByteArrayView frame, qsizetype offset, std::vector<quint32> *listStarts)
{
    if (frame.size() < qsizetype(kMinFrameLength))
        throw QueltoError(ErrorKind::box, QStringLiteral("A box frame is shorter than its fixed fields."));
    const auto *data = reinterpret_cast<const uchar *>(frame.data());
    bool isList = false;
    try {
        Reader reader(data + 4, data + frame.size() - 4);
        (void)reader.key();
        if (reader.atEnd())
            return false;
        if (listStarts && *(data + 4 + reader.consumed()) == ListTag) {
            // The same checks as skipping the list, noting where each element starts on the way.
            isList = true;
            listStarts->clear();
            (void)reader.u8();
            const quint32 n = reader.count(1);
            listStarts->reserve(size_t(n) + 1);
            for (quint32 i = 0; i < n; ++i) {
                listStarts->push_back(quint32(4 + reader.consumed()));
                reader.skip(1);
            }
            listStarts->push_back(quint32(4 + reader.consumed()));
        } else {
            reader.skip(0);
        }
        if (!reader.atEnd())
            throw Malformed{QStringLiteral("bytes are left over after its value")};
    } catch (const Malformed &malformed) {
        throw malformedAt(offset, malformed.reason);
    }
    return isList;
}

bool listLayout(QByteArrayView frame, std::vector<quint32> &starts)
{
    starts.clear();
    const auto *data = reinterpret_cast<const uchar *>(frame.data());
    try {
        const qsizetype at = valueStart(data, frame.size());
        if (at >= frame.size() - 4 || data[at] != ListTag)
            return false;
        Reader reader(data + at + 1, data + frame.size() - 4);
        const quint32 n = reader.count(1);
        starts.reserve(size_t(n) + 1);
        for (quint32 i = 0; i < n; ++i) {
            starts.push_back(quint32(at + 1 + reader.consumed()));
            reader.skip(1);
        }
        starts.push_back(quint32(at + 1 + reader.consumed()));
        return true;
    } catch (const Malformed &) {
        starts.clear();
        return false;
    }
}

qsizetype listCountOffset(QByteArrayView frame)
{
    const auto *data = reinterpret_cast<const uchar *>(frame.data());
    try {
        const qsizetype at = valueStart(data, frame.size());
        if (at + 5 > frame.size() - 4 || data[at] != ListTag)
            return -1;
        return at + 1;
    } catch (const Malformed &) {
        return -1;
    }
}

bool isWholeElement(QByteArrayView element)
{
    const auto *data = reinterpret_cast<const uchar *>(element.data());
    try {
        Reader reader(data, data + element.size());
        reader.skip(1);
        return reader.atEnd();
    } catch (const Malformed &) {
        return false;
    }
}

QVariant decodeListElement(QByteArrayView element)
{
    const auto *data = reinterpret_cast<const uchar *>(element.data());
    decodedElementCount.fetch_add(1, std::memory_order_relaxed);
    try {
        Reader reader(data, data + element.size(), &textCache());
        QVariant value = reader.value(1);
        if (!reader.atEnd())
            throw Malformed{QStringLiteral("bytes are left over after the value")};
        return value;
    } catch (const Malformed &malformed) {
        throw QueltoError(ErrorKind::box, QStringLiteral("A list element does not parse: %1.").arg(malformed.reason));
    }
}

bool findMapValues(QByteArrayView element, const QByteArrayView *keys, size_t count, EncodedValue *out)
{
    const auto *data = reinterpret_cast<const uchar *>(element.data());
    const uchar *const end = data + element.size();
    try {
        Reader reader(data, end);
        if (reader.u8() != MapTag)
            return false;
        const quint32 entries = reader.count(2);
        const uchar *p = data + reader.consumed();
        for (quint32 i = 0; i < entries; ++i) {
            // Keys other than texts read as their text form: left to a full decode.
            if (end - p < 5 || *p != StringTag)
                return false;
            const quint32 keyLength = qFromLittleEndian<quint32>(p + 1);
            if (quint64(end - p - 5) < keyLength)
                return false;
            const QByteArrayView key(p + 5, qsizetype(keyLength));
            p += 5 + keyLength;
            Reader value(p, end);
            value.skip(2);
            const QByteArrayView encoded(p + 1, value.consumed() - 1);
            for (size_t k = 0; k < count; ++k) {
                if (key.size() != keys[k].size() || std::memcmp(key.data(), keys[k].data(), size_t(key.size())) != 0)
                    continue;
                // The last of repeated keys counts, as a decode reads it.
                out[k].present = true;
                out[k].tag = *p;
                out[k].bytes = *p == StringTag ? encoded.sliced(4) : encoded;
                break;
            }
            p += value.consumed();
        }
        return p == end;
    } catch (const Malformed &) {
        return false;
    } catch (const QueltoError &) {
        return false;
    }
}

quint64 decodedElements()
{
    return decodedElementCount.load(std::memory_order_relaxed);
}

void appendListFrameHead(QByteArray &out, const BoxKey &key, qsizetype count)
{
    Writer writer(out);
    writer.u32(0);  // the length, known once the elements are in
    writeKey(writer, out, key);
    writer.u8(ListTag);
    writer.u32(Writer::checkedCount(count));
}

void appendListElement(QByteArray &out, const QVariant &element)
{
    const qsizetype start = out.size();
    try {
        Writer(out).value(element, 1);
    } catch (...) {
        out.truncate(start);
        throw;
    }
}

quint32 crc32Combine(quint32 first, quint32 second, qint64 secondLength, QByteArrayView secondBytes)
{
    if (secondLength <= qint64(std::numeric_limits<z_off_t>::max()))
        return quint32(crc32_combine(first, second, z_off_t(secondLength)));
    return crc32Append(first, secondBytes);  // where zlib's offsets are 32 bits wide
}

quint32 finishListFrame(QByteArray &out, qsizetype elementsStart, std::optional<quint32> elementsCrc)
{
    qToLittleEndian(quint32(out.size() + 4), out.data());
    const QByteArrayView elements = QByteArrayView(out).sliced(elementsStart);
    const quint32 sumOfElements = elementsCrc ? *elementsCrc : crc32Append(0, elements);
    const quint32 crc = crc32Combine(crc32Append(0, QByteArrayView(out).first(elementsStart)), sumOfElements,
                                     elements.size(), elements);
    char tail[4];
    qToLittleEndian(crc, tail);
    out.append(tail, 4);
    return sumOfElements;
}

QVariant decodeValue(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    try {
        Reader reader(data, data + bytes.size());
        QVariant value = reader.value(0);
        if (!reader.atEnd())
            throw Malformed{QStringLiteral("bytes are left over after the value")};
        return value;
    } catch (const Malformed &malformed) {
        throw QueltoError(ErrorKind::box, QStringLiteral("The value does not parse: %1.").arg(malformed.reason));
    }
}

QByteArray encodeValue(const QVariant &value)
{
    QByteArray out;
    Writer(out).value(value, 0);
    return out;
}

}  // namespace quelto::box::codec
