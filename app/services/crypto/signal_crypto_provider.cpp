#include "services/crypto/signal_crypto_provider.h"

#include "services/crypto/signal_errors.h"

#include <QLoggingCategory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <mutex>

namespace quelto {

namespace {

Q_LOGGING_CATEGORY(lcSignalLibrary, "quelto.signal.library", QtWarningMsg)

std::atomic<bool> g_initialized{false};

// The library nests its locks (an operation that holds the lock calls helpers that take it again),
// so the mutex must be recursive.
std::recursive_mutex &libraryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

void lockLibrary(void *) { libraryMutex().lock(); }
void unlockLibrary(void *) { libraryMutex().unlock(); }

void logLibrary(int level, const char *message, size_t len, void *)
{
    // The library's messages name addresses and states, never keys. Only problems are worth a line.
    const QString text = QString::fromUtf8(message, qsizetype(qMin<size_t>(len, 1024)));
    if (level <= SG_LOG_WARNING)
        qCWarning(lcSignalLibrary).noquote() << text;
    else
        qCDebug(lcSignalLibrary).noquote() << text;
}

int randomBytes(uint8_t *data, size_t len, void *)
{
    while (len > 0) {
        const int chunk = int(qMin<size_t>(len, INT_MAX));
        if (RAND_bytes(data, chunk) != 1)
            return SG_ERR_UNKNOWN;
        data += chunk;
        len -= size_t(chunk);
    }
    return SG_SUCCESS;
}

// --- HMAC-SHA256 ---

// Fetching an algorithm by name takes the provider's locks and lookups every time; the library
// asks for an HMAC per chain step and per message, so each algorithm is fetched once and kept.
// Fetched algorithms and a keyed context are only read afterwards, which any thread may do.
const EVP_MD *fetchedDigest(const char *name)
{
    return EVP_MD_fetch(nullptr, name, nullptr);
}

const EVP_MD *sha512Digest()
{
    static const EVP_MD *const digest = fetchedDigest("SHA512");
    return digest;
}

// An HMAC-SHA256 context with its digest chosen (and a key, which every use replaces): a copy of it
// is ready for EVP_MAC_init without fetching anything again.
const EVP_MAC_CTX *hmacTemplate()
{
    static const EVP_MAC_CTX *const keyed = [] () -> EVP_MAC_CTX * {
        EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        if (!mac)
            return nullptr;
        EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);  // the context keeps its own reference
        if (!ctx)
            return nullptr;
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        static const uint8_t placeholderKey = 0;
        if (EVP_MAC_init(ctx, &placeholderKey, 1, params) != 1) {
            EVP_MAC_CTX_free(ctx);
            return nullptr;
        }
        return ctx;
    }();
    return keyed;
}

int hmacInit(void **context, const uint8_t *key, size_t keyLen, void *)
{
    const EVP_MAC_CTX *keyed = hmacTemplate();
    if (!keyed)
        return SG_ERR_UNKNOWN;
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_dup(keyed);
    if (!ctx)
        return SG_ERR_NOMEM;
    // EVP_MAC_init refuses an empty key pointer even for length 0; HMAC allows an empty key.
    static const uint8_t emptyKey = 0;
    if (EVP_MAC_init(ctx, keyLen ? key : &emptyKey, keyLen, nullptr) != 1) {
        EVP_MAC_CTX_free(ctx);
        return SG_ERR_UNKNOWN;
    }
    *context = ctx;
    return SG_SUCCESS;
}

int hmacUpdate(void *context, const uint8_t *data, size_t len, void *)
{
    if (len == 0)
        return SG_SUCCESS;
    return EVP_MAC_update(static_cast<EVP_MAC_CTX *>(context), data, len) == 1 ? SG_SUCCESS : SG_ERR_UNKNOWN;
}

int hmacFinal(void *context, signal_buffer **output, void *)
{
    uint8_t mac[EVP_MAX_MD_SIZE];
    size_t macLen = 0;
    if (EVP_MAC_final(static_cast<EVP_MAC_CTX *>(context), mac, &macLen, sizeof mac) != 1)
        return SG_ERR_UNKNOWN;
    signal_buffer *buffer = signal_buffer_create(mac, macLen);
    OPENSSL_cleanse(mac, sizeof mac);
    if (!buffer)
        return SG_ERR_NOMEM;
    *output = buffer;
    return SG_SUCCESS;
}

void hmacCleanup(void *context, void *)
{
    EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX *>(context));
}

// --- SHA-512 ---

int sha512Init(void **context, void *)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx)
        return SG_ERR_NOMEM;
    if (!sha512Digest() || EVP_DigestInit_ex2(ctx, sha512Digest(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return SG_ERR_UNKNOWN;
    }
    *context = ctx;
    return SG_SUCCESS;
}

int sha512Update(void *context, const uint8_t *data, size_t len, void *)
{
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(context), data, len) == 1 ? SG_SUCCESS : SG_ERR_UNKNOWN;
}

