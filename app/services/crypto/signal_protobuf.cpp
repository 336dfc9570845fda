/*
 * Writes and parses protocol-buffer messages without a schema. The writer appends each field as a
 * key followed by its value; the reader walks the whole message once in its constructor, so the
 * getters only search a list of parsed fields. Byte values stay views into the input, and
 * malformed input ends in the same exception wherever it is found.
 */
#include "services/crypto/signal_protobuf.h"

#include "services/crypto/signal_errors.h"

#include <signal/signal_protocol.h>

namespace quelto::protobuf {

namespace {

constexpr uint32_t kVarint = 0;
constexpr uint32_t kFixed64 = 1;
constexpr uint32_t kLengthDelimited = 2;
constexpr uint32_t kFixed32 = 5;

[[noreturn]] void refuse()
{
    throw signalProtocolError(SG_ERR_INVALID_PROTO_BUF);
}

uint64_t readVarint(QByteArrayView data, qsizetype &at)
{
    uint64_t value = 0;
    // Each byte adds seven bits, lowest first: AC 02 gives 0x2c, then 2 << 7, together 300. The
    // shifts 0 to 63 allow ten bytes, and the limit on the tenth also rules out its continuation
    // bit.
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= data.size())
            refuse();
        const auto byte = uint8_t(data[at++]);
        // The tenth byte may only carry the top bit of 64.
        if (shift == 63 && byte > 1)
            refuse();
        value |= uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return value;
    }
    refuse();
}

}  // namespace

void Writer::rawVarint(uint64_t value)
{
    // Emits the low seven bits with the continuation bit set while more remain: 300 becomes AC 02.
    // Zero skips the loop and still yields one byte.
    while (value >= 0x80) {
        m_out.append(char(uint8_t(value) | 0x80));
        value >>= 7;
    }
    m_out.append(char(value));
}

void Writer::varint(uint32_t field, uint64_t value)
{
    rawVarint(uint64_t(field) << 3 | kVarint);
    rawVarint(value);
}

void Writer::bytes(uint32_t field, QByteArrayView value)
{
    // The key holds the field number above three bits of wire type, so byte field 1 gets the key
    // 0x0a.
    rawVarint(uint64_t(field) << 3 | kLengthDelimited);
    rawVarint(uint64_t(value.size()));
    m_out.append(value.data(), value.size());
}

Reader::Reader(QByteArrayView message)
{
    qsizetype at = 0;
    while (at < message.size()) {
        const uint64_t key = readVarint(message, at);
        Field field;
        field.wireType = uint32_t(key & 7);
        const uint64_t number = key >> 3;
        // The upper bound is 2^29 - 1, the largest field number the format permits; it also makes
        // the narrowing below lossless.
        if (number == 0 || number > 0x1fffffff)
            refuse();
        field.number = uint32_t(number);
        switch (field.wireType) {
        case kVarint:
            field.value = readVarint(message, at);
            break;
        case kLengthDelimited: {
            const uint64_t size = readVarint(message, at);
            // Compared as unsigned before the cast, since a length beyond the signed range would
            // otherwise turn negative and pass. The offset never exceeds the message size, so the
            // difference is not negative.
            if (size > uint64_t(message.size() - at))
                refuse();
            field.bytes = message.sliced(at, qsizetype(size));
            at += qsizetype(size);
            break;
        }
        case kFixed64:
        case kFixed32: {
            const qsizetype size = field.wireType == kFixed64 ? 8 : 4;
            if (size > message.size() - at)
                refuse();
            at += size;
            // Skips the push_back below, so the getters treat such a field as absent.
            continue;  // no field we read has this form
        }
        default:
            refuse();
        }
        m_fields.push_back(field);
    }
}

const Reader::Field *Reader::last(uint32_t field, uint32_t wireType) const
{
    // Scans to the end even after a match: a later value replaces an earlier one, and a stored
    // field with this number but another wire type is refused wherever it stands.
    const Field *found = nullptr;
    for (const Field &candidate : m_fields) {
        if (candidate.number != field)
            continue;
        if (candidate.wireType != wireType)
            refuse();
        found = &candidate;
    }
    return found;
}

std::optional<uint64_t> Reader::varint(uint32_t field) const
{
    const Field *found = last(field, kVarint);
    return found ? std::optional<uint64_t>(found->value) : std::nullopt;
}

std::optional<uint32_t> Reader::uint32(uint32_t field) const
{
    const std::optional<uint64_t> value = varint(field);
    if (value && *value > UINT32_MAX)
        refuse();
    return value ? std::optional<uint32_t>(uint32_t(*value)) : std::nullopt;
}

std::optional<QByteArrayView> Reader::bytes(uint32_t field) const
{
    const Field *found = last(field, kLengthDelimited);
    return found ? std::optional<QByteArrayView>(found->bytes) : std::nullopt;
}

std::vector<QByteArrayView> Reader::allBytes(uint32_t field) const
{
    last(field, kLengthDelimited);  // refuses a field of another wire type
    std::vector<QByteArrayView> values;
    for (const Field &candidate : m_fields) {
        if (candidate.number == field)
            values.push_back(candidate.bytes);
    }
    return values;
}

}  // namespace quelto::protobuf
