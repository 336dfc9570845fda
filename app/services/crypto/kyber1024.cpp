#include "services/crypto/kyber1024.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

// Polynomials live in R_q = Z_q[X]/(X^256 + 1) with q = 3329. Every coefficient is kept as its
// canonical representative in [0, q), so all reductions below are arithmetic on known ranges and
// every encoded value is canonical. The number-theoretic transform uses the 256th root of unity 17
// and leaves 128 degree-one residues in bit-reversed order, which is how public and secret keys
// store their vectors.
//
// Constant time: reductions and selections use multiplications, shifts and masks only; no secret
// value picks a branch or a table entry. The only data-dependent loop is the rejection sampling of
// the public matrix, which depends on the public seed rho alone.

namespace quelto::kyber1024 {

namespace {

constexpr int kN = 256;
constexpr int kK = 4;  // module rank of Kyber-1024
constexpr std::uint32_t kQ = 3329;
constexpr int kEta1 = 2;
constexpr int kEta2 = 2;
constexpr int kDu = 11;
constexpr int kDv = 5;

constexpr std::size_t kSymBytes = 32;
constexpr std::size_t kPolyBytes = 384;                             // 256 coefficients x 12 bits
constexpr std::size_t kPolyVecBytes = kK * kPolyBytes;              // 1536
constexpr std::size_t kPolyCompressedUBytes = kN * kDu / 8;         // 352
constexpr std::size_t kPolyCompressedVBytes = kN * kDv / 8;         // 160
constexpr std::size_t kCompressedUBytes = kK * kPolyCompressedUBytes;  // 1408
constexpr std::size_t kEtaBytes = 64 * kEta1;                       // PRF output for one noise poly
static_assert(kEta1 == kEta2, "one noise sampler serves both eta values");
static_assert(kPolyVecBytes + kSymBytes == kPublicKeyBytes);
static_assert(kCompressedUBytes + kPolyCompressedVBytes == kCiphertextBytes);
static_assert(kPolyVecBytes + kPublicKeyBytes + 2 * kSymBytes == kSecretKeyBytes);

// Offsets inside the secret key: s_hat || pk || H(pk) || z.
constexpr std::size_t kSkPublicKeyOffset = kPolyVecBytes;
constexpr std::size_t kSkHashOffset = kSkPublicKeyOffset + kPublicKeyBytes;
constexpr std::size_t kSkZOffset = kSkHashOffset + kSymBytes;

// ---------------------------------------------------------------------------------------------
// Arithmetic modulo q

// r in [0, 2q) -> r mod q.
inline std::uint16_t conditionalSubtractQ(std::uint32_t r)
{
    std::int32_t t = std::int32_t(r) - std::int32_t(kQ);
    t += (t >> 31) & std::int32_t(kQ);
    return std::uint16_t(t);
}

// floor(2^32 / q). For x < 2^26 the quotient estimate (x * kReciprocal) >> 32 is floor(x / q) or
// one less, since x * (2^32 / q - kReciprocal) < 2^26 * 0.45 < 2^32.
constexpr std::uint64_t kReciprocal = (std::uint64_t(1) << 32) / kQ;

// x < 2^26 -> x mod q.
inline std::uint16_t reduce(std::uint32_t x)
{
    const auto quotient = std::uint32_t((std::uint64_t(x) * kReciprocal) >> 32);
    return conditionalSubtractQ(x - quotient * kQ);
}

// floor(x / q) for x < 2^26, without a division instruction (whose timing may depend on x).
inline std::uint32_t divideByQ(std::uint32_t x)
{
    auto quotient = std::uint32_t((std::uint64_t(x) * kReciprocal) >> 32);
    const std::int32_t remainder = std::int32_t(x - quotient * kQ);
    // One more when the remainder is still >= q.
    quotient += std::uint32_t(((std::int32_t(kQ) - 1 - remainder) >> 31) & 1);
    return quotient;
}

inline std::uint16_t addMod(std::uint16_t a, std::uint16_t b) { return conditionalSubtractQ(std::uint32_t(a) + b); }
inline std::uint16_t subMod(std::uint16_t a, std::uint16_t b) { return conditionalSubtractQ(std::uint32_t(a) + kQ - b); }
inline std::uint16_t mulMod(std::uint16_t a, std::uint16_t b) { return reduce(std::uint32_t(a) * b); }

constexpr std::uint32_t powMod(std::uint32_t base, std::uint32_t exponent)
{
    std::uint32_t result = 1;
    for (std::uint32_t i = 0; i < exponent; ++i)
        result = result * base % kQ;
    return result;
}

constexpr std::uint32_t bitReverse7(std::uint32_t x)
{
    std::uint32_t r = 0;
    for (int i = 0; i < 7; ++i)
        r |= ((x >> i) & 1) << (6 - i);
    return r;
}

constexpr std::uint32_t kZeta = 17;  // primitive 256th root of unity modulo q

// zeta^BitRev7(i), the twiddle factors of the transform's layers.
constexpr std::array<std::uint16_t, 128> kZetas = [] {
    std::array<std::uint16_t, 128> table{};
    for (std::uint32_t i = 0; i < 128; ++i)
        table[i] = std::uint16_t(powMod(kZeta, bitReverse7(i)));
    return table;
}();

// zeta^(2 BitRev7(i) + 1): the roots of the 128 quadratic factors X^2 - gamma_i.
constexpr std::array<std::uint16_t, 128> kGammas = [] {
    std::array<std::uint16_t, 128> table{};
    for (std::uint32_t i = 0; i < 128; ++i)
        table[i] = std::uint16_t(powMod(kZeta, 2 * bitReverse7(i) + 1));
    return table;
}();

constexpr std::uint16_t kInverse128 = 3303;  // 128^-1 mod q
static_assert(128 * kInverse128 % kQ == 1);
static_assert(kZetas[0] == 1 && powMod(kZeta, 128) == kQ - 1);

// ---------------------------------------------------------------------------------------------
// Polynomials

struct Poly {
    std::array<std::uint16_t, kN> c;
};
using PolyVec = std::array<Poly, kK>;
using PolyMatrix = std::array<PolyVec, kK>;

// Holds a secret value and wipes it on every exit path.
template <typename T>
struct Wiped {
    T value{};
    Wiped() = default;
    Wiped(const Wiped &) = delete;
    Wiped &operator=(const Wiped &) = delete;
    ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

template <std::size_t N>
using WipedBytes = Wiped<std::array<std::uint8_t, N>>;

void ntt(Poly &f)
{
    int k = 1;
    for (int len = 128; len >= 2; len /= 2) {
        for (int start = 0; start < kN; start += 2 * len) {
            const std::uint16_t zeta = kZetas[std::size_t(k++)];
            for (int j = start; j < start + len; ++j) {
                const std::uint16_t t = mulMod(zeta, f.c[j + len]);
                f.c[j + len] = subMod(f.c[j], t);
                f.c[j] = addMod(f.c[j], t);
            }
        }
    }
}

void inverseNtt(Poly &f)
{
    int k = 127;
    for (int len = 2; len <= 128; len *= 2) {
        for (int start = 0; start < kN; start += 2 * len) {
            const std::uint16_t zeta = kZetas[std::size_t(k--)];
            for (int j = start; j < start + len; ++j) {
                const std::uint16_t t = f.c[j];
                f.c[j] = addMod(t, f.c[j + len]);
                f.c[j + len] = mulMod(zeta, subMod(f.c[j + len], t));
            }
        }
    }
    for (auto &coefficient : f.c)
        coefficient = mulMod(coefficient, kInverse128);
}

// acc += a * b in the transform domain: 128 products of degree-one polynomials mod X^2 - gamma_i.
void multiplyAccumulate(Poly &acc, const Poly &a, const Poly &b)
{
    for (int i = 0; i < 128; ++i) {
        const std::uint32_t a0 = a.c[2 * i], a1 = a.c[2 * i + 1];
        const std::uint32_t b0 = b.c[2 * i], b1 = b.c[2 * i + 1];
        const std::uint16_t c0 = reduce(a0 * b0 + std::uint32_t(mulMod(std::uint16_t(a1), std::uint16_t(b1))) * kGammas[std::size_t(i)]);
        const std::uint16_t c1 = reduce(a0 * b1 + a1 * b0);
        acc.c[2 * i] = addMod(acc.c[2 * i], c0);
        acc.c[2 * i + 1] = addMod(acc.c[2 * i + 1], c1);
    }
}

void addTo(Poly &acc, const Poly &b)
{
    for (int i = 0; i < kN; ++i)
        acc.c[i] = addMod(acc.c[i], b.c[i]);
}

// Compress_q(x, d) = round(2^d x / q) mod 2^d, rounding halves up.
inline std::uint32_t compress(std::uint16_t x, int d)
{
    return divideByQ((std::uint32_t(x) << d) + kQ / 2) & ((1u << d) - 1);
}

// Decompress_q(y, d) = round(q y / 2^d).
inline std::uint16_t decompress(std::uint32_t y, int d)
{
    return std::uint16_t((y * kQ + (1u << (d - 1))) >> d);
}

// Encode_d: 256 d-bit values, least significant bit first, packed into 32 d bytes.
void encodeBits(const std::array<std::uint16_t, kN> &values, int d, std::uint8_t *out)
{
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint32_t value : values) {
        buffer |= value << bits;
        bits += d;
        while (bits >= 8) {
            *out++ = std::uint8_t(buffer);
            buffer >>= 8;
            bits -= 8;
        }
    }
}

void decodeBits(const std::uint8_t *in, int d, std::array<std::uint16_t, kN> &values)
{
    std::uint32_t buffer = 0;
    int bits = 0;
    const std::uint32_t mask = (1u << d) - 1;
    for (auto &value : values) {
        while (bits < d) {
            buffer |= std::uint32_t(*in++) << bits;
            bits += 8;
        }
        value = std::uint16_t(buffer & mask);
        buffer >>= d;
        bits -= d;
    }
}

void encodePoly(const Poly &p, std::uint8_t *out) { encodeBits(p.c, 12, out); }

// Decode_12 followed by reduction: a stored 12-bit value may exceed q.
void decodePoly(const std::uint8_t *in, Poly &p)
{
    decodeBits(in, 12, p.c);
    for (auto &coefficient : p.c)
        coefficient = conditionalSubtractQ(coefficient);
}

void encodePolyVec(const PolyVec &v, std::uint8_t *out)
{
    for (int i = 0; i < kK; ++i)
        encodePoly(v[std::size_t(i)], out + std::size_t(i) * kPolyBytes);
}

void decodePolyVec(const std::uint8_t *in, PolyVec &v)
{
    for (int i = 0; i < kK; ++i)
        decodePoly(in + std::size_t(i) * kPolyBytes, v[std::size_t(i)]);
}

// ---------------------------------------------------------------------------------------------
// Symmetric primitives through OpenSSL

const EVP_MD *fetched(const char *name)
{
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr)
        throw QueltoError(ErrorKind::crypto, std::string("Kyber-1024: OpenSSL has no ") + name);
    return md;  // kept for the life of the process
}

const EVP_MD *sha3_256() { static const EVP_MD *md = fetched("SHA3-256"); return md; }
const EVP_MD *sha3_512() { static const EVP_MD *md = fetched("SHA3-512"); return md; }
const EVP_MD *shake128() { static const EVP_MD *md = fetched("SHAKE128"); return md; }
const EVP_MD *shake256() { static const EVP_MD *md = fetched("SHAKE256"); return md; }

struct Input {
    const std::uint8_t *data;
    std::size_t size;
};

class DigestContext {
public:
    DigestContext() : m_ctx(EVP_MD_CTX_new())
    {
        if (m_ctx == nullptr)
            throw QueltoError(ErrorKind::crypto, "Kyber-1024: out of memory for a hash context");
    }
    ~DigestContext() { EVP_MD_CTX_free(m_ctx); }  // EVP_MD_CTX_free cleanses the state
    DigestContext(const DigestContext &) = delete;
    DigestContext &operator=(const DigestContext &) = delete;

