// Outside bytes into Kyber-1024 key parsing and decapsulation. The first byte picks what the rest
// is; malformed input must end in a crypto QueltoError and nothing else, and any ciphertext of the
// right length must decapsulate.
#include "services/crypto/kyber1024.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using quelto::ErrorKind;
using quelto::QueltoError;

namespace kyber = quelto::kyber1024;

namespace {

enum Mode : std::uint8_t {
    kSerializedPublicKey = 0,  // rest: a serialised public key; encapsulated to when it parses
    kSerializedSecretKey = 1,  // rest: a serialised secret key
    kCiphertext = 2,           // rest: a ciphertext for the fixed key below
    kKeyAndCiphertext = 3,     // rest: a serialised secret key followed by a ciphertext
    kModes = 4,
};

// The fixed key the corpus ciphertexts were made for: the key pair of the seed 0x01 x 64.
const kyber::KeyPair &fixedKey()
{
    static const kyber::KeyPair pair = kyber::generateKeyPairFromSeed(std::vector<std::uint8_t>(64, 0x01));
    return pair;
}

void decapsulateChecked(const kyber::SecretKey &key, std::span<const std::uint8_t> ciphertext)
{
    const kyber::SharedSecret secret = kyber::decapsulate(key, ciphertext);
    // Decapsulation is deterministic.
    if (!(kyber::decapsulate(key, ciphertext) == secret))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    try {
        switch (data[0] % kModes) {
        case kSerializedPublicKey: {
            const auto key = kyber::PublicKey::deserialize(rest);
            if (key.serialize() != std::vector<std::uint8_t>(rest.begin(), rest.end()))
                std::abort();
            const auto sent = kyber::encapsulateFromSeed(key, std::vector<std::uint8_t>(32, 0x02));
            if (sent.ciphertext.size() != kyber::kCiphertextBytes)
                std::abort();
            break;
        }
        case kSerializedSecretKey: {
            const auto key = kyber::SecretKey::deserialize(rest);
            if (!std::equal(rest.begin(), rest.end(), key.serialize().data()))
                std::abort();
            break;
        }
        case kCiphertext:
            decapsulateChecked(fixedKey().secretKey, rest);
            break;
        case kKeyAndCiphertext: {
            const std::size_t keySize = std::min(rest.size(), kyber::kSerializedSecretKeyBytes);
            const auto key = kyber::SecretKey::deserialize(rest.first(keySize));
            decapsulateChecked(key, rest.subspan(keySize));
            break;
        }
        }
    } catch (const QueltoError &caught) {
        if (caught.kind() != ErrorKind::crypto)
            throw;
        // refused with a clear error: the expected outcome for malformed input
    }
    return 0;
}
