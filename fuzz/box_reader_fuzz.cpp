// Arbitrary bytes as a box file: reading them never crashes, and every value it yields encodes to
// bytes that read back to the same bytes.
#include "platform/box/box_codec.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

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
    // The bytes as a list element read as a map without decoding it: it never crashes, and what
    // it finds is what a decode reads.
    const QByteArray names[] = {"id", "text", ""};
    const QByteArrayView keys[] = {names[0], names[1], names[2]};
    codec::EncodedValue found[3];
    if (codec::findMapValues(bytes, keys, 3, found)) {
        const QVariant decoded = codec::decodeListElement(bytes);  // must not throw: the bytes parsed
        if (decoded.typeId() != QMetaType::QVariantMap)
            std::abort();
        const QVariantMap map = decoded.toMap();
        for (int i = 0; i < 3; ++i) {
            const QString key = QString::fromUtf8(names[i]);
            if (found[i].present != map.contains(key))
                std::abort();
            if (found[i].present && found[i].tag == codec::StringTag
                && map.value(key) != QVariant(QString::fromUtf8(found[i].bytes)))
                std::abort();
        }
    }
    return 0;
}
