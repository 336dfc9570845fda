// Arbitrary bytes as a box file: reading them never crashes, and every value it yields encodes to
// bytes that read back to the same bytes.
#include "platform/box/box_codec.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using quelto::ErrorKind;
using quelto::QueltoError;

using namespace quelto::box;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const codec::ScanResult scan = codec::scanFrames(bytes);
        if (scan.validLength > bytes.size())
            std::abort();
        for (const codec::Frame &frame : scan.frames) {
            QByteArray encoded;
            codec::appendFrame(encoded, frame.key, frame.value ? &*frame.value : nullptr);
            const codec::ScanResult again = codec::scanFrames(encoded);
            if (again.frames.size() != 1 || again.validLength != encoded.size() || again.frames[0].key != frame.key)
                std::abort();
            if (frame.value) {
                const QByteArray once = codec::encodeValue(*frame.value);
                if (codec::encodeValue(codec::decodeValue(once)) != once)
                    std::abort();
            }
        }
    } catch (const QueltoError &caught) {
        if (caught.kind() != ErrorKind::box)
            throw;
        // A frame that passed its checksum but cannot be read: a clear error is the right answer.
    }
    // The value reader on its own, without the frame checksum in the way.
    try {
        codec::decodeValue(bytes);
    } catch (const QueltoError &caught) {
        if (caught.kind() != ErrorKind::box)
            throw;
    }
    return 0;
}