    // Hashes the concatenation of `inputs` into `size` bytes at `out` (an XOF for SHAKE).
    void run(const EVP_MD *md, std::initializer_list<Input> inputs, std::uint8_t *out, std::size_t size)
    {
        bool ok = EVP_DigestInit_ex2(m_ctx, md, nullptr) == 1;
        for (const Input &input : inputs)
            ok = ok && EVP_DigestUpdate(m_ctx, input.data, input.size) == 1;
        if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF)
            ok = ok && EVP_DigestFinalXOF(m_ctx, out, size) == 1;
        else
            ok = ok && std::size_t(EVP_MD_get_size(md)) == size && EVP_DigestFinal_ex(m_ctx, out, nullptr) == 1;
        if (!ok)
            throw QueltoError(ErrorKind::crypto, "Kyber-1024: OpenSSL hash failed");
    }

private:
    EVP_MD_CTX *m_ctx;
};

void randomBytes(std::uint8_t *out, std::size_t size)
{
    if (RAND_bytes(out, int(size)) != 1)
        throw QueltoError(ErrorKind::crypto, "Kyber-1024: the random generator failed");
}

// Parse(XOF(rho || x || y)): uniform polynomial by rejection sampling of 12-bit values. Depends on
// public data only.
void sampleUniform(DigestContext &hash, const std::uint8_t *rho, std::uint8_t x, std::uint8_t y, Poly &out)
{
    // Five SHAKE-128 blocks hold 560 candidates; 256 are needed and about 81% are accepted, so a
    // longer stream is practically never needed, but it is handled. The XOF output of a longer
    // request starts with the shorter one.
    std::size_t streamBytes = 5 * 168;
    std::vector<std::uint8_t> stream;
    const std::uint8_t indices[2] = {x, y};
    for (;;) {
        stream.resize(streamBytes);
        hash.run(shake128(), {{rho, kSymBytes}, {indices, 2}}, stream.data(), stream.size());
        int count = 0;
        for (std::size_t pos = 0; pos + 3 <= stream.size() && count < kN; pos += 3) {
            const std::uint16_t d1 = std::uint16_t(stream[pos] | ((stream[pos + 1] & 0x0f) << 8));
            const std::uint16_t d2 = std::uint16_t((stream[pos + 1] >> 4) | (stream[pos + 2] << 4));
            if (d1 < kQ)
                out.c[std::size_t(count++)] = d1;
            if (d2 < kQ && count < kN)
                out.c[std::size_t(count++)] = d2;
        }
        if (count == kN)
            return;
        streamBytes *= 2;
    }
}

