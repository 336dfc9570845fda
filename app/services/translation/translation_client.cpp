/*
 * Fetches a translation over HTTP and turns the JSON answer into plain text. A request starts in
 * translate(), which builds a checked address, sends one GET and suspends until the reply
 * finishes. Meanwhile a ReplyWatch on the coroutine's frame runs the time limits and gathers the
 * body through the reply's signals. After resuming, its recorded failure is examined first, then
 * the HTTP status and the network error, and only a clean 200 reaches parseReply(). Failures are
 * reported as QueltoError, and requests share nothing but the client's base address and time
 * limits.
 */
#include "services/translation/translation_client.h"

#include "base/errors.h"
#include "config/translation_config.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace quelto {

namespace {

const QString kBadReply = QStringLiteral("Некорректный ответ переводчика");

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A JSON value as the text of a piece.
QString pieceText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        // 17 significant digits are enough to restore any double exactly; 5 still prints as "5",
        // while 0.1 prints as "0.10000000000000001".
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

// Watches one reply: the phase time-outs, the body collected up to the limit. Whatever goes wrong
// aborts the reply from the event loop (never inside the signal being handled), so that the
// waiting step resumes on its "finished".
class ReplyWatch : public QObject {
public:
    enum class Failure { None, TimedOut, TooLarge };

    ReplyWatch(QNetworkReply *reply, const TranslationTimings &timings) : m_reply(reply), m_timings(timings)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { fail(Failure::TimedOut); });
        connect(reply, &QNetworkReply::requestSent, this, [this] { m_timer.start(m_timings.head); });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            // Restarting the single-shot timer replaces the head limit with the body limit.
            // Arriving data does not restart it, so a slow trickle of bytes still runs out of
            // time.
            m_timer.start(m_timings.body);
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            // An announced length over the limit fails before the body is gathered. A reply
            // without the header passes here and is held to the limit by the count in collect().
            if (length.isValid() && length.toLongLong() > TranslationClient::kMaxReplyBytes)
                fail(Failure::TooLarge);
        });
        connect(reply, &QNetworkReply::readyRead, this, [this] { collect(); });
        // Connected before translate() starts waiting, so the last bytes are in the body by the
        // time the coroutine reads it.
        connect(reply, &QNetworkReply::finished, this, [this] {
            m_timer.stop();
            collect();
        });
        m_timer.start(m_timings.connect);
    }

    Failure failure = Failure::None;
    QByteArray body;

private:
    void collect()
    {
        if (failure != Failure::None)
            return;
        // readAll() takes the bytes out of the reply, so the calls from readyRead and finished
        // never add the same data twice.
        body += m_reply->readAll();
        if (body.size() > TranslationClient::kMaxReplyBytes) {
            body.clear();
            fail(Failure::TooLarge);
        }
    }
    void fail(Failure why)
    {
        // The first failure wins. The abort queued below makes the reply emit finished, which
        // enters collect() again; the recorded failure stops it there.
        if (failure != Failure::None)
            return;
        failure = why;
        m_timer.stop();
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }

    QPointer<QNetworkReply> m_reply;
    TranslationTimings m_timings;
    QTimer m_timer;
};

// Released by the event loop: the waiting step resumes inside the reply's own "finished".
struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

}  // namespace

TranslationClient::TranslationClient(QString baseUrl, Timings timings)
    : m_baseUrl(std::move(baseUrl)), m_timings(timings)
{
}

TranslationClient &TranslationClient::instance()
{
    // The configured address is read once, at the first call, and kept for the rest of the run. It
    // is checked only when a request is built.
    static TranslationClient client(configuredTranslationUrl());
    return client;
}

