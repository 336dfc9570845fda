/*
 * Checks the encryption of media files end to end and against an independent one-shot AES-256-GCM
 * computed with OpenSSL. Most tests write a plaintext into a temporary folder, encrypt it through
 * the fixture, then decrypt with the returned metadata, often after altering the file or the
 * metadata. Others drive the chunked stream, the device transform or the metadata parser directly
 * with fixed keys. Failures are judged by error kind or text and, where files are involved, often
 * by what remains on disk.
 */
#include <gtest/gtest.h>

#include "services/crypto/e2ee_media_cipher.h"
#include "services/media/media_await.h"
#include "base/errors.h"
#include "support/error_kind.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <openssl/evp.h>

using quelto::ErrorKind;
using quelto::QueltoError;
using quelto::E2eeMediaCipher;
using quelto::E2eeMediaEncryptionResult;
using quelto::MediaCipherStream;
using quelto::test::awaitTask;

namespace {

// The same size and seed give the same bytes on each run, so a failing case can be repeated. The
// tests also use it for keys and nonces where they need known values.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

// A file that cannot be opened reads as empty, the same as an empty file. Comparisons with
// non-empty content therefore still fail when the file is missing.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Has to return void because the ASSERT macros leave the function with a plain return. They end
// only this helper, not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// One-shot AES-256-GCM from OpenSSL: ciphertext followed by the tag.
QByteArray oneShotEncrypt(const QByteArray &key, const QByteArray &nonce, const QByteArray &aad, const QByteArray &plain)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // GCM keeps the ciphertext as long as the plaintext, so the 16 extra bytes are exactly the
    // tag.
    QByteArray out(plain.size() + 16, Qt::Uninitialized);
    int length = 0;
    int total = 0;
    // The cipher is chosen first without key or nonce, because the nonce length has to be set
    // before the nonce itself is loaded.
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(nonce.constData()));
    // A null output pointer marks this input as associated data: it is authenticated but yields no
    // ciphertext. The length it reports is left out of `total`, or the ciphertext and tag would be
    // counted at the wrong offset.
    EVP_EncryptUpdate(ctx, nullptr, &length, reinterpret_cast<const unsigned char *>(aad.constData()),
                      static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &length,
                      reinterpret_cast<const unsigned char *>(plain.constData()), static_cast<int>(plain.size()));
    total += length;
    // GCM adds no bytes here, but the tag can be fetched only after this call. `total` then equals
    // the plaintext size, which is where the tag goes.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + total, &length);
    total += length;
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + total);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Keeps the '=' padding, which the metadata parser expects on a key: 32 bytes become 44
// characters, the last one '='.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding);
}

// Gives each test a fresh folder and wraps the asynchronous cipher calls so that tests read as
// plain sequences.
class MediaCipherTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Writes the plaintext under `name` and encrypts it to `name` plus ".enc" in the same folder.
    // A failure is recorded without stopping the test, which then goes on with an empty result.
    E2eeMediaEncryptionResult encrypt(const QByteArray &plain, const QString &name = QStringLiteral("plain.bin"))
    {
        writeFile(path(name), plain);
        const auto outcome = awaitTask(E2eeMediaCipher::encryptFile(path(name), path(name + QStringLiteral(".enc"))));
        EXPECT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
        return outcome.value.value_or(E2eeMediaEncryptionResult{});
    }

    quelto::test::Outcome<void> decrypt(const QVariantMap &metadata, const QString &encrypted, const QString &output)
    {
        return awaitTask(E2eeMediaCipher::decryptFile(metadata, encrypted, output));
    }

    // Files of the folder apart from the given ones: leftovers of a failed pass would show here.
    QStringList entries() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    // The folder and its contents are removed when the fixture is destroyed, after each test.
    QTemporaryDir m_dir;
};

