#include "services/crypto/e2ee_media_cipher.h"

#include "services/crypto/wiped_bytes.h"
#include "base/errors.h"
#include "base/values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include <qcoro/qcorotimer.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <climits>
#include <cstring>

namespace quelto {
namespace {

// Bytes read from the file system per step; each step needs one output buffer of this size + 32.
constexpr qint64 chunkBytes = 256 * 1024;
// A long file gives the event loop a turn after this many bytes, so that the interface stays
// responsive and several files can be processed side by side.
constexpr qint64 yieldEveryBytes = 8 * 1024 * 1024;

const QString algorithmName = QStringLiteral("AES-256-GCM");

[[noreturn]] void failCipher()
{
    throw QueltoError(ErrorKind::format, QStringLiteral("Ошибка шифра E2EE-медиа"));
}

[[noreturn]] void failAuthentication()
{
    throw QueltoError(ErrorKind::authentication, QStringLiteral("Проверка подлинности E2EE-медиа не пройдена"));
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        throw QueltoError(ErrorKind::state, QStringLiteral("Нет источника случайных чисел для E2EE-медиа"));
    return bytes;
}

// The chunk buffers of one pass hold clear bytes: they are wiped however the pass ends.
struct PassBuffers {
    QByteArray in{chunkBytes + E2eeMediaCipher::tagLength, Qt::Uninitialized};
    QByteArray out{chunkBytes + 32, Qt::Uninitialized};
    PassBuffers() = default;
    PassBuffers(const PassBuffers &) = delete;
    PassBuffers &operator=(const PassBuffers &) = delete;
    ~PassBuffers()
    {
        wipeBytes(in);
        wipeBytes(out);
    }
};

void createParentFolder(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw QueltoError(ErrorKind::file, QStringLiteral("Не удалось создать папку"), folder);
}

[[noreturn]] void failRead(const QIODevice &device, const QString &path)
{
    throw QueltoError(ErrorKind::file, device.errorString(), path);
}

[[noreturn]] void failWrite(const QIODevice &device, const QString &path)
{
    throw QueltoError(ErrorKind::file, device.errorString(), path);
}

// Runs one streamed pass from a file into a temporary file beside `outputPath`; the temporary
// file replaces `outputPath` only when `accept(bytesWritten)` returns (it throws to refuse). Any
// failure discards the temporary file, so nothing half-written or unauthenticated is left.
template <class Accept>
QCoro::Task<qint64> runFilePass(bool forEncryption, QByteArray key, QByteArray nonce, QString inputPath,
                                QString outputPath, Accept accept)
{
    QFile input(inputPath);
    if (!input.open(QIODevice::ReadOnly))
        failRead(input, inputPath);
    QSaveFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly))
        failWrite(output, outputPath);

    MediaCipherStream stream(forEncryption, key, nonce, E2eeMediaCipher::associatedData());
    PassBuffers buffers;
    QByteArray &inBuffer = buffers.in;
    QByteArray &outBuffer = buffers.out;
    qint64 written = 0;
    qint64 sinceYield = 0;
    // Decryption holds the last 16 bytes it has seen back (they may be the tag): its first read
    // takes 16 bytes more, so that every write after it starts where a page of the file does
    // (a write that splits pages costs the file system more than the cipher costs).
    qint64 want = forEncryption ? chunkBytes : chunkBytes + E2eeMediaCipher::tagLength;
    for (;;) {
        const qint64 got = input.read(inBuffer.data(), want);
        want = chunkBytes;
        if (got < 0)
            failRead(input, inputPath);
        if (got == 0)
            break;
        const qint64 produced = stream.update(inBuffer.constData(), got, outBuffer.data());
        if (produced > 0 && output.write(outBuffer.constData(), produced) != produced)
            failWrite(output, outputPath);
        written += produced;
        sinceYield += got;
        if (sinceYield >= yieldEveryBytes) {
            sinceYield = 0;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    }
    const qint64 produced = stream.finish(outBuffer.data());
    if (produced > 0 && output.write(outBuffer.constData(), produced) != produced)
        failWrite(output, outputPath);
    written += produced;
    input.close();
    accept(written);
    if (!output.commit())
        failWrite(output, outputPath);
    co_return written;
}

}  // namespace