QByteArray TranslationClient::encodeQueryValue(const QString &value)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    const QByteArray utf8 = value.toUtf8();
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // char may be signed, and a negative value would index outside the hex table. As unsigned,
        // "é" (bytes C3 A9) becomes "%C3%A9": C3 splits into 12 and 3.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-'
            || byte == '.' || byte == '_' || byte == '~') {
            encoded.append(c);
        } else if (byte == ' ') {
            encoded.append('+');
        } else {
            encoded.append('%');
            encoded.append(hex[byte >> 4]);
            encoded.append(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

QUrl TranslationClient::requestUrl(const QString &baseUrl, const QString &targetCode, const QString &text)
{
    const QString base = baseUrl.trimmed();
    if (base.isEmpty())
        throw QueltoError(QStringLiteral("Переводчик не настроен"));
    const QUrl parsed(base, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // The path is appended as text below, so a base with a query or fragment would swallow it.
    const bool allowed = parsed.isValid() && !parsed.host().isEmpty() && parsed.userInfo().isEmpty()
                         && !parsed.hasQuery() && !parsed.hasFragment()
                         && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(parsed.host())));
    if (!allowed)
        throw QueltoError(QStringLiteral("Недопустимый адрес переводчика"));
    QByteArray address = parsed.toEncoded();
    while (address.endsWith('/'))
        address.chop(1);
    address += "/translate_a/single?client=gtx&sl=auto&tl=" + encodeQueryValue(targetCode) + "&dt=t&q=" + encodeQueryValue(text);
    return QUrl::fromEncoded(address, QUrl::StrictMode);
}

QString TranslationClient::parseReply(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end an error instead of being held back for a next
    // call. Decoding happens on conversion to QString, so hasError() is meaningful only after
    // that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(body);
    if (decoder.hasError())
        throw QueltoError(kBadReply);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(decoded.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw QueltoError(kBadReply);
    const QJsonArray reply = document.array();
    if (reply.isEmpty() || !reply.first().isArray())
        throw QueltoError(kBadReply);
    QString joined;
    // For example, [[["Hello ","x"],[null,"y"],["world","z"]]] gives "Hello world": spaces come
    // from the segments themselves, and a null piece is skipped.
    for (const QJsonValue &segment : reply.first().toArray()) {
        if (!segment.isArray())
            continue;
        const QJsonArray parts = segment.toArray();
        if (parts.isEmpty() || parts.first().isNull() || parts.first().isUndefined())
            continue;
        joined += pieceText(parts.first());
    }
    joined = joined.trimmed();
    // A well-formed reply without text, such as [[]], ends here rather than as a malformed one.
    if (joined.isEmpty())
        throw QueltoError(QStringLiteral("Пустой перевод"));
    return joined;
}

QCoro::Task<QString> TranslationClient::translate(QString targetCode, QString text) const
{
    text = text.trimmed();
    // Returning before the address is built means empty text succeeds even with no translator
    // configured.
    if (text.isEmpty())
        co_return QString();
    const QUrl url = requestUrl(m_baseUrl, targetCode.trimmed(), text);
    const Timings timings = m_timings;

    QNetworkRequest request(url);
    request.setRawHeader("user-agent", kUserAgent);
    // A redirect comes back as an ordinary reply, so a 302 ends as "HTTP 302" below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    std::unique_ptr<QNetworkAccessManager, LaterDeleter> manager(new QNetworkAccessManager);
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(manager->get(request));
    // Created before the first suspension, so no signal of the reply is missed. Being declared
    // last, it is destroyed first, before the reply and manager are released.
    ReplyWatch watch(reply.get(), timings);
    co_await qCoro(reply.get()).waitForFinished();

    // Stays 0 when no response head arrived, for instance after a refused connection.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError networkError = reply->error();
    const QString networkErrorText = reply->errorString();
    // The connections go with the client.
    manager->clearConnectionCache();

    // Checked before the rest because the watch's abort also leaves a cancellation error on the
    // reply, which would hide the real reason.
    if (watch.failure == ReplyWatch::Failure::TimedOut)
        throw QueltoError(QStringLiteral("Переводчик не ответил вовремя"));
    if (watch.failure == ReplyWatch::Failure::TooLarge)
        throw QueltoError(QStringLiteral("Слишком большой ответ переводчика"));
    // Qt reports statuses such as 404 as network errors too; testing the status first yields "HTTP
    // 404" instead of Qt's text.
    if (status != 0 && status != 200)
        throw QueltoError(QStringLiteral("HTTP ") + QString::number(status));
    // Covers failures without a status as well as a 200 whose connection broke partway through the
    // body.
    if (networkError != QNetworkReply::NoError)
        throw QueltoError(networkErrorText);
    if (status != 200)
        throw QueltoError(QStringLiteral("HTTP ") + QString::number(status));
    co_return parseReply(watch.body);
}

}  // namespace quelto