TEST_F(MediaCipherTest, RoundTripsFilesAcrossChunkBoundaries)
{
    // The sizes fall on both sides of the 16-byte tag length and of 262,144 bytes, then cover
    // several chunks with a remainder: 3 * 262,144 + 5 is 786,437. The file names stay the same,
    // so from the second round on both passes also have to replace an earlier output.
    const qsizetype chunk = 256 * 1024;
    for (const qsizetype size : {qsizetype(1), qsizetype(15), qsizetype(16), qsizetype(17), chunk - 1, chunk,
                                 chunk + 1, 3 * chunk + 5, qsizetype(9 * 1024 * 1024 + 3)}) {
        SCOPED_TRACE(size);
        const QByteArray plain = randomBytes(size, static_cast<quint32>(size));
        const E2eeMediaEncryptionResult result = encrypt(plain);
        EXPECT_EQ(result.path, path(QStringLiteral("plain.bin.enc")));
        // Only the tag is added to the file; the nonce travels in the metadata. A 15-byte
        // plaintext gives 31 bytes.
        EXPECT_EQ(QFileInfo(result.path).size(), size + 16);
        EXPECT_EQ(result.metadata.value("plaintextSize").toLongLong(), size);

        const auto outcome = decrypt(result.metadata, result.path, path(QStringLiteral("clear.bin")));
        ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
        EXPECT_EQ(readFile(path(QStringLiteral("clear.bin"))), plain);
    }
}

TEST_F(MediaCipherTest, OneByteFileGivesSeventeenBytesAndWellFormedMetadata)
{
    const E2eeMediaEncryptionResult result = encrypt(QByteArray("x"));
    EXPECT_EQ(QFileInfo(result.path).size(), 17);
    const QVariantMap &m = result.metadata;
    EXPECT_EQ(m.value("version").toInt(), 1);
    EXPECT_EQ(m.value("algorithm").toString(), QStringLiteral("AES-256-GCM"));
    EXPECT_EQ(m.value("plaintextSize").toLongLong(), 1);
    const QString key = m.value("key").toString();
    const QString nonce = m.value("nonce").toString();
    // Base64 turns each started group of 3 bytes into 4 characters. A 32-byte key needs 11 groups,
    // so 44 characters with one '='; a 12-byte nonce fills 4 groups exactly, so 16 characters and
    // no padding.
    EXPECT_EQ(key.size(), 44);
    EXPECT_EQ(nonce.size(), 16);
    EXPECT_TRUE(key.endsWith('='));
    // These two characters belong to the standard alphabet; the URL-safe one has '-' and '_' in
    // their place.
    for (const QString &text : {key, nonce}) {
        EXPECT_FALSE(text.contains('+'));
        EXPECT_FALSE(text.contains('/'));
    }
}

// The file format is what another client computes with a plain one-shot AES-256-GCM.
TEST_F(MediaCipherTest, EncryptedFileIsCiphertextThenTagUnderTheFixedLabel)
{
    EXPECT_EQ(E2eeMediaCipher::associatedData().size(), 21);
    // 300,000 bytes exceed 262,144, so this also shows that chunked work gives the same bytes as a
    // single call.
    const QByteArray plain = randomBytes(300000, 7);
    const E2eeMediaEncryptionResult result = encrypt(plain);
    const auto parameters = E2eeMediaCipher::parseMetadata(result.metadata);
    EXPECT_EQ(readFile(result.path),
              oneShotEncrypt(parameters.key, parameters.nonce, E2eeMediaCipher::associatedData(), plain));
}

// GCM loses its protection when a key and nonce pair is used for two messages, so equal input must
// not lead to equal parameters or equal output.
TEST_F(MediaCipherTest, EncryptingTheSameFileTwiceUsesFreshKeyAndNonce)
{
    const QByteArray plain = randomBytes(1000, 1);
    const E2eeMediaEncryptionResult first = encrypt(plain, QStringLiteral("a"));
    const E2eeMediaEncryptionResult second = encrypt(plain, QStringLiteral("b"));
    EXPECT_NE(first.metadata.value("key"), second.metadata.value("key"));
    EXPECT_NE(first.metadata.value("nonce"), second.metadata.value("nonce"));
    EXPECT_NE(readFile(first.path), readFile(second.path));
}

TEST_F(MediaCipherTest, MissingOrEmptyInputFailsBeforeAnyOutputExists)
{
    // The folder "out" does not exist yet, and both failing calls share this target, so the single
    // check at the end covers both.
    const QString output = path(QStringLiteral("out/enc.bin"));
    auto outcome = awaitTask(E2eeMediaCipher::encryptFile(path(QStringLiteral("nope")), output));
    ASSERT_TRUE(outcome.mediaError());
    EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::file);
    EXPECT_EQ(outcome.errorText(), QStringLiteral("Файл для шифрования не найден"));
    // The path goes into the detail, while the message stays the same for every missing file.
    EXPECT_EQ(outcome.mediaError()->detail(), path(QStringLiteral("nope")));

    writeFile(path(QStringLiteral("empty")), {});
    outcome = awaitTask(E2eeMediaCipher::encryptFile(path(QStringLiteral("empty")), output));
    EXPECT_EQ(outcome.errorText(), QStringLiteral("Файл для шифрования пустой"));
    EXPECT_FALSE(QFileInfo::exists(output));
}