// The matrix A (or its transpose) in the transform domain.
void generateMatrix(DigestContext &hash, const std::uint8_t *rho, bool transposed, PolyMatrix &a)
{
    for (int i = 0; i < kK; ++i)
        for (int j = 0; j < kK; ++j)
            sampleUniform(hash, rho, std::uint8_t(transposed ? i : j), std::uint8_t(transposed ? j : i),
                          a[std::size_t(i)][std::size_t(j)]);
}

// CBD_2(PRF(sigma, nonce)): centred binomial noise, each coefficient (b0 + b1) - (b2 + b3) from
// four consecutive bits.
void sampleNoise(DigestContext &hash, const std::uint8_t *sigma, std::uint8_t nonce, Poly &out)
{
    WipedBytes<kEtaBytes> buffer;
    hash.run(shake256(), {{sigma, kSymBytes}, {&nonce, 1}}, buffer.value.data(), buffer.value.size());
    for (int i = 0; i < kN; ++i) {
        const std::uint32_t bits = std::uint32_t(buffer.value[std::size_t(i / 2)] >> (4 * (i % 2)));
        const std::uint32_t a = (bits & 1) + ((bits >> 1) & 1);
        const std::uint32_t b = ((bits >> 2) & 1) + ((bits >> 3) & 1);
        out.c[std::size_t(i)] = conditionalSubtractQ(a + kQ - b);
    }
}

