#include "services/media/media_transfer_service.h"

#include "base/clock.h"
#include "platform/known_folders.h"
#include "services/crypto/e2ee_media_cipher.h"
#include "base/errors.h"
#include "base/values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <cmath>
#include <memory>

namespace quelto {
namespace {

const QString notReadyText = QStringLiteral("Медиа-сервер не готов. Перезайдите в аккаунт.");
constexpr qint64 bytesPerMebibyte = 1024 * 1024;
// Enough of an error answer to show; the rest is not kept.
constexpr qint64 errorBodyLimit = 64 * 1024;

// Aborts a reply from the event loop rather than inside the signal being handled: the waiting
// coroutine resumes inside the reply's "finished" and then tears down what that signal came from.
void abortSoon(QNetworkReply *reply)
{
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

// The client of one request. The coroutine resumes inside the reply's own "finished", so the
// client and its replies are released by the event loop, never in the middle of that signal.
// Everything of ours connected to a reply has its own context object, so nothing reaches a
// finished coroutine's frame.
class OneShotClient {
public:
    OneShotClient() : m_manager(new QNetworkAccessManager) {}
    ~OneShotClient() { m_manager->deleteLater(); }
    OneShotClient(const OneShotClient &) = delete;
    OneShotClient &operator=(const OneShotClient &) = delete;
    QNetworkAccessManager *operator->() const { return m_manager; }

private:
    QNetworkAccessManager *m_manager;
};

// Stops the connect time-out as soon as the connection shows life; when it fires first, the
// request is aborted and `timedOut` says why.
class ConnectWatch {
public:
    ConnectWatch(QNetworkReply *reply, std::chrono::milliseconds timeout)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, reply] {
            timedOut = true;
            abortSoon(reply);
        });
        const auto alive = [this] { m_timer.stop(); };
        QObject::connect(reply, &QNetworkReply::requestSent, &m_timer, alive);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, alive);
        QObject::connect(reply, &QNetworkReply::readyRead, &m_timer, alive);
        QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, [this](qint64 sent, qint64) {
            if (sent > 0)
                m_timer.stop();
        });
        QObject::connect(reply, &QNetworkReply::finished, &m_timer, alive);
        m_timer.start(timeout);
    }
    bool timedOut = false;

private:
    QTimer m_timer;
};

[[noreturn]] void failTimedOut(const QUrl &url)
{
    throw QueltoError(ErrorKind::network, QStringLiteral("Connection to the media server timed out"),
                     url.toString(QUrl::FullyEncoded));
}

// A failure below HTTP (connecting, a cut transfer, a refused redirect), as opposed to an answer
// whose status says no.
bool isTransportError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError)
        return false;
    const int code = static_cast<int>(error);
    const bool statusError = (code >= 201 && code <= 299) || code == QNetworkReply::ProtocolInvalidOperationError ||
                             (code >= 401 && code <= 499);
    return !statusError;
}

int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Qt's text for a connection the server closed in the middle of an answer.
const QString connectionClosedText = QStringLiteral("Connection closed");
const QString tooLargeText = QStringLiteral("Файл больше заявленного размера");

// Whether an answer that ended without an error still brought fewer body bytes than its
// Content-Length announced. Qt can finish a reply normally when the server closes the
// connection in the middle of such a body (it then takes the close for the body's end), so
// this is the same cut transfer that at other moments is reported as an error. A chunked body
// has its own end marker; Content-Length does not frame it.
bool endedBeforeItsLength(const QNetworkReply *reply, qint64 bodyBytes)
{
    if (reply->hasRawHeader("transfer-encoding"))
        return false;
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && bodyBytes < length.toLongLong();
}

QNetworkRequest authorisedRequest(const QUrl &url, const QString &token)
{
    QNetworkRequest request(url);
    request.setRawHeader("authorization", "Bearer " + token.toUtf8());
    // The bearer token must not follow a redirect to anyone else.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

// "bytes S-E/T" → S and T (T is -1 for "*"); "bytes */T" → start -1 and T.
struct ContentRange {
    qint64 start = -1;
    qint64 total = -1;
    bool valid = false;
};

ContentRange parseContentRange(const QByteArray &value)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*bytes\s+(?:(\d{1,18})\s*-\s*(\d{1,18})|\*)\s*/\s*(\d{1,18}|\*)\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
    ContentRange range;
    if (!match.hasMatch())
        return range;
    range.valid = true;
    if (!match.captured(1).isEmpty())
        range.start = match.captured(1).toLongLong();
    if (match.captured(3) != QLatin1String("*"))
        range.total = match.captured(3).toLongLong();
    return range;
}

