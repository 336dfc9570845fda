// Kyber-1024 (round 3) against the published known-answer file and two independent JavaScript
// implementations run with Node.js: the round-3 package crystals-kyber and the ML-KEM-1024 of
// crystals-kyber-js (which shares the CPA layer and key layout; see kyber_js/kyber_cli.mjs).
#include "kat_drbg.h"
#include "kyber_js_driver.h"

#include "services/crypto/kyber1024.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kyber = quelto::kyber1024;
using quelto::ErrorKind;
using quelto::QueltoError;
using quelto::testing::fromHex;
using quelto::testing::runKyberJs;
using quelto::testing::toHex;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Copies a span into a vector, because std::span has no equality operator and the checks below
// compare contents.
Bytes bytes(std::span<const std::uint8_t> span) { return {span.begin(), span.end()}; }

// EXPECT does not stop the caller: if the generator fails, the test is marked failed but goes on
// with the buffer as it stands.
Bytes randomBytes(std::size_t size)
{
    Bytes out(size);
    EXPECT_EQ(RAND_bytes(out.data(), int(size)), 1);
    return out;
}

Bytes filled(std::size_t size, std::function<std::uint8_t(std::size_t)> byteAt)
{
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = byteAt(i);
    return out;
}

// Fetches the digest by name and picks the finalisation from its flags. An extendable-output
// function such as SHAKE256 yields exactly the requested size. A fixed digest writes its full
// length whatever the size says, so the caller must pass at least that length, 32 for SHA3-256.
Bytes hashWith(const char *name, const Bytes &input, std::size_t size)
{
    Bytes out(size);
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, input.data(), input.size());
    if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF)
        EVP_DigestFinalXOF(ctx, out.data(), size);
    else
        EVP_DigestFinal_ex(ctx, out.data(), nullptr);
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return out;
}

// The secret a round-3 decapsulation must give for a ciphertext it rejects: SHAKE-256(z || H(c)).
Bytes rejectionSecret(const kyber::SecretKey &secretKey, const Bytes &ciphertext)
{
    const auto raw = secretKey.rawBytes().bytes();
    // The raw secret key is 3168 bytes: 1536 of secret vector, 1568 of public key, 32 of public
    // key hash and 32 of z. The last 32 are therefore z, which must come before the ciphertext
    // hash in the input.
    Bytes input(raw.end() - 32, raw.end());
    const Bytes hash = hashWith("SHA3-256", ciphertext, 32);
    input.insert(input.end(), hash.begin(), hash.end());
    return hashWith("SHAKE256", input, 32);
}

// Fixture for the tests that talk to the JavaScript side. A fatal failure in SetUp keeps the test
// body from running, so a missing setup shows up as a failure with its reason and not as a skipped
// test. Tests that need only the C++ code use plain TEST and run without it.
class Kyber1024Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString problem = quelto::testing::kyberJsProblem();
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
};

// Input for one deterministic key pair and one encapsulation. The key seed is 64 bytes, d followed
// by z, and the encapsulation seed is 32.
struct SeedCase {
    const char *name;
    Bytes keySeed;
    Bytes encapsulationSeed;
};

// The two random cases are drawn anew on each call, so a test must keep one returned list and use
// it for both its requests and its checks. The first three cases are the same every time. In
// "counting" the encapsulation seed runs from 200 to 231, so it does not wrap.
std::vector<SeedCase> seedCases()
{
    return {
        {"zeros", Bytes(64, 0x00), Bytes(32, 0x00)},
        {"ones", Bytes(64, 0xff), Bytes(32, 0xff)},
        {"counting", filled(64, [](std::size_t i) { return std::uint8_t(i); }),
         filled(32, [](std::size_t i) { return std::uint8_t(200 + i); })},
        {"random_1", randomBytes(64), randomBytes(32)},
        {"random_2", randomBytes(64), randomBytes(32)},
    };
}

}  // namespace