// ---------------------------------------------------------------------------------------------
// The CPA-secure public-key encryption underneath the KEM

// pk = Encode_12(t_hat) || rho, sk = Encode_12(s_hat).
void cpaKeyPair(DigestContext &hash, const std::uint8_t *d, std::uint8_t *publicKey, std::uint8_t *secretKey)
{
    WipedBytes<2 * kSymBytes> rhoSigma;  // (rho, sigma) = G(d)
    hash.run(sha3_512(), {{d, kSymBytes}}, rhoSigma.value.data(), rhoSigma.value.size());
    const std::uint8_t *rho = rhoSigma.value.data();
    const std::uint8_t *sigma = rhoSigma.value.data() + kSymBytes;

    PolyMatrix a;
    generateMatrix(hash, rho, false, a);

    Wiped<PolyVec> s, e;
    std::uint8_t nonce = 0;
    for (auto &p : s.value)
        sampleNoise(hash, sigma, nonce++, p);
    for (auto &p : e.value)
        sampleNoise(hash, sigma, nonce++, p);
    for (auto &p : s.value)
        ntt(p);
    for (auto &p : e.value)
        ntt(p);

    PolyVec t{};
    for (int i = 0; i < kK; ++i) {
        Poly &ti = t[std::size_t(i)];
        ti = e.value[std::size_t(i)];
        for (int j = 0; j < kK; ++j)
            multiplyAccumulate(ti, a[std::size_t(i)][std::size_t(j)], s.value[std::size_t(j)]);
    }

    encodePolyVec(t, publicKey);
    std::memcpy(publicKey + kPolyVecBytes, rho, kSymBytes);
    encodePolyVec(s.value, secretKey);
}