struct MediaCipherStream::Context {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

MediaCipherStream::MediaCipherStream(bool forEncryption, const QByteArray &key, const QByteArray &nonce,
                                     const QByteArray &associatedData)
    : m_context(std::make_unique<Context>()), m_encrypt(forEncryption)
{
    if (key.size() != E2eeMediaCipher::keyLength || nonce.size() != E2eeMediaCipher::nonceLength)
        throw QueltoError(ErrorKind::argument, QStringLiteral("Некорректный ключ E2EE-медиа"));
    EVP_CIPHER_CTX *ctx = m_context->ctx;
    const int enc = forEncryption ? 1 : 0;
    if (!ctx || EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, E2eeMediaCipher::nonceLength, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                          reinterpret_cast<const unsigned char *>(nonce.constData()), enc) != 1)
        failCipher();
    int length = 0;
    if (!associatedData.isEmpty() &&
        EVP_CipherUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(associatedData.constData()),
                         static_cast<int>(associatedData.size())) != 1)
        failCipher();
}

MediaCipherStream::~MediaCipherStream() = default;

namespace {

qint64 cipherUpdate(EVP_CIPHER_CTX *ctx, const char *data, qint64 size, char *out)
{
    qint64 produced = 0;
    while (size > 0) {
        const int piece = static_cast<int>(qMin<qint64>(size, INT_MAX / 2));
        int length = 0;
        if (EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out + produced), &length,
                             reinterpret_cast<const unsigned char *>(data), piece) != 1)
            failCipher();
        produced += length;
        data += piece;
        size -= piece;
    }
    return produced;
}

}  // namespace

qint64 MediaCipherStream::update(const char *data, qint64 size, char *out)
{
    if (size <= 0)
        return 0;
    EVP_CIPHER_CTX *ctx = m_context->ctx;
    if (m_encrypt)
        return cipherUpdate(ctx, data, size, out);

    // Keep the last 16 bytes seen aside: they are the tag when the stream ends here.
    const qint64 total = m_heldSize + size;
    if (total <= E2eeMediaCipher::tagLength) {
        std::memcpy(m_held + m_heldSize, data, static_cast<size_t>(size));
        m_heldSize = static_cast<int>(total);
        return 0;
    }
    const qint64 release = total - E2eeMediaCipher::tagLength;
    const qint64 fromHeld = qMin<qint64>(m_heldSize, release);
    qint64 produced = cipherUpdate(ctx, m_held, fromHeld, out);
    const qint64 fromData = release - fromHeld;
    produced += cipherUpdate(ctx, data, fromData, out + produced);
    const qint64 stillHeld = m_heldSize - fromHeld;
    std::memmove(m_held, m_held + fromHeld, static_cast<size_t>(stillHeld));
    std::memcpy(m_held + stillHeld, data + fromData, static_cast<size_t>(size - fromData));
    m_heldSize = E2eeMediaCipher::tagLength;
    return produced;
}

qint64 MediaCipherStream::finish(char *out)
{
    EVP_CIPHER_CTX *ctx = m_context->ctx;
    int length = 0;
    if (m_encrypt) {
        if (EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out), &length) != 1)
            failCipher();
        if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, E2eeMediaCipher::tagLength, out + length) != 1)
            failCipher();
        return length + E2eeMediaCipher::tagLength;
    }
    if (m_heldSize < E2eeMediaCipher::tagLength)
        failAuthentication();
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, E2eeMediaCipher::tagLength, m_held) != 1)
        failCipher();
    if (EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out), &length) != 1)
        failAuthentication();
    return length;
}

const QByteArray &E2eeMediaCipher::associatedData()
{
    // Names the format and its version; every client that exchanges encrypted media uses it.
    static const QByteArray label = QByteArrayLiteral("velmora-e2ee-media-v1");
    static_assert(sizeof("velmora-e2ee-media-v1") - 1 == 21);
    return label;
}

QVariantMap E2eeMediaCipher::buildMetadata(const QByteArray &key, const QByteArray &nonce, qint64 plaintextSize)
{
    const auto url = QByteArray::Base64UrlEncoding;
    return QVariantMap{
        {QStringLiteral("version"), 1},
        {QStringLiteral("algorithm"), algorithmName},
        {QStringLiteral("key"), QString::fromLatin1(key.toBase64(url))},
        {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64(url))},
        {QStringLiteral("plaintextSize"), plaintextSize},
    };
}

QByteArray E2eeMediaCipher::_decodeExact(const QVariant &value, int length, const QString &label)
{
    const auto fail = [&label]() -> QByteArray {
        throw QueltoError(ErrorKind::format, QStringLiteral("Некорректный ") + label + QStringLiteral(" E2EE-медиа"));
    };
    // The text is the key in Base64: wiped on every way out, as the decoded key is by the caller.
    QByteArray text = asText(value).toUtf8();
    struct WipeOnExit {
        QByteArray &bytes;
        ~WipeOnExit() { wipeBytes(bytes); }
    } wipeText{text};
    if (text.isEmpty() || text.size() % 4 != 0)
        return fail();
    qsizetype padding = 0;
    while (padding < 2 && text.size() > padding && text.at(text.size() - 1 - padding) == '=')
        ++padding;
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        char &c = text[i];
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return fail();
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || decoded.decoded.size() != length)
        return fail();
    return decoded.decoded;
}

