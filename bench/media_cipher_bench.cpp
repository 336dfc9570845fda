// Media file encryption. In memory: the streamed cipher (chunks of the size the file reader
// delivers) beside OpenSSL's one-shot AES-256-GCM over the same buffer. File to file: encrypting
// and decrypting a file beside a plain copy of it through the same write path.
#include <benchmark/benchmark.h>

#include "services/crypto/e2ee_media_cipher.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <openssl/evp.h>

#include <cstdlib>

namespace {

// These benchmarks time AES-256-GCM on a 16 MiB buffer in memory and on a 64 MiB file on disk. The
// in-memory cases share one fixed key, nonce and plaintext, so the direct OpenSSL pass, the
// chunked stream and the QIODevice pass do the same work. The file cases share one lazily built
// fixture holding a plain file, its encrypted copy and the metadata that decryption needs. Rates
// are counted in plaintext bytes, which leaves tags out and keeps the rows comparable.
constexpr qsizetype bufferBytes = 16 * 1024 * 1024;
constexpr qsizetype fileBytes = 64 * 1024 * 1024;
constexpr qsizetype chunkBytes = 256 * 1024;

const QByteArray &key()
{
    static const QByteArray value(32, '\x42');
    return value;
}

const QByteArray &nonce()
{
    // 12 bytes, matching the IV length that the reference sets on its OpenSSL context.
    static const QByteArray value(12, '\x24');
    return value;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    // fillRange counts 32-bit words, so size must be a multiple of 4: 16 MiB becomes 4,194,304
    // words. With another size the last one to three bytes would stay uninitialized. The fixed
    // seed gives the same data on every run.
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

const QByteArray &plainBuffer()
{
    static const QByteArray bytes = randomBytes(bufferBytes);
    return bytes;
}

void mediaEncryptReference(benchmark::State &state)
{
    const QByteArray &plain = plainBuffer();
    const QByteArray &aad = quelto::E2eeMediaCipher::associatedData();
    // GCM ciphertext is as long as its plaintext; the extra 16 bytes hold the tag.
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    for (auto _ : state) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int length = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        // The IV length has to be set after the cipher is chosen and before the nonce is passed,
        // hence the two init calls.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key().constData()),
                           reinterpret_cast<const unsigned char *>(nonce().constData()));
        // A null output pointer makes OpenSSL take the bytes as associated data, which must go in
        // before any plaintext.
        EVP_EncryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(aad.constData()),
                          static_cast<int>(aad.size()));
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                          reinterpret_cast<const unsigned char *>(plain.constData()), static_cast<int>(plain.size()));
        int total = length;
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + total, &length);
        total += length;
        // The tag exists only after the final call. That call adds no bytes in GCM, so the tag
        // starts at offset 16,777,216, right behind the ciphertext.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + total);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * plain.size());
}

void mediaEncryptCipher(benchmark::State &state)
{
    const QByteArray &plain = plainBuffer();
    QByteArray out(plain.size() + 32, Qt::Uninitialized);
    for (auto _ : state) {
        quelto::MediaCipherStream stream(true, key(), nonce(), quelto::E2eeMediaCipher::associatedData());
        qint64 written = 0;
        // 16 MiB in 256 KiB steps gives 64 updates. Output goes at the running count of written
        // bytes, not at the input offset, so it stays contiguous whatever length an update
        // returns.
        for (qsizetype at = 0; at < plain.size(); at += chunkBytes) {
            const qsizetype n = qMin(chunkBytes, plain.size() - at);
            written += stream.update(plain.constData() + at, n, out.data() + written);
        }
        written += stream.finish(out.data() + written);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * plain.size());
}

// The same pass through QIODevice reads and writes, as files take it.
void mediaEncryptTransform(benchmark::State &state)
{
    // QBuffer needs a pointer to a non-const array, so this takes a copy that shares the
    // plaintext's data.
    QByteArray plain = plainBuffer();
    QByteArray sealed;
    sealed.reserve(plain.size() + 16);
    for (auto _ : state) {
        // Empties the array but keeps the reserved capacity, so later passes don't pay for growing
        // it again.
        sealed.resize(0);
        QBuffer in(&plain);
        in.open(QIODevice::ReadOnly);
        QBuffer out(&sealed);
        out.open(QIODevice::WriteOnly);
        benchmark::DoNotOptimize(
            quelto::E2eeMediaCipher::_transform(true, key(), nonce(), in, out));
    }
    state.SetBytesProcessed(state.iterations() * plain.size());
}

struct FileFixture {
    QTemporaryDir dir;
    QString plain;
    QString encrypted;
    QVariantMap metadata;

    FileFixture()
    {
        plain = QDir(dir.path()).filePath(QStringLiteral("plain.bin"));
        QFile file(plain);
        if (!file.open(QIODevice::WriteOnly) || file.write(randomBytes(fileBytes)) != fileBytes)
            std::abort();
        file.close();
        encrypted = QDir(dir.path()).filePath(QStringLiteral("sealed.bin"));
        // Blocks until the coroutine finishes. The metadata is kept because decryptFile needs it
        // together with the encrypted file.
        metadata = QCoro::waitFor(quelto::E2eeMediaCipher::encryptFile(plain, encrypted)).metadata;
    }
    static FileFixture &instance()
    {
        // Built on the first call, which the file benchmarks make before their timed loops, so
        // preparing the files isn't measured. The temporary folder is removed when the fixture is
        // destroyed at exit.
        static FileFixture fixture;
        return fixture;
    }
};

void mediaFileReference(benchmark::State &state)
{
    FileFixture &fixture = FileFixture::instance();
    const QString target = QDir(fixture.dir.path()).filePath(QStringLiteral("copy.bin"));
    QByteArray buffer(chunkBytes, Qt::Uninitialized);
    for (auto _ : state) {
        QFile in(fixture.plain);
        QSaveFile out(target);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            std::abort();
        for (;;) {
            const qint64 got = in.read(buffer.data(), chunkBytes);
            // read returns 0 at the end of the file and -1 on an error; both end the copy.
            if (got <= 0)
                break;
            out.write(buffer.constData(), got);
        }
        // QSaveFile writes to a temporary file, and only commit puts it in place of the target.
        out.commit();
    }
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

void mediaFileEncrypt(benchmark::State &state)
{
    FileFixture &fixture = FileFixture::instance();
    // A separate target leaves the fixture's encrypted file, which the decrypt benchmark reads,
    // untouched.
    const QString target = QDir(fixture.dir.path()).filePath(QStringLiteral("enc.bin"));
    for (auto _ : state)
        benchmark::DoNotOptimize(QCoro::waitFor(quelto::E2eeMediaCipher::encryptFile(fixture.plain, target)));
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

void mediaFileDecrypt(benchmark::State &state)
{
    FileFixture &fixture = FileFixture::instance();
    const QString target = QDir(fixture.dir.path()).filePath(QStringLiteral("clear.bin"));
    for (auto _ : state)
        QCoro::waitFor(quelto::E2eeMediaCipher::decryptFile(fixture.metadata, fixture.encrypted, target));
    state.SetBytesProcessed(state.iterations() * fileBytes);
}

}  // namespace

// Process CPU time includes other threads, so work done off the benchmark's own thread is counted
// too.
BENCHMARK(mediaEncryptReference)->Name("MediaEncrypt/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mediaEncryptCipher)->Name("MediaEncrypt/cipher")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mediaEncryptTransform)->Name("MediaEncrypt/transform")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mediaFileReference)->Name("MediaFile/reference")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mediaFileEncrypt)->Name("MediaFile/encrypt")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(mediaFileDecrypt)->Name("MediaFile/decrypt")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
