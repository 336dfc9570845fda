#pragma once

#include "base/errors.h"

#include <string>

namespace quelto {

// Failures of the Signal layer are QueltoErrors: argument ("Username is empty"), state ("Signal
// E2EE is not initialized"), format (a bundle, an envelope or a stored value of the wrong form),
// protocol (the library refused an operation) and sessionMissing. Messages are short English
// texts and never contain key material or plaintext.

// The library refused an operation; the error's code() is its SG_ERR_* value.
QueltoError signalProtocolError(int code, const std::string &detail = {});

// Whether the failure says the message comes from a newer revision of the protocol (a version
// above ours, or the fields a later revision adds and this one cannot read).
bool isNewerProtocolRevision(const QueltoError &error);

// No session with the peer (encrypt) or no stored identity key of the peer (safety number). The
// connection service answers it by fetching the peer's bundle.
inline QueltoError e2eeSessionMissing()
{
    return QueltoError(ErrorKind::sessionMissing, "E2EE session missing");
}

// Throws a protocol error when a library call returned a negative code.
inline void checkSignal(int result)
{
    if (result < 0)
        throw signalProtocolError(result);
}

}  // namespace quelto
