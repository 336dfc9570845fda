// Outside bytes into the Signal message and session record parsers. Any input must parse or end in
// a QueltoError, never a crash; what parses as a pre-key message must come back unchanged from
// its own serialisation, and a parsed session record must serialise to something that parses into
// the same record again.
//
// The first byte picks the parser: 0 a normal message, 1 a pre-key message (and its inner
// message), 2 a stored session record; any other value runs all three.
#include "services/crypto/signal_errors.h"
#include "services/crypto/signal_session.h"

#include <cstdint>
#include <cstdlib>

using namespace quelto;
using namespace quelto::signal_session;

namespace {

void normalMessage(QByteArrayView bytes)
{
    try {
        const SignalMessage message = SignalMessage::parse(bytes);
        if (message.macInput.size() + message.mac.size() != bytes.size() || message.ratchetKey.size() != 33)
            std::abort();
    } catch (const QueltoError &) {
    }
}

void preKeyMessage(QByteArrayView bytes)
{
    try {
        const PreKeySignalMessage message = PreKeySignalMessage::parse(bytes);
        const PreKeySignalMessage again = PreKeySignalMessage::parse(message.serialize());
        if (again.preKeyId != message.preKeyId || again.baseKey != message.baseKey
            || again.identityKey != message.identityKey || again.message != message.message
            || again.registrationId != message.registrationId || again.signedPreKeyId != message.signedPreKeyId
            || again.kyberPreKeyId != message.kyberPreKeyId || again.kyberCiphertext != message.kyberCiphertext)
            std::abort();
        normalMessage(message.message);
    } catch (const QueltoError &) {
    }
}

void sessionRecord(QByteArrayView bytes)
{
    try {
        const SessionRecord record = SessionRecord::parse(bytes);
        const WipedBytes serialized = record.serialize();
        const WipedBytes again = SessionRecord::parse(serialized.bytes()).serialize();
        if (serialized.bytes() != again.bytes())
            std::abort();
    } catch (const QueltoError &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0]) {
    case 0:
        normalMessage(rest);
        break;
    case 1:
        preKeyMessage(rest);
        break;
    case 2:
        sessionRecord(rest);
        break;
    default:
        normalMessage(rest);
        preKeyMessage(rest);
        sessionRecord(rest);
    }
    return 0;
}