// c = Encode_du(Compress(u)) || Encode_dv(Compress(v)) for message m and coins r.
void cpaEncrypt(DigestContext &hash, const std::uint8_t *publicKey, const std::uint8_t *message, const std::uint8_t *coins,
                std::uint8_t *ciphertext)
{
    PolyVec tHat;
    decodePolyVec(publicKey, tHat);
    const std::uint8_t *rho = publicKey + kPolyVecBytes;

    PolyMatrix aT;
    generateMatrix(hash, rho, true, aT);

    Wiped<PolyVec> r, e1, u;
    Wiped<Poly> e2, v, m;
    std::uint8_t nonce = 0;
    for (auto &p : r.value)
        sampleNoise(hash, coins, nonce++, p);
    for (auto &p : e1.value)
        sampleNoise(hash, coins, nonce++, p);
    sampleNoise(hash, coins, nonce++, e2.value);
    for (auto &p : r.value)
        ntt(p);

    for (int i = 0; i < kK; ++i) {
        Poly &ui = u.value[std::size_t(i)];
        ui = Poly{};
        for (int j = 0; j < kK; ++j)
            multiplyAccumulate(ui, aT[std::size_t(i)][std::size_t(j)], r.value[std::size_t(j)]);
        inverseNtt(ui);
        addTo(ui, e1.value[std::size_t(i)]);
    }

    v.value = Poly{};
    for (int j = 0; j < kK; ++j)
        multiplyAccumulate(v.value, tHat[std::size_t(j)], r.value[std::size_t(j)]);
    inverseNtt(v.value);
    addTo(v.value, e2.value);
    // Decompress_1(Decode_1(m)): each message bit becomes 0 or round(q/2) = 1665.
    for (int i = 0; i < kN; ++i) {
        const std::uint16_t bit = (message[i / 8] >> (i % 8)) & 1;
        m.value.c[std::size_t(i)] = std::uint16_t(-bit) & std::uint16_t((kQ + 1) / 2);
    }
    addTo(v.value, m.value);

    Wiped<std::array<std::uint16_t, kN>> compressed;
    for (int i = 0; i < kK; ++i) {
        for (int n = 0; n < kN; ++n)
            compressed.value[std::size_t(n)] = std::uint16_t(compress(u.value[std::size_t(i)].c[std::size_t(n)], kDu));
        encodeBits(compressed.value, kDu, ciphertext + std::size_t(i) * kPolyCompressedUBytes);
    }
    for (int n = 0; n < kN; ++n)
        compressed.value[std::size_t(n)] = std::uint16_t(compress(v.value.c[std::size_t(n)], kDv));
    encodeBits(compressed.value, kDv, ciphertext + kCompressedUBytes);
}

