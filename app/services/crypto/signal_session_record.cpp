/*
 * Frames a serialised session record for storage and reads it back: pack() writes the marker byte
 * and length that record() checks before it hands out a view into the same bytes.
 */
#include "services/crypto/signal_session_record.h"

#include "services/crypto/signal_errors.h"

#include <QtEndian>

namespace quelto {

namespace {

constexpr char kEarlierFormat = 0x01;
constexpr char kSessionFormat = 0x02;

}  // namespace

WipedBytes StoredSession::pack(QByteArrayView record)
{
    QByteArray out;
    out.reserve(1 + 4 + record.size());
    out.append(kSessionFormat);
    // A 300-byte record gets the header 02 00 00 01 2C, whatever the machine's byte order.
    char size[4];
    qToBigEndian(uint32_t(record.size()), size);
    out.append(size, 4);
    out.append(record);
    return WipedBytes(std::move(out));
}

bool StoredSession::isEarlierForm(QByteArrayView bytes)
{
    return !bytes.isEmpty() && bytes.at(0) == kEarlierFormat;
}

QByteArrayView StoredSession::record(QByteArrayView bytes)
{
    // Must come first: with fewer than five bytes the length could not be read and size() - 5
    // would go negative.
    if (bytes.size() < 5 || bytes.at(0) != kSessionFormat)
        throw QueltoError(ErrorKind::format, "Invalid stored Signal session");
    const uint32_t recordSize = qFromBigEndian<uint32_t>(bytes.data() + 1);
    if (recordSize > uint32_t(bytes.size() - 5))
        throw QueltoError(ErrorKind::format, "Invalid stored Signal session");
    return bytes.sliced(5, qsizetype(recordSize));
}

}  // namespace quelto
