/*
 * Turns a result code of the Signal library into a QueltoError of kind protocol, giving it both a
 * readable text and the number itself. signalProtocolError builds the text through the local
 * helpers and stores the code beside it, so isNewerProtocolRevision can later recognise one
 * particular refusal without parsing words.
 */
#include "services/crypto/signal_errors.h"

#include <signal/signal_protocol.h>

namespace quelto {

namespace {

const char *describe(int code)
{
    switch (code) {
    case SG_ERR_NOMEM: return "out of memory";
    case SG_ERR_INVAL: return "invalid argument";
    case SG_ERR_DUPLICATE_MESSAGE: return "duplicate message";
    case SG_ERR_INVALID_KEY: return "invalid key";
    case SG_ERR_INVALID_KEY_ID: return "invalid key id";
    case SG_ERR_INVALID_MAC: return "invalid MAC";
    case SG_ERR_INVALID_MESSAGE: return "invalid message";
    case SG_ERR_INVALID_VERSION: return "invalid version";
    case SG_ERR_LEGACY_MESSAGE: return "legacy message";
    case SG_ERR_NO_SESSION: return "no session";
    case SG_ERR_STALE_KEY_EXCHANGE: return "stale key exchange";
    case SG_ERR_UNTRUSTED_IDENTITY: return "untrusted identity";
    case SG_ERR_VRF_SIG_VERIF_FAILED: return "signature verification failed";
    case SG_ERR_INVALID_PROTO_BUF: return "invalid protocol buffer";
    case SG_ERR_FP_VERSION_MISMATCH: return "fingerprint version mismatch";
    case SG_ERR_FP_IDENT_MISMATCH: return "fingerprint identifier mismatch";
    default: return "unknown error";
    }
}

// A given detail replaces the general description, while the code stays in parentheses either way,
// so even a code that describe does not know can be identified from the text.
std::string message(int code, const std::string &detail)
{
    std::string text = "Signal protocol error: ";
    text += detail.empty() ? describe(code) : detail;
    text += " (" + std::to_string(code) + ")";
    return text;
}

}  // namespace

QueltoError signalProtocolError(int code, const std::string &detail)
{
    return QueltoError(ErrorKind::protocol, QString::fromStdString(message(code, detail)), {}, code);
}

}  // namespace quelto

namespace quelto {

bool isNewerProtocolRevision(const QueltoError &error)
{
    // The kind is tested first because the number is known to be a library code in protocol
    // errors.
    return error.kind() == ErrorKind::protocol && error.code() == SG_ERR_INVALID_VERSION;
}

}  // namespace quelto