// Receives one download answer into the ".part" file. What to do with the body is decided once,
// from the final answer's status, when its first bytes (or its end) arrive.
class DownloadSink {
public:
    enum class Mode { Undecided, Writing, ErrorBody, Complete, Restart, Failed, TooLarge };

    // `maxBytes` bounds the whole file (the partial file and this answer's body); negative: none.
    DownloadSink(QNetworkReply *reply, QString partPath, qint64 offset, qint64 maxBytes)
        : m_reply(reply), m_partPath(std::move(partPath)), m_offset(offset), m_maxBytes(maxBytes), m_file(m_partPath)
    {
        QObject::connect(reply, &QNetworkReply::readyRead, &m_context, [this] { pump(); });
    }

    // Reads what is left after the reply finished and closes the file.
    void finish()
    {
        pump();
        if (m_file.isOpen()) {
            if (!m_file.flush() && mode == Mode::Writing)
                failDisk();
            m_file.close();
        }
    }

    Mode mode = Mode::Undecided;
    int status = 0;
    QByteArray errorBody;
    QString diskError;
    // The full length of the media when the answer states it, else -1.
    qint64 expectedTotal = -1;
    // Body bytes of this answer written to the partial file.
    qint64 bodyBytes = 0;

private:
    void decide()
    {
        status = statusOf(m_reply);
        if (status == 0)
            return;  // no answer (yet): a transport failure, reported by the reply itself
        const ContentRange range = parseContentRange(m_reply->rawHeader("content-range"));
        if (status == 200) {
            open(QIODevice::WriteOnly | QIODevice::Truncate);
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                expectedTotal = length.toLongLong();
        } else if (status == 206) {
            // Only bytes that continue the partial file exactly may be appended to it.
            if (range.valid && range.start == m_offset && range.start >= 0) {
                open(m_offset > 0 ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate);
                expectedTotal = range.total;
            } else {
                mode = Mode::Restart;
                abortSoon(m_reply);
            }
        } else if (status == 416 && m_offset > 0) {
            // Nothing is left after the partial file: it is whole when the server says so.
            if (range.valid && range.start < 0 && range.total == m_offset)
                mode = Mode::Complete;
            else
                mode = Mode::Restart;
            abortSoon(m_reply);
        } else {
            mode = Mode::ErrorBody;
        }
        // A length announced past the bound is refused before its first byte is kept.
        if (mode == Mode::Writing && m_maxBytes >= 0 && expectedTotal > m_maxBytes)
            stopTooLarge();
    }

    void stopTooLarge()
    {
        mode = Mode::TooLarge;
        if (m_file.isOpen())
            m_file.close();
        abortSoon(m_reply);
    }

    void open(QIODevice::OpenMode openMode)
    {
        if (m_file.open(openMode)) {
            // Partial downloads may be decrypted media's ciphertext or a private file: owner only.
            m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            mode = Mode::Writing;
        } else {
            failDisk();
        }
    }

    void failDisk()
    {
        diskError = m_file.errorString();
        mode = Mode::Failed;
        if (m_file.isOpen())
            m_file.close();
        abortSoon(m_reply);
    }

    void pump()
    {
        if (mode == Mode::Undecided)
            decide();
        if (mode == Mode::Writing) {
            const QByteArray chunk = m_reply->readAll();
            if (m_maxBytes >= 0 && m_offset + bodyBytes + chunk.size() > m_maxBytes) {
                stopTooLarge();
                return;
            }
            bodyBytes += chunk.size();
            if (!chunk.isEmpty() && m_file.write(chunk) != chunk.size())
                failDisk();
        } else if (mode == Mode::ErrorBody) {
            const QByteArray chunk = m_reply->readAll();
            errorBody.append(chunk.left(qMax<qint64>(0, errorBodyLimit - errorBody.size())));
        } else {
            m_reply->readAll();
        }
    }

    QObject m_context;
    QNetworkReply *m_reply;
    QString m_partPath;
    qint64 m_offset;
    qint64 m_maxBytes;
    QFile m_file;
};

