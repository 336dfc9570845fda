// A stand-in for the public translation endpoint, on the HTTP port: GET /translate_a/single
// answers "[" + tl + "] " + q in the endpoint's reply shape (a list whose first element lists the
// translated segments). It needs no sign-in, as the public endpoint does not.
#include "core/server.h"

#include <QByteArray>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace devserver {
namespace {

constexpr int kMaxQueryLength = 5000;

// The form-encoded query as pairs: "+" is a space, then percent-decoding as UTF-8 (QUrlQuery
// keeps "+" as it is).
QHash<QString, QString> formQuery(const QHttpServerRequest &request)
{
    QHash<QString, QString> values;
    const QByteArray query = request.url().query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals <= 0)
            continue;
        auto decode = [](QByteArray part) {
            part.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
        };
        const QString key = decode(pair.left(equals));
        if (!values.contains(key))
            values.insert(key, decode(pair.mid(equals + 1)));
    }
    return values;
}

QHttpServerResponse translate(const QHttpServerRequest &request)
{
    const QHash<QString, QString> query = formQuery(request);
    const QString target = query.value(QStringLiteral("tl")).trimmed();
    const QString text = query.value(QStringLiteral("q"));
    if (query.value(QStringLiteral("client")) != QLatin1String("gtx") || query.value(QStringLiteral("dt")) != QLatin1String("t")
        || target.isEmpty() || target.size() > 16 || text.trimmed().isEmpty() || text.size() > kMaxQueryLength)
        return QHttpServerResponse(QByteArray("bad request"), QHttpServerResponse::StatusCode::BadRequest);
    const QJsonArray segment{QLatin1Char('[') + target + QStringLiteral("] ") + text, text, QJsonValue(), QJsonValue(), 10};
    const QJsonArray reply{QJsonArray{segment}, QJsonValue(), QStringLiteral("auto")};
    return QHttpServerResponse(QByteArray("application/json; charset=utf-8"),
                               QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

}  // namespace
}  // namespace devserver

DEVSERVER_FEATURE(translation)
{
    server.http().route(QStringLiteral("/translate_a/single"), QHttpServerRequest::Method::Get,
                        [](const QHttpServerRequest &request) { return devserver::translate(request); });
}
