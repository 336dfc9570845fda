// Outside input of the media code: the encryption metadata of a received message, the ids and
// names that pick cache and download file names, embedded Base64, and encrypted bytes. None of
// it may crash, and every name must stay a single plain name.
#include "services/crypto/e2ee_media_cipher.h"
#include "services/media/media_cache_service.h"
#include "base/errors.h"
#include "services/media/velmora_download_service.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace quelto;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);

    // A JSON object is taken as a whole record; anything else fills every field with the text.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    QVariantMap record;
    if (document.isObject()) {
        record = document.object().toVariantMap();
    } else {
        record = {{"mediaId", text}, {"id", text}, {"fileName", text}, {"mimeType", text}, {"messageType", text},
                  {"e2eeMedia", QVariantMap{{"version", 1}, {"algorithm", "AES-256-GCM"}, {"key", text},
                                            {"nonce", text}, {"plaintextSize", text}}}};
    }

    const QVariantMap metadata = record.value(QStringLiteral("e2eeMedia")).toMap();
    try {
        const auto parameters = E2eeMediaCipher::parseMetadata(metadata.isEmpty() ? record : metadata);
        require(parameters.key.size() == E2eeMediaCipher::keyLength);
        require(parameters.nonce.size() == E2eeMediaCipher::nonceLength);
        require(parameters.plaintextSize >= 1);
    } catch (const QueltoError &) {
    }
    try {
        require(E2eeMediaCipher::_decodeExact(text, 12, QStringLiteral("nonce")).size() == 12);
    } catch (const QueltoError &) {
    }

    const QString cacheName = MediaCacheService::cacheFileName(record, 1);
    require(isPlainName(cacheName));
    for (const QChar c : cacheName) {
        const char16_t u = c.unicode();
        require((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' ||
                u == '-');
    }
    const QString safe = MediaCacheService::safeId(text);
    require(!safe.isEmpty() && !safe.contains(QStringLiteral("__")));
    require(MediaCacheService::extensionFor(record).startsWith(QLatin1Char('.')));

    const QString downloadName = VelmoraDownloadService::safeFileName(text, 1);
    require(isPlainName(downloadName));
    for (const QChar c : downloadName)
        require(c.unicode() > 0x1f);

    MediaCacheService::decodeBase64(text);
    MediaCacheService::existingLocalPath(record);
    MediaCacheService::embeddedData(record);

    // Arbitrary bytes as an encrypted file: decryption ends in an authentication failure.
    MediaCipherStream stream(false, QByteArray(32, '\x01'), QByteArray(12, '\x02'), E2eeMediaCipher::associatedData());
    QByteArray out(bytes.size() + 32, Qt::Uninitialized);
    stream.update(bytes.constData(), bytes.size(), out.data());
    try {
        stream.finish(out.data());
    } catch (const QueltoError &) {
    }
    return 0;
}