void replaceTarget(const QString &partPath, const QString &targetPath)
{
    if (QFileInfo::exists(targetPath) && !QFile::remove(targetPath))
        throw QueltoError(ErrorKind::file, QStringLiteral("Не удалось заменить файл"), targetPath);
    if (!QFile::rename(partPath, targetPath))
        throw QueltoError(ErrorKind::file, QStringLiteral("Не удалось сохранить файл"), targetPath);
}

}  // namespace

MediaTransferService::MediaTransferService(KnownFolders &folders, const Clock &clock, Timings timings)
    : m_folders(folders), m_clock(clock), m_timings(timings)
{
}

MediaTransferService &MediaTransferService::instance()
{
    static MediaTransferService service(SystemKnownFolders::instance(), SystemClock::instance());
    return service;
}

void MediaTransferService::configure(int port, const QString &token, const QString &socketAddress)
{
    const QUrl address(socketAddress.trimmed(), QUrl::StrictMode);
    const QString trimmedToken = token.trimmed();
    if (!address.isValid() || address.host().isEmpty() || trimmedToken.isEmpty()) {
        clear();
        return;
    }
    QUrl base;
    base.setHost(address.host());
    if (address.scheme().toLower() == QLatin1String("wss")) {
        base.setScheme(QStringLiteral("https"));
    } else {
        if (port < 1 || port > 65535) {
            clear();
            return;
        }
        base.setScheme(QStringLiteral("http"));
        base.setPort(port);
    }
    m_baseUri = base;
    m_accessToken = trimmedToken;
}

void MediaTransferService::clear()
{
    m_baseUri.reset();
    m_accessToken.clear();
}

bool MediaTransferService::isReady() const
{
    return m_baseUri.has_value() && !m_accessToken.trimmed().isEmpty();
}

std::optional<QUrl> MediaTransferService::mediaUri(const QString &mediaId) const
{
    const QString id = mediaId.trimmed();
    if (!m_baseUri || id.isEmpty())
        return std::nullopt;
    QUrl url = *m_baseUri;
    // One path segment: a "/" inside the id is encoded too.
    url.setPath(QStringLiteral("/media/") + QString::fromLatin1(QUrl::toPercentEncoding(id)), QUrl::TolerantMode);
    return url;
}

std::optional<QString> MediaTransferService::mediaUrl(const QString &mediaId) const
{
    const auto uri = mediaUri(mediaId);
    if (!uri)
        return std::nullopt;
    return uri->toString(QUrl::FullyEncoded);
}

QMap<QString, QString> MediaTransferService::authHeaders() const
{
    const QString token = m_accessToken.trimmed();
    if (token.isEmpty())
        return {};
    return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
}

QString MediaTransferService::formEncode(const QList<std::pair<QString, QString>> &pairs)
{
    const auto encode = [](const QString &text) {
        QByteArray encoded = QUrl::toPercentEncoding(text, "*", "~");
        encoded.replace("%20", "+");
        return QString::fromLatin1(encoded);
    };
    QStringList parts;
    for (const auto &[key, value] : pairs)
        parts << encode(key) + QLatin1Char('=') + encode(value);
    return parts.join(QLatin1Char('&'));
}

