// The stand-in server against clients that misbehave: oversized frames and fields, a client that
// never reads, a flood of sign-ins, idle and half-sent media requests, header injection through a
// media type, tokens that outlive their sign-in, odd byte ranges and answers to invitations never
// made.
#include "core/server.h"
#include "features/accounts.h"
#include "features/media_store.h"
#include "features/messages.h"
#include "key_bundles.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpSocket>
#include <QThreadPool>

#include <memory>
#include <utility>
#include <vector>

using namespace quelto::test;

namespace {

// A server the test sets limits on before it listens.
struct Dev {
    Dev()
    {
        server.state<devserver::Accounts>().hashIterations = 1000;
    }
    bool listen() { return server.listen(0); }
    QString url() const { return server.url(); }

    devserver::Server server;
};

// A plain TCP client on the media port that writes by hand and collects what comes back.
struct RawHttp {
    explicit RawHttp(quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    bool waitConnected() { return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }); }
    // The status code of the first complete answer, 0 when none came in time.
    int waitStatus(int timeoutMs = 30000)
    {
        waitUntil([&] { return received.contains("\r\n\r\n") || closed; }, timeoutMs);
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return 0;
        const qsizetype length = headerValue("content-length").toLongLong();
        waitUntil([&] { return received.size() >= end + 4 + length || closed; }, timeoutMs);
        const QList<QByteArray> statusLine = received.left(received.indexOf("\r\n")).split(' ');
        return statusLine.size() >= 2 ? statusLine[1].toInt() : 0;
    }
    QByteArray headerValue(const QByteArray &name) const
    {
        const QByteArray head = received.left(received.indexOf("\r\n\r\n"));
        for (const QByteArray &line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }

    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

QByteArray uploadHead(const QString &token, qint64 length, const QByteArray &query = "fileName=a.bin")
{
    QByteArray head = "POST /media/upload?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.isEmpty())
        head += "Authorization: Bearer " + token.toLatin1() + "\r\n";
    return head + "Content-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

QString signIn(FrameClient &client, const QString &user)
{
    if (!client.registerAndLogin(user, QStringLiteral("secret1")))
        return {};
    for (const QJsonObject &frame : client.frames)
        if (frame.value("type").toString() == QLatin1String("login_success"))
            return frame.value("data").toObject().value("mediaToken").toString();
    return {};
}

// Uploads `bytes` and returns the media id (empty when refused).
QString upload(quint16 port, const QString &token, const QByteArray &bytes, const QByteArray &query)
{
    RawHttp http(port);
    if (!http.waitConnected())
        return {};
    http.socket.write(uploadHead(token, bytes.size(), query) + bytes);
    if (http.waitStatus() != 200)
        return {};
    return QJsonDocument::fromJson(http.body()).object().value("mediaId").toString();
}

// A WebSocket client that signs in by raw frames and then reads almost nothing: its socket keeps
// only a few bytes in its buffer, so what the server sends piles up on the server.
struct NonReadingClient {
    explicit NonReadingClient(quint16 port)
    {
        socket.setReadBufferSize(256);
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    bool open()
    {
        if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
            return false;
        // A small kernel buffer too, so the server's side fills soon.
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        socket.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray answer;
        const bool upgraded = waitUntil([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n");
        });
        return upgraded && answer.startsWith("HTTP/1.1 101");
    }
    // One masked text frame (a zero mask leaves the payload as it is).
    void sendFrame(const QByteArray &payload)
    {
        QByteArray frame;
        frame.append(char(0x81));
        if (payload.size() < 126) {
            frame.append(char(0x80 | payload.size()));
        } else {
            frame.append(char(0x80 | 126));
            frame.append(char((payload.size() >> 8) & 0xff));
            frame.append(char(payload.size() & 0xff));
        }
        frame.append(QByteArray(4, '\0'));
        frame.append(payload);
        socket.write(frame);
    }

    QTcpSocket socket;
};

}  // namespace

TEST(DevServerHostile, OversizedFramesCloseTheConnectionAndOthersCarryOn)
{
    // Smaller bounds than the defaults keep the test quick; the check is the same.
    Dev dev;
    dev.server.limits.maxMessageBytesBeforeSignIn = 16 * 1024;
    dev.server.limits.maxMessageBytes = 256 * 1024;
    ASSERT_TRUE(dev.listen());
    FrameClient bystander(dev.url());
    ASSERT_TRUE(signIn(bystander, "anna").size() > 0);

    struct Case {
        const char *name;
        bool signIn;
        qsizetype bytes;
    } cases[] = {
        {"before sign-in, past its bound", false, 16 * 1024 + 1},
        {"signed in, past the frame bound", true, 256 * 1024 + 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameClient client(dev.url());
        ASSERT_TRUE(client.waitConnected());
        if (c.signIn) {
            ASSERT_FALSE(signIn(client, QStringLiteral("user%1").arg(n++)).isEmpty());
        }
        const QString junk = QStringLiteral(R"({"type":"ping","data":{"x":"%1"}})").arg(QString(c.bytes, 'x'));
        client.socket.sendTextMessage(junk);
        EXPECT_TRUE(waitUntil([&] { return client.closed; }, 30000));
    }
    // A frame within the bound before sign-in is still read.
    FrameClient fine(dev.url());
    ASSERT_TRUE(fine.waitConnected());
    fine.send("register", {{"username", "carol"}, {"password", QString(1000, 'p')}, {"padding", QString(12'000, ' ')}});
    EXPECT_TRUE(fine.waitFor("register_success"));
    bystander.send("get_user_status", {{"username", "carol"}});
    EXPECT_TRUE(bystander.waitFor("user_status"));
}

TEST(DevServerHostile, OversizedOrDanglingFieldsAreRefusedAndNotKept)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    FrameClient bob(dev.url());
    ASSERT_FALSE(signIn(anna, "anna").isEmpty());
    ASSERT_FALSE(signIn(bob, "bob").isEmpty());
    anna.send("message", {{"id", "real"}, {"to", "bob"}, {"text", "hi"}});
    ASSERT_TRUE(anna.waitFor("message_sent"));

    const QString huge(200'000, 'x');
    const QString longId(10'000, '1');
    struct Case {
        const char *name;
        const char *type;
        QJsonObject data;
    } cases[] = {
        {"reply quoting too much", "message", {{"id", "m1"}, {"to", "bob"}, {"text", "a"}, {"replyTo", QJsonObject{{"id", "real"}, {"from", "anna"}, {"text", huge}}}}},
        {"forwarding comment too long", "message", {{"id", "m2"}, {"to", "bob"}, {"text", "a"}, {"forwardComment", QString(30'000, 'c')}}},
        {"forwarded-from name too long", "message", {{"id", "m3"}, {"to", "bob"}, {"text", "a"}, {"forwardedFrom", QString(5'000, 'f')}}},
        {"file name too long", "message", {{"id", "m4"}, {"to", "bob"}, {"text", "a"}, {"fileName", QString(5'000, 'n')}}},
        {"reaction to an id too long", "message_reaction", {{"messageId", longId}, {"from", "anna"}, {"to", "bob"}, {"reaction", "👍"}}},
        {"reaction to no message", "message_reaction", {{"messageId", "nothing"}, {"from", "anna"}, {"to", "bob"}, {"reaction", "👍"}}},
        {"pin of no message", "pin_message", {{"messageId", "nothing"}, {"to", "anna"}}},
        {"pin of an id too long", "pin_message", {{"messageId", longId}, {"to", "anna"}}},
        {"pin naming a stranger as author", "pin_message", {{"messageId", "real"}, {"to", "anna"}, {"messageFrom", "mallory"}}},
        {"pin to oneself", "pin_message", {{"messageId", "real"}, {"to", "bob"}}},
        {"pin to no account", "pin_message", {{"messageId", "real"}, {"to", "nobody"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int errors = bob.count("error");
        bob.send(c.type, c.data);
        EXPECT_TRUE(waitUntil([&] { return bob.count("error") > errors; }));
    }
    spinFor(200);  // nothing of the refused frames reaches anna or the relay
    EXPECT_EQ(anna.count("message"), 0);
    EXPECT_EQ(anna.count("reaction_update"), 0);
    EXPECT_EQ(anna.count("pinned_message_updated"), 0);
    EXPECT_EQ(dev.server.state<devserver::MessageRelay>().accepted.size(), 1);
}

TEST(DevServerHostile, AClientThatDoesNotReadIsDropped)
{
    Dev dev;
    dev.server.limits.maxSendQueueBytes = 256 * 1024;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    ASSERT_FALSE(signIn(anna, "anna").isEmpty());
    FrameClient slowSetup(dev.url());
    ASSERT_TRUE(slowSetup.waitConnected());
    slowSetup.send("register", {{"username", "slow"}, {"password", "secret1"}});
    ASSERT_TRUE(slowSetup.waitFor("register_success"));

    NonReadingClient slow(dev.server.port());
    ASSERT_TRUE(slow.open());
    slow.sendFrame(R"({"type":"login","data":{"username":"slow","password":"secret1"}})");
    const auto slowIsConnected = [&] {
        for (devserver::Client *client : dev.server.clients())
            if (client->user == QLatin1String("slow"))
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil(slowIsConnected));

    // Three UTF-8 bytes a character: each message is close to 60 KB on the wire.
    const QString text(19'000, QChar(0x4E2D));
    // A few messages in flight at a time: the server's work between two looks stays small on a slow
    // machine, while what waits for the reader grows with every message the server relays.
    int sent = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            while (sent < 4000 && sent - anna.count("message_sent") < 8)
                anna.send("message", {{"id", QString::number(sent++)}, {"to", "slow"}, {"text", text}});
            // The client itself may not notice soon: it reads nothing, not even the close.
            return !slowIsConnected();
        },
        180000));
    EXPECT_LT(sent, 4000);
    // The sender carries on.
    anna.send("get_user_status", {{"username", "anna"}});
    EXPECT_TRUE(anna.waitFor("user_status"));
}

TEST(DevServerHostile, ASignInFloodDoesNotHoldUpOtherClients)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    FrameClient bob(dev.url());
    ASSERT_FALSE(signIn(anna, "anna").isEmpty());
    ASSERT_FALSE(signIn(bob, "bob").isEmpty());
    auto &accounts = dev.server.state<devserver::Accounts>();
    // Every attempt of the flood costs the full hash.
    accounts.hashIterations = 600'000;
    // The hash workers are kept busy until the others' messages are through, so the flood's hashes
    // are still waiting then on any machine: the messages getting through shows that the event
    // loop waits for no hash. (A loop that did would get its hashes after two minutes and fail.)
    QThreadPool &pool = *accounts.hashPool;
    const int workers = pool.maxThreadCount();
    QSemaphore busy;
    QSemaphore gate;
    for (int i = 0; i < workers; ++i)
        pool.start([&] {
            busy.release();
            gate.tryAcquire(1, 120'000);
        });
    bool gateOpen = false;
    const auto openGate = [&] {
        if (!std::exchange(gateOpen, true))
            gate.release(workers);
    };
    const auto atEnd = qScopeGuard([&] {
        openGate();
        pool.waitForDone();
    });
    ASSERT_TRUE(busy.tryAcquire(workers, 30'000));

    FrameClient flood(dev.url());
    ASSERT_TRUE(flood.waitConnected());
    for (int i = 0; i < 100; ++i)
        flood.send("login", {{"username", "nobody"}, {"password", QStringLiteral("guess%1").arg(i)}});
    // Each attempt beyond the connection's share is answered at once.
    const int refusedAtOnce = 100 - devserver::Accounts::maxHashesPerConnection;
    ASSERT_TRUE(waitUntil([&] { return flood.count("login_error") >= refusedAtOnce; }));

    for (int i = 0; i < 5; ++i) {
        anna.send("message", {{"id", QString::number(i)}, {"to", "bob"}, {"text", "still here?"}});
        ASSERT_TRUE(bob.waitFor("message"));
    }
    EXPECT_EQ(flood.count("login_error"), refusedAtOnce);  // its hashed attempts are still waiting
    // Free workers answer those too.
    openGate();
    EXPECT_TRUE(waitUntil([&] { return flood.count("login_error") == 100; }, 60'000));
}

TEST(DevServerHostile, IdleAndHalfSentMediaConnectionsAreClosed)
{
    Dev dev;
    dev.server.httpLimits.idleTimeoutMs = 300;
    dev.server.httpLimits.headTimeoutMs = 300;
    dev.server.httpLimits.requestTimeoutMs = 600;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    const QString token = signIn(anna, "anna");
    ASSERT_FALSE(token.isEmpty());

    struct Case {
        const char *name;
        QByteArray first;  // written at once
        // Then one byte of this every 100 ms (keeps it from counting as idle), for longer than the
        // wait for the close: only the bound on the head or the request can close it in time.
        QByteArray trickle;
    } cases[] = {
        {"silent", {}, {}},
        {"head sent slowly", "GET /media/x HTTP/1.1\r\n", QByteArray(400, 'h')},
        {"body sent slowly", uploadHead(token, 1000), QByteArray(1000, 'b')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawHttp http(dev.server.mediaPort());
        ASSERT_TRUE(http.waitConnected());
        http.socket.write(c.first);
        int at = 0;
        QElapsedTimer sinceByte;
        sinceByte.start();
        EXPECT_TRUE(waitUntil(
            [&] {
                if (at < c.trickle.size() && sinceByte.elapsed() >= 100) {
                    http.socket.write(c.trickle.mid(at++, 1));
                    sinceByte.restart();
                }
                return http.closed;
            },
            30000));
    }
}

TEST(DevServerHostile, ManyIdleMediaConnectionsDoNotStopARealDownload)
{
    Dev dev;
    dev.server.httpLimits.maxConnections = 20;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    const QString token = signIn(anna, "anna");
    ASSERT_FALSE(token.isEmpty());
    const QString id = upload(dev.server.mediaPort(), token, "the file", "fileName=a.txt&mimeType=text/plain");
    ASSERT_FALSE(id.isEmpty());

    std::vector<std::unique_ptr<RawHttp>> idle;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(std::make_unique<RawHttp>(dev.server.mediaPort()));
        ASSERT_TRUE(idle.back()->waitConnected());
    }
    spinFor(100);
    RawHttp download(dev.server.mediaPort());
    ASSERT_TRUE(download.waitConnected());
    download.socket.write("GET /media/" + id.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                          + token.toLatin1() + "\r\n\r\n");
    EXPECT_EQ(download.waitStatus(), 200);
    EXPECT_EQ(download.body(), "the file");
}

TEST(DevServerHostile, UploadsAreCheckedBeforeTheirBodyIsRead)
{
    Dev dev;
    dev.server.state<devserver::MediaStore>().maxBytesPerUser = 100;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    const QString token = signIn(anna, "anna");
    ASSERT_FALSE(token.isEmpty());
    ASSERT_FALSE(upload(dev.server.mediaPort(), token, QByteArray(80, 'a'), "fileName=a").isEmpty());

    struct Case {
        const char *name;
        QString token;
        qint64 length;
        int status;
    } cases[] = {
        {"no token, 600 MB announced", {}, 600LL * 1024 * 1024, 401},
        {"wrong token", QString(64, 'f'), 1000, 401},
        {"past the upload bound", token, devserver::MediaStore::defaultMaxUploadBytes + 1, 413},
        {"past the user's room", token, 40, 507},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawHttp http(dev.server.mediaPort());
        ASSERT_TRUE(http.waitConnected());
        http.socket.write(uploadHead(c.token, c.length));  // the head only: no body follows
        EXPECT_EQ(http.waitStatus(), c.status);
    }
    EXPECT_EQ(dev.server.state<devserver::MediaStore>().byId.size(), 1);
}

TEST(DevServerHostile, AMediaTypeIsRepeatedOnlyAsATypeSubtypeToken)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    const QString token = signIn(anna, "anna");
    ASSERT_FALSE(token.isEmpty());
    struct Case {
        QByteArray given;  // percent-encoded in the query
        QByteArray served;
    } cases[] = {
        {"image%2Fpng", "image/png"},
        {"image%2Fsvg%2Bxml", "image/svg+xml"},
        {"application%2Fvnd.ms-excel", "application/vnd.ms-excel"},
        {"text%2Fhtml%0D%0ASet-Cookie%3A%20a%3D1", "application/octet-stream"},
        {"text%2Fplain%0A", "application/octet-stream"},
        {"text%2Fplain%3B%20charset%3Dutf-8", "application/octet-stream"},
        {"a%2Fb%2Fc", "application/octet-stream"},
        {"%2Fplain", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        const QString id = upload(dev.server.mediaPort(), token, "data", "fileName=f&mimeType=" + c.given);
        ASSERT_FALSE(id.isEmpty());
        RawHttp http(dev.server.mediaPort());
        ASSERT_TRUE(http.waitConnected());
        http.socket.write("GET /media/" + id.toLatin1() + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                          + token.toLatin1() + "\r\n\r\n");
        ASSERT_EQ(http.waitStatus(), 200);
        EXPECT_EQ(http.headerValue("content-type"), c.served);
        EXPECT_TRUE(http.headerValue("set-cookie").isEmpty());
    }
}

TEST(DevServerHostile, AMediaTokenEndsWithTheUsersLastConnection)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    auto anna = std::make_unique<FrameClient>(dev.url());
    const QString token = signIn(*anna, "anna");
    ASSERT_FALSE(token.isEmpty());
    const QString id = upload(dev.server.mediaPort(), token, "kept", "fileName=k");
    ASSERT_FALSE(id.isEmpty());

    const auto fetch = [&](const QString &withToken) {
        RawHttp http(dev.server.mediaPort());
        http.waitConnected();
        http.socket.write("GET /media/" + id.toLatin1() + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                          + withToken.toLatin1() + "\r\n\r\n");
        return http.waitStatus();
    };
    EXPECT_EQ(fetch(token), 200);
    anna->socket.close();
    ASSERT_TRUE(waitUntil([&] { return dev.server.state<devserver::MediaTokens>().userFor(token).isEmpty(); }));
    EXPECT_EQ(fetch(token), 401);
    EXPECT_EQ(upload(dev.server.mediaPort(), token, "more", "fileName=m"), QString());

    // Signing in again hands out a fresh token that works.
    FrameClient again(dev.url());
    ASSERT_TRUE(again.waitConnected());
    again.send("login", {{"username", "anna"}, {"password", "secret1"}});
    const auto reply = again.waitFor("login_success");
    ASSERT_TRUE(reply);
    const QString fresh = reply->value("mediaToken").toString();
    EXPECT_NE(fresh, token);
    EXPECT_EQ(fetch(fresh), 200);
}

TEST(DevServerHostile, ThoseWhoAskedForAUsersStatusHearWhenItChanges)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    ASSERT_FALSE(signIn(anna, "anna").isEmpty());
    {
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, "bob").isEmpty());
    }
    FrameClient carol(dev.url());
    ASSERT_FALSE(signIn(carol, "carol").isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !devserver::isOnline(dev.server, "bob"); }));

    anna.send("get_user_status", {{"username", "bob"}});
    auto status = anna.waitFor("user_status");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->value("online").toBool());

    auto bob = std::make_unique<FrameClient>(dev.url());
    ASSERT_TRUE(bob->waitConnected());
    bob->send("login", {{"username", "bob"}, {"password", "secret1"}});
    status = anna.waitFor("user_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->value("username").toString(), "bob");
    EXPECT_TRUE(status->value("online").toBool());

    bob.reset();  // signs out
    status = anna.waitFor("user_status");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->value("online").toBool());
    EXPECT_FALSE(status->value("lastSeen").toString().isEmpty());
    // Only those who asked hear of it.
    EXPECT_EQ(carol.count("user_status"), 0);
}

TEST(DevServerHostile, AByteRangeIsAnsweredExactlyOrRefused)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    const QString token = signIn(anna, "anna");
    ASSERT_FALSE(token.isEmpty());
    const QString id = upload(dev.server.mediaPort(), token, "0123456789", "fileName=r");
    ASSERT_FALSE(id.isEmpty());
    struct Case {
        QByteArray range;  // empty: no Range header
        int status;
        QByteArray body;
        QByteArray contentRange;
    } cases[] = {
        {"", 200, "0123456789", ""},
        {"bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"bytes=3-", 206, "3456789", "bytes 3-9/10"},
        {"bytes=7-400", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=-40", 206, "0123456789", "bytes 0-9/10"},
        {"bytes=0-0", 206, "0", "bytes 0-0/10"},
        {"bytes=5-2", 416, "", "bytes */10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=12-20", 416, "", "bytes */10"},
        {"bytes=-0", 416, "", "bytes */10"},
        // Not one byte range: ignored, the whole file is sent.
        {"bytes=0-1,4-5", 200, "0123456789", ""},
        {"items=2-4", 200, "0123456789", ""},
        {"bytes=-", 200, "0123456789", ""},
        {"bytes=a-b", 200, "0123456789", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range.toStdString());
        RawHttp http(dev.server.mediaPort());
        ASSERT_TRUE(http.waitConnected());
        QByteArray request = "GET /media/" + id.toLatin1() + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                             + token.toLatin1() + "\r\n";
        if (!c.range.isEmpty())
            request += "Range: " + c.range + "\r\n";
        http.socket.write(request + "\r\n");
        ASSERT_EQ(http.waitStatus(), c.status);
        EXPECT_EQ(http.body(), c.body);
        EXPECT_EQ(http.headerValue("content-range"), c.contentRange);
        EXPECT_EQ(http.headerValue("content-length").toLongLong(), c.body.size());
    }
}

TEST(DevServerHostile, AnInvitationAnswerIsPassedOnOnlyForAPendingInvitation)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url()), bob(dev.url()), carol(dev.url());
    ASSERT_FALSE(signIn(anna, "anna").isEmpty());
    ASSERT_FALSE(signIn(bob, "bob").isEmpty());
    ASSERT_FALSE(signIn(carol, "carol").isEmpty());
    for (FrameClient *inviter : {&anna, &carol}) {
        inviter->send("e2ee_publish_bundle", bundle(1, 3));
        const auto published = inviter->waitFor("e2ee_bundle_published");
        ASSERT_TRUE(published && published->value("ok").toBool());
    }
    const auto invite = [&](FrameClient &from, const QString &to) {
        from.send("e2ee_invite", {{"to", to}});
        const auto status = from.waitFor("e2ee_invite_status");
        return status && status->value("sent").toBool();
    };
    struct Case {
        const char *name;
        FrameClient *inviter;  // who invites Bob first; none: nobody
        bool answerTwice;
        QJsonObject answer;
        bool passedOn;
    } cases[] = {
        {"no invitation, accepting", nullptr, false, {{"to", "anna"}, {"accepted", true}}, false},
        {"no invitation, declining", nullptr, false, {{"to", "anna"}, {"accepted", false}}, false},
        {"another user invited", &carol, false, {{"to", "anna"}, {"accepted", true}}, false},
        {"invited", &anna, false, {{"to", "anna"}, {"accepted", true}}, true},
        {"the second answer to one invitation", &anna, true, {{"to", "anna"}, {"accepted", true}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inviter) {
            ASSERT_TRUE(invite(*c.inviter, "bob"));
            ASSERT_TRUE(bob.waitFor("e2ee_invite"));
        }
        if (c.answerTwice) {
            bob.send("e2ee_invite_response", c.answer);
            ASSERT_TRUE(anna.waitFor("e2ee_invite_response"));
        }
        bob.send("e2ee_invite_response", c.answer);
        // A notice that encryption is off needs no invitation; sent after, it is what Anna hears
        // next when the answer was not passed on.
        bob.send("e2ee_invite_response", {{"to", "anna"}, {"accepted", true}, {"disabled", true}});
        auto heard = anna.waitFor("e2ee_invite_response");
        ASSERT_TRUE(heard);
        if (c.passedOn) {
            EXPECT_FALSE(heard->contains("disabled"));
            EXPECT_EQ(heard->value("accepted"), c.answer.value("accepted"));
            heard = anna.waitFor("e2ee_invite_response");
            ASSERT_TRUE(heard);
        }
        EXPECT_TRUE(heard->value("disabled").toBool());
        EXPECT_FALSE(heard->value("accepted").toBool(true));
        // Carol's pending invitation is answered to her, so the next case starts clean.
        if (c.inviter == &carol) {
            bob.send("e2ee_invite_response", {{"to", "carol"}, {"accepted", false}});
            ASSERT_TRUE(carol.waitFor("e2ee_invite_response"));
        }
    }
}
