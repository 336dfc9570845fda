/*
 * Turns the media a message record refers to into a file in an owner-only cache folder, and reads
 * its bytes. The sources are tried from cheapest to dearest: the record's own local path, the
 * cache file named after its ids, Base64 carried in the record, and last a download, decrypted
 * when the record has e2eeMedia. Callers get a changed copy of the record with localMediaPath set.
 * Downloads of one cache file are shared through _remoteDownloads, which the coroutines hold by
 * their own reference so that they can finish after the service is destroyed.
 */
#include "services/media/media_cache_service.h"

#include "base/clock.h"
#include "platform/known_folders.h"
#include "services/crypto/e2ee_media_cipher.h"
#include "base/errors.h"
#include "services/media/media_transfer_service.h"
#include "base/values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>


namespace quelto {
namespace {

// Put into the names of decrypted files by cacheFileName and demanded by existingLocalPath, so the
// two must agree. With another marker, the decrypted copies already in the cache would no longer
// be found.
const QString clearMarker = QStringLiteral(".e2ee-clear");
const QString serviceClosedText = QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт.");
// The largest media of each type that any conversation sends.
constexpr qint64 kImageDownloadLimit = 100LL * 1024 * 1024;
constexpr qint64 kVideoDownloadLimit = 1024LL * 1024 * 1024;
constexpr qint64 kVoiceDownloadLimit = 20LL * 1024 * 1024;
constexpr qint64 kFileDownloadLimit = 512LL * 1024 * 1024;

QString trimmedText(const QVariantMap &message, const QString &key)
{
    return trimmed(message.value(key));
}

// An empty file counts as absent, so a leftover of zero bytes is fetched or written again instead
// of being served as media.
bool isNonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() returns what it got before a failure, so without this check a cut-off read would
    // pass for the whole file.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

void writeWholeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a reader never meets
    // half-written media under the final name, and a failed write leaves the earlier file in
    // place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw QueltoError(ErrorKind::file, file.errorString(), path);
    // Owner-only from its first byte: the cache holds decrypted copies of protected media.
    file.setPermissions(kOwnerOnlyFile);
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw QueltoError(ErrorKind::file, file.errorString(), path);
    QFile::setPermissions(path, kOwnerOnlyFile);
}

// A file that landed in the cache (downloaded, decrypted) is its owner's only.
void keepOwnerOnly(const QString &path)
{
    QFile::setPermissions(path, kOwnerOnlyFile);
}

// Decodes on a worker thread; the bytes come back to the calling (UI) thread.
QCoro::Task<std::optional<QByteArray>> decodeInBackground(QString text)
{
    // Shared between the worker's function and this coroutine, so the slot lives as long as either
    // needs it. The worker fills it before the await ends, so the two do not touch it at once.
    auto result = std::make_shared<std::optional<QByteArray>>();
    // Named before the co_await: g++ 12 destroys a capturing lambda that is built inside a
    // co_await expression twice.
    std::function<void()> decode = [text, result] { *result = MediaCacheService::decodeBase64(text); };
    co_await runInBackground(std::move(decode));
    co_return std::move(*result);
}

}  // namespace

MediaCacheService::MediaCacheService(MediaTransferService &transfer, KnownFolders &folders, const Clock &clock,
                                     MediaCacheLimits limits)
    : m_transfer(transfer), m_folders(folders), m_clock(clock), m_limits(limits)
{
}

// Tells coroutines still waiting on a download that the service is gone. The flag lives in the
// shared object, which they keep alive, so they can read it after this object is destroyed.
MediaCacheService::~MediaCacheService()
{
    _remoteDownloads->serviceGone = true;
}

MediaCacheService &MediaCacheService::instance()
{
    static MediaCacheService service(MediaTransferService::instance(), SystemKnownFolders::instance(),
                                     SystemClock::instance());
    return service;
}

std::optional<QString> MediaCacheService::mediaId(const QVariantMap &message)
{
    const QString id = trimmedText(message, QStringLiteral("mediaId"));
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

QString MediaCacheService::embeddedData(const QVariantMap &message)
{
    const QString media = trimmedText(message, QStringLiteral("mediaData"));
    if (!media.isEmpty())
        return media;
    return trimmedText(message, QStringLiteral("voiceData"));
}

// Accepts a hash as well as a map and gives a map in both cases. An empty one counts as no
// metadata, and the answer has to be the same everywhere, since it decides the file's marker, the
// size limit and whether the download is decrypted.
std::optional<QVariantMap> MediaCacheService::e2eeMediaMetadata(const QVariantMap &message)
{
    const QVariant value = message.value(QStringLiteral("e2eeMedia"));
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        if (!map.isEmpty())
            return map;
    } else if (value.typeId() == QMetaType::QVariantHash) {
        const QVariantHash hash = value.toHash();
        if (!hash.isEmpty()) {
            QVariantMap map;
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                map.insert(it.key(), it.value());
            return map;
        }
    }
    return std::nullopt;
}