// m = Encode_1(Compress_1(v - NTT^-1(s_hat . NTT(u)))).
void cpaDecrypt(const std::uint8_t *secretKey, const std::uint8_t *ciphertext, std::uint8_t *message)
{
    Wiped<PolyVec> u, sHat;
    Wiped<Poly> v, w;
    Wiped<std::array<std::uint16_t, kN>> packed;
    for (int i = 0; i < kK; ++i) {
        decodeBits(ciphertext + std::size_t(i) * kPolyCompressedUBytes, kDu, packed.value);
        for (int n = 0; n < kN; ++n)
            u.value[std::size_t(i)].c[std::size_t(n)] = decompress(packed.value[std::size_t(n)], kDu);
        ntt(u.value[std::size_t(i)]);
    }
    decodeBits(ciphertext + kCompressedUBytes, kDv, packed.value);
    for (int n = 0; n < kN; ++n)
        v.value.c[std::size_t(n)] = decompress(packed.value[std::size_t(n)], kDv);

    decodePolyVec(secretKey, sHat.value);
    w.value = Poly{};
    for (int j = 0; j < kK; ++j)
        multiplyAccumulate(w.value, sHat.value[std::size_t(j)], u.value[std::size_t(j)]);
    inverseNtt(w.value);

    std::memset(message, 0, kSymBytes);
    for (int n = 0; n < kN; ++n) {
        const std::uint32_t bit = compress(subMod(v.value.c[std::size_t(n)], w.value.c[std::size_t(n)]), 1);
        message[n / 8] = std::uint8_t(message[n / 8] | (bit << (n % 8)));
    }
}

std::string lengthMessage(const char *what, std::size_t expected, std::size_t actual)
{
    return std::string("Kyber-1024: ") + what + " must be " + std::to_string(expected) + " bytes, got " +
           std::to_string(actual);
}

void requireLength(const char *what, std::span<const std::uint8_t> bytes, std::size_t expected)
{
    if (bytes.size() != expected)
        throw QueltoError(ErrorKind::crypto, lengthMessage(what, expected, bytes.size()));
}

void requireKeyType(const char *what, std::span<const std::uint8_t> serialized)
{
    if (serialized.empty())
        throw QueltoError(ErrorKind::crypto, std::string("Kyber-1024: ") + what + " is empty");
    if (serialized[0] != kKeyType) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", serialized[0]);
        throw QueltoError(ErrorKind::crypto, std::string("Kyber-1024: ") + what + " has key type " + hex + ", expected 0x08");
    }
}

}  // namespace

void wipe(void *data, std::size_t size)
{
    OPENSSL_cleanse(data, size);
}

bool constantTimeEqual(const std::uint8_t *a, const std::uint8_t *b, std::size_t size)
{
    return CRYPTO_memcmp(a, b, size) == 0;
}

// ---------------------------------------------------------------------------------------------
// Keys

PublicKey PublicKey::fromRawBytes(std::span<const std::uint8_t> raw)
{
    requireLength("a public key", raw, kPublicKeyBytes);
    PublicKey key;
    std::copy(raw.begin(), raw.end(), key.m_bytes.begin());
    return key;
}

PublicKey PublicKey::deserialize(std::span<const std::uint8_t> serialized)
{
    requireKeyType("a serialised public key", serialized);
    requireLength("a serialised public key", serialized, kSerializedPublicKeyBytes);
    return fromRawBytes(serialized.subspan(1));
}