// Every entry of the round-3 Kyber-1024 known-answer file shipped with the round-3 package: the
// DRBG draws d, then z, then the encapsulation seed.
TEST_F(Kyber1024Test, MatchesEveryKnownAnswerEntry)
{
    const QByteArray path = (quelto::testing::kyberJsDirectory() + "/node_modules/crystals-kyber/PQCkemKAT_3168.rsp").toLocal8Bit();
    const auto entries = quelto::testing::readKatFile(path.constData());
    // readKatFile returns an empty list for a file it cannot open. Without this count the loop
    // below would run zero times and the test would pass without checking anything.
    ASSERT_EQ(entries.size(), 100u) << path.constData();
    for (const auto &entry : entries) {
        SCOPED_TRACE("count = " + std::to_string(entry.count));
        // Each entry starts a new generator from its own seed, so entries do not depend on one
        // another.
        quelto::testing::KatDrbg drbg(entry.seed);
        Bytes keySeed = drbg.bytes(32);
        // A separate request, not the second half of a 64-byte one: the generator changes its key
        // after each request, so bytes(64) would give another z and the secret key would not
        // match.
        const Bytes z = drbg.bytes(32);
        keySeed.insert(keySeed.end(), z.begin(), z.end());
        const Bytes encapsulationSeed = drbg.bytes(32);

        const kyber::KeyPair pair = kyber::generateKeyPairFromSeed(keySeed);
        // Fatal checks stop at the first entry that differs, and the trace above names its count.
        ASSERT_EQ(bytes(pair.publicKey.rawBytes()), entry.pk);
        ASSERT_EQ(bytes(pair.secretKey.rawBytes().bytes()), entry.sk);
        const kyber::Encapsulation sent = kyber::encapsulateFromSeed(pair.publicKey, encapsulationSeed);
        ASSERT_EQ(sent.ciphertext, entry.ct);
        ASSERT_EQ(bytes(sent.sharedSecret.bytes()), entry.ss);
        // Decapsulates the file's ciphertext, so this direction is checked against the published
        // data too.
        ASSERT_EQ(bytes(kyber::decapsulate(pair.secretKey, entry.ct).bytes()), entry.ss);
    }
}

// With the same seeds the round-3 JavaScript implementation makes the same keys, ciphertexts and
// secrets, and each side decapsulates the other's ciphertexts.
TEST_F(Kyber1024Test, FixedSeedsMatchTheRoundThreeImplementationByteForByte)
{
    const auto cases = seedCases();
    QJsonArray requests;
    // Each case adds two requests, so the replies to case i stand at 2 * i and 2 * i + 1: case 2
    // reads replies 4 and 5.
    for (const auto &c : cases) {
        const kyber::KeyPair pair = kyber::generateKeyPairFromSeed(c.keySeed);
        requests.append(QJsonObject{{"op", "keygen"}, {"seed", toHex(c.keySeed)}});
        // The encapsulation request carries the public key made here, so it does not have to wait
        // for the keygen reply. Should the two key generations disagree, the key comparison below
        // shows it separately from the encapsulation.
        requests.append(QJsonObject{{"op", "encaps"}, {"pk", toHex(pair.publicKey.rawBytes())}, {"seed", toHex(c.encapsulationSeed)}});
    }
    const QJsonArray replies = runKyberJs(requests);
    // Replies are matched to requests by position alone, so the counts must agree before any
    // indexing.
    ASSERT_EQ(replies.size(), requests.size());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QJsonObject keys = replies[qsizetype(2 * i)].toObject();
        const QJsonObject encapsulation = replies[qsizetype(2 * i + 1)].toObject();
        // Reports the other side's own message. Without this an error reply would only show up as
        // a mismatch against missing fields.
        ASSERT_FALSE(keys.contains("error")) << keys["error"].toString().toStdString();
        ASSERT_FALSE(encapsulation.contains("error")) << encapsulation["error"].toString().toStdString();

        // Generating again from the same seed gives the pair whose public key went into the
        // request.
        const kyber::KeyPair pair = kyber::generateKeyPairFromSeed(cases[i].keySeed);
        EXPECT_EQ(bytes(pair.publicKey.rawBytes()), fromHex(keys["pk"]));
        EXPECT_EQ(bytes(pair.secretKey.rawBytes().bytes()), fromHex(keys["sk"]));
        const kyber::Encapsulation sent = kyber::encapsulateFromSeed(pair.publicKey, cases[i].encapsulationSeed);
        EXPECT_EQ(sent.ciphertext, fromHex(encapsulation["ct"]));
        EXPECT_EQ(bytes(sent.sharedSecret.bytes()), fromHex(encapsulation["ss"]));
    }
}

