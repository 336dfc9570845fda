#pragma once

// What is kept under a "session" key: the library's serialised session record together with the
// user record the library carries beside it. We use the user record for one note: which Kyber
// pre-key of the peer the session was built with, so that every pre-key message of that session
// can name it (the library's own message has no field for it).
//
// Stored bytes: 0x01, the record's length (4 bytes, big-endian), the record, then the user record.

#include "services/crypto/signal_keys.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace quelto {

// A stored session: the library's record and our own note beside it, packed into one value.
struct StoredSession {
    // The two parts as they lie in stored bytes, valid while those bytes live.
    struct Parts {
        QByteArrayView record;
        QByteArrayView userRecord;
    };

    static WipedBytes pack(QByteArrayView record, QByteArrayView userRecord);
    // Throws SignalFormatError for bytes that are not a stored session.
    static Parts split(QByteArrayView bytes);
};

// The peer's Kyber pre-key that a session was built with, and the base key of the session state
// it belongs to (a pre-key message with another base key comes from another state).
struct KyberNote {
    uint32_t kyberPreKeyId = 0;
    QByteArray baseKey;

    QByteArray pack() const;
    static std::optional<KyberNote> unpack(QByteArrayView bytes);
};

}  // namespace quelto
