#pragma once

// What is kept under a "session" key: 0x02, the record's length (4 bytes, big-endian), then the
// session layer's serialised SessionRecord (signal_session.h). Bytes may follow the record; they
// are left to later forms and ignored.
//
// Values that start with 0x01 are sessions of the earlier form (libsignal-protocol-c's records,
// version-3 messages). They are recognised so that they can be replaced, and never used.

#include "services/crypto/wiped_bytes.h"

#include <QByteArrayView>

namespace quelto {

struct StoredSession {
    static WipedBytes pack(QByteArrayView record);
    // Whether the bytes are a session of the earlier form.
    static bool isEarlierForm(QByteArrayView bytes);
    // The record inside stored bytes, a view valid while those bytes live. Throws
    // QueltoError (format) for bytes that are not a stored session of the current form.
    static QByteArrayView record(QByteArrayView bytes);
};

}  // namespace quelto
