#pragma once

#include <QHash>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include "services/media/media_async.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quelto {

class Clock;
class KnownFolders;

// The result of an upload. `fileName`, `size` and `mimeType` are the caller's, also for an
// encrypted upload (the server saw only an opaque "protected.bin"); `e2eeMedia` is the key
// material of an encrypted upload, which travels only inside an encrypted message.
struct VelmoraMediaUpload {
    QString mediaId;
    QString fileName;
    qint64 size = 0;
    QString mimeType;
    std::optional<QVariantMap> e2eeMedia;
};

struct MediaTransferTimings {
    // Covers connecting only; the transfer itself has no time limit.
    std::chrono::milliseconds connectTimeout{20000};
};

// Moves media files between the device and the media server over HTTP: POST "/media/upload" with
// the raw file as the body, GET "/media/" + id with range resume, both with the bearer token of
// the signed-in user. The connection service configures it from the sign-in reply ("mediaPort",
// "mediaToken") and clears it at sign-out.
//
// The token goes only to the configured server: redirects are followed only to the same scheme,
// host and port, and the token is never logged.
class MediaTransferService {
public:
    using Timings = MediaTransferTimings;

    MediaTransferService(KnownFolders &folders, const Clock &clock, Timings timings = {});
    MediaTransferService(const MediaTransferService &) = delete;
    MediaTransferService &operator=(const MediaTransferService &) = delete;

    static MediaTransferService &instance();

    // Sets the media server from the WebSocket address the connection was opened with: "wss" gives
    // https on the default port (the port argument is then ignored), anything else http on `port`.
    // An address that does not parse or has no host, or a blank token, clears the configuration.
    void configure(int port, const QString &token, const QString &socketAddress);
    // Forgets the server and the token (sign-out).
    void clear();
    bool isReady() const;

    // Uploads one file. With `encryptForE2ee` the file is first encrypted into a private temporary
    // folder and that copy is sent as "protected.bin" ("application/octet-stream", "file"); the
    // copy is deleted afterwards in every case.
    QCoro::Task<VelmoraMediaUpload> uploadFile(QString fileName, qint64 maxBytes, QString messageType,
                                               QString mimeType, QString filePath, bool encryptForE2ee = false);

    // Downloads one media file to `targetPath`, resuming from `targetPath` + ".part" when a
    // previous attempt stopped early. The target is replaced only by a complete file. Concurrent
    // calls for the same target share one download. With a non-negative `maxBytes` a file that
    // is announced or arrives longer fails at once and its partial file is removed.
    QCoro::Task<> downloadToFile(QString mediaId, QString targetPath, qint64 maxBytes = -1);

    // The download address of a media id ("/media/" + the id as one percent-encoded path segment).
    std::optional<QUrl> mediaUri(const QString &mediaId) const;
    std::optional<QString> mediaUrl(const QString &mediaId) const;
    // {"Authorization": "Bearer " + token}, or empty without a token (for players that stream).
    QMap<QString, QString> authHeaders() const;

    std::optional<QUrl> baseUri() const { return m_baseUri; }
    const Timings &timings() const { return m_timings; }

    // application/x-www-form-urlencoded text of the pairs, in their order.
    static QString formEncode(const QList<std::pair<QString, QString>> &pairs);

private:
    QCoro::Task<> download(QString mediaId, QString targetPath, qint64 maxBytes);

    KnownFolders &m_folders;
    const Clock &m_clock;
    Timings m_timings;
    std::optional<QUrl> m_baseUri;
    QString m_accessToken;
    // Downloads under way, by target file. A transfer touches nothing else of the service once it
    // has started: it may end after the service is gone.
    std::shared_ptr<OperationsUnderWay> m_downloadsByTarget = std::make_shared<OperationsUnderWay>();
};

}  // namespace quelto