// Random keys and randomness on both sides: keys made here are encapsulated there and
// decapsulated here, and the other way round.
TEST_F(Kyber1024Test, InteroperatesBothWaysWithTheRoundThreeImplementation)
{
    constexpr int kRounds = 4;
    // The key pairs are kept until the replies arrive, since the secret halves are needed to open
    // the ciphertexts.
    std::vector<kyber::KeyPair> ours;
    QJsonArray requests;
    for (int i = 0; i < kRounds; ++i) {
        ours.push_back(kyber::generateKeyPair());
        // Even positions ask for an encapsulation to our key, odd ones for a key pair of theirs.
        // No seed is sent with either, so neither result can be predicted here and only agreement
        // on the secret can be checked.
        requests.append(QJsonObject{{"op", "encaps"}, {"pk", toHex(ours.back().publicKey.rawBytes())}});
        requests.append(QJsonObject{{"op", "keygen"}});
    }
    const QJsonArray first = runKyberJs(requests);
    ASSERT_EQ(first.size(), requests.size());

    // A second batch is needed because our ciphertexts can be made only once their public keys
    // from the first batch are known.
    QJsonArray decapsulations;
    std::vector<Bytes> ourSecrets;
    for (int i = 0; i < kRounds; ++i) {
        const QJsonObject theirEncapsulation = first[2 * i].toObject();
        SCOPED_TRACE("round " + std::to_string(i));
        EXPECT_EQ(bytes(kyber::decapsulate(ours[std::size_t(i)].secretKey, fromHex(theirEncapsulation["ct"])).bytes()),
                  fromHex(theirEncapsulation["ss"]));

        const QJsonObject theirKeys = first[2 * i + 1].toObject();
        const auto theirPublicKey = kyber::PublicKey::fromRawBytes(fromHex(theirKeys["pk"]));
        const kyber::Encapsulation sent = kyber::encapsulate(theirPublicKey);
        ourSecrets.push_back(bytes(sent.sharedSecret.bytes()));
        // Their secret key is handed back in the form it arrived in, so no conversion on this side
        // can affect the result. Our shared secret stays here, in the same order as the requests,
        // for the comparison at the end.
        decapsulations.append(QJsonObject{{"op", "decaps"}, {"sk", theirKeys["sk"]}, {"ct", toHex(sent.ciphertext)}});
    }
    const QJsonArray second = runKyberJs(decapsulations);
    ASSERT_EQ(second.size(), kRounds);
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(fromHex(second[i].toObject()["ss"]), ourSecrets[std::size_t(i)]) << "round " << i;
}

// The ML-KEM-1024 of crystals-kyber-js, through the relation described in kyber_cli.mjs: its key
// pairs are valid round-3 key pairs, its encapsulation of SHA3-256(seed) is our ciphertext for seed,
// and its decapsulation of our ciphertexts gives our secret after the round-3 key derivation.
TEST_F(Kyber1024Test, AgreesWithTheMlKemImplementationOnTheSharedLayers)
{
    const auto cases = seedCases();
    std::vector<kyber::KeyPair> ours;
    // Again two requests for each case: the ML-KEM key pair at 2 * i, and at 2 * i + 1 the
    // decapsulation of our ciphertext with our secret key.
    QJsonArray requests;
    for (const auto &c : cases) {
        requests.append(QJsonObject{{"op", "mlkem-keygen"}, {"seed", toHex(c.keySeed)}});
        ours.push_back(kyber::generateKeyPairFromSeed(c.keySeed));
        const kyber::Encapsulation sent = kyber::encapsulateFromSeed(ours.back().publicKey, c.encapsulationSeed);
        requests.append(QJsonObject{{"op", "mlkem-decaps"}, {"sk", toHex(ours.back().secretKey.rawBytes().bytes())},
                                    {"ct", toHex(sent.ciphertext)}});
    }
    const QJsonArray first = runKyberJs(requests);
    ASSERT_EQ(first.size(), requests.size());

    QJsonArray encapsulations;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Repeats the encapsulation made for the request. With the same key and seed it gives the
        // same secret, so nothing had to be stored.
        const kyber::Encapsulation sent = kyber::encapsulateFromSeed(ours[i].publicKey, cases[i].encapsulationSeed);
        EXPECT_EQ(fromHex(first[qsizetype(2 * i + 1)].toObject()["ss"]), bytes(sent.sharedSecret.bytes()));
        // The encapsulation goes to the ML-KEM public key from the first batch. The request holds
        // the plain seed, not its hash.
        encapsulations.append(QJsonObject{{"op", "mlkem-encaps"}, {"pk", first[qsizetype(2 * i)].toObject()["pk"]},
                                          {"seed", toHex(cases[i].encapsulationSeed)}});
    }
    const QJsonArray second = runKyberJs(encapsulations);
    ASSERT_EQ(second.size(), encapsulations.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QJsonObject theirKeys = first[qsizetype(2 * i)].toObject();
        // Parsing their raw keys with our types checks that the two sides share the key layout as
        // well as the arithmetic.
        const auto publicKey = kyber::PublicKey::fromRawBytes(fromHex(theirKeys["pk"]));
        const auto secretKey = kyber::SecretKey::fromRawBytes(fromHex(theirKeys["sk"]));
        const kyber::Encapsulation sent = kyber::encapsulateFromSeed(publicKey, cases[i].encapsulationSeed);
        const QJsonObject theirs = second[qsizetype(i)].toObject();
        EXPECT_EQ(sent.ciphertext, fromHex(theirs["ct"]));
        EXPECT_EQ(bytes(sent.sharedSecret.bytes()), fromHex(theirs["ss"]));
        // Opens their ciphertext with their secret key, but through our decapsulation, which
        // closes the circle.
        EXPECT_EQ(bytes(kyber::decapsulate(secretKey, fromHex(theirs["ct"])).bytes()), fromHex(theirs["ss"]));
    }
}

