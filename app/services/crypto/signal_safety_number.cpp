/*
 * Derives the safety number of two users from their names and identity keys. The library computes
 * the fingerprints once; the display digits and the scannable text are then both taken from that
 * one result, the latter after re-encoding it in another version. The scannable text depends on
 * the side, since local and remote trade places on the other device.
 */
#include "services/crypto/signal_safety_number.h"

#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_errors.h"

#include <signal/fingerprint.h>

#include <QStringList>

#include <memory>

namespace quelto {

namespace {

struct GeneratorDeleter {
    void operator()(fingerprint_generator *generator) const { fingerprint_generator_free(generator); }
};

}  // namespace

QString groupSafetyNumberDigits(const QString &digits)
{
    QString compact;
    compact.reserve(digits.size());
    for (const QChar character : digits) {
        if (!character.isSpace())
            compact.append(character);
    }
    // The last group may be shorter: "123 4567" becomes "12345 67", and text without any digits
    // gives an empty string.
    QStringList groups;
    for (qsizetype start = 0; start < compact.size(); start += 5)
        groups.append(compact.mid(start, 5));
    return groups.join(u' ');
}

E2eeSafetyNumber computeSafetyNumber(const QString &localName, const PublicKey &localIdentity,
                                     const QString &remoteName, const PublicKey &remoteIdentity)
{
    signal_context *context = SignalLibrary::instance().context();

    // The library makes scannable encodings of version 0 and 1 itself; version 1 already holds the
    // 32-byte fingerprints of both sides, from which the version 2 encoding is built below.
    fingerprint_generator *rawGenerator = nullptr;
    checkSignal(fingerprint_generator_create(&rawGenerator, kSafetyNumberIterations, 1, context));
    // Takes ownership right after creation, so the generator is freed on each way out, exceptions
    // included.
    std::unique_ptr<fingerprint_generator, GeneratorDeleter> generator(rawGenerator);

    // Trimmed so that blanks around a name do not change the number. Both arrays must stay alive
    // during the call below, which gets pointers into them.
    const QByteArray local = localName.trimmed().toUtf8();
    const QByteArray remote = remoteName.trimmed().toUtf8();
    SignalRef<fingerprint> result;
    checkSignal(fingerprint_generator_create_for(generator.get(), local.constData(), localIdentity.raw(),
                                                 remote.constData(), remoteIdentity.raw(), result.out()));

    // Both pointers are borrowed from the result, which has to stay alive until the digits have
    // been read below.
    const displayable_fingerprint *displayable = fingerprint_get_displayable(result.get());
    const scannable_fingerprint *scannable = fingerprint_get_scannable(result.get());
    if (!displayable || !scannable)
        throw signalProtocolError(SG_ERR_UNKNOWN, "fingerprint incomplete");

    SignalRef<scannable_fingerprint> versioned;
    // Only the two fingerprints are handed over; the null arguments are the places for the
    // identifiers.
    checkSignal(scannable_fingerprint_create(versioned.out(), kScannableFingerprintVersion, nullptr,
                                             scannable_fingerprint_get_local_fingerprint(scannable), nullptr,
                                             scannable_fingerprint_get_remote_fingerprint(scannable)));
    SignalBuffer encoding;
    checkSignal(scannable_fingerprint_serialize(encoding.out(), versioned.get()));

    E2eeSafetyNumber number;
    number.display = groupSafetyNumberDigits(QString::fromLatin1(displayable_fingerprint_text(displayable)));
    // The URL-safe alphabet uses - and _ in place of + and /, and the padding is kept.
    number.scannable = kScannableSafetyNumberPrefix
        + QString::fromLatin1(encoding.toByteArray().toBase64(QByteArray::Base64UrlEncoding));
    return number;
}

}  // namespace quelto
