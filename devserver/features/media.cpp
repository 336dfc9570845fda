// The media endpoint on the HTTP port: POST /media/upload stores the raw request body, GET
// /media/<id> gives it back, whole or as one "Range" ("bytes=N-" for resuming). Both need the
// bearer token that the sign-in reply handed out (MediaTokens); an upload's token, size and the
// uploader's room are checked from its head, before its body is read.
#include "core/server.h"
#include "features/groups.h"
#include "features/media_store.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <openssl/rand.h>

#include <algorithm>
#include <optional>

namespace devserver {
namespace {

using Status = QHttpServerResponder::StatusCode;

QByteArray header(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &entry : request.headers()) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return {};
}

const QByteArray kOctetStream = "application/octet-stream";

// The signed-in user behind an Authorization header's bearer token, or empty.
QString userForAuthorization(Server &server, const QByteArray &authorization)
{
    const QByteArray value = authorization.trimmed();
    const QByteArray scheme = "bearer ";
    if (value.size() <= scheme.size() || !value.left(scheme.size()).toLower().startsWith(scheme))
        return {};
    const QString token = QString::fromLatin1(value.mid(scheme.size()).trimmed());
    return server.state<MediaTokens>().userFor(token);
}

QString authorisedUser(Server &server, const QHttpServerRequest &request)
{
    return userForAuthorization(server, header(request, "authorization"));
}

// A media type is "type/subtype", each an RFC 6838 restricted name: a letter or digit, then up to
// 126 of letters, digits and !#$&-^_.+ . Anything else (parameters, blanks, control characters)
// is not repeated to downloaders; they get application/octet-stream.
QString mediaType(const QString &given)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"([A-Za-z0-9][A-Za-z0-9!#$&\-^_.+]{0,126}/[A-Za-z0-9][A-Za-z0-9!#$&\-^_.+]{0,126})")));
    return pattern.match(given).hasMatch() ? given : QString::fromLatin1(kOctetStream);
}

QByteArray refusalBody(const QString &message)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
}

// Checks an upload from its head: the token, the declared size and the uploader's room.
std::optional<HttpRefusal> checkUploadHead(Server &server, const HttpRequestHead &head)
{
    const qsizetype query = head.path.indexOf('?');
    if (head.method != "POST" || (query < 0 ? head.path : head.path.left(query)) != "/media/upload")
        return std::nullopt;
    MediaStore &store = server.state<MediaStore>();
    ++store.uploadsReceived;
    const QString user = userForAuthorization(server, head.header("authorization"));
    if (user.isEmpty())
        return HttpRefusal{401, refusalBody(QStringLiteral("unauthorized"))};
    if (head.contentLength > store.maxUploadBytes)
        return HttpRefusal{413, refusalBody(QStringLiteral("file is too large (limit %1 bytes)").arg(store.maxUploadBytes))};
    if (store.bytesByOwner.value(user.toLower()) + head.contentLength > store.maxBytesPerUser)
        return HttpRefusal{507, refusalBody(QStringLiteral("no room left for this user's media (limit %1 bytes)")
                                                .arg(store.maxBytesPerUser))};
    if (store.bytesTotal + head.contentLength > store.maxBytesTotal)
        return HttpRefusal{507, refusalBody(QStringLiteral("no room left for media on this server"))};
    return std::nullopt;
}

// Values of an application/x-www-form-urlencoded query ("+" is a space there, unlike in QUrlQuery).
QHash<QString, QString> formValues(const QUrl &url)
{
    QHash<QString, QString> values;
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        values.insert(QUrl::fromPercentEncoding(key), QUrl::fromPercentEncoding(value));
    }
    return values;
}

QString newMediaId()
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no secure random bytes for a media id");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex());
}

