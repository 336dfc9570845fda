#include "services/crypto/signal_session_record.h"

#include "services/crypto/signal_errors.h"

#include <QtEndian>

namespace quelto {

namespace {

constexpr char kSessionFormat = 0x01;
constexpr char kNoteFormat = 0x01;

void appendU32(QByteArray &out, uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

uint32_t readU32(const char *data)
{
    return qFromBigEndian<uint32_t>(data);
}

}  // namespace

WipedBytes StoredSession::pack(QByteArrayView record, QByteArrayView userRecord)
{
    QByteArray out;
    out.reserve(1 + 4 + record.size() + userRecord.size());
    out.append(kSessionFormat);
    appendU32(out, uint32_t(record.size()));
    out.append(record);
    out.append(userRecord);
    return WipedBytes(std::move(out));
}

StoredSession::Parts StoredSession::split(QByteArrayView bytes)
{
    if (bytes.size() < 5 || bytes.at(0) != kSessionFormat)
        throw SignalFormatError("Invalid stored Signal session");
    const uint32_t recordSize = readU32(bytes.data() + 1);
    if (recordSize > uint32_t(bytes.size() - 5))
        throw SignalFormatError("Invalid stored Signal session");
    return {bytes.sliced(5, qsizetype(recordSize)), bytes.sliced(5 + qsizetype(recordSize))};
}

QByteArray KyberNote::pack() const
{
    QByteArray out;
    out.append(kNoteFormat);
    appendU32(out, kyberPreKeyId);
    out.append(baseKey);
    return out;
}

std::optional<KyberNote> KyberNote::unpack(QByteArrayView bytes)
{
    if (bytes.size() < 6 || bytes.at(0) != kNoteFormat)
        return std::nullopt;
    return KyberNote{readU32(bytes.data() + 1), bytes.sliced(5).toByteArray()};
}

}  // namespace quelto