QCoro::Task<VelmoraMediaUpload> MediaTransferService::uploadFile(QString fileName, qint64 maxBytes,
                                                                 QString messageType, QString mimeType,
                                                                 QString filePath, bool encryptForE2ee)
{
    if (!isReady())
        throw QueltoError(ErrorKind::state, notReadyText);
    const QFileInfo info(filePath);
    if (!info.isFile())
        throw QueltoError(ErrorKind::file, QStringLiteral("Файл не найден"), filePath);
    const qint64 size = info.size();
    if (size <= 0)
        throw QueltoError(ErrorKind::file, QStringLiteral("Файл пустой"), filePath);
    if (size > maxBytes) {
        const qint64 megabytes = std::llround(static_cast<double>(maxBytes) / bytesPerMebibyte);
        throw QueltoError(ErrorKind::file,
                         QStringLiteral("Файл слишком большой. Максимум ") + QString::number(megabytes) +
                             QStringLiteral(" МБ"),
                         filePath);
    }
    // The configuration may change while this upload runs; it keeps what it started with.
    const QUrl base = *m_baseUri;
    const QString token = m_accessToken;
    const auto connectTimeout = m_timings.connectTimeout;

    QString sendPath = filePath;
    QString queryName = fileName;
    QString queryMime = mimeType;
    QString queryType = messageType;
    std::optional<QVariantMap> metadata;
    // The encrypted copy lives in a folder of its own (private, randomly named), removed with
    // everything in it when this function ends, however it ends.
    std::unique_ptr<QTemporaryDir> privateFolder;
    if (encryptForE2ee) {
        QString temporary = m_folders.temporary();
        if (temporary.isEmpty())
            temporary = QDir::tempPath();
        QDir().mkpath(temporary);
        privateFolder = std::make_unique<QTemporaryDir>(QDir(temporary).filePath(QStringLiteral("velmora_e2ee_XXXXXX")));
        if (!privateFolder->isValid())
            throw QueltoError(ErrorKind::file, privateFolder->errorString(), temporary);
        sendPath = privateFolder->filePath(QStringLiteral("velmora_e2ee_%1.bin").arg(m_clock.nowMicros()));
        const E2eeMediaEncryptionResult encrypted = co_await E2eeMediaCipher::encryptFile(filePath, sendPath);
        metadata = encrypted.metadata;
        queryName = QStringLiteral("protected.bin");
        queryMime = QStringLiteral("application/octet-stream");
        queryType = QStringLiteral("file");
    }

    QUrl url = base;
    url.setPath(QStringLiteral("/media/upload"));
    url.setQuery(formEncode({{QStringLiteral("fileName"), queryName},
                             {QStringLiteral("mimeType"), queryMime},
                             {QStringLiteral("messageType"), queryType}}),
                 QUrl::TolerantMode);
    const QString address = url.toString(QUrl::FullyEncoded);

    // The body belongs to the reply, which may outlive this frame by one turn of the event loop.
    auto body = std::make_unique<QFile>(sendPath);
    if (!body->open(QIODevice::ReadOnly))
        throw QueltoError(ErrorKind::file, body->errorString(), sendPath);
    const QString contentType = queryMime.trimmed().isEmpty() ? QStringLiteral("application/octet-stream")
                                                              : queryMime.trimmed();
    QNetworkRequest request = authorisedRequest(url, token);
    request.setRawHeader("content-type", contentType.toUtf8());
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());

    // One client per upload, closed (its connections dropped) when the upload ends.
    OneShotClient client;
    QNetworkReply *reply = client->post(request, body.get());
    QFile *sent = body.release();
    sent->setParent(reply);
    ConnectWatch watch(reply, connectTimeout);
    co_await reply;
    sent->close();
    if (watch.timedOut)
        failTimedOut(url);
    if (isTransportError(reply->error()))
        throw QueltoError(ErrorKind::network, reply->errorString(), address);

    const int status = statusOf(reply);
    const QByteArray answer = reply->readAll();
    if (endedBeforeItsLength(reply, answer.size()))
        throw QueltoError(ErrorKind::network, connectionClosedText, address);
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
    if (status < 200 || status > 299) {
        QString message = QStringLiteral("Ошибка загрузки файла (") + QString::number(status) + QLatin1Char(')');
        if (parseError.error == QJsonParseError::NoError && document.isObject()) {
            const QJsonValue error = document.object().value(QLatin1String("error"));
            if (!error.isNull() && !error.isUndefined()) {
                message = asText(jsonToVariant(error));
            }
        }
        throw QueltoError(ErrorKind::http, message, address, status);
    }
    if (parseError.error != QJsonParseError::NoError)
        throw QueltoError(ErrorKind::format, parseError.errorString(), address);
    if (!document.isObject())
        throw QueltoError(ErrorKind::format, QStringLiteral("Некорректный ответ медиа-сервера"), address);
    const QString mediaId = trimmed(jsonToVariant(document.object().value(QLatin1String("mediaId"))));
    if (mediaId.isEmpty())
        throw QueltoError(ErrorKind::format, QStringLiteral("Медиа-сервер не вернул mediaId"), address);
    co_return VelmoraMediaUpload{mediaId, fileName, size, mimeType, metadata};
}

