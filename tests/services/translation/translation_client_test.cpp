// The translation request against a QTcpServer stand-in on 127.0.0.1: what goes out byte for byte,
// how each kind of reply ends, the time-outs and the refused addresses. Nothing reaches an outside
// host.
#include "base/errors.h"
#include "services/translation/translation_client.h"
#include "support/await_task.h"
#include "support/wait_until.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// Answers every request, once its head has arrived, with `reply` (raw bytes), then closes the
// connection unless `keepOpen`; records the request bytes.
class StandInEndpoint {
public:
    // The handlers hold `this`, so an endpoint must stay where it was built. They run from the
    // event loop, that is, while a test waits for its task.
    StandInEndpoint()
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained until it gives null.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                // The head may come in several chunks, so the bytes are gathered across calls and
                // searched as a whole. With the socket as context, the handler goes away together
                // with it.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    request += socket->readAll();
                    // `answered` and `request` belong to the endpoint, not to the socket: one
                    // endpoint gives one reply in its life, and a second connection would only add
                    // its bytes to the same record.
                    if (!request.contains("\r\n\r\n") || answered)
                        return;
                    answered = true;
                    socket->write(reply);
                    socket->flush();
                    // disconnectFromHost lets the bytes still waiting go out before it closes, so
                    // the reply is not cut short here.
                    if (!keepOpen)
                        socket->disconnectFromHost();
                });
            }
        });
        // Without a port argument the system picks a free one, which base() reads back; the
        // address is therefore usable only after this call.
        server.listen(QHostAddress::LocalHost);
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }

    QTcpServer server;
    // Set before the client asks. Left empty together with `keepOpen`, it makes the endpoint take
    // the request and stay silent.
    QByteArray reply;
    bool keepOpen = false;
    bool answered = false;
    QByteArray request;
    int connections = 0;
};

// A negative `announced` gives the true body size. A larger number promises bytes that never come:
// the 5-byte body `[[["a` announced as 40 leaves the client waiting for 35 more.
QByteArray httpReply(const QByteArray &body, const QByteArray &status = "200 OK", qint64 announced = -1)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
           + QByteArray::number(announced < 0 ? body.size() : announced) + "\r\nConnection: close\r\n\r\n" + body;
}

TranslationTimings shortTimings()
{
    // The head and body limits are short because the silent cases wait them out in full; a reply
    // slower than 300 ms would fail the other cases too.
    return {.connect = 2000ms, .head = 300ms, .body = 300ms};
}

// The translation, or the failure's text prefixed with "!".
QString outcome(const TranslationClient &client, const QString &target, const QString &text)
{
    // Only QueltoError becomes text. Another exception passes through and fails the test, and the
    // "!" keeps a failure apart from a translation with the same words.
    try {
        return runTask(client.translate(target, text));
    } catch (const QueltoError &error) {
        return QStringLiteral("!") + error.message();
    }
}

}  // namespace

TEST(TranslationClient, SendsTheFixedRequestWithTheTextEncodedByHand)
{
    StandInEndpoint endpoint;
    // Only the first string of the piece, "2", is the translation; the source text beside it must
    // not leak into the result.
    endpoint.reply = httpReply(R"([[["2","1+1 = 2 é",null,null,10]],null,"auto"])");
    TranslationClient client(endpoint.base(), shortTimings());
    EXPECT_EQ(outcome(client, "uk", "  1+1 = 2 é  "), "2");

    const QByteArray head = endpoint.request.left(endpoint.request.indexOf("\r\n\r\n"));
    const QList<QByteArray> lines = head.split('\n');
    // The text is trimmed first, then encoded: "+" becomes %2B, "=" becomes %3D, a blank becomes
    // "+", and é becomes its two UTF-8 bytes, %C3%A9. A bare "+" would be read as a blank at the
    // other end.
    EXPECT_EQ(lines.first().trimmed(), "GET /translate_a/single?client=gtx&sl=auto&tl=uk&dt=t&q=1%2B1+%3D+2+%C3%A9 HTTP/1.1");
    // Header names ignore case, hence the lowering. The leading line feed and the closing carriage
    // return tie the match to one whole header line.
    EXPECT_TRUE(head.toLower().contains("\nuser-agent: mozilla/5.0 velmorachat/1.0\r"));
    EXPECT_FALSE(head.toLower().contains("content-length"));
    EXPECT_EQ(endpoint.request.size(), head.size() + 4);  // no body
    EXPECT_EQ(endpoint.connections, 1);
}