QHttpServerResponse jsonError(const QString &message, Status status)
{
    return QHttpServerResponse(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// What one "Range" header asks of a file of `size` bytes, read as RFC 9110 has it: a single
// "bytes=first-last", "bytes=first-" or "bytes=-suffix" gives the bytes first..last, clipped to the
// file; a range that starts past the end, ends before it starts or is an empty suffix cannot be
// satisfied. Anything else (no header, another unit, several ranges, unreadable text) is ignored
// and the whole file sent, which the standard allows.
struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
    qint64 first = 0;
    qint64 last = -1;
};

ByteRange byteRange(const QByteArray &range, qint64 size)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*bytes\s*=\s*(\d{0,18})\s*-\s*(\d{0,18})\s*$)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(range));
    if (!match.hasMatch())
        return {};
    const QString first = match.captured(1);
    const QString last = match.captured(2);
    if (first.isEmpty() && last.isEmpty())
        return {};
    ByteRange answer;
    answer.kind = ByteRange::Kind::Part;
    if (first.isEmpty()) {
        const qint64 suffix = qMin(last.toLongLong(), size);
        if (suffix <= 0)
            return {ByteRange::Kind::Unsatisfiable};
        answer.first = size - suffix;
        answer.last = size - 1;
        return answer;
    }
    answer.first = first.toLongLong();
    answer.last = last.isEmpty() ? size - 1 : qMin(last.toLongLong(), size - 1);
    if (answer.first >= size || (!last.isEmpty() && last.toLongLong() < answer.first))
        return {ByteRange::Kind::Unsatisfiable};
    return answer;
}

QHttpServerResponse upload(Server &server, const QHttpServerRequest &request)
{
    // Counted by the head check, which saw this request first.
    MediaStore &store = server.state<MediaStore>();
    const QString user = authorisedUser(server, request);
    if (user.isEmpty())
        return jsonError(QStringLiteral("unauthorized"), Status::Unauthorized);
    const QByteArray body = request.body();
    if (body.size() > store.maxUploadBytes)
        return jsonError(QStringLiteral("file is too large (limit %1 bytes)").arg(store.maxUploadBytes),
                         Status::PayloadTooLarge);
    if (body.isEmpty())
        return jsonError(QStringLiteral("empty upload"), Status::BadRequest);
    qint64 &used = store.bytesByOwner[user.toLower()];
    if (used + body.size() > store.maxBytesPerUser || store.bytesTotal + body.size() > store.maxBytesTotal)
        return jsonError(QStringLiteral("no room left for this user's media"), Status::InsufficientStorage);
    used += body.size();
    store.bytesTotal += body.size();

    const QHash<QString, QString> query = formValues(request.url());
    StoredMedia media;
    media.bytes = body;
    media.fileName = query.value(QStringLiteral("fileName"));
    const QString givenType = query.value(QStringLiteral("mimeType"));
    media.mimeType = givenType.isEmpty() ? QString() : mediaType(givenType);
    media.messageType = query.value(QStringLiteral("messageType"));
    media.owner = user;
    const QString id = newMediaId();
    store.byId.insert(id, media);
    return QHttpServerResponse(QJsonObject{{QStringLiteral("mediaId"), id},
                                           {QStringLiteral("size"), static_cast<qint64>(body.size())},
                                           {QStringLiteral("fileName"), media.fileName},
                                           {QStringLiteral("mimeType"), media.mimeType}});
}