// Replaces each character outside ASCII letters, digits, dot, underscore and hyphen, and joins
// runs of underscores into one. "a/b//c" becomes "a_b_c", and "../x" becomes ".._x", a plain name
// without a separator. An empty id gives "media".
QString MediaCacheService::safeId(const QString &id)
{
    QString safe;
    safe.reserve(id.size());
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == '-';
        const QChar out = keep ? c : QLatin1Char('_');
        if (out == QLatin1Char('_') && safe.endsWith(QLatin1Char('_')))
            continue;
        safe.append(out);
    }
    safe = safe.trimmed();
    return safe.isEmpty() ? QStringLiteral("media") : safe;
}

QString MediaCacheService::extensionFor(const QVariantMap &message)
{
    const QString fileName = trimmedText(message, QStringLiteral("fileName"));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The name's own extension wins if it is one to eight ASCII letters or digits: "Photo.JPEG"
    // gives ".jpeg" and "archive.tar.gz" gives ".gz". Names such as "notes." or "a.b c" are passed
    // over and the MIME type decides.
    if (dot >= 0 && dot < fileName.size() - 1) {
        static const QRegularExpression extension(QStringLiteral("^\\.[a-z0-9]{1,8}$"));
        const QString candidate = fileName.mid(dot).toLower();
        if (extension.match(candidate).hasMatch())
            return candidate;
    }

    const QVariant mimeValue = message.value(QStringLiteral("mimeType"));
    // The voice type is used only when mimeType is missing or null; one that is present but empty
    // is kept, and the message type then decides.
    const bool mimeAbsent = !mimeValue.isValid() || mimeValue.isNull();
    const QString mime =
        asText(mimeAbsent ? message.value(QStringLiteral("voiceMimeType")) : mimeValue).toLower();
    const QString type = asText(message.value(QStringLiteral("messageType"))).toLower();
    const auto has = [&mime](const char *part) { return mime.contains(QLatin1String(part)); };
    // The first match wins and matching is by substring, so parameters after the type do no harm.
    // The "mp4" container alone needs the message type to tell sound from video.
    if (has("jpeg"))
        return QStringLiteral(".jpg");
    if (has("png"))
        return QStringLiteral(".png");
    if (has("webp"))
        return QStringLiteral(".webp");
    if (has("gif"))
        return QStringLiteral(".gif");
    if (has("wav"))
        return QStringLiteral(".wav");
    if (has("ogg"))
        return QStringLiteral(".ogg");
    if (has("webm"))
        return QStringLiteral(".webm");
    if (has("quicktime"))
        return QStringLiteral(".mov");
    if (has("mp4"))
        return type == QLatin1String("voice") ? QStringLiteral(".m4a") : QStringLiteral(".mp4");
    if (has("mpeg"))
        return QStringLiteral(".mp3");
    if (has("pdf"))
        return QStringLiteral(".pdf");
    if (has("text"))
        return QStringLiteral(".txt");
    if (type == QLatin1String("image"))
        return QStringLiteral(".jpg");
    if (type == QLatin1String("video"))
        return QStringLiteral(".mp4");
    if (type == QLatin1String("voice"))
        return QStringLiteral(".m4a");
    return QStringLiteral(".bin");
}

// The name must come out the same on every call for a cached file to be found again, which holds
// for records with a mediaId or an id. With neither, the time stands in and each call gives a new
// name.
QString MediaCacheService::cacheFileName(const QVariantMap &message, qint64 nowMicros)
{
    QString id = mediaId(message).value_or(QString());
    if (id.isEmpty())
        id = trimmedText(message, QStringLiteral("id"));
    if (id.isEmpty())
        id = QString::number(nowMicros);
    const QString marker = e2eeMediaMetadata(message) ? clearMarker : QString();
    return safeId(id) + marker + extensionFor(message);
}

