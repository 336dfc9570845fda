// The protocol-buffer subset under the Signal messages and session records.
#include "services/crypto/signal_errors.h"
#include "services/crypto/signal_protobuf.h"
#include "support/error_kind.h"

#include <gtest/gtest.h>

#include <QList>

#include <signal/signal_protocol.h>

#include <cstdint>

using namespace quelto;

namespace {

TEST(SignalProtobuf, ValuesComeBackAsWrittenAndLaterFieldsWin)
{
    // The values sit where the encoded length changes: 127 fits one byte, 128 needs two, 16383 is
    // the last two-byte value, and UINT64_MAX takes ten bytes.
    const QList<uint64_t> values = {0, 1, 127, 128, 300, 16383, 16384, UINT32_MAX, uint64_t(UINT32_MAX) + 1, UINT64_MAX};
    for (uint64_t value : values) {
        SCOPED_TRACE(value);
        protobuf::Writer writer;
        writer.varint(2, value);
        // 0x1fffffff is 2^29 - 1, the highest field number the format allows, so its key is itself
        // a five-byte varint.
        writer.bytes(0x1fffffff, QByteArrayView("payload"));
        const QByteArray bytes = writer.take();
        const protobuf::Reader reader(bytes);
        EXPECT_EQ(reader.varint(2), value);
        EXPECT_EQ(reader.bytes(0x1fffffff)->toByteArray(), QByteArray("payload"));
        // A field that is absent gives an empty optional, not 0 and not an exception.
        EXPECT_FALSE(reader.varint(3));
    }
    protobuf::Writer writer;
    writer.bytes(4, QByteArrayView("first"));
    writer.bytes(4, QByteArrayView(""));
    writer.bytes(4, QByteArrayView("last"));
    const QByteArray bytes = writer.take();
    const protobuf::Reader reader(bytes);
    EXPECT_EQ(reader.bytes(4)->toByteArray(), QByteArray("last"));
    // A single read takes the last occurrence, while allBytes keeps all three in written order,
    // the empty one included.
    ASSERT_EQ(reader.allBytes(4).size(), 3u);
    EXPECT_TRUE(reader.allBytes(4)[1].isEmpty());
}

TEST(SignalProtobuf, FixedWidthFieldsOfNewerPeersAreSteppedOver)
{
    // Field 9 as 64-bit, field 10 as 32-bit, then field 1 as a varint.
    const QByteArray bytes = QByteArrayLiteral("\x49\x01\x02\x03\x04\x05\x06\x07\x08\x55\x01\x02\x03\x04\x08\x2a");
    // A key is the field number times 8 plus the wire type: 0x49 is field 9 type 1, 0x55 is field
    // 10 type 5, and 0x08 0x2a is field 1 holding 42.
    const protobuf::Reader reader(bytes);
    EXPECT_EQ(reader.varint(1), 42u);
}

TEST(SignalProtobuf, MalformedMessagesAreRefused)
{
    // Nine varint bytes carry 63 bits, so the tenth may add only one more: a last byte of 0x02
    // would set bit 64.
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"varint cut short", QByteArrayLiteral("\x08\x80")},
        {"key cut short", QByteArrayLiteral("\x80")},
        {"varint of eleven bytes", QByteArrayLiteral("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01")},
        {"varint beyond 64 bits", QByteArrayLiteral("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02")},
        {"length past the end", QByteArrayLiteral("\x12\x05\x01\x02")},
        {"fixed64 past the end", QByteArrayLiteral("\x09\x01\x02\x03")},
        {"fixed32 past the end", QByteArrayLiteral("\x0d\x01")},
        {"field number 0", QByteArrayLiteral("\x00\x01")},
        {"start of a group", QByteArrayLiteral("\x0b\x0c")},
        {"wire type 6", QByteArrayLiteral("\x0e")},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        try {
            // The constructor walks the whole message, so the refusal comes before any field is
            // asked for.
            protobuf::Reader reader(bytes);
            ADD_FAILURE() << "parsed";
        } catch (const QueltoError &error) {
            EXPECT_EQ(error.kind(), ErrorKind::protocol);
            EXPECT_EQ(error.code(), SG_ERR_INVALID_PROTO_BUF);
        }
    }

    // A field read with another wire type than it has, or a 32-bit field beyond 32 bits.
    const QByteArray varintField = QByteArrayLiteral("\x08\x01");
    EXPECT_THROW_KIND(protobuf::Reader(varintField).bytes(1), ErrorKind::protocol);
    const QByteArray bytesField = QByteArrayLiteral("\x0a\x00");
    EXPECT_THROW_KIND(protobuf::Reader(bytesField).varint(1), ErrorKind::protocol);
    // The fifth byte holds bits 28 and up, so 0x10 there is 16 * 2^28 = 2^32. Reading it as uint32
    // must throw, since cutting it to 32 bits would give 0.
    const QByteArray wide = QByteArrayLiteral("\x08\x80\x80\x80\x80\x10");
    EXPECT_EQ(protobuf::Reader(wide).varint(1), uint64_t(1) << 32);
    EXPECT_THROW_KIND(protobuf::Reader(wide).uint32(1), ErrorKind::protocol);
}

}  // namespace