// Any change to the encrypted file, in any region, fails the tag check and leaves nothing at
// the target (nor a temporary file beside it).
TEST_F(MediaCipherTest, TamperingAnywhereFailsAndLeavesNoOutput)
{
    // The plaintext has 262,244 bytes and the encrypted file 262,260: ciphertext at offsets 0 to
    // 262,243, tag at 262,244 to 262,259.
    const qsizetype size = 256 * 1024 + 100;  // more than one chunk
    const QByteArray plain = randomBytes(size, 3);
    const E2eeMediaEncryptionResult result = encrypt(plain);
    const QByteArray good = readFile(result.path);

    struct Case {
        const char *name;
        // Takes the bytes by value, so each case starts from the intact file and `good` stays as
        // it was.
        std::function<QByteArray(QByteArray)> change;
    };
    // Builds a change for one offset. XOR with 1 alters the byte whatever its value, so no case
    // can turn out to be a no-op.
    const auto flip = [](qsizetype at) {
        return [at](QByteArray bytes) {
            bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
            return bytes;
        };
    };
    // With `last` at 262,259, `last - 16` is the final ciphertext byte (262,243) and `last - 15`
    // the first tag byte (262,244).
    const qsizetype last = good.size() - 1;
    // Cutting or appending bytes moves the boundary between ciphertext and tag, so other bytes are
    // read as the tag. Files of 15 or 0 bytes cannot hold a tag at all, yet must be reported as
    // the same authentication error.
    const std::vector<Case> cases = {
        {"first ciphertext byte", flip(0)},
        {"byte at the chunk boundary", flip(256 * 1024)},
        {"last ciphertext byte", flip(last - 16)},
        {"first tag byte", flip(last - 15)},
        {"last tag byte", flip(last)},
        {"one byte cut off", [](QByteArray b) { return b.left(b.size() - 1); }},
        {"tag cut off", [](QByteArray b) { return b.left(b.size() - 16); }},
        {"only fifteen bytes left", [](QByteArray b) { return b.left(15); }},
        {"nothing left", [](QByteArray) { return QByteArray(); }},
        {"a byte appended", [](QByteArray b) { return b + 'x'; }},
    };
    const QString target = path(QStringLiteral("clear.bin"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path(QStringLiteral("tampered.enc")), c.change(good));
        // Taken after the tampered file is written, so any difference later comes from the
        // decryption alone. Hidden files are listed too, which catches temporary files with a
        // leading dot.
        const QStringList before = entries();
        const auto outcome = decrypt(result.metadata, path(QStringLiteral("tampered.enc")), target);
        ASSERT_TRUE(outcome.mediaError()) << outcome.errorText().toStdString();
        EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::authentication);
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(entries(), before);
    }
    // The untouched file still decrypts.
    EXPECT_TRUE(decrypt(result.metadata, result.path, target).ok());
    EXPECT_EQ(readFile(target), plain);
}