TEST(TranslationClient, EveryKindOfReplyEndsAsTranslationOrFailure)
{
    // The wrapping adds 8 bytes to a text of exactly the limit. It is well-formed JSON, so size
    // alone makes it fail.
    const QByteArray big = "[[[\"" + QByteArray(TranslationClient::kMaxReplyBytes, 'a') + "\"]]]";
    // In the first row the strings "Первое. " and "Второе." are joined with no separator of their
    // own, while a null text, an empty piece and a piece that is no list are passed over. The last
    // row announces no length, so its size shows only as the bytes arrive.
    const struct {
        const char *name;
        QByteArray reply;
        bool keepOpen;
        QString expected;
    } cases[] = {
        {"pieces joined as they are", httpReply(R"([[["Первое. ",null],["Второе.","x"],[null,"skip"],[],"odd"],null])"), false,
         "Первое. Второе."},
        {"arabic", httpReply(R"([[["مرحبا"]]])"), false, "مرحبا"},
        {"no segments", httpReply("[[],null]"), false, "!Пустой перевод"},
        {"only blanks", httpReply(R"([[["  "]]])"), false, "!Пустой перевод"},
        {"empty list", httpReply("[]"), false, "!Некорректный ответ переводчика"},
        {"first not a list", httpReply(R"(["a"])"), false, "!Некорректный ответ переводчика"},
        {"object", httpReply(R"({"a":1})"), false, "!Некорректный ответ переводчика"},
        {"not JSON", httpReply("<html>busy</html>"), false, "!Некорректный ответ переводчика"},
        {"bad UTF-8", httpReply("[[[\"\xC3\x28\"]]]"), false, "!Некорректный ответ переводчика"},
        {"too many requests", httpReply("[]", "429 Too Many Requests"), false, "!HTTP 429"},
        {"redirect not followed", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", false,
         "!HTTP 302"},
        {"silence past the time-out", QByteArray(), true, "!Переводчик не ответил вовремя"},
        {"head, then silence", httpReply("[[[\"a", "200 OK", 40), true, "!Переводчик не ответил вовремя"},
        {"over the size limit", httpReply(big), false, "!Слишком большой ответ переводчика"},
        {"over the limit, no length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, false,
         "!Слишком большой ответ переводчика"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new endpoint per row, because `answered` and `request` are never reset.
        StandInEndpoint endpoint;
        endpoint.reply = c.reply;
        endpoint.keepOpen = c.keepOpen;
        TranslationClient client(endpoint.base(), shortTimings());
        EXPECT_EQ(outcome(client, "ar", "text"), c.expected);
    }
}

TEST(TranslationClient, ACutBodyOrAClosedPortFails)
{
    {
        StandInEndpoint endpoint;
        // The 16 bytes sent parse as a full reply, so the failure has to come from the 400
        // announced. The endpoint closes afterwards, so the cut ends the request rather than a
        // time-out.
        endpoint.reply = httpReply(R"([[["complete"]]])", "200 OK", 400);
        TranslationClient client(endpoint.base(), shortTimings());
        const QString result = outcome(client, "en", "text");
        EXPECT_TRUE(result.startsWith('!')) << result.toStdString();
    }
    quint16 closedPort = 0;
    {
        // Listening finds a free port, and the end of this block closes it again, which leaves a
        // port number where nobody answers.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    TranslationClient client(QStringLiteral("http://127.0.0.1:%1").arg(closedPort), shortTimings());
    const QString result = outcome(client, "en", "text");
    EXPECT_TRUE(result.startsWith('!')) << result.toStdString();
    // A refused connection has to be told apart from silence, so the time-out text is not accepted
    // here.
    EXPECT_NE(result, "!Переводчик не ответил вовремя");
}

TEST(TranslationClient, OnlyHttpsOrLoopbackHttpIsAsked)
{
    StandInEndpoint endpoint;
    endpoint.reply = httpReply(R"([[["ok"]]])");
    const struct {
        QString base;
        bool allowed;
    } bases[] = {
        {endpoint.base(), true},
        {endpoint.base() + "/", true},
        {"https://translate.example", true},
        {"http://localhost:1", true},
        {"http://[::1]:1", true},
        {"", false},
        {"http://translate.example", false},
        {"http://192.0.2.1", false},
        {"ftp://127.0.0.1", false},
        {"https://", false},
        {"https://user:pw@translate.example", false},
        {"https://translate.example/?x=1", false},
    };
    for (const auto &c : bases) {
        SCOPED_TRACE(c.base.toStdString());
        // Allowed addresses are only turned into a URL, never asked, so the outside host in the
        // table is not contacted.
        if (c.allowed) {
            EXPECT_NO_THROW(TranslationClient::requestUrl(c.base, "en", "x"));
            continue;
        }
        // The refusal is checked on both ways in: building the URL directly and asking for a
        // translation.
        EXPECT_THROW(TranslationClient::requestUrl(c.base, "en", "x"), QueltoError);
        // Refused before any connection is made.
        EXPECT_TRUE(outcome(TranslationClient(c.base, shortTimings()), "en", "x").startsWith('!'));
    }
    // The base ends in a slash and the path begins with one, yet a single slash comes out. The
    // target code keeps its capitals.
    EXPECT_EQ(TranslationClient::requestUrl(endpoint.base() + "/", "zh-CN", "a b").toEncoded(),
              endpoint.base().toLatin1() + "/translate_a/single?client=gtx&sl=auto&tl=zh-CN&dt=t&q=a+b");
    // An empty text asks nothing.
    EXPECT_EQ(outcome(TranslationClient(endpoint.base(), shortTimings()), "en", "   "), "");
    // Covers the whole test: neither the URLs built above nor the blank text reached the endpoint.
    EXPECT_EQ(endpoint.connections, 0);
}