// A GET, or a HEAD: the same answer without its body.
void download(Server &server, const QString &id, const QHttpServerRequest &request, QHttpServerResponder &&responder,
              bool headOnly = false)
{
    MediaStore &store = server.state<MediaStore>();
    ++store.downloadsReceived;
    const QByteArray textType = "text/plain; charset=utf-8";
    const auto refuse = [&](const QByteArray &text, Status status, QHttpServerResponder::HeaderList headers = {}) {
        if (headOnly)
            responder.write(std::move(headers), status);
        else
            responder.write(text, std::move(headers), status);
    };
    const QString user = authorisedUser(server, request);
    if (user.isEmpty()) {
        refuse("unauthorized", Status::Unauthorized, {{"Content-Type", textType}});
        return;
    }
    const QByteArray range = header(request, "range");
    if (store.keepDownloadRanges)
        store.downloadRanges.append(range);
    const auto found = store.byId.constFind(id);
    const auto isMemberOf = [&](const QString &groupId) {
        const auto group = findGroup(server, groupId);
        return group && std::any_of(group->members.cbegin(), group->members.cend(),
                                    [&](const QString &member) { return member.compare(user, Qt::CaseInsensitive) == 0; });
    };
    // Somebody else's file that no message carried to this user is not there for them: the same
    // answer as for an unknown id.
    if (found == store.byId.constEnd() || !found->mayRead(user, isMemberOf)) {
        refuse("media not found", Status::NotFound, {{"Content-Type", textType}});
        return;
    }
    const QByteArray &bytes = found->bytes;
    const qint64 size = bytes.size();
    const QByteArray mime = mediaType(found->mimeType).toLatin1();

    const ByteRange asked = byteRange(range, size);
    if (asked.kind == ByteRange::Kind::Unsatisfiable) {
        refuse(QByteArray(), Status::RequestRangeNotSatisfiable, {{"Content-Range", "bytes */" + QByteArray::number(size)}});
        return;
    }
    const bool partial = asked.kind == ByteRange::Kind::Part;
    const Status status = partial ? Status::PartialContent : Status::Ok;
    const qint64 start = partial ? asked.first : 0;
    const qint64 length = partial ? asked.last - asked.first + 1 : size;
    const QByteArray contentRange = "bytes " + QByteArray::number(start) + "-" + QByteArray::number(start + length - 1)
                                    + "/" + QByteArray::number(size);

    if (headOnly) {
        responder.writeStatusLine(status);
        responder.writeHeader("Content-Type", mime);
        responder.writeHeader("Content-Length", QByteArray::number(length));
        responder.writeHeader("Accept-Ranges", "bytes");
        if (partial)
            responder.writeHeader("Content-Range", contentRange);
        responder.writeBody(QByteArray());
        return;
    }

    if (store.cutNextDownloadAfter >= 0) {
        // Announce the whole answer, send part of it, then drop the connection.
        const qint64 sent = qMin(store.cutNextDownloadAfter, length);
        store.cutNextDownloadAfter = -1;
        responder.writeStatusLine(status);
        responder.writeHeader("Content-Type", mime);
        responder.writeHeader("Content-Length", QByteArray::number(length));
        if (partial)
            responder.writeHeader("Content-Range", contentRange);
        responder.writeBody(bytes.constData() + start, sent);
        QTcpSocket *socket = responder.socket();
        socket->flush();
        socket->disconnectFromHost();
        return;
    }

    if (partial) {
        responder.write(bytes.mid(start, length),
                        {{"Content-Type", mime}, {"Accept-Ranges", "bytes"}, {"Content-Range", contentRange}}, status);
    } else {
        responder.write(bytes, {{"Content-Type", mime}, {"Accept-Ranges", "bytes"}}, status);
    }
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(media)
{
    using devserver::Server;
    QHttpServer &http = server.http();
    Server *owner = &server;
    server.acceptBodiesAt("POST", "/media/upload");
    server.setHttpGate([owner](const devserver::HttpRequestHead &head) { return devserver::checkUploadHead(*owner, head); });
    http.route(QStringLiteral("/media/upload"), QHttpServerRequest::Method::Post,
               [owner](const QHttpServerRequest &request) { return devserver::upload(*owner, request); });
    http.route(QStringLiteral("/media/<arg>"), QHttpServerRequest::Method::Get,
               [owner](const QString &id, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                   devserver::download(*owner, id, request, std::move(responder));
               });
    http.route(QStringLiteral("/media/<arg>"), QHttpServerRequest::Method::Head,
               [owner](const QString &id, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                   devserver::download(*owner, id, request, std::move(responder), true);
               });
}