// A ciphertext changed anywhere, or made for another key, decapsulates to the implicit-rejection
// secret SHAKE-256(z || H(c)) - the same one the round-3 implementation gives - never to the real one.
TEST_F(Kyber1024Test, TamperedCiphertextYieldsTheImplicitRejectionSecret)
{
    // Index 2 is the "counting" case, one of the fixed ones, so the key pair is the same on each
    // run. Reordering seedCases would change which pair this is.
    const kyber::KeyPair pair = kyber::generateKeyPairFromSeed(seedCases()[2].keySeed);
    const kyber::Encapsulation sent = kyber::encapsulateFromSeed(pair.publicKey, Bytes(32, 0x42));
    const Bytes real = bytes(sent.sharedSecret.bytes());
    // A well-formed ciphertext of the right length, made for an unrelated key. It shows that
    // rejection does not depend on visible damage.
    const kyber::Encapsulation forOtherKey =
        kyber::encapsulate(kyber::generateKeyPairFromSeed(Bytes(64, 0x17)).publicKey);

    // One way to spoil a ciphertext. The function edits the copy it is given in place and must
    // keep the length, because decapsulation refuses a wrong size with an error and never gets as
    // far as a rejection secret.
    struct Tamper {
        const char *name;
        std::function<void(Bytes &)> apply;
    };
    // The 1568 ciphertext bytes are 1408 of u followed by 160 of v, so index 700 lies in the
    // middle of u and index 1408 is where v begins. The edits touch both parts and both ends.
    const std::vector<Tamper> tampers = {
        {"first byte, lowest bit", [](Bytes &c) { c.front() ^= 0x01; }},
        {"middle of u", [](Bytes &c) { c[700] ^= 0x80; }},
        {"first byte of v", [](Bytes &c) { c[1408] ^= 0x10; }},
        {"last byte, highest bit", [](Bytes &c) { c.back() ^= 0x80; }},
        {"every byte", [](Bytes &c) { for (auto &b : c) b = std::uint8_t(~b); }},
        {"all zeros", [](Bytes &c) { std::fill(c.begin(), c.end(), 0); }},
        {"made for another key", [&](Bytes &c) { c = forOtherKey.ciphertext; }},
    };

    QJsonArray requests;
    std::vector<Bytes> tampered;
    for (const auto &t : tampers) {
        // Works on a copy, since the untouched ciphertext is needed for the last check.
        tampered.push_back(sent.ciphertext);
        t.apply(tampered.back());
        requests.append(QJsonObject{{"op", "decaps"}, {"sk", toHex(pair.secretKey.rawBytes().bytes())}, {"ct", toHex(tampered.back())}});
    }
    const QJsonArray replies = runKyberJs(requests);
    ASSERT_EQ(replies.size(), requests.size());

    for (std::size_t i = 0; i < tampers.size(); ++i) {
        SCOPED_TRACE(tampers[i].name);
        const Bytes secret = bytes(kyber::decapsulate(pair.secretKey, tampered[i]).bytes());
        // Three separate demands: the secret differs from the real one, equals the value computed
        // here from z and the ciphertext hash, and equals what the JavaScript side returns. The
        // hash covers the changed ciphertext, so each change gives its own secret.
        EXPECT_NE(secret, real);
        EXPECT_EQ(secret, rejectionSecret(pair.secretKey, tampered[i]));
        EXPECT_EQ(secret, fromHex(replies[qsizetype(i)].toObject()["ss"]));
    }
    // The control: the same key still opens the unchanged ciphertext, so the rejections above come
    // from the edits and not from a bad key pair.
    EXPECT_EQ(bytes(kyber::decapsulate(pair.secretKey, sent.ciphertext).bytes()), real);
}