std::optional<QByteArray> MediaCacheService::decodeBase64(const QString &text)
{
    // Characters outside Latin-1 become "?", which is not Base64 either.
    QByteArray data = text.toLatin1();
    // Maps the URL-safe alphabet onto the standard one, so "-_8" is read as "+/8".
    for (char &c : data) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    // Padding may be left out, but one character more than a whole group cannot be Base64
    // (Qt would quietly decode it to nothing).
    const qsizetype unpadded = data.size() - (data.endsWith("==") ? 2 : data.endsWith('=') ? 1 : 0);
    // "TWE=" has 3 characters without padding and passes, as do 2 or 4; 5 leave a remainder of 1,
    // and a lone character carries only six bits, less than one byte.
    if (unpadded % 4 == 1)
        return std::nullopt;
    // Characters outside the alphabet, and "=" anywhere but at the end, are refused.
    const auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return decoded.decoded;
}

// Gives the most bytes a download may take. An image announcing 5,000,000 bytes is held to that
// number; one without a usable size gets the image limit of 104,857,600, and one announcing more
// than that throws. Unknown message types are treated as files.
qint64 MediaCacheService::downloadLimit(const QVariantMap &message)
{
    const QString type = trimmedText(message, QStringLiteral("messageType")).toLower();
    const qint64 typeLimit = type == QLatin1String("image")   ? kImageDownloadLimit
                             : type == QLatin1String("video") ? kVideoDownloadLimit
                             : type == QLatin1String("voice") ? kVoiceDownloadLimit
                                                              : kFileDownloadLimit;
    // The size the message announces bounds the partial file; one beyond what its kind may be
    // is a size nobody can send, and nothing is fetched (or kept half-fetched) for it.
    qint64 limit = asInteger(message.value(QStringLiteral("fileSize"))).value_or(0);
    if (limit > typeLimit)
        throw QueltoError(ErrorKind::format, QStringLiteral("Сообщение указывает невозможный размер файла"),
                          QString::number(limit));
    if (limit <= 0)
        limit = typeLimit;
    // The announced size is that of the plain media, while the download also carries the cipher's
    // tag; without this allowance a file of exactly the announced size would be cut.
    if (e2eeMediaMetadata(message))
        limit += E2eeMediaCipher::tagLength;
    return limit;
}

qint64 MediaCacheService::downloadLimit(const QVariantMap &message, MediaFetch fetch) const
{
    const qint64 limit = downloadLimit(message);
    if (fetch == MediaFetch::asked)
        return limit;
    // The tag is added to the cap too, so protected media of exactly the cap's size still fits.
    // This bound also holds for records that announce no size, which waitsToBeAsked lets through.
    const qint64 tag = e2eeMediaMetadata(message) ? E2eeMediaCipher::tagLength : 0;
    return std::min(limit, m_limits.unaskedDownloadCap + tag);
}

// Only a size above the cap waits; one equal to it is fetched. A missing or unreadable size counts
// as 0 and does not wait.
bool MediaCacheService::waitsToBeAsked(const QVariantMap &message) const
{
    return asInteger(message.value(QStringLiteral("fileSize"))).value_or(0) > m_limits.unaskedDownloadCap;
}

std::optional<QString> MediaCacheService::remoteUrl(const QVariantMap &message) const
{
    const auto id = mediaId(message);
    if (!id)
        return std::nullopt;
    return m_transfer.mediaUrl(*id);
}

QString MediaCacheService::cacheFolder() const
{
    const QString folder = QDir(m_folders.applicationSupport()).filePath(QStringLiteral("velmora_media_cache"));
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        throw QueltoError(ErrorKind::file, QStringLiteral("Не удалось создать папку кэша медиа"), folder);
    // Also a folder an earlier version made open to others.
    const QFileDevice::Permissions others = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    // The User bits tell what the current user may do and can repeat the Owner bits, so they are
    // masked out; otherwise a folder that is already right would look wrong and be changed on each
    // call.
    if ((QFileInfo(folder).permissions() & ~others) != kOwnerOnlyFolder)
        QFile::setPermissions(folder, kOwnerOnlyFolder);
    return folder;
}

// Creates the folder as a side effect and throws when that fails, so even a mere lookup through
// this method can throw.
QString MediaCacheService::cacheFilePath(const QVariantMap &message) const
{
    const QString folder = cacheFolder();
    const QString name = cacheFileName(message, m_clock.nowMicros());
    const QString path = QDir(folder).filePath(name);
    // The name rules keep a peer's id inside the folder; this holds whatever those rules become.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String(".") ||
        name == QLatin1String("..") || QFileInfo(path).absolutePath() != QFileInfo(folder).absoluteFilePath())
        throw QueltoError(ErrorKind::argument, QStringLiteral("Некорректное имя файла медиа"), name);
    return path;
}