TEST_F(MediaCipherTest, WrongKeyOrNonceFailsAuthentication)
{
    const E2eeMediaEncryptionResult result = encrypt(randomBytes(5000, 4));
    const QString target = path(QStringLiteral("clear.bin"));
    for (const char *field : {"key", "nonce"}) {
        SCOPED_TRACE(field);
        QVariantMap metadata = result.metadata;
        QByteArray raw = QByteArray::fromBase64(metadata.value(field).toString().toLatin1(), QByteArray::Base64UrlEncoding);
        // The change is made on the decoded bytes and encoded again, so the field keeps its valid
        // length and alphabet. The metadata passes its checks, and the failure has to come from
        // the tag.
        raw[0] = static_cast<char>(raw[0] ^ 0x80);
        metadata[field] = QString::fromLatin1(base64Url(raw));
        const auto outcome = decrypt(metadata, result.path, target);
        ASSERT_TRUE(outcome.mediaError());
        EXPECT_EQ(outcome.mediaError()->kind(), ErrorKind::authentication);
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_F(MediaCipherTest, AnotherLabelFailsAuthentication)
{
    const QByteArray key(32, 'k');
    const QByteArray nonce(12, 'n');
    // This label is 21 bytes long like the real one, so only its content differs. Key, nonce and
    // ciphertext match, which leaves the associated data as the sole cause of the failure.
    const QByteArray sealed = oneShotEncrypt(key, nonce, QByteArrayLiteral("some-other-label-v1.."), QByteArray("hello"));
    MediaCipherStream stream(false, key, nonce, E2eeMediaCipher::associatedData());
    QByteArray out(sealed.size() + 32, Qt::Uninitialized);
    // Plaintext may be handed out here before the tag is known to match; only `finish` decides
    // whether it is genuine.
    stream.update(sealed.constData(), sealed.size(), out.data());
    EXPECT_THROW_KIND(stream.finish(out.data()), ErrorKind::authentication);
}

// The tag is held back correctly however the stream is cut into chunks.
TEST_F(MediaCipherTest, StreamDecryptsWhateverTheChunkSizes)
{
    const QByteArray key = randomBytes(32, 10);
    const QByteArray nonce = randomBytes(12, 11);
    const QByteArray plain = randomBytes(1000, 12);
    const QByteArray sealed = oneShotEncrypt(key, nonce, E2eeMediaCipher::associatedData(), plain);
    // The sealed data has 1016 bytes. Steps below 16 spread the tag over several calls, 17 leaves
    // a last piece of 13 bytes (59 * 17 = 1003), and 1016 delivers everything at once.
    for (const qsizetype step : {1, 7, 15, 16, 17, 100, 1016}) {
        SCOPED_TRACE(step);
        MediaCipherStream stream(false, key, nonce, E2eeMediaCipher::associatedData());
        QByteArray out;
        QByteArray buffer(step + 32, Qt::Uninitialized);
        for (qsizetype at = 0; at < sealed.size(); at += step) {
            const qsizetype n = qMin(step, sealed.size() - at);
            // `update` returns how many bytes it wrote, which may differ from `n` because the
            // possible tag is held back. The buffer is not shared, so `data()` does not reallocate
            // it and both pointers refer to the same storage in whichever order the arguments are
            // evaluated.
            out.append(buffer.constData(), stream.update(sealed.constData() + at, n, buffer.data()));
        }
        // `finish` can release remaining plaintext too, so its count is appended like the others.
        out.append(buffer.constData(), stream.finish(buffer.data()));
        EXPECT_EQ(out, plain);
    }
}

TEST_F(MediaCipherTest, TransformOverDevicesMatchesFiles)
{
    const QByteArray key = randomBytes(32, 20);
    const QByteArray nonce = randomBytes(12, 21);
    QByteArray plain = randomBytes(600000, 22);
    QBuffer in(&plain);
    in.open(QIODevice::ReadOnly);
    QByteArray sealed;
    QBuffer out(&sealed);
    out.open(QIODevice::WriteOnly);
    // The return value is the size of the output: 600,016 bytes when encrypting 600,000, and
    // 600,000 again on the way back.
    EXPECT_EQ(E2eeMediaCipher::_transform(true, key, nonce, in, out), plain.size() + 16);
    EXPECT_EQ(sealed, oneShotEncrypt(key, nonce, E2eeMediaCipher::associatedData(), plain));

    QBuffer sealedIn(&sealed);
    sealedIn.open(QIODevice::ReadOnly);
    QByteArray back;
    QBuffer backOut(&back);
    backOut.open(QIODevice::WriteOnly);
    EXPECT_EQ(E2eeMediaCipher::_transform(false, key, nonce, sealedIn, backOut), plain.size());
    EXPECT_EQ(back, plain);
}

TEST_F(MediaCipherTest, MetadataIsCheckedFieldByField)
{
    const QByteArray key = randomBytes(32, 30);
    const QByteArray nonce = randomBytes(12, 31);
    // The valid base that each case changes in a single field, so a rejection can be traced to
    // that field.
    const QVariantMap good = E2eeMediaCipher::buildMetadata(key, nonce, 5);
    const QString unsupported = QStringLiteral("Неподдерживаемый формат E2EE-медиа");
    const QString badKey = QStringLiteral("Некорректный ключ E2EE-медиа");
    const QString badNonce = QStringLiteral("Некорректный nonce E2EE-медиа");
    const QString badSize = QStringLiteral("Некорректный размер E2EE-медиа");
    const QString standardKey = QString::fromLatin1(key.toBase64());

    struct Case {
        const char *name;
        QString field;
        QVariant value;  // invalid: remove the field
        QString error;   // empty: accepted
    };
    // Keys of 31, 32 and 33 bytes all encode to 44 characters, so those cases can be told apart
    // only by padding or decoded length. The stray character replaces the first one, which also
    // keeps the length at 44. Numbers are accepted as text for the version and the size, but a
    // nonce given as a number is refused.
    const std::vector<Case> cases = {
        {"version as text", "version", QStringLiteral("1"), {}},
        {"version as a whole real", "version", 1.0, {}},
        {"version 2", "version", 2, unsupported},
        {"version 1.5", "version", 1.5, unsupported},
        {"no version", "version", QVariant(), unsupported},
        {"algorithm in lower case", "algorithm", QStringLiteral("aes-256-gcm"), unsupported},
        {"no algorithm", "algorithm", QVariant(), unsupported},
        {"key in the standard alphabet", "key", standardKey, {}},
        {"key without its padding", "key", QString::fromLatin1(base64Url(key)).chopped(1), badKey},
        {"key of 31 bytes", "key", QString::fromLatin1(base64Url(key.left(31))), badKey},
        {"key of 33 bytes", "key", QString::fromLatin1(base64Url(key + 'x')), badKey},
        {"key with a stray character", "key", QStringLiteral("!") + QString::fromLatin1(base64Url(key)).mid(1), badKey},
        {"no key", "key", QVariant(), badKey},
        {"nonce of 11 bytes", "nonce", QString::fromLatin1(base64Url(nonce.left(11))), badNonce},
        {"nonce as a number", "nonce", 12, badNonce},
        {"no nonce", "nonce", QVariant(), badNonce},
        {"size as text", "plaintextSize", QStringLiteral("5"), {}},
        {"size 0", "plaintextSize", 0, badSize},
        {"size -1", "plaintextSize", -1, badSize},
        {"size not a number", "plaintextSize", QStringLiteral("five"), badSize},
        {"no size", "plaintextSize", QVariant(), badSize},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap metadata = good;
        if (c.value.isValid())
            metadata[c.field] = c.value;
        else
            metadata.remove(c.field);
        try {
            const auto parameters = E2eeMediaCipher::parseMetadata(metadata);
            // Reached only when parsing succeeds, so a case that names an error fails here.
            EXPECT_TRUE(c.error.isEmpty()) << "accepted";
            EXPECT_EQ(parameters.key, key);
            EXPECT_EQ(parameters.nonce, nonce);
        } catch (const QueltoError &e) {
            // A case meant to be accepted has an empty `error`, so an unexpected rejection shows
            // up as a mismatch with its message.
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(e.kind(), ErrorKind::format);
        }
    }
}

TEST_F(MediaCipherTest, WrongStatedSizeFailsAfterThePassAndLeavesNoOutput)
{
    const E2eeMediaEncryptionResult result = encrypt(randomBytes(4000, 40));
    QVariantMap metadata = result.metadata;
    // The stated size is not part of the associated data, so the tag still matches and the 4000
    // decrypted bytes are compared with 4001 separately. The output must be discarded even though
    // authentication succeeded.
    metadata["plaintextSize"] = 4001;
    const QString target = path(QStringLiteral("clear.bin"));
    const auto outcome = decrypt(metadata, result.path, target);
    EXPECT_EQ(outcome.errorText(), QStringLiteral("Размер расшифрованного файла не совпадает"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(MediaCipherTest, DecryptionChecksTheEncryptedFileAndCreatesTheTargetFolder)
{
    const QByteArray plain = randomBytes(100, 50);
    const E2eeMediaEncryptionResult result = encrypt(plain);

    auto outcome = decrypt(result.metadata, path(QStringLiteral("missing.enc")), path(QStringLiteral("x")));
    EXPECT_EQ(outcome.errorText(), QStringLiteral("Зашифрованный файл не найден"));
    EXPECT_EQ(outcome.mediaError()->detail(), path(QStringLiteral("missing.enc")));

    // Two folder levels are missing here, so the whole path has to be created.
    const QString deep = path(QStringLiteral("new/deeper/clear.bin"));
    outcome = decrypt(result.metadata, result.path, deep);
    ASSERT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
    EXPECT_EQ(readFile(deep), plain);

    // A later decryption replaces what is at the target.
    writeFile(deep, "old");
    ASSERT_TRUE(decrypt(result.metadata, result.path, deep).ok());
    EXPECT_EQ(readFile(deep), plain);
    // The encrypted input is never deleted here.
    EXPECT_TRUE(QFileInfo::exists(result.path));
}

}  // namespace