// The serialised form is one type byte, 0x08, followed by the raw key: 1 + 1568 = 1569 bytes for a
// public key and 1 + 3168 = 3169 for a secret one. Both the vector and the QByteArray forms are
// taken through a round trip.
TEST(Kyber1024, SerialisedKeysCarryTheTypeByteAndRoundTrip)
{
    const kyber::KeyPair pair = kyber::generateKeyPair();

    const Bytes publicWire = pair.publicKey.serialize();
    // Fatal, because the next lines index into the buffer and take everything after its first
    // byte.
    ASSERT_EQ(publicWire.size(), kyber::kSerializedPublicKeyBytes);
    EXPECT_EQ(publicWire[0], 0x08);
    EXPECT_EQ(Bytes(publicWire.begin() + 1, publicWire.end()), bytes(pair.publicKey.rawBytes()));
    EXPECT_EQ(kyber::PublicKey::deserialize(publicWire), pair.publicKey);
    const QByteArray publicArray = pair.publicKey.serializeToByteArray();
    EXPECT_EQ(Bytes(publicArray.begin(), publicArray.end()), publicWire);
    EXPECT_EQ(kyber::PublicKey::deserialize(publicArray), pair.publicKey);

    const auto secretWire = pair.secretKey.serialize();
    EXPECT_EQ(secretWire.size(), kyber::kSerializedSecretKeyBytes);
    EXPECT_EQ(secretWire.data()[0], 0x08);
    const auto secretKey = kyber::SecretKey::deserialize(secretWire.bytes());
    EXPECT_EQ(secretKey, pair.secretKey);
    EXPECT_EQ(kyber::SecretKey::deserialize(secretWire.toByteArray()), pair.secretKey);
    // The secret key contains its public key, so the pair can be rebuilt from the secret half
    // alone.
    EXPECT_EQ(secretKey.publicKey(), pair.publicKey);

    // A parsed secret key decapsulates what was sent to the original public key.
    const kyber::Encapsulation sent = kyber::encapsulate(kyber::PublicKey::deserialize(publicWire));
    EXPECT_EQ(kyber::decapsulate(secretKey, sent.ciphertext), sent.sharedSecret);
    // The same decapsulation through the QByteArray overload, which must accept the same bytes.
    EXPECT_EQ(kyber::decapsulate(secretKey, QByteArray(reinterpret_cast<const char *>(sent.ciphertext.data()),
                                                       qsizetype(sent.ciphertext.size()))),
              sent.sharedSecret);
}

// Two key pairs must differ, and so must two encapsulations to one key. Decapsulating both
// ciphertexts at the end shows that they differ through fresh randomness while each remains valid.
TEST(Kyber1024, FreshRandomnessGivesFreshKeysAndCiphertexts)
{
    const kyber::KeyPair a = kyber::generateKeyPair();
    const kyber::KeyPair b = kyber::generateKeyPair();
    EXPECT_NE(a.publicKey, b.publicKey);
    EXPECT_FALSE(a.secretKey == b.secretKey);
    const kyber::Encapsulation first = kyber::encapsulate(a.publicKey);
    const kyber::Encapsulation second = kyber::encapsulate(a.publicKey);
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_FALSE(first.sharedSecret == second.sharedSecret);
    EXPECT_EQ(kyber::decapsulate(a.secretKey, first.ciphertext), first.sharedSecret);
    EXPECT_EQ(kyber::decapsulate(a.secretKey, second.ciphertext), second.sharedSecret);
}

