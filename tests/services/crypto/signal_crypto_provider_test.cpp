// The crypto provider handed to the protocol library, against published known answers
// (RFC 4231 for HMAC-SHA256, FIPS 180-2 for SHA-512, NIST SP 800-38A for AES).
#include "services/crypto/signal_crypto_provider.h"
#include "services/crypto/signal_keys.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <string>

using quelto::SignalBuffer;
using quelto::SignalLibrary;

namespace {

// The table of callbacks under test. Their last argument is the user data pointer, passed as null
// throughout these tests.
const signal_crypto_provider &provider()
{
    return SignalLibrary::cryptoProvider();
}

// The pointer is valid only while `data` lives and is not modified.
const uint8_t *bytes(const QByteArray &data)
{
    return reinterpret_cast<const uint8_t *>(data.constData());
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Goes through the callbacks in their required order: init, one update per part, final, cleanup.
// How the message is split into parts must not affect the result. The output buffer is separate
// from the context, so it can still be read after the cleanup.
QByteArray hmac(const QByteArray &key, const QList<QByteArray> &parts)
{
    void *context = nullptr;
    EXPECT_EQ(provider().hmac_sha256_init_func(&context, bytes(key), size_t(key.size()), nullptr), 0);
    for (const QByteArray &part : parts)
        EXPECT_EQ(provider().hmac_sha256_update_func(context, bytes(part), size_t(part.size()), nullptr), 0);
    SignalBuffer output;
    EXPECT_EQ(provider().hmac_sha256_final_func(context, output.out(), nullptr), 0);
    provider().hmac_sha256_cleanup_func(context, nullptr);
    return output.toByteArray();
}

TEST(SignalCryptoProvider, HmacSha256MatchesRfc4231)
{
    EXPECT_EQ(hmac(QByteArray(20, '\x0b'), {"Hi There"}).toHex(),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    // A key longer than the block and data fed in pieces.
    EXPECT_EQ(hmac(QByteArray(131, '\xaa'), {"Test Using Larger Than Block-Size Key", " - Hash Key First"}).toHex(),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(SignalCryptoProvider, Sha512ContextIsReadyAgainAfterEachDigest)
{
    // The library reuses one context for many digests (5200 rounds per fingerprint).
    void *context = nullptr;
    ASSERT_EQ(provider().sha512_digest_init_func(&context, nullptr), 0);
    const QByteArray abc("abc");
    const QByteArray expected = hex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // There is no new init between rounds, so the final call itself has to reset the context. If
    // state were carried over, the second round would hash "abcabc" and miss the expected value.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(provider().sha512_digest_update_func(context, bytes(abc), 3, nullptr), 0);
        SignalBuffer digest;
        ASSERT_EQ(provider().sha512_digest_final_func(context, digest.out(), nullptr), 0);
        EXPECT_EQ(digest.toByteArray(), expected) << "round " << round;
    }
    // Nothing was fed since the last digest, so this must be the digest of empty input.
    SignalBuffer empty;
    ASSERT_EQ(provider().sha512_digest_final_func(context, empty.out(), nullptr), 0);
    // Compares 32 hex digits, the first 16 of the digest's 64 bytes.
    EXPECT_EQ(empty.toByteArray().toHex().left(32), "cf83e1357eefb8bdf1542850d66d8007");
    provider().sha512_digest_cleanup_func(context, nullptr);
}

// One known answer; key, iv, plaintext and ciphertext are written as hex.
struct AesCase {
    const char *name;
    int mode;
    const char *key;
    const char *iv;
    const char *plaintext;
    const char *ciphertextPrefix;  // the known answer (before PKCS#5's extra block)
    // In bytes, padding included. PKCS#5 always adds some, so a 16-byte plaintext grows to 32 in
    // CBC, while CTR keeps it at 16.
    int ciphertextSize;
};

class SignalCryptoProviderAes : public testing::TestWithParam<AesCase> {};

TEST_P(SignalCryptoProviderAes, EncryptsToTheKnownAnswerAndBack)
{
    const AesCase &c = GetParam();
    const QByteArray key = hex(c.key), iv = hex(c.iv), plaintext = hex(c.plaintext);
    SignalBuffer ciphertext;
    ASSERT_EQ(provider().encrypt_func(ciphertext.out(), c.mode, bytes(key), size_t(key.size()), bytes(iv),
                                      size_t(iv.size()), bytes(plaintext), size_t(plaintext.size()), nullptr),
              0);
    EXPECT_EQ(int(ciphertext.size()), c.ciphertextSize);
    // Only the first block is compared, since in CBC the second one holds nothing but encrypted
    // padding.
    EXPECT_EQ(ciphertext.toByteArray().left(16).toHex(), QByteArray(c.ciphertextPrefix));

    // The whole ciphertext goes back in, padding block included, because decryption has to check
    // and strip it.
    const QByteArray sealed = ciphertext.toByteArray();
    SignalBuffer opened;
    ASSERT_EQ(provider().decrypt_func(opened.out(), c.mode, bytes(key), size_t(key.size()), bytes(iv),
                                      size_t(iv.size()), bytes(sealed), size_t(sealed.size()), nullptr),
              0);
    EXPECT_EQ(opened.toByteArray(), plaintext);
}

// The lambda names each instance after its case. GoogleTest accepts only letters, digits and
// underscores there, so the names have no dashes.
INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, SignalCryptoProviderAes,
    testing::Values(AesCase{"cbc256", SG_CIPHER_AES_CBC_PKCS5,
                            "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                            "000102030405060708090a0b0c0d0e0f", "6bc1bee22e409f96e93d7e117393172a",
                            "f58c4c04d6e5f1ba779eabfb5f7bfbd6", 32},
                    AesCase{"ctr256", SG_CIPHER_AES_CTR_NOPADDING,
                            "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
                            "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "6bc1bee22e409f96e93d7e117393172a",
                            "601ec313775789a5b7a7f504bbf3d228", 16}),
    [](const testing::TestParamInfo<AesCase> &info) { return std::string(info.param.name); });

TEST(SignalCryptoProvider, RefusesBadKeysAndBadPadding)
{
    // All three calls share `output`, so the check at the end shows that none of the refusals left
    // a buffer behind.
    const QByteArray iv(16, '\0'), data(32, 'x');
    SignalBuffer output;
    // AES keys have 16, 24 or 32 bytes, so 15 matches no variant.
    const QByteArray shortKey(15, 'k');
    EXPECT_LT(provider().encrypt_func(output.out(), SG_CIPHER_AES_CBC_PKCS5, bytes(shortKey), 15, bytes(iv), 16,
                                      bytes(data), 32, nullptr),
              0);
    const QByteArray key(32, 'k');
    // Key and iv are valid here, which leaves the unknown mode 99 as the reason for the refusal.
    EXPECT_LT(provider().encrypt_func(output.out(), 99, bytes(key), 32, bytes(iv), 16, bytes(data), 32, nullptr), 0);
    // 32 bytes of garbage do not end in valid PKCS#5 padding under this key.
    const QByteArray garbage = hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    EXPECT_LT(provider().decrypt_func(output.out(), SG_CIPHER_AES_CBC_PKCS5, bytes(key), 32, bytes(iv), 16,
                                      bytes(garbage), 32, nullptr),
              0);
    EXPECT_EQ(output.get(), nullptr);
}

TEST(SignalCryptoProvider, RandomBytesDiffer)
{
    // Both arrays start as zeros, so a callback that reports success without writing anything is
    // caught by the first comparison, and one that repeats its output by the second. A chance
    // match over 64 random bytes has a probability of 1 in 2^512.
    QByteArray first(64, '\0'), second(64, '\0');
    ASSERT_EQ(provider().random_func(reinterpret_cast<uint8_t *>(first.data()), 64, nullptr), 0);
    ASSERT_EQ(provider().random_func(reinterpret_cast<uint8_t *>(second.data()), 64, nullptr), 0);
    EXPECT_NE(first, QByteArray(64, '\0'));
    EXPECT_NE(first, second);
}

}  // namespace
