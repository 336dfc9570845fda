#pragma once

// The small part of the protocol-buffer wire form that the Signal messages and our session records
// use: varint fields (wire type 0) and length-delimited byte fields (wire type 2). The reader also
// steps over 64-bit and 32-bit fields (types 1 and 5), which a newer peer may add; anything else is
// refused.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace quelto::protobuf {

class Writer {
public:
    explicit Writer(qsizetype reserve = 0) { m_out.reserve(reserve); }
    void varint(uint32_t field, uint64_t value);
    void bytes(uint32_t field, QByteArrayView value);
    // The message written so far; the writer is empty afterwards.
    QByteArray take() { return std::move(m_out); }

private:
    void rawVarint(uint64_t value);
    QByteArray m_out;
};

// One parsed message: views into the bytes it was read from, valid while those live.
class Reader {
public:
    // Throws QueltoError (protocol) (invalid protocol buffer) for bytes that do not parse: a varint
    // of more than ten bytes or past the end, a length past the end, field number 0, a group or
    // an unknown wire type.
    explicit Reader(QByteArrayView message);

    // The last value of a varint field; a field present with another wire type is refused.
    std::optional<uint64_t> varint(uint32_t field) const;
    // The same, which must fit in 32 bits (else the message is refused).
    std::optional<uint32_t> uint32(uint32_t field) const;
    // The last value of a byte field.
    std::optional<QByteArrayView> bytes(uint32_t field) const;
    // Every value of a repeated byte field, in order.
    std::vector<QByteArrayView> allBytes(uint32_t field) const;

private:
    struct Field {
        uint32_t number = 0;
        uint32_t wireType = 0;
        uint64_t value = 0;
        QByteArrayView bytes;
    };
    const Field *last(uint32_t field, uint32_t wireType) const;
    std::vector<Field> m_fields;
};

}  // namespace quelto::protobuf
