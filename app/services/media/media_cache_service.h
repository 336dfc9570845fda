#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include "services/media/media_async.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quelto {

class Clock;
class KnownFolders;
class MediaTransferService;

// Who a download is for: the user, who opened, played, saved or forwarded the media, or nobody
// yet (a picture or a video's first frame fetched because its bubble is shown).
enum class MediaFetch { asked, unasked };

struct MediaCacheLimits {
    // A download nobody asked for brings at most this (less when the message announces less): a
    // server that sends more, or without end, is cut there and nothing of it is kept.
    qint64 unaskedDownloadCap = 64LL * 1024 * 1024;
};

// Turns the media a message refers to (a server media id, embedded Base64 "mediaData" or
// "voiceData", or a file on the device in "localMediaPath") into a file in one cache folder:
// downloads server media, decrypts encrypted media into a separate clear copy (".e2ee-clear"),
// and reads media bytes for the screens. No operation changes the caller's map; those that return
// a map return an altered copy.
class MediaCacheService {
public:
    MediaCacheService(MediaTransferService &transfer, KnownFolders &folders, const Clock &clock,
                      MediaCacheLimits limits = {});
    // Operations still under way end without touching the service again.
    ~MediaCacheService();
    MediaCacheService(const MediaCacheService &) = delete;
    MediaCacheService &operator=(const MediaCacheService &) = delete;

    static MediaCacheService &instance();

    // --- look-ups on a record (no files touched) ---
    // The trimmed "mediaId"; none when absent or blank.
    static std::optional<QString> mediaId(const QVariantMap &message);
    static bool hasRemoteMedia(const QVariantMap &message) { return mediaId(message).has_value(); }
    // The trimmed "mediaData" when non-empty, else the trimmed "voiceData", else empty.
    static QString embeddedData(const QVariantMap &message);
    static bool hasEmbeddedData(const QVariantMap &message) { return !embeddedData(message).isEmpty(); }
    // A copy of "e2eeMedia" when it is a map with at least one entry.
    static std::optional<QVariantMap> e2eeMediaMetadata(const QVariantMap &message);

    // The id with every character outside A-Z, a-z, 0-9, ".", "_" and "-" replaced by "_", runs of
    // "_" collapsed, trimmed; "media" when nothing is left.
    static QString safeId(const QString &id);
    // The file extension (with its dot) from "fileName", else from the MIME type and message type.
    static QString extensionFor(const QVariantMap &message);
    // Safe id + ".e2ee-clear" for encrypted media + extension. Without a media id the message's
    // "id" stands in, and without that `nowMicros`.
    static QString cacheFileName(const QVariantMap &message, qint64 nowMicros);
    // Base64 (standard or URL-safe alphabet) decoded, or none when it is not Base64.
    static std::optional<QByteArray> decodeBase64(const QString &text);

    // The most a download of the message's media may bring: the announced "fileSize" when it is
    // positive, else the largest file its type may be sent as (image 100 MiB, video 1 GiB, voice
    // 20 MiB, anything else 512 MiB); the tag of encrypted media comes on top.
    static qint64 downloadLimit(const QVariantMap &message);
    // The same for a download `fetch` is for: nobody's is bounded by the cap too.
    qint64 downloadLimit(const QVariantMap &message, MediaFetch fetch) const;
    // Whether the message announces more than a download nobody asked for may bring: its media is
    // fetched only when the user asks.
    bool waitsToBeAsked(const QVariantMap &message) const;
    const MediaCacheLimits &limits() const { return m_limits; }

    // MediaTransferService::mediaUrl of the media id; none without one or without a server.
    std::optional<QString> remoteUrl(const QVariantMap &message) const;

    // The cache folder, created when missing.
    QString cacheFolder() const;
    // The message's file in the cache folder. Throws when the name would leave the folder.
    QString cacheFilePath(const QVariantMap &message) const;

    // The trimmed "localMediaPath" when it names a non-empty file and, for encrypted media, a
    // decrypted copy (so an encrypted download is never taken for clear content).
    static std::optional<QString> existingLocalPath(const QVariantMap &message);
    // The usable local file, else the already downloaded cache file of the media id.
    QCoro::Task<std::optional<QString>> findCachedRemotePath(QVariantMap message);

    // Moves embedded media into a cache file: returns the message with "localMediaPath" set and
    // "mediaData"/"voiceData" removed, or the message unchanged when it embeds nothing (or decodes
    // to nothing). Bad Base64 and disk errors are thrown. The storage start-up migration calls this.
    QCoro::Task<QVariantMap> cacheEmbeddedMedia(QVariantMap message);
    // Returns the message with "localMediaPath" set to a usable file: an existing one, embedded
    // media written out, or the server media downloaded (and decrypted). Concurrent calls for one
    // media file share one download; each caller gets its own message back. Failures are thrown.
    // `unasked`: within the cap of such downloads, and refused at once for media that waits to be
    // asked; an asked call that finds an unasked download of the same file under way takes over
    // when that one is cut.
    QCoro::Task<QVariantMap> cacheRemoteMedia(QVariantMap message, MediaFetch fetch = MediaFetch::asked);

    // The media bytes from whatever source works; none when nothing does.
    QCoro::Task<std::optional<QByteArray>> readBytes(QVariantMap message);
    // The bytes of the local file or the embedded data only; never downloads.
    static std::optional<QByteArray> readBytesSync(const QVariantMap &message);

private:
    QCoro::Task<QVariantMap> _cachingSteps(QVariantMap message, MediaFetch fetch);
    std::optional<QString> _downloadedCachePath(const QVariantMap &message) const;

    MediaTransferService &m_transfer;
    KnownFolders &m_folders;
    const Clock &m_clock;
    MediaCacheLimits m_limits;
    // Remote caching operations under way, by cache file.
    std::shared_ptr<OperationsUnderWay> _remoteDownloads = std::make_shared<OperationsUnderWay>();
    // The cache files of those that nobody asked for (and are cut at the cap).
    std::shared_ptr<QSet<QString>> _unaskedDownloads = std::make_shared<QSet<QString>>();
};

}  // namespace quelto
