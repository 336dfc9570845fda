#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>

#include <qcoro/qcorotask.h>

namespace quelto {

// Time limits of one translation request; tests shrink them.
struct TranslationTimings {
    // From the start until the request has been written to a connection.
    std::chrono::milliseconds connect{10'000};
    // From the request written until the reply's head.
    std::chrono::milliseconds head{12'000};
    // From the head until the whole body.
    std::chrono::milliseconds body{12'000};
};

// Asks the public web translation endpoint to translate a text, with one GET request over HTTPS
// (plain HTTP only to a loopback address, for the local stand-in). Each request has its own
// network client, closed with its connections when the request ends; certificate checks stay on
// and redirects are not followed.
class TranslationClient {
public:
    using Timings = TranslationTimings;
    // A longer reply fails like any other broken reply.
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;
    static inline const QByteArray kUserAgent = QByteArrayLiteral("Mozilla/5.0 VelmoraChat/1.0");

    // `baseUrl`: scheme, host and optional port (and path prefix) of the endpoint.
    explicit TranslationClient(QString baseUrl, Timings timings = {});

    // The client on the configured address (configuredTranslationUrl()).
    static TranslationClient &instance();

    // The trimmed text translated into the target language; an empty text gives an empty text
    // without a request. Throws QueltoError: "HTTP " and the status for a status other than 200,
    // "Некорректный ответ переводчика", "Пустой перевод", or why the request itself failed.
    QCoro::Task<QString> translate(QString targetCode, QString text) const;

    // The request's address for a trimmed, non-empty text. Throws QueltoError when the base is
    // empty, not https, or http to anything but a loopback address.
    static QUrl requestUrl(const QString &baseUrl, const QString &targetCode, const QString &text);
    // A query value as UTF-8 with every byte but A-Z a-z 0-9 - . _ ~ percent-encoded, and a
    // space as "+" ("+" itself is encoded).
    static QByteArray encodeQueryValue(const QString &value);
    // The translation in a reply body: strict UTF-8 JSON, a non-empty list whose first element
    // lists segments; the first element of each segment, joined as they are, then trimmed.
    static QString parseReply(const QByteArray &body);

private:
    QString m_baseUrl;
    Timings m_timings;
};

}  // namespace quelto