int sha512Final(void *context, signal_buffer **output, void *)
{
    auto *ctx = static_cast<EVP_MD_CTX *>(context);
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &digestLen) != 1)
        return SG_ERR_UNKNOWN;
    // The library keeps one context across many digests (the fingerprint's 5200 rounds): it must be
    // ready for the next one.
    if (EVP_DigestInit_ex2(ctx, sha512Digest(), nullptr) != 1)
        return SG_ERR_UNKNOWN;
    signal_buffer *buffer = signal_buffer_create(digest, digestLen);
    OPENSSL_cleanse(digest, sizeof digest);
    if (!buffer)
        return SG_ERR_NOMEM;
    *output = buffer;
    return SG_SUCCESS;
}

void sha512Cleanup(void *context, void *)
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(context));
}

// --- AES ---

const EVP_CIPHER *fetchedCipher(const char *name)
{
    return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

const EVP_CIPHER *aesCipher(int mode, size_t keyLen)
{
    static const EVP_CIPHER *const cbc[] = {fetchedCipher("AES-128-CBC"), fetchedCipher("AES-192-CBC"),
                                            fetchedCipher("AES-256-CBC")};
    static const EVP_CIPHER *const ctr[] = {fetchedCipher("AES-128-CTR"), fetchedCipher("AES-192-CTR"),
                                            fetchedCipher("AES-256-CTR")};
    if (keyLen != 16 && keyLen != 24 && keyLen != 32)
        return nullptr;
    const size_t size = keyLen / 8 - 2;
    if (mode == SG_CIPHER_AES_CBC_PKCS5)
        return cbc[size];
    if (mode == SG_CIPHER_AES_CTR_NOPADDING)
        return ctr[size];
    return nullptr;
}

int aesRun(bool encrypt, signal_buffer **output, int mode, const uint8_t *key, size_t keyLen, const uint8_t *iv,
           size_t ivLen, const uint8_t *input, size_t inputLen)
{
    const EVP_CIPHER *cipher = aesCipher(mode, keyLen);
    if (!cipher || ivLen != 16 || inputLen > size_t(INT_MAX) - 32)
        return SG_ERR_INVAL;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return SG_ERR_NOMEM;

    int result = SG_ERR_UNKNOWN;
    // Room for one extra block of padding.
    const size_t capacity = inputLen + 16;
    signal_buffer *buffer = signal_buffer_alloc(capacity);
    int written = 0;
    int finalWritten = 0;
    if (!buffer) {
        result = SG_ERR_NOMEM;
    } else if (EVP_CipherInit_ex2(ctx, cipher, key, iv, encrypt ? 1 : 0, nullptr) == 1
               && EVP_CIPHER_CTX_set_padding(ctx, mode == SG_CIPHER_AES_CBC_PKCS5 ? 1 : 0) == 1
               && EVP_CipherUpdate(ctx, signal_buffer_data(buffer), &written, input, int(inputLen)) == 1
               && EVP_CipherFinal_ex(ctx, signal_buffer_data(buffer) + written, &finalWritten) == 1) {
        result = SG_SUCCESS;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (result != SG_SUCCESS) {
        signal_buffer_bzero_free(buffer);
        return result;
    }
    // Hand back a buffer of exactly the output length; the library frees it.
    signal_buffer *exact = signal_buffer_create(signal_buffer_data(buffer), size_t(written + finalWritten));
    signal_buffer_bzero_free(buffer);
    if (!exact)
        return SG_ERR_NOMEM;
    *output = exact;
    return SG_SUCCESS;
}

int aesEncrypt(signal_buffer **output, int cipher, const uint8_t *key, size_t keyLen, const uint8_t *iv, size_t ivLen,
               const uint8_t *plaintext, size_t plaintextLen, void *)
{
    return aesRun(true, output, cipher, key, keyLen, iv, ivLen, plaintext, plaintextLen);
}

int aesDecrypt(signal_buffer **output, int cipher, const uint8_t *key, size_t keyLen, const uint8_t *iv, size_t ivLen,
               const uint8_t *ciphertext, size_t ciphertextLen, void *)
{
    return aesRun(false, output, cipher, key, keyLen, iv, ivLen, ciphertext, ciphertextLen);
}

}  // namespace

const signal_crypto_provider &SignalLibrary::cryptoProvider()
{
    static const signal_crypto_provider provider = {
        randomBytes, hmacInit, hmacUpdate, hmacFinal, hmacCleanup, sha512Init, sha512Update, sha512Final,
        sha512Cleanup, aesEncrypt, aesDecrypt, nullptr,
    };
    return provider;
}

SignalLibrary::SignalLibrary()
{
    checkSignal(signal_context_create(&m_context, nullptr));
    checkSignal(signal_context_set_crypto_provider(m_context, &cryptoProvider()));
    checkSignal(signal_context_set_locking_functions(m_context, lockLibrary, unlockLibrary));
    checkSignal(signal_context_set_log_function(m_context, logLibrary));
    g_initialized = true;
}

SignalLibrary &SignalLibrary::instance()
{
    static SignalLibrary library;
    return library;
}

bool SignalLibrary::isInitialized()
{
    return g_initialized;
}

}  // namespace quelto