PublicKey PublicKey::deserialize(const QByteArray &serialized)
{
    return deserialize(bytesOf(serialized));
}

std::vector<std::uint8_t> PublicKey::serialize() const
{
    std::vector<std::uint8_t> out;
    out.reserve(kSerializedPublicKeyBytes);
    out.push_back(kKeyType);
    out.insert(out.end(), m_bytes.begin(), m_bytes.end());
    return out;
}

QByteArray PublicKey::serializeToByteArray() const
{
    QByteArray out;
    out.reserve(qsizetype(kSerializedPublicKeyBytes));
    out.append(char(kKeyType));
    out.append(reinterpret_cast<const char *>(m_bytes.data()), qsizetype(m_bytes.size()));
    return out;
}

SecretKey SecretKey::fromRawBytes(std::span<const std::uint8_t> raw)
{
    requireLength("a secret key", raw, kSecretKeyBytes);
    // The stored hash of the embedded public key must match it; otherwise the key is corrupted and
    // would silently decapsulate every ciphertext to a wrong secret. Both are public values.
    std::array<std::uint8_t, kSymBytes> hash;
    DigestContext().run(sha3_256(), {{raw.data() + kSkPublicKeyOffset, kPublicKeyBytes}}, hash.data(), hash.size());
    if (CRYPTO_memcmp(hash.data(), raw.data() + kSkHashOffset, kSymBytes) != 0)
        throw QueltoError(ErrorKind::crypto, "Kyber-1024: a secret key is corrupted (its public-key hash does not match)");
    SecretKey key;
    std::copy(raw.begin(), raw.end(), key.m_bytes.data());
    return key;
}

SecretKey SecretKey::deserialize(std::span<const std::uint8_t> serialized)
{
    requireKeyType("a serialised secret key", serialized);
    requireLength("a serialised secret key", serialized, kSerializedSecretKeyBytes);
    return fromRawBytes(serialized.subspan(1));
}

SecretKey SecretKey::deserialize(const QByteArray &serialized)
{
    return deserialize(bytesOf(serialized));
}

SecretBytes<kSerializedSecretKeyBytes> SecretKey::serialize() const
{
    SecretBytes<kSerializedSecretKeyBytes> out;
    out.data()[0] = kKeyType;
    std::memcpy(out.data() + 1, m_bytes.data(), kSecretKeyBytes);
    return out;
}

PublicKey SecretKey::publicKey() const
{
    return PublicKey::fromRawBytes(m_bytes.bytes().subspan(kSkPublicKeyOffset, kPublicKeyBytes));
}

// ---------------------------------------------------------------------------------------------
// The KEM

KeyPair generateKeyPair()
{
    SecretBytes<kKeyPairSeedBytes> seed;
    randomBytes(seed.data(), seed.size());
    return generateKeyPairFromSeed(seed.bytes());
}

KeyPair generateKeyPairFromSeed(std::span<const std::uint8_t> seed)
{
    requireLength("a key pair seed", seed, kKeyPairSeedBytes);
    DigestContext hash;
    std::array<std::uint8_t, kPublicKeyBytes> publicKey;
    SecretBytes<kSecretKeyBytes> secretKey;
    std::uint8_t *sk = secretKey.data();

    cpaKeyPair(hash, seed.data(), publicKey.data(), sk);
    std::memcpy(sk + kSkPublicKeyOffset, publicKey.data(), kPublicKeyBytes);
    hash.run(sha3_256(), {{publicKey.data(), kPublicKeyBytes}}, sk + kSkHashOffset, kSymBytes);
    std::memcpy(sk + kSkZOffset, seed.data() + kSymBytes, kSymBytes);

    return KeyPair{PublicKey::fromRawBytes(publicKey), SecretKey::fromRawBytes(secretKey.bytes())};
}

Encapsulation encapsulate(const PublicKey &publicKey)
{
    SecretBytes<kEncapsulationSeedBytes> seed;
    randomBytes(seed.data(), seed.size());
    return encapsulateFromSeed(publicKey, seed.bytes());
}

