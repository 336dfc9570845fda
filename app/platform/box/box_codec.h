#pragma once

#include "platform/box/box_key.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

// The byte layout of a box file: a header-less sequence of frames, each
//   u32 length (whole frame) | key | tagged value (absent in a deletion frame) | u32 CRC-32
// with every integer little-endian and the CRC-32 (zlib) taken over all bytes before it.
namespace quelto::box::codec {

// Smallest possible frame: the length field and the checksum.
constexpr quint32 kMinFrameLength = 8;
// Longest text key in UTF-8 bytes (its length is stored in one byte).
constexpr int kMaxTextKeyBytes = 255;
// Lists and maps nested deeper than this are refused on write and treated as a malformed frame on
// read, so that neither side can exhaust the stack.
constexpr int kMaxNesting = 100;

enum KeyType : quint8 { IntegerKey = 0, TextKey = 1 };

enum Tag : quint8 {
    NullTag = 0,
    IntTag = 1,
    DoubleTag = 2,
    BoolTag = 3,
    StringTag = 4,
    ByteListTag = 5,
    IntListTag = 6,
    DoubleListTag = 7,
    BoolListTag = 8,
    StringListTag = 9,
    ListTag = 10,
    MapTag = 11,
};

// Appends one frame for `key`: a value frame, or a deletion frame when `value` is null. Throws
// QueltoError (box) for a key or value the format cannot hold (text key over 255 UTF-8 bytes, a value type
// with no tag, nesting beyond kMaxNesting); `out` is then left as it was.
void appendFrame(QByteArray &out, const BoxKey &key, const QVariant *value);

// The CRC-32 of what `crc` covered followed by `bytes` (0 for nothing yet).
quint32 crc32Append(quint32 crc, QByteArrayView bytes);
// Throws QueltoError (box) for a key the format cannot hold, as appendFrame would.
void checkKey(const BoxKey &key);

// How a value of the Qt types maps to tags (reading gives):
//   null / invalid QVariant -> 0 (QVariant())      integers of any width -> 1 (qlonglong)
//   double, float -> 2 (double)                    bool -> 3 (bool)
//   QString -> 4 (QString)                         QByteArray -> 5 (QByteArray)
//   QStringList -> 9 (QStringList)                 QVariantList -> 10 (QVariantList)
//   QVariantMap, QVariantHash -> 11 (QVariantMap)
// Tags 6, 7 and 8 are read as a QVariantList of qlonglong, double and bool. An integer travels as
// a 64-bit real: beyond 2^53 it loses precision; NaN reads as 0 and values outside 64 bits clamp.

struct Frame {
    BoxKey key;
    std::optional<QVariant> value;  // nullopt: a deletion frame
    qsizetype offset = 0;
    quint32 length = 0;
};

struct ScanResult {
    std::vector<Frame> frames;
    // End of the last usable frame; equals the input size unless the tail is damaged.
    qsizetype validLength = 0;
};

// Reads the frames of a box file from the start. Stops at the first frame that cannot be used
// (fewer than 4 bytes left, a length below 8 or beyond the end, a checksum mismatch): that frame
// and everything after it are the damaged tail. A frame whose checksum matches but whose contents
// do not fit its own bounds, or that uses an unknown key type or tag, throws QueltoError (box).
ScanResult scanFrames(QByteArrayView bytes);
// The same, handing each frame to `visit` as it is read (which may move from it); returns the
// length of the usable frames.
qsizetype scanFrames(QByteArrayView bytes, const std::function<void(Frame &)> &visit);

// A frame whose checksum matched, with its key read and its value left undecoded.
struct FrameHeader {
    BoxKey key;
    bool hasValue = false;  // false: a deletion frame
    qsizetype offset = 0;
    quint32 length = 0;
};

// Like scanFrames, but checks each frame's bounds and checksum and reads only its key, so a
// reader can decode just the frames it keeps (decodeFrameValue). A key that cannot be read throws
// QueltoError (box).
qsizetype scanFrameHeaders(QByteArrayView bytes, const std::function<void(FrameHeader &)> &visit);
// The most bytes a frame's length field and key take.
constexpr int kMaxFrameHeadBytes = 4 + 2 + kMaxTextKeyBytes;
// Reads the length and key of a frame from its first bytes (`head`, up to kMaxFrameHeadBytes of
// them) without its checksum; `available` is how many bytes the file has from the frame's start.
// nullopt when the length does not fit or the key cannot be read.
std::optional<FrameHeader> readFrameHead(QByteArrayView head, qint64 available);
// Whether one whole frame (whose key can be read) carries a value, false for a deletion frame.
bool hasValue(QByteArrayView frame);
// Whether one whole frame's stored checksum matches its bytes.
bool checksumMatches(QByteArrayView frame);
// Decodes the value of one whole frame (as found by scanFrameHeaders); an invalid QVariant for a
// deletion frame. Throws QueltoError (box), naming `offset`, when the contents do not fit the frame.
QVariant decodeFrameValue(QByteArrayView frame, qsizetype offset = 0);
// Checks the value of one whole frame as decodeFrameValue would read it, without building it: the
// same frames fail, with the same errors. With `listStarts`, a list of any values (tag 10) also
// gets its layout as listLayout gives it, and the result says whether it was one.
bool checkFrameValue(QByteArrayView frame, qsizetype offset = 0, std::vector<quint32> *listStarts = nullptr);
// For a frame (checked) whose value is a list of any values (tag 10): where each element starts,
// counted from the frame's first byte, followed by where the last one ends. False for any other
// value, leaving `starts` empty.
bool listLayout(QByteArrayView frame, std::vector<quint32> &starts);
// Where the element count of such a frame's list is, or -1 when its value is not that kind of list.
qsizetype listCountOffset(QByteArrayView frame);
// Decodes one element of a list as it stands inside the list's frame. Throws QueltoError (box).
QVariant decodeListElement(QByteArrayView element);
// Whether `element` is exactly one well-formed tagged value, checked without decoding it.
bool isWholeElement(QByteArrayView element);
// One value of a map as a list element holds it encoded: its tag and the bytes after the tag (for
// a text, its UTF-8 bytes after the byte count).
struct EncodedValue {
    bool present = false;
    quint8 tag = NullTag;
    QByteArrayView bytes;
};
// For a list element (as decodeListElement takes it) that is a map with text keys only: the values
// of the entries whose keys' UTF-8 bytes are `keys[0..count)`, the last where a key repeats, as a
// decode would take them, into `out` (left as it is for a key the map lacks), decoding nothing.
// False when the element is no such map or does not parse.
bool findMapValues(QByteArrayView element, const QByteArrayView *keys, size_t count, EncodedValue *out);
// How many list elements decodeListElement has decoded in this process (for tests).
quint64 decodedElements();
// The start of a list frame: a length field of 0 (to be patched), the key, the tag and the count.
void appendListFrameHead(QByteArray &out, const BoxKey &key, qsizetype count);
// One encoded list element appended to `out` (left as it was when the value cannot be stored).
void appendListElement(QByteArray &out, const QVariant &element);
// The CRC-32 of two runs of bytes one after the other from the sums of each; `secondBytes` is the
// second run itself, summed again where zlib cannot combine runs that long.
quint32 crc32Combine(quint32 first, quint32 second, qint64 secondLength, QByteArrayView secondBytes);
// Ends a list frame begun with appendListFrameHead whose elements start at `elementsStart`: its
// length and its checksum, made from the elements' own checksum (summed here when not given, as
// one who grows a list keeps it). Returns the elements' checksum.
quint32 finishListFrame(QByteArray &out, qsizetype elementsStart, std::optional<quint32> elementsCrc = std::nullopt);
// How many values the codec has decoded in this process (for tests that check reads stay linear).
quint64 decodedValues();

// Decodes exactly one tagged value filling `bytes` (for tests and tools). Throws QueltoError (box).
QVariant decodeValue(QByteArrayView bytes);
// Encodes one tagged value. Throws QueltoError (box).
QByteArray encodeValue(const QVariant &value);

// Reads an integer as the format stores it (a 64-bit real), truncating towards zero; NaN gives 0
// and values beyond the 64-bit range clamp to its ends.
qint64 integerFromReal(double value);

}  // namespace quelto::box::codec