E2eeMediaCipher::Parameters E2eeMediaCipher::parseMetadata(const QVariantMap &metadata)
{
    const auto version = asInteger(metadata.value(QStringLiteral("version")));
    if (!version || *version != 1 || asText(metadata.value(QStringLiteral("algorithm"))) != algorithmName)
        throw QueltoError(ErrorKind::format, QStringLiteral("Неподдерживаемый формат E2EE-медиа"));
    Parameters parameters;
    parameters.key = _decodeExact(metadata.value(QStringLiteral("key")), keyLength, QStringLiteral("ключ"));
    parameters.nonce = _decodeExact(metadata.value(QStringLiteral("nonce")), nonceLength, QStringLiteral("nonce"));
    const auto size = asInteger(metadata.value(QStringLiteral("plaintextSize")));
    if (!size || *size < 1)
        throw QueltoError(ErrorKind::format, QStringLiteral("Некорректный размер E2EE-медиа"));
    parameters.plaintextSize = *size;
    return parameters;
}

qint64 E2eeMediaCipher::_transform(bool forEncryption, const QByteArray &key, const QByteArray &nonce,
                                   QIODevice &input, QIODevice &output)
{
    MediaCipherStream stream(forEncryption, key, nonce, associatedData());
    PassBuffers buffers;
    QByteArray &inBuffer = buffers.in;
    QByteArray &outBuffer = buffers.out;
    qint64 written = 0;
    const auto put = [&](qint64 produced) {
        if (produced > 0 && output.write(outBuffer.constData(), produced) != produced)
            failWrite(output, {});
        written += produced;
    };
    for (;;) {
        const qint64 got = input.read(inBuffer.data(), chunkBytes);
        if (got < 0)
            failRead(input, {});
        if (got == 0)
            break;
        put(stream.update(inBuffer.constData(), got, outBuffer.data()));
    }
    put(stream.finish(outBuffer.data()));
    return written;
}

QCoro::Task<E2eeMediaEncryptionResult> E2eeMediaCipher::encryptFile(QString inputPath, QString outputPath)
{
    const QFileInfo info(inputPath);
    if (!info.isFile())
        throw QueltoError(ErrorKind::file, QStringLiteral("Файл для шифрования не найден"), inputPath);
    if (info.size() <= 0)
        throw QueltoError(ErrorKind::file, QStringLiteral("Файл для шифрования пустой"), inputPath);
    // Wiped when the pass is over, whichever way; the metadata carries them on only as Base64.
    const WipedBytes key(randomBytes(keyLength));
    const WipedBytes nonce(randomBytes(nonceLength));
    createParentFolder(outputPath);

    // The size written into the metadata is what was actually encrypted, so that a file that
    // changed after it was measured still decrypts on the other side.
    qint64 plaintextSize = 0;
    // Lambdas are named before the co_await: g++ 12 destroys a capturing lambda that is built
    // inside a co_await expression twice.
    const auto accept = [&plaintextSize, &inputPath](qint64 written) {
        plaintextSize = written - tagLength;
        if (plaintextSize <= 0)
            throw QueltoError(ErrorKind::file, QStringLiteral("Файл для шифрования пустой"), inputPath);
    };
    co_await runFilePass(true, key.bytes(), nonce.bytes(), inputPath, outputPath, accept);
    co_return E2eeMediaEncryptionResult{outputPath, buildMetadata(key.bytes(), nonce.bytes(), plaintextSize)};
}

QCoro::Task<> E2eeMediaCipher::decryptFile(QVariantMap metadata, QString encryptedPath, QString outputPath)
{
    Parameters parameters = parseMetadata(metadata);
    const WipedBytes key(std::move(parameters.key));
    const WipedBytes nonce(std::move(parameters.nonce));
    if (!QFileInfo(encryptedPath).isFile())
        throw QueltoError(ErrorKind::file, QStringLiteral("Зашифрованный файл не найден"), encryptedPath);
    createParentFolder(outputPath);
    const qint64 expected = parameters.plaintextSize;
    const auto accept = [expected](qint64 written) {
        if (written != expected)
            throw QueltoError(ErrorKind::format, QStringLiteral("Размер расшифрованного файла не совпадает"));
    };
    co_await runFilePass(false, key.bytes(), nonce.bytes(), encryptedPath, outputPath, accept);
}

}  // namespace quelto