// Every input of the wrong size or type is refused with an Error that names what was expected.
TEST(Kyber1024, MalformedInputsAreRefusedWithAClearError)
{
    const kyber::KeyPair pair = kyber::generateKeyPairFromSeed(Bytes(64, 3));
    const Bytes publicRaw = bytes(pair.publicKey.rawBytes());
    const Bytes secretRaw = bytes(pair.secretKey.rawBytes().bytes());
    const Bytes ciphertext = kyber::encapsulate(pair.publicKey).ciphertext;
    // Builds a serialised key by hand, so that a wrong type byte can be put before otherwise
    // correct key bytes.
    auto withType = [](std::uint8_t type, const Bytes &raw) {
        Bytes out{type};
        out.insert(out.end(), raw.begin(), raw.end());
        return out;
    };
    // Takes its argument by value, so the originals stay intact for the other cases. It cuts the
    // end off or pads it with zeros.
    auto resized = [](Bytes b, std::size_t size) {
        b.resize(size, 0);
        return b;
    };
    Bytes corruptedSecret = secretRaw;
    // The public key fills bytes 1536 to 3103 of the raw secret key, so this flips one bit at its
    // offset 10. The length is still 3168, so a size check alone would let it through.
    corruptedSecret[1536 + 10] ^= 1;  // inside the embedded public key

    // The message is a fragment that must occur in the error text. Some cases quote the whole size
    // sentence and others only the part that varies, such as the length received.
    struct Case {
        const char *name;
        std::function<void()> call;
        const char *message;
    };
    // Sizes sit one below and one above the limit where possible, and some are lengths that belong
    // to another input, such as a public key passed as a secret key. The serialised public key of
    // 1568 bytes is the type byte with 1567 key bytes. The lambdas capture by reference, so they
    // must run while the locals above are alive, as the loop below does.
    const std::vector<Case> cases = {
        {"raw public key, empty", [&] { kyber::PublicKey::fromRawBytes({}); }, "public key must be 1568 bytes, got 0"},
        {"raw public key, one short", [&] { kyber::PublicKey::fromRawBytes(resized(publicRaw, 1567)); }, "got 1567"},
        {"raw public key, with type byte", [&] { kyber::PublicKey::fromRawBytes(withType(8, publicRaw)); }, "got 1569"},
        {"serialised public key, empty", [&] { kyber::PublicKey::deserialize(Bytes{}); }, "serialised public key is empty"},
        {"serialised public key, no type byte", [&] { kyber::PublicKey::deserialize(resized(withType(8, publicRaw), 1568)); },
         "serialised public key must be 1569 bytes, got 1568"},
        {"serialised public key, too long", [&] { kyber::PublicKey::deserialize(resized(withType(8, publicRaw), 1570)); }, "got 1570"},
        {"serialised public key, wrong type", [&] { kyber::PublicKey::deserialize(withType(0x05, publicRaw)); },
         "key type 0x05, expected 0x08"},
        {"serialised public key, type only", [&] { kyber::PublicKey::deserialize(QByteArray(1, '\x08')); }, "got 1"},
        {"raw secret key, public key length", [&] { kyber::SecretKey::fromRawBytes(publicRaw); }, "secret key must be 3168 bytes, got 1568"},
        {"raw secret key, one too long", [&] { kyber::SecretKey::fromRawBytes(resized(secretRaw, 3169)); }, "got 3169"},
        {"serialised secret key, wrong type", [&] { kyber::SecretKey::deserialize(withType(0x07, secretRaw)); }, "key type 0x07"},
        {"serialised secret key, short", [&] { kyber::SecretKey::deserialize(resized(withType(8, secretRaw), 3000)); },
         "serialised secret key must be 3169 bytes, got 3000"},
        {"secret key, corrupted public part", [&] { kyber::SecretKey::fromRawBytes(corruptedSecret); }, "corrupted"},
        {"ciphertext, empty", [&] { kyber::decapsulate(pair.secretKey, Bytes{}); }, "ciphertext must be 1568 bytes, got 0"},
        {"ciphertext, one short", [&] { kyber::decapsulate(pair.secretKey, resized(ciphertext, 1567)); }, "got 1567"},
        {"ciphertext, one long", [&] { kyber::decapsulate(pair.secretKey, resized(ciphertext, 1569)); }, "got 1569"},
        {"key seed, 32 bytes", [&] { kyber::generateKeyPairFromSeed(Bytes(32)); }, "key pair seed must be 64 bytes, got 32"},
        {"key seed, 65 bytes", [&] { kyber::generateKeyPairFromSeed(Bytes(65)); }, "got 65"},
        {"encapsulation seed, 64 bytes", [&] { kyber::encapsulateFromSeed(pair.publicKey, Bytes(64)); },
         "encapsulation seed must be 32 bytes, got 64"},
        {"encapsulation seed, empty", [&] { kyber::encapsulateFromSeed(pair.publicKey, Bytes{}); }, "got 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only when the call did not throw, which means that a malformed input was
            // taken.
            ADD_FAILURE() << "accepted";
        } catch (const QueltoError &error) {
            // The kind is checked along with the text, so a QueltoError raised for some other
            // reason does not count as a refusal.
            EXPECT_EQ(error.kind(), ErrorKind::crypto);
            EXPECT_THAT(error.what(), ::testing::HasSubstr(c.message));
        }
    }
}