QCoro::Task<> MediaTransferService::downloadToFile(QString mediaId, QString targetPath, qint64 maxBytes)
{
    if (!isReady())
        throw QueltoError(ErrorKind::state, notReadyText);
    if (!mediaUri(mediaId))
        throw QueltoError(ErrorKind::argument, QStringLiteral("Некорректный mediaId"));

    // Two downloads into one ".part" file would interleave their bytes: a second caller for the
    // same target waits for the first and shares its outcome.
    const QString key = QFileInfo(targetPath).absoluteFilePath();
    // This call's own reference: the service may be gone by the time the download ends.
    const std::shared_ptr<OperationsUnderWay> underWay = m_downloadsByTarget;
    if (const auto running = underWay->byKey.constFind(key); running != underWay->byKey.constEnd()) {
        const SharedOutcome shared = *running;
        co_await shared.wait();
        co_return;
    }
    SharedOutcome outcome;
    underWay->byKey.insert(key, outcome);
    std::exception_ptr failure;
    try {
        co_await download(mediaId, targetPath, maxBytes);
    } catch (...) {
        failure = std::current_exception();
    }
    underWay->byKey.remove(key);
    outcome.finish(failure);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MediaTransferService::download(QString mediaId, QString targetPath, qint64 maxBytes)
{
    const QUrl url = *mediaUri(mediaId);
    const QString address = url.toString(QUrl::FullyEncoded);
    const QString token = m_accessToken;
    const QString folder = QFileInfo(targetPath).absolutePath();
    if (!QDir().mkpath(folder))
        throw QueltoError(ErrorKind::file, QStringLiteral("Не удалось создать папку"), folder);
    const QString partPath = targetPath + QStringLiteral(".part");
    const auto connectTimeout = m_timings.connectTimeout;

    // A second round only when the server's answer does not continue the partial file: it then
    // starts over from the first byte.
    for (int round = 0; round < 2; ++round) {
        const QFileInfo part(partPath);
        qint64 offset = part.exists() ? part.size() : 0;
        if (maxBytes >= 0 && offset > maxBytes) {
            QFile::remove(partPath);
            offset = 0;
        }

        QNetworkRequest request = authorisedRequest(url, token);
        // Ranges count the stored bytes, not a compressed form of them.
        request.setRawHeader("accept-encoding", "identity");
        if (offset > 0)
            request.setRawHeader("range", "bytes=" + QByteArray::number(offset) + "-");

        OneShotClient client;
        QNetworkReply *reply = client->get(request);
        auto sink = std::make_unique<DownloadSink>(reply, partPath, offset, maxBytes);
        ConnectWatch watch(reply, connectTimeout);
        co_await reply;
        sink->finish();

        using Mode = DownloadSink::Mode;
        if (watch.timedOut)
            failTimedOut(url);
        if (sink->mode == Mode::Failed)
            throw QueltoError(ErrorKind::file, sink->diskError, partPath);
        if (sink->mode == Mode::TooLarge) {
            // Nothing of an answer longer than the file may be is kept, nor resumed later.
            QFile::remove(partPath);
            throw QueltoError(ErrorKind::format, tooLargeText, address);
        }
        if (sink->mode == Mode::Restart) {
            if (round == 0 && QFile::remove(partPath))
                continue;
            throw QueltoError(ErrorKind::http, QStringLiteral("Ошибка скачивания (") + QString::number(sink->status) +
                                             QLatin1Char(')'),
                             address, sink->status);
        }
        if (sink->mode == Mode::Complete) {
            replaceTarget(partPath, targetPath);
            co_return;
        }
        if (sink->mode == Mode::ErrorBody || (sink->mode == Mode::Undecided && !isTransportError(reply->error()))) {
            QString message = QString::fromUtf8(sink->errorBody);
            if (message.trimmed().isEmpty())
                message = QStringLiteral("Ошибка скачивания (") + QString::number(sink->status) + QLatin1Char(')');
            throw QueltoError(ErrorKind::http, message, address, sink->status);
        }
        if (isTransportError(reply->error()))
            throw QueltoError(ErrorKind::network, reply->errorString(), address);
        // What arrived stays in the partial file, and the next download continues after it.
        if (endedBeforeItsLength(reply, sink->bodyBytes))
            throw QueltoError(ErrorKind::network, connectionClosedText, address);

        // The answer ended complete; the file must still be as long as the server said, or it
        // stays a partial file.
        const qint64 received = QFileInfo(partPath).size();
        if (sink->expectedTotal >= 0 && received != sink->expectedTotal) {
            if (received > sink->expectedTotal)
                QFile::remove(partPath);
            throw QueltoError(ErrorKind::format, QStringLiteral("Размер скачанного файла не совпадает"), address);
        }
        replaceTarget(partPath, targetPath);
        co_return;
    }
}

}  // namespace quelto