std::optional<QString> MediaCacheService::existingLocalPath(const QVariantMap &message)
{
    const QString path = trimmedText(message, QStringLiteral("localMediaPath"));
    if (path.isEmpty())
        return std::nullopt;
    // Protected media is accepted only from a decrypted copy, recognised by the marker in its
    // path; any other file named by such a record is ignored and the media is obtained again.
    if (e2eeMediaMetadata(message) && !path.contains(clearMarker))
        return std::nullopt;
    if (!isNonEmptyFile(path))
        return std::nullopt;
    return path;
}

std::optional<QString> MediaCacheService::_downloadedCachePath(const QVariantMap &message) const
{
    if (!mediaId(message))
        return std::nullopt;
    // A folder that cannot be made or a refused name means "not cached" here. Callers that go on
    // to write call cacheFilePath again and get the error then.
    try {
        const QString path = cacheFilePath(message);
        if (isNonEmptyFile(path))
            return path;
    } catch (const QueltoError &) {
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> MediaCacheService::findCachedRemotePath(QVariantMap message)
{
    if (auto local = existingLocalPath(message))
        co_return local;
    co_return _downloadedCachePath(message);
}

QCoro::Task<QVariantMap> MediaCacheService::cacheEmbeddedMedia(QVariantMap message)
{
    QVariantMap copy = message;
    std::optional<QString> path = existingLocalPath(copy);
    if (!path) {
        const QString embedded = embeddedData(copy);
        if (embedded.isEmpty())
            co_return copy;
        // Worked out once and kept: for a record without any id, a second call would give a
        // different name.
        const QString target = cacheFilePath(copy);
        if (!isNonEmptyFile(target)) {
            const std::optional<QByteArray> bytes = co_await decodeInBackground(embedded);
            if (!bytes)
                throw QueltoError(ErrorKind::format, QStringLiteral("Некорректные данные Base64 во вложении"));
            // Data that decodes to nothing writes no file, and the record keeps its embedded
            // fields and gets no path.
            if (bytes->isEmpty())
                co_return copy;
            writeWholeFile(target, *bytes);
        }
        path = target;
    }
    // Once the file exists the Base64 fields are dropped, so the returned record no longer carries
    // the media twice.
    copy.insert(QStringLiteral("localMediaPath"), *path);
    copy.remove(QStringLiteral("mediaData"));
    copy.remove(QStringLiteral("voiceData"));
    co_return copy;
}

// The first caller for a cache file does the work and later ones wait for its outcome. No
// suspension lies between finding no entry and inserting one, so two calls on the service's thread
// cannot both become the first.
QCoro::Task<QVariantMap> MediaCacheService::cacheRemoteMedia(QVariantMap message, MediaFetch fetch)
{
    if (!mediaId(message))
        co_return co_await _cachingSteps(message, fetch);

    // Shared by the cache file rather than the bare id: two records of one id that would land
    // in different files (one encrypted, one not) do not wait for each other.
    const QString key = cacheFilePath(message);
    // This call's own reference: the service may be gone by the time the download ends (its page
    // closed meanwhile), and what is under way must still be found and finished then.
    const std::shared_ptr<OperationsUnderWay> underWay = _remoteDownloads;
    const std::shared_ptr<QSet<QString>> unasked = _unaskedDownloads;
    if (const auto running = underWay->byKey.constFind(key); running != underWay->byKey.constEnd()) {
        // A copy, because the first caller removes the hash entry before the waiters resume.
        const SharedOutcome shared = *running;
        // The user's own download is not bounded by one that nobody asked for: when that one is
        // cut, this one starts afresh.
        const bool takesOver = fetch == MediaFetch::asked && unasked->contains(key);
        bool joinedFailed = false;
        try {
            co_await shared.wait();  // passes the first caller's failure on
        } catch (...) {
            if (!takesOver)
                throw;
            joinedFailed = true;
        }
        // Checked before the next member call: everything below works on the service, which may
        // have been destroyed during the wait.
        if (underWay->serviceGone)
            throw QueltoError(ErrorKind::state, serviceClosedText);
        // The file is there now; this caller's own record gets it.
        if (!joinedFailed)
            co_return co_await _cachingSteps(message, fetch);
        // Another caller may have taken over meanwhile: share that one.
        if (underWay->byKey.contains(key))
            co_return co_await cacheRemoteMedia(message, fetch);
    }

    SharedOutcome outcome;
    underWay->byKey.insert(key, outcome);
    if (fetch == MediaFetch::unasked)
        unasked->insert(key);
    // The failure is held back so that the entry is removed and the waiters are released on both
    // paths; if it left at once, they would stay suspended and later calls would join an operation
    // that never ends.
    std::exception_ptr failure;
    QVariantMap result;
    try {
        result = co_await _cachingSteps(message, fetch);
    } catch (...) {
        failure = std::current_exception();
    }
    // Removal comes before finish(), so a waiter that resumes finds either no entry or a newer
    // caller's. If the ended outcome stayed in the hash, later calls would receive its old failure
    // instead of trying again.
    underWay->byKey.remove(key);
    unasked->remove(key);
    outcome.finish(failure);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Does the work for one record without looking at other calls; sharing is left to
// cacheRemoteMedia. A record with neither a file, embedded data nor a mediaId comes back
// unchanged.
QCoro::Task<QVariantMap> MediaCacheService::_cachingSteps(QVariantMap message, MediaFetch fetch)
{
    QVariantMap copy = message;
    std::optional<QString> found = existingLocalPath(copy);
    if (!found)
        found = _downloadedCachePath(copy);
    if (found) {
        copy.insert(QStringLiteral("localMediaPath"), *found);
        co_return copy;
    }
    if (hasEmbeddedData(copy))
        co_return co_await cacheEmbeddedMedia(copy);
    const auto id = mediaId(copy);
    if (!id)
        co_return copy;

    const QString path = cacheFilePath(copy);
    // Stands before the limit check, so refusing a large unasked file leaves alone any partial
    // download that the user's own request had begun.
    if (fetch == MediaFetch::unasked && waitsToBeAsked(copy))
        throw QueltoError(ErrorKind::state, QStringLiteral("Файл скачивается только по запросу"));
    qint64 limit = 0;
    try {
        limit = downloadLimit(copy, fetch);
    } catch (const QueltoError &) {
        // What an earlier attempt left of it would otherwise be fetched again at every start.
        QFile::remove(path + QStringLiteral(".part"));
        QFile::remove(path + QStringLiteral(".e2ee.part"));
        throw;
    }
    // Nothing of the service is touched after the download: it may end after the service is gone.
    if (const auto metadata = e2eeMediaMetadata(copy)) {
        // The encrypted bytes get a name of their own beside the target, so the path that lookups
        // test never holds undecrypted data.
        const QString encryptedPath = path + QStringLiteral(".e2ee");
        std::exception_ptr failure;
        try {
            co_await m_transfer.downloadToFile(*id, encryptedPath, limit);
            co_await E2eeMediaCipher::decryptFile(*metadata, encryptedPath, path);
            keepOwnerOnly(path);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed download keeps its ".e2ee.part" for the next attempt; the whole encrypted
        // download has served its purpose either way.
        QFile::remove(encryptedPath);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        co_await m_transfer.downloadToFile(*id, path, limit);
        keepOwnerOnly(path);
    }
    copy.insert(QStringLiteral("localMediaPath"), path);
    co_return copy;
}

// Gives nullopt instead of throwing when a download fails or its file cannot be read. A local file
// that cannot be read is not the end: the record then goes through the caching steps. Embedded
// data is decoded here for records without a mediaId, or when caching ended without a usable file.
QCoro::Task<std::optional<QByteArray>> MediaCacheService::readBytes(QVariantMap message)
{
    std::optional<QString> local = existingLocalPath(message);
    if (!local)
        local = _downloadedCachePath(message);
    if (local) {
        if (auto bytes = readWholeFile(*local))
            co_return bytes;
    }
    if (mediaId(message)) {
        std::optional<QString> cached;
        try {
            const QVariantMap result = co_await cacheRemoteMedia(message);
            cached = existingLocalPath(result);
        } catch (...) {
            co_return std::nullopt;
        }
        if (cached) {
            if (auto bytes = readWholeFile(*cached))
                co_return bytes;
            co_return std::nullopt;
        }
    }
    const QString embedded = embeddedData(message);
    if (embedded.isEmpty())
        co_return std::nullopt;
    co_return co_await decodeInBackground(embedded);
}

// For callers that cannot wait: it looks at the record's own path and embedded data only, neither
// searching the cache by id nor downloading, and decodes on the calling thread. nullopt therefore
// does not mean that the media is unavailable to readBytes.
std::optional<QByteArray> MediaCacheService::readBytesSync(const QVariantMap &message)
{
    if (const auto local = existingLocalPath(message)) {
        if (auto bytes = readWholeFile(*local))
            return bytes;
    }
    const QString embedded = embeddedData(message);
    if (embedded.isEmpty())
        return std::nullopt;
    return decodeBase64(embedded);
}

}  // namespace quelto
