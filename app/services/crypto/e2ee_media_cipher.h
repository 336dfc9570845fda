#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>

class QIODevice;

namespace quelto {

// The encrypted file and the key material that decrypts it (E2eeMediaMetadata: "version",
// "algorithm", "key", "nonce", "plaintextSize").
struct E2eeMediaEncryptionResult {
    QString path;
    QVariantMap metadata;
};

// AES-256-GCM over a stream of chunks. The tag is the last 16 bytes of the ciphertext stream:
// while decrypting, the last 16 bytes seen so far are held back from the cipher (they may be the
// tag) and are checked as the tag by finish().
class MediaCipherStream {
public:
    MediaCipherStream(bool forEncryption, const QByteArray &key, const QByteArray &nonce, const QByteArray &associatedData);
    ~MediaCipherStream();
    MediaCipherStream(const MediaCipherStream &) = delete;
    MediaCipherStream &operator=(const MediaCipherStream &) = delete;

    // Processes `size` bytes; writes what the cipher produced to `out`, which must have room for
    // size + 32 bytes, and returns how many bytes were written.
    qint64 update(const char *data, qint64 size, char *out);
    // Ends the stream; writes the tag (encryption) or nothing (decryption, after checking the
    // tag) to `out`, which must have room for 32 bytes, and returns how many bytes were written.
    // A wrong tag, key, nonce or label, or a changed byte, fails here.
    qint64 finish(char *out);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    bool m_encrypt;
    char m_held[16];
    int m_heldSize = 0;
};

// Encrypts attachment files before upload and decrypts downloaded ones. The encrypted file is the
// GCM ciphertext of the whole file followed by the 16-byte tag; key and nonce are fresh for every
// file and travel only inside the end-to-end encrypted message.
class E2eeMediaCipher {
public:
    static constexpr int keyLength = 32;
    static constexpr int nonceLength = 12;
    static constexpr int tagLength = 16;

    // Encrypts `inputPath` into `outputPath` (its folder is created). Fails with a file-system
    // error when the input is missing or empty; on any failure no output file is left.
    static QCoro::Task<E2eeMediaEncryptionResult> encryptFile(QString inputPath, QString outputPath);

    // Decrypts `encryptedPath` into `outputPath` (its folder is created). The clear bytes go to a
    // temporary file beside the target, which replaces the target only after the tag and the size
    // have been checked: on failure nothing unauthenticated is left at `outputPath`.
    static QCoro::Task<> decryptFile(QVariantMap metadata, QString encryptedPath, QString outputPath);

    // The fixed associated data of every encrypted media file (21 ASCII characters).
    static const QByteArray &associatedData();

    // Checked key material of a metadata map; throws the format errors of decryptFile.
    struct Parameters {
        QByteArray key;
        QByteArray nonce;
        qint64 plaintextSize = 0;
    };
    static Parameters parseMetadata(const QVariantMap &metadata);
    static QVariantMap buildMetadata(const QByteArray &key, const QByteArray &nonce, qint64 plaintextSize);

    // The streamed GCM pass shared by both directions: reads `input` to its end in chunks and
    // writes the result to `output`; returns the number of bytes written. Throws on read, write
    // and authentication errors.
    static qint64 _transform(bool forEncryption, const QByteArray &key, const QByteArray &nonce, QIODevice &input,
                             QIODevice &output);

    // A padded Base64 value (URL-safe or standard alphabet) of exactly `length` bytes, else the
    // format error "Некорректный " + label + " E2EE-медиа".
    static QByteArray _decodeExact(const QVariant &value, int length, const QString &label);
};

}  // namespace quelto