Encapsulation encapsulateFromSeed(const PublicKey &publicKey, std::span<const std::uint8_t> seed)
{
    requireLength("an encapsulation seed", seed, kEncapsulationSeedBytes);
    DigestContext hash;
    const std::uint8_t *pk = publicKey.rawBytes().data();

    // m = H(seed), so the raw output of the random source never enters the ciphertext.
    WipedBytes<2 * kSymBytes> input;  // m || H(pk)
    hash.run(sha3_256(), {{seed.data(), kSymBytes}}, input.value.data(), kSymBytes);
    hash.run(sha3_256(), {{pk, kPublicKeyBytes}}, input.value.data() + kSymBytes, kSymBytes);

    WipedBytes<2 * kSymBytes> kr;  // (K_bar, r) = G(m || H(pk))
    hash.run(sha3_512(), {{input.value.data(), input.value.size()}}, kr.value.data(), kr.value.size());

    Encapsulation result;
    result.ciphertext.resize(kCiphertextBytes);
    cpaEncrypt(hash, pk, input.value.data(), kr.value.data() + kSymBytes, result.ciphertext.data());

    // K = KDF(K_bar || H(c))
    std::array<std::uint8_t, kSymBytes> ciphertextHash;
    hash.run(sha3_256(), {{result.ciphertext.data(), kCiphertextBytes}}, ciphertextHash.data(), kSymBytes);
    hash.run(shake256(), {{kr.value.data(), kSymBytes}, {ciphertextHash.data(), kSymBytes}}, result.sharedSecret.data(),
             kSharedSecretBytes);
    return result;
}

SharedSecret decapsulate(const SecretKey &secretKey, std::span<const std::uint8_t> ciphertext)
{
    requireLength("a ciphertext", ciphertext, kCiphertextBytes);
    DigestContext hash;
    const std::uint8_t *sk = secretKey.rawBytes().data();
    const std::uint8_t *pk = sk + kSkPublicKeyOffset;

    WipedBytes<2 * kSymBytes> input;  // m' || H(pk)
    cpaDecrypt(sk, ciphertext.data(), input.value.data());
    std::memcpy(input.value.data() + kSymBytes, sk + kSkHashOffset, kSymBytes);

    WipedBytes<2 * kSymBytes> kr;  // (K_bar', r') = G(m' || H(pk))
    hash.run(sha3_512(), {{input.value.data(), input.value.size()}}, kr.value.data(), kr.value.size());

    WipedBytes<kCiphertextBytes> reencrypted;
    cpaEncrypt(hash, pk, input.value.data(), kr.value.data() + kSymBytes, reencrypted.value.data());

    // Any difference turns the mask to all ones, which swaps K_bar' for z byte by byte.
    std::uint32_t difference = 0;
    for (std::size_t i = 0; i < kCiphertextBytes; ++i)
        difference |= std::uint32_t(ciphertext[i] ^ reencrypted.value[i]);
    const auto mask = std::uint8_t(0u - ((difference + 0xffu) >> 8));
    const std::uint8_t *z = sk + kSkZOffset;
    for (std::size_t i = 0; i < kSymBytes; ++i)
        kr.value[i] = std::uint8_t(kr.value[i] ^ (mask & (kr.value[i] ^ z[i])));

    // K = KDF(K_bar' || H(c)) on success, KDF(z || H(c)) on rejection.
    std::array<std::uint8_t, kSymBytes> ciphertextHash;
    hash.run(sha3_256(), {{ciphertext.data(), kCiphertextBytes}}, ciphertextHash.data(), kSymBytes);
    SharedSecret secret;
    hash.run(shake256(), {{kr.value.data(), kSymBytes}, {ciphertextHash.data(), kSymBytes}}, secret.data(),
             kSharedSecretBytes);
    return secret;
}

SharedSecret decapsulate(const SecretKey &secretKey, const QByteArray &ciphertext)
{
    return decapsulate(secretKey, bytesOf(ciphertext));
}

}  // namespace quelto::kyber1024
