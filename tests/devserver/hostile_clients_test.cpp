// The stand-in server against clients that misbehave: oversized frames and fields, a client that
// never reads, a flood of sign-ins, password guessing from many connections and addresses, idle and
// half-sent media requests, header injection through a media type, tokens that outlive their
// sign-in, odd byte ranges, answers to invitations never made, and what presence costs.
#include "core/server.h"
#include "core/http_gate.h"
#include "features/accounts.h"
#include "features/groups.h"
#include "features/media_store.h"
#include "features/messages.h"
#include "features/trust.h"
#include "key_bundles.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/guessing_attack.h"
#include "support/raw_ws_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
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

    RawClient slow(dev.server.port(), QStringLiteral("127.0.0.1"), RawClient::Reading::almostNothing);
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
    // On a loaded machine the flood's two full hashes can take longer than the time a connection
    // has to sign in; closing it then would take their answers with it.
    dev.server.limits.signInTimeoutMs = 600'000;
    // The hash workers are kept busy until the others' messages are through, so the flood's hashes
    // are still waiting then on any machine: the messages getting through shows that the event
    // loop waits for no hash. (A loop that did would get its hashes after two minutes and fail.)
    QThreadPool &pool = *accounts.firstPool;  // where first attempts at a name are hashed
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

TEST(DevServerHostile, PresenceGoesOutAsOneSmallChangePerSignInNotAsTheWholeList)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    {
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, "bob").isEmpty());
    }
    ASSERT_TRUE(waitUntil([&] { return !devserver::isOnline(dev.server, "bob"); }));
    // Many online: a list per sign-in would grow with them, a change does not.
    constexpr int online = 40;
    std::vector<std::unique_ptr<FrameClient>> others;
    for (int i = 0; i < online; ++i) {
        others.push_back(std::make_unique<FrameClient>(dev.url()));
        ASSERT_FALSE(signIn(*others.back(), QStringLiteral("user%1").arg(i)).isEmpty());
    }
    // Everyone has heard of everyone who came online after them; from here on, only bob counts.
    ASSERT_TRUE(waitUntil([&] { return others.front()->count("user_status") == online - 1; }));
    std::vector<qsizetype> before;
    for (auto &client : others)
        before.push_back(client->frames.size());
    const auto statusesOfBob = [&](const FrameClient &client, qsizetype from) {
        QList<QJsonObject> found;
        for (qsizetype i = from; i < client.frames.size(); ++i) {
            const QJsonObject data = client.frames[i].value("data").toObject();
            EXPECT_NE(client.frames[i].value("type").toString(), "users");
            if (client.frames[i].value("type").toString() == "user_status" && data.value("username") == "bob")
                found.append(data);
        }
        return found;
    };

    struct Case {
        const char *name;
        std::function<void()> step;
        bool changes;  // of bob's presence
        int statuses;  // "user_status" frames of bob each of the others has had by then
        bool online;
    };
    std::unique_ptr<FrameClient> bob, secondDevice;
    const auto bobSignsIn = [&](std::unique_ptr<FrameClient> &device) {
        device = std::make_unique<FrameClient>(dev.url());
        ASSERT_TRUE(device->waitConnected());
        device->send("login", {{"username", "bob"}, {"password", "secret1"}});
        ASSERT_TRUE(device->waitFor("login_success"));
    };
    const Case cases[] = {
        {"comes online", [&] { bobSignsIn(bob); }, true, 1, true},
        {"a second device changes nothing", [&] { bobSignsIn(secondDevice); }, false, 1, true},
        {"one device of two goes: still online", [&] { secondDevice.reset(); }, false, 1, true},
        {"the last goes: offline, with when", [&] { bob.reset(); }, true, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.step();
        if (!c.changes)
            spinFor(200);
        for (int i = 0; i < online; ++i) {
            ASSERT_TRUE(waitUntil([&] { return statusesOfBob(*others[i], before[i]).size() >= c.statuses; }));
            const QList<QJsonObject> statuses = statusesOfBob(*others[i], before[i]);
            ASSERT_EQ(statuses.size(), c.statuses);
            EXPECT_EQ(statuses.last().value("online").toBool(), c.online);
            EXPECT_EQ(statuses.last().value("lastSeen").toString().isEmpty(), c.online);
            EXPECT_LT(QJsonDocument(statuses.last()).toJson(QJsonDocument::Compact).size(), 100);
        }
    }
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

TEST(DevServerHostile, ALongBacklogReachesAReaderAndCostsLittleForOneThatDoesNotRead)
{
    // The server's own send limit: the backlog is larger than it, as the reader's would be after
    // a long time away.
    Dev dev;
    ASSERT_TRUE(dev.listen());
    const qint64 sendLimit = dev.server.limits.maxSendQueueBytes;
    FrameClient anna(dev.url());
    ASSERT_FALSE(signIn(anna, "anna").isEmpty());
    {
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, "bob").isEmpty());
    }
    ASSERT_TRUE(waitUntil([&] { return !devserver::isOnline(dev.server, "bob"); }));

    // 700 messages close to 60 KB each on the wire (three UTF-8 bytes a character): 42 MB in all.
    constexpr int backlog = 700;
    const QString text(19'500, QChar(0x4E2D));
    int sent = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            while (sent < backlog && sent - anna.count("message_sent") < 16)
                anna.send("message", {{"id", QString::number(sent++)}, {"to", "bob"}, {"text", text}});
            return anna.count("message_sent") == backlog;
        },
        240'000));
    ASSERT_GT(qint64(backlog) * text.size() * 3, sendLimit);
    ASSERT_EQ(dev.server.state<devserver::MessageRelay>().pendingCount("bob"), backlog);

    // Two devices of Bob's: one never reads, one reads all it gets.
    RawClient stalled(dev.server.port(), QStringLiteral("127.0.0.1"), RawClient::Reading::almostNothing);
    ASSERT_TRUE(stalled.open());
    stalled.sendFrame(R"({"type":"login","data":{"username":"bob","password":"secret1"}})");
    ASSERT_TRUE(waitUntil([&] { return devserver::isOnline(dev.server, "bob"); }));
    quint64 stalledId = 0;
    for (devserver::Client *client : dev.server.clients())
        if (client->user == QLatin1String("bob"))
            stalledId = client->id;
    ASSERT_NE(stalledId, 0u);
    stalled.sendFrame(R"({"type":"get_offline_messages","data":{}})");

    FrameClient reader(dev.url());
    ASSERT_TRUE(reader.waitConnected());
    reader.send("login", {{"username", "bob"}, {"password", "secret1"}});
    ASSERT_TRUE(reader.waitFor("login_success"));
    reader.send("get_offline_messages");
    // One message sent while the backlog is on its way comes after it, in order.
    ASSERT_TRUE(waitUntil([&] { return reader.count("message") > 0; }));
    anna.send("message", {{"id", "live"}, {"to", "bob"}, {"text", "still there?"}});

    qint64 mostWaitingForTheStalled = 0;
    const bool complete = waitUntil(
        [&] {
            if (devserver::Client *client = dev.server.client(stalledId))
                mostWaitingForTheStalled = std::max(mostWaitingForTheStalled, client->socket->bytesToWrite());
            return reader.count("offline_messages_complete") == 1 || reader.closed;
        },
        240'000);
    ASSERT_TRUE(complete);
    EXPECT_FALSE(reader.closed);
    QStringList ids;
    for (const QJsonObject &frame : reader.frames)
        if (frame.value("type").toString() == QLatin1String("message"))
            ids.append(frame.value("data").toObject().value("id").toString());
    ASSERT_EQ(ids.size(), backlog + 1);
    for (int i = 0; i < backlog; ++i)
        ASSERT_EQ(ids[i], QString::number(i));
    EXPECT_EQ(ids.last(), "live");

    // The device that does not read is still connected, and no more than half the send limit
    // and one message of its backlog ever waited for it.
    ASSERT_NE(dev.server.client(stalledId), nullptr);
    EXPECT_GT(mostWaitingForTheStalled, 0);
    EXPECT_LE(mostWaitingForTheStalled, sendLimit / 2 + text.size() * 3 + 1024);
}

TEST(DevServerHostile, ABodyIsReadOnlyForAnUploadInPlainFormThatMayHaveIt)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    const QString token = signIn(anna, "anna");
    ASSERT_FALSE(token.isEmpty());
    const QByteArray bearer = "Authorization: Bearer " + token.toLatin1() + "\r\n";
    const QByteArray big = "Content-Length: 209715200\r\n";  // 200 MB announced, none of it sent

    struct Case {
        const char *name;
        QByteArray head;  // without its blank line
        int status;
    } cases[] = {
        {"no token", "POST /media/upload?fileName=a HTTP/1.1\r\nHost: x\r\n" + big, 401},
        {"absolute-form target", "POST http://127.0.0.1/media/upload?fileName=a HTTP/1.1\r\nHost: x\r\n" + big, 400},
        {"percent-encoded path", "POST /media/%75pload?fileName=a HTTP/1.1\r\nHost: x\r\n" + big, 400},
        {"dot segment", "POST /media/./upload?fileName=a HTTP/1.1\r\nHost: x\r\n" + big, 400},
        {"dot-dot segment", "POST /x/../media/upload?fileName=a HTTP/1.1\r\nHost: x\r\n" + big, 400},
        {"double slash", "POST //media/upload?fileName=a HTTP/1.1\r\nHost: x\r\n" + big, 400},
        {"lower-case method", "post /media/upload?fileName=a HTTP/1.1\r\nHost: x\r\n" + big, 501},
        {"folded Content-Length", "POST /media/upload?fileName=a HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n 209715200\r\n", 400},
        {"field folded into another", "POST /media/upload?fileName=a HTTP/1.1\r\nHost: x\r\nX-A: b\r\n " + big, 400},
        {"two Content-Lengths", "POST /media/upload?fileName=a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n" + big, 400},
        {"signed Content-Length", "POST /media/upload?fileName=a HTTP/1.1\r\nHost: x\r\nContent-Length: +209715200\r\n", 400},
        {"body to an unknown route, with a token", "POST /nowhere HTTP/1.1\r\nHost: x\r\n" + bearer + big, 413},
        {"body to a download, with a token", "GET /media/x HTTP/1.1\r\nHost: x\r\n" + bearer + big, 413},
        {"body to the translation route", "GET /translate_a/single?client=gtx&dt=t&tl=en&q=a HTTP/1.1\r\nHost: x\r\n" + big, 413},
        {"percent-encoded path with a token", "POST /media/%75pload?fileName=a HTTP/1.1\r\nHost: x\r\n" + bearer + big, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawHttp http(dev.server.mediaPort());
        ASSERT_TRUE(http.waitConnected());
        // The head only: an answer means it was decided before any body byte was read.
        http.socket.write(c.head + "\r\n");
        EXPECT_EQ(http.waitStatus(), c.status);
        EXPECT_TRUE(waitUntil([&] { return http.closed; }));
    }
    EXPECT_TRUE(dev.server.state<devserver::MediaStore>().byId.isEmpty());
    // The plain spelling with a token still uploads.
    EXPECT_FALSE(upload(dev.server.mediaPort(), token, "fine", "fileName=f").isEmpty());
}

TEST(DevServerHostile, BodiesHeldAtOnceAreBounded)
{
    Dev dev;
    dev.server.httpLimits.maxBufferedBodyBytes = 1000;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    const QString token = signIn(anna, "anna");
    ASSERT_FALSE(token.isEmpty());

    // One upload of 600 bytes under way: half its body sent.
    RawHttp first(dev.server.mediaPort());
    ASSERT_TRUE(first.waitConnected());
    first.socket.write(uploadHead(token, 600) + QByteArray(300, 'a'));
    spinFor(100);
    ASSERT_TRUE(first.received.isEmpty());

    struct Case {
        const char *name;
        qint64 length;
        int status;
    } cases[] = {
        {"a second that would pass the bound", 600, 503},
        {"one that fits beside it", 400, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawHttp http(dev.server.mediaPort());
        ASSERT_TRUE(http.waitConnected());
        http.socket.write(uploadHead(token, c.length));
        if (c.status == 200)
            http.socket.write(QByteArray(c.length, 'b'));
        EXPECT_EQ(http.waitStatus(), c.status);
    }
    // The first one completes, and its room is free again.
    first.socket.write(QByteArray(300, 'a'));
    EXPECT_EQ(first.waitStatus(), 200);
    EXPECT_FALSE(upload(dev.server.mediaPort(), token, QByteArray(600, 'c'), "fileName=c").isEmpty());
}

namespace {

// Keeps every thread of a pool busy until release() (or the end of the scope), so that what is
// queued on it meanwhile waits.
class BusyPool {
public:
    explicit BusyPool(QThreadPool &pool) : m_pool(pool), m_threads(pool.maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i)
            m_pool.start([this] {
                m_started.release();
                m_gate.tryAcquire(1, 120'000);
            });
    }
    ~BusyPool()
    {
        release();
        m_pool.waitForDone();
    }
    bool allBusy() { return m_started.tryAcquire(m_threads, 30'000); }
    void release()
    {
        if (!std::exchange(m_released, true))
            m_gate.release(m_threads);
    }

private:
    QThreadPool &m_pool;
    const int m_threads;
    QSemaphore m_started, m_gate;
    bool m_released = false;
};

// The server-side connections signed in as, or trying to sign in with, a client of the test: by
// the hashes it has waiting.
int hashesWaiting(devserver::Server &server)
{
    int n = 0;
    for (devserver::Client *client : server.clients())
        n += client->hashesInFlight;
    return n;
}

}  // namespace

TEST(DevServerHostile, WrongPasswordsAreSlowedForTheGuesserAndNotForTheOwner)
{
    Dev dev;
    auto &accounts = dev.server.state<devserver::Accounts>();
    // Far longer than any wait of this test: an answer held by it never comes in time.
    accounts.backOffBaseMs = 10 * 60 * 1000;
    ASSERT_TRUE(dev.listen());
    {
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, "anna").isEmpty());
    }
    FrameClient guesser(dev.url());
    ASSERT_TRUE(guesser.waitConnected());
    const QJsonObject guess{{"username", "anna"}, {"password", "guess-1"}};

    struct Case {
        const char *name;
        int answersNow;     // login_error answers the guesser has had once this attempt is handled
        qint64 wrong;       // wrong passwords counted
        qint64 refused;     // attempts refused without a hash
    } cases[] = {
        {"first guess, answered", 1, 1, 0},
        {"second guess, answered", 2, 2, 0},
        {"third guess, answered: the connection's and the name's waits begin", 3, 3, 0},
        {"fourth guess, in the connection's wait: refused at once", 4, 3, 1},
        {"fifth guess, refused at once too", 5, 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        guesser.send("login", guess);
        ASSERT_TRUE(waitUntil([&] {
            return accounts.wrongPasswords == c.wrong && accounts.refusedInBackOff == c.refused
                && guesser.count("login_error") == c.answersNow;
        }));
    }
    EXPECT_TRUE(guesser.frames.last().value("data").toObject().value("reason").toString().contains("попробуйте через"));
    EXPECT_EQ(accounts.backOffByAccount.value("anna").failures, 3);
    const qint64 hashed = accounts.hashesStarted;

    // A fresh connection from elsewhere is refused without a hash while the name waits, whatever
    // it guesses; so is one from an address with no wait of its own guessing the name.
    RawClient elsewhere(dev.server.port(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(elsewhere.open());
    for (int i = 0; i < 3; ++i) {
        elsewhere.send("login", {{"username", "anna"}, {"password", QStringLiteral("other-%1").arg(i)}});
        ASSERT_TRUE(waitUntil([&] { return elsewhere.count("login_error") == i + 1; }));
    }
    EXPECT_EQ(accounts.hashesStarted, hashed);
    EXPECT_EQ(accounts.refusedInBackOff, 5);
    EXPECT_TRUE(elsewhere.frames.last().value("data").toObject().value("reason").toString().contains("попробуйте через"));

    // A fresh connection from where anna signed in before is hashed: it may be anna. Wrong, it is
    // counted and its answer held for the name's wait.
    FrameClient second(dev.url());
    ASSERT_TRUE(second.waitConnected());
    second.send("login", guess);
    ASSERT_TRUE(waitUntil([&] { return accounts.wrongPasswords == 4; }));
    EXPECT_EQ(accounts.hashesStarted, hashed + 1);
    spinFor(200);
    EXPECT_EQ(second.count("login_error"), 0);

    // The owner, meanwhile, signs in at once: the name's wait holds only wrong passwords. It
    // goes on holding the guessers elsewhere.
    const devserver::Accounts::BackOff wait = accounts.backOffByAccount.value("anna");
    ASSERT_GT(wait.failures, 0);
    FrameClient owner(dev.url());
    ASSERT_TRUE(owner.waitConnected());
    owner.send("login", {{"username", "anna"}, {"password", "secret1"}});
    ASSERT_TRUE(owner.waitFor("login_success"));
    EXPECT_EQ(owner.count("login_error"), 0);
    // The right password leaves the name's wait as it stood.
    EXPECT_EQ(accounts.backOffByAccount.value("anna").failures, wait.failures);
    EXPECT_EQ(accounts.backOffByAccount.value("anna").untilMs, wait.untilMs);
}

TEST(DevServerHostile, TheOwnersHashNeverWaitsBehindAGuessingAttacksHashes)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    auto &accounts = dev.server.state<devserver::Accounts>();
    {
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, "anna").isEmpty());
    }
    // Three guessers on addresses of their own, each with one wrong password behind it (each for
    // a name of its own, which no wait holds yet).
    std::vector<std::unique_ptr<RawClient>> guessers;
    for (int i = 0; i < 3; ++i) {
        guessers.push_back(std::make_unique<RawClient>(dev.server.port(), QStringLiteral("127.0.0.%1").arg(2 + i)));
        ASSERT_TRUE(guessers.back()->open());
        guessers.back()->send("login", {{"username", QStringLiteral("name%1").arg(i)}, {"password", "nope"}});
        ASSERT_TRUE(waitUntil([&] { return guessers.back()->count("login_error") == 1; }));
    }
    ASSERT_EQ(accounts.wrongPasswords, 3);

    // Every thread that guesses and first attempts get is kept busy while their attempts queue up:
    // the guessers' second and third, and first attempts from fresh addresses at anna.
    const int cores = std::max(2, QThread::idealThreadCount());
    EXPECT_LT(accounts.guessPool->maxThreadCount(), cores);
    EXPECT_LT(accounts.firstPool->maxThreadCount(), cores);
    BusyPool busyGuesses(*accounts.guessPool), busyFirsts(*accounts.firstPool);
    ASSERT_TRUE(busyGuesses.allBusy());
    ASSERT_TRUE(busyFirsts.allBusy());
    for (size_t g = 0; g < guessers.size(); ++g)
        for (int i = 0; i < 2; ++i)
            guessers[g]->send("login", {{"username", QStringLiteral("name%1").arg(g)}, {"password", QStringLiteral("guess%1").arg(i)}});
    for (int i = 0; i < 2; ++i) {
        guessers.push_back(std::make_unique<RawClient>(dev.server.port(), QStringLiteral("127.1.0.%1").arg(1 + i)));
        ASSERT_TRUE(guessers.back()->open());
        guessers.back()->send("login", {{"username", "anna"}, {"password", "first"}});
    }
    ASSERT_TRUE(waitUntil([&] { return hashesWaiting(dev.server) == 8; }));

    // The owner's hash, from where she signed in before, runs on a thread of its own meanwhile.
    FrameClient owner(dev.url());
    ASSERT_TRUE(owner.waitConnected());
    owner.send("login", {{"username", "anna"}, {"password", "secret1"}});
    ASSERT_TRUE(owner.waitFor("login_success"));
    EXPECT_EQ(accounts.wrongPasswords, 3);  // none of the eight guesses was hashed before it
    // A guesser that closes its connection before the answer still has its guess counted.
    guessers.back()->socket.abort();
    ASSERT_TRUE(waitUntil([&] { return hashesWaiting(dev.server) == 7; }));
    busyGuesses.release();
    busyFirsts.release();
    EXPECT_TRUE(waitUntil([&] { return accounts.wrongPasswords == 11; }, 60'000));
    EXPECT_EQ(accounts.backOffByAddress.value("127.1.0.2").failures, 1);
}

// On the owner's own address a guess can't be told from the owner's attempt: each is hashed, but
// one at a time per name and the newest waiting one next, so the owner's waits for one hash at most.
TEST(DevServerHostile, BehindAFloodFromItsOwnAddressTheOwnersHashIsNext)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    auto &accounts = dev.server.state<devserver::Accounts>();
    {
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, "anna").isEmpty());
    }
    const qint64 startedBefore = accounts.hashesStarted;
    std::vector<std::unique_ptr<RawClient>> guessers;
    {
        BusyPool busy(*accounts.hashPool);
        ASSERT_TRUE(busy.allBusy());
        for (int i = 0; i < 5; ++i) {
            guessers.push_back(std::make_unique<RawClient>(dev.server.port()));
            ASSERT_TRUE(guessers.back()->open());
            guessers.back()->send("login", {{"username", "anna"}, {"password", QStringLiteral("guess%1").arg(i)}});
        }
        ASSERT_TRUE(waitUntil([&] { return hashesWaiting(dev.server) == 5; }));
        EXPECT_EQ(accounts.hashesStarted, startedBefore + 1);  // the others wait their turn

        FrameClient owner(dev.url());
        ASSERT_TRUE(owner.waitConnected());
        owner.send("login", {{"username", "anna"}, {"password", "secret1"}});
        ASSERT_TRUE(waitUntil([&] { return hashesWaiting(dev.server) == 6; }));
        busy.release();
        ASSERT_TRUE(owner.waitFor("login_success"));
        // Counted by the server as it signed the owner in: the guesses hashed after it may finish
        // before the owner's client hears of it.
        const qint64 wrongWhenSignedIn = accounts.wrongPasswordsAtLastSignIn;
        EXPECT_LE(wrongWhenSignedIn, 1) << "the owner's hash waited behind " << wrongWhenSignedIn << " guesses";
    }
    EXPECT_TRUE(waitUntil([&] { return accounts.wrongPasswords == 5; }));
}

TEST(DevServerHostile, TheConnectionsOfOneAddressShareItsWaitAndItsShareOfHashes)
{
    Dev dev;
    auto &accounts = dev.server.state<devserver::Accounts>();
    accounts.freeAddressFailures = 2;
    // Far longer than any wait of this test.
    accounts.backOffBaseMs = 10 * 60 * 1000;
    ASSERT_TRUE(dev.listen());
    {
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, "anna").isEmpty());
    }
    // Each guess on a fresh connection, so that only the address ties them together; each for a
    // name of its own, so that no name's wait holds an answer.
    std::vector<std::unique_ptr<RawClient>> connections;
    const auto guessFrom = [&](const char *address, int n) -> RawClient & {
        connections.push_back(std::make_unique<RawClient>(dev.server.port(), QString::fromLatin1(address)));
        EXPECT_TRUE(connections.back()->open());
        connections.back()->send("login", {{"username", QStringLiteral("name%1").arg(n)}, {"password", "guess"}});
        return *connections.back();
    };
    struct Case {
        const char *name;
        const char *address;
        qint64 wrong;    // wrong passwords counted once it is answered
        qint64 refused;  // attempts refused without a hash
    } cases[] = {
        {"first guess from an address", "127.0.0.2", 1, 0},
        {"second, from a new connection: hashed, and the address's wait begins", "127.0.0.2", 2, 0},
        {"third, from a new connection: refused at once", "127.0.0.2", 2, 1},
        {"another address is not held by it", "127.0.0.3", 3, 1},
        {"the owner's address: first guess", "127.0.0.1", 4, 1},
        {"the owner's address: second, and its wait begins", "127.0.0.1", 5, 1},
        {"the owner's address: a guess at a name that never signed in there is refused", "127.0.0.1", 5, 2},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawClient &guesser = guessFrom(c.address, n++);
        ASSERT_TRUE(waitUntil([&] {
            return guesser.count("login_error") == 1 && accounts.wrongPasswords == c.wrong
                && accounts.refusedInBackOff == c.refused;
        }));
    }
    EXPECT_TRUE(connections[2]->frames.last().value("data").toObject().value("reason").toString().contains("попробуйте через"));
    // The owner signs in at once from her own address, in its wait: she signed in there before.
    FrameClient owner(dev.url());
    ASSERT_TRUE(owner.waitConnected());
    owner.send("login", {{"username", "anna"}, {"password", "secret1"}});
    ASSERT_TRUE(owner.waitFor("login_success"));

    // However many connections an address with a wrong password behind it opens, only its share
    // of hashes waits at once.
    accounts.maxHashesPerAddress = 2;
    RawClient &guessed = guessFrom("127.0.0.4", n++);
    ASSERT_TRUE(waitUntil([&] { return guessed.count("login_error") == 1; }));
    BusyPool busy(*accounts.guessPool);
    ASSERT_TRUE(busy.allBusy());
    for (int i = 0; i < 5; ++i)
        guessFrom("127.0.0.4", n++);
    ASSERT_TRUE(waitUntil([&] {
        int refusedAtOnce = 0;
        for (auto it = connections.end() - 5; it != connections.end(); ++it)
            refusedAtOnce += (*it)->count("login_error");
        return refusedAtOnce == 3;
    }));
    EXPECT_EQ(accounts.hashesByAddress.value("127.0.0.4"), 2);
    busy.release();
    EXPECT_TRUE(waitUntil([&] { return !accounts.hashesByAddress.contains("127.0.0.4"); }));
}

// Many connections guess the owner's password as fast as they are answered, and open a new
// connection whenever one is told to wait (or after every guess, each from an address of its own).
// The owner still signs in, and guessers anywhere but the owner's own address get few hashes:
// however long they go on, no more than the name's free attempts and its hashes in flight allow,
// whatever the addresses. (On the owner's address a guess can't be told from the owner's own
// attempt, so it is hashed, behind the owner's.) How fast the owner's sign-in stays meanwhile is
// measured by the sign-in benchmark.
TEST(DevServerHostile, GuessersGetFewHashesWhateverTheirAddressesAndTheOwnerStillSignsIn)
{
    struct Case {
        const char *name;
        GuessingAttack::From from;
        bool bounded;  // whether their hashes stay within the name's bound
    } cases[] = {
        {"on four other addresses", GuessingAttack::From::otherAddresses, true},
        {"a fresh address each guess", GuessingAttack::From::aFreshAddressEachGuess, true},
        {"on the owner's address", GuessingAttack::From::ownersAddress, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dev dev;
        auto &accounts = dev.server.state<devserver::Accounts>();
        // The name's wait, once begun, lasts for the whole test.
        accounts.backOffBaseMs = 600'000;
        ASSERT_TRUE(dev.listen());
        {
            FrameClient setup(dev.url());
            ASSERT_FALSE(signIn(setup, "owner").isEmpty());
        }
        GuessingAttack attack(dev.server, dev.server.port(), "owner", c.from, 40);
        const qint64 bound = accounts.freeFailures + accounts.maxHashesPerName;
        attack.start();
        ASSERT_TRUE(waitUntil([&] { return attack.guesses() >= 40; }, 60'000));
        FrameClient owner(dev.url());
        ASSERT_TRUE(owner.waitConnected());
        owner.send("login", {{"username", "owner"}, {"password", "secret1"}});
        EXPECT_TRUE(owner.waitFor("login_success", 60'000));
        if (!c.bounded) {
            attack.stop();
            continue;
        }
        // The guessers keep at it until they have made ten times as many guesses as the bound
        // allows hashes.
        EXPECT_TRUE(waitUntil([&] { return attack.guesses() > 10 * bound; }, 120'000)) << attack.guesses() << " guesses";
        attack.stop();
        EXPECT_LE(accounts.wrongPasswords, bound) << attack.guesses() << " guesses, " << accounts.wrongPasswords << " hashed";
    }
}

TEST(DevServerHostile, RegistrationsAreBoundedPerConnectionAndOverTime)
{
    struct Case {
        const char *name;
        int burst;             // server-wide registrations before the allowance is spent
        bool freshConnection;  // each registration on its own connection
        int allowed;
    } cases[] = {
        {"one connection", 60, false, 5},
        {"a connection each, past the server's allowance", 4, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dev dev;
        auto &accounts = dev.server.state<devserver::Accounts>();
        accounts.registrationBurst = c.burst;
        accounts.registrationRefillMs = 10 * 60 * 1000;
        ASSERT_TRUE(dev.listen());
        std::vector<std::unique_ptr<FrameClient>> clients;
        int succeeded = 0;
        for (int i = 0; i < c.allowed + 2; ++i) {
            if (clients.empty() || c.freshConnection) {
                clients.push_back(std::make_unique<FrameClient>(dev.url()));
                ASSERT_TRUE(clients.back()->waitConnected());
            }
            FrameClient &client = *clients.back();
            const int before = client.count("register_success") + client.count("register_error");
            client.send("register", {{"username", QStringLiteral("user%1").arg(i)}, {"password", "secret1"}});
            ASSERT_TRUE(waitUntil([&] { return client.count("register_success") + client.count("register_error") > before; }));
            if (client.frames.last().value("type").toString() == QLatin1String("register_success"))
                ++succeeded;
            else
                EXPECT_TRUE(client.frames.last().value("data").toObject().value("reason").toString().contains("Слишком много"));
        }
        EXPECT_EQ(succeeded, c.allowed);
        EXPECT_EQ(accounts.byKey.size(), c.allowed);
    }
}

TEST(DevServerHostile, WhatOneUserMayMakeTheServerKeepIsBoundedAndOverLimitAnswersAnError)
{
    Dev dev;
    auto &relay = dev.server.state<devserver::MessageRelay>();
    relay.maxPendingBytesPerUser = 40 * 1024;
    relay.maxPendingBytesTotal = 100 * 1024;
    dev.server.state<devserver::TrustStates>().maxContactsPerUser = 3;
    dev.server.state<devserver::MediaStore>().maxBytesTotal = 100;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url()), bob(dev.url());
    const QString annaToken = signIn(anna, "anna");
    const QString bobToken = signIn(bob, "bob");
    ASSERT_FALSE(annaToken.isEmpty());
    ASSERT_FALSE(bobToken.isEmpty());
    for (const char *offline : {"carol", "dave", "erin"}) {
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, offline).isEmpty());
    }
    ASSERT_TRUE(waitUntil([&] { return !devserver::isOnline(dev.server, "erin"); }));

    // Sends `count` frames at once and waits until each was answered by `ok` or `refused`;
    // returns how many were refused.
    const auto flood = [](FrameClient &client, int count, const QString &ok, const QString &refused,
                          const std::function<std::pair<QString, QJsonObject>(int)> &frame) {
        const int okBefore = client.count(ok), refusedBefore = client.count(refused);
        for (int i = 0; i < count; ++i) {
            const auto [type, data] = frame(i);
            client.send(type, data);
        }
        const bool answered = waitUntil(
            [&] { return client.count(ok) - okBefore + client.count(refused) - refusedBefore >= count; }, 120'000);
        return answered ? client.count(refused) - refusedBefore : -1;
    };
    const QString text(12'000, 'x');  // a little over 12 KB as JSON: three fit in 40 KB
    int messageId = 0;
    const auto message = [&](const QString &to) {
        return [&, to](int) {
            return std::pair<QString, QJsonObject>{"message", {{"id", QString::number(messageId++)}, {"to", to}, {"text", text}}};
        };
    };

    struct Case {
        const char *name;
        std::function<int()> run;  // the number of requests refused
        int refused;
    } cases[] = {
        {"undelivered messages for one recipient, in bytes", [&] { return flood(anna, 5, "message_sent", "error", message("carol")); }, 2},
        {"undelivered messages in all, in bytes", [&] {
             return flood(anna, 3, "message_sent", "error", message("dave")) + flood(anna, 4, "message_sent", "error", message("erin"));
         }, 2},
        {"trust flags", [&] {
             return flood(anna, 5, "trust_updated", "error", [](int i) {
                 return std::pair<QString, QJsonObject>{"trust_update", {{"contact", QStringLiteral("c%1").arg(i)}, {"blocked", true}}};
             });
         }, 2},
        {"auto-reply settings for invented peers", [&] {
             return flood(anna, 1002, "auto_reply_settings", "auto_reply_error", [](int i) {
                 return std::pair<QString, QJsonObject>{"set_auto_reply_settings", {{"peer", QStringLiteral("p%1").arg(i)}, {"enabled", true},
                                                                                    {"mode", "auto"}, {"idleSeconds", 60}, {"delaySeconds", 5}}};
             });
         }, 2},
        {"groups made by one user", [&] {
             return flood(anna, 52, "group_created", "group_error", [](int i) {
                 return std::pair<QString, QJsonObject>{"create_group", {{"name", QStringLiteral("group %1").arg(i)}, {"members", QJsonArray{"bob"}}}};
             });
         }, 2},
        {"offers ringing for one callee", [&] {
             for (int i = 0; i < 6; ++i)
                 anna.send("call_offer", {{"to", "bob"}, {"callId", QStringLiteral("call%1").arg(i)}, {"video", false},
                                          {"sdp", QJsonObject{{"type", "offer"}, {"sdp", QString(60'000, 'v')}}}});
             const bool answered = waitUntil([&] { return bob.count("call_offer") == 4 && anna.count("call_unavailable") == 2; });
             spinFor(200);
             return answered && bob.count("call_offer") == 4 ? anna.count("call_unavailable") : -1;
         }, 2},
        {"uploads in all", [&] {
             const bool first = !upload(dev.server.mediaPort(), annaToken, QByteArray(80, 'a'), "fileName=a").isEmpty();
             const bool second = !upload(dev.server.mediaPort(), bobToken, QByteArray(40, 'b'), "fileName=b").isEmpty();
             return first && !second ? 1 : -1;
         }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.refused);
    }
    // Nothing that was taken was given up for what came later.
    EXPECT_EQ(relay.pendingCount("carol"), 3);
    EXPECT_EQ(relay.pendingCount("dave") + relay.pendingCount("erin"), 5);
    EXPECT_EQ(dev.server.state<devserver::TrustStates>().byOwner.value("anna").size(), 3);
}

TEST(DevServerHostile, LargeFramesAreParsedOffTheEventLoopInOrderWhileOthersAreAnswered)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    std::vector<int> handled;
    dev.server.on("probe", [&](devserver::Server &, devserver::Client &, const QJsonObject &data) {
        handled.push_back(data.value("n").toInt());
    });
    FrameClient flooder(dev.url()), bystander(dev.url());
    ASSERT_FALSE(signIn(flooder, "mallory").isEmpty());
    ASSERT_FALSE(signIn(bystander, "anna").isEmpty());
    devserver::Client *flooding = nullptr;
    for (devserver::Client *client : dev.server.clients())
        if (client->user == QLatin1String("mallory"))
            flooding = client;
    ASSERT_NE(flooding, nullptr);

    // Every parse worker is kept busy: a large frame can't be parsed until they are let go, so an
    // answer to anybody before that shows the event loop does not wait for one.
    QThreadPool &pool = dev.server.parsePool();
    const int workers = pool.maxThreadCount();
    QSemaphore busy, gate;
    for (int i = 0; i < workers; ++i)
        pool.start([&] {
            busy.release();
            gate.tryAcquire(1, 120'000);
        });
    const auto atEnd = qScopeGuard([&] {
        gate.release(workers);
        pool.waitForDone();
    });
    ASSERT_TRUE(busy.tryAcquire(workers, 30'000));

    // Ten large frames, far past the size parsed on the loop, then a small one.
    const QString padding(1'000'000, 'p');
    ASSERT_GT(padding.size(), dev.server.limits.parseOffLoopBytes);
    for (int i = 0; i < 10; ++i)
        flooder.send("probe", {{"n", i}, {"padding", padding}});
    flooder.send("probe", {{"n", 10}});
    ASSERT_TRUE(waitUntil([&] { return flooding->parsing && flooding->arriving.size() == 10; }, 60'000));

    bystander.send("get_user_status", {{"username", "mallory"}});
    ASSERT_TRUE(bystander.waitFor("user_status"));
    EXPECT_TRUE(handled.empty());

    gate.release(workers);
    ASSERT_TRUE(waitUntil([&] { return handled.size() == 11; }, 60'000));
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(handled[i], i);
}

TEST(DevServerHostile, AFileIsGivenOnlyToItsUploaderAndThoseAMessageCarriedItTo)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    std::map<QString, std::unique_ptr<FrameClient>> users;
    std::map<QString, QString> tokens;
    for (const char *name : {"anna", "bob", "carol", "dave", "erin", "frank"}) {
        users[name] = std::make_unique<FrameClient>(dev.url());
        tokens[name] = signIn(*users[name], name);
        ASSERT_FALSE(tokens[name].isEmpty());
    }
    FrameClient &anna = *users["anna"];
    const quint16 port = dev.server.mediaPort();
    const QString plain = upload(port, tokens["anna"], "for bob", "fileName=p.txt");
    const QString sealed = upload(port, tokens["anna"], "for carol", "fileName=s.bin");
    const QString shared = upload(port, tokens["anna"], "for the group", "fileName=g.txt");
    ASSERT_FALSE(plain.isEmpty() || sealed.isEmpty() || shared.isEmpty());
    const auto status = [&](const QString &who, const QString &id) {
        RawHttp http(port);
        http.waitConnected();
        http.socket.write("GET /media/" + id.toLatin1() + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                          + tokens[who].toLatin1() + "\r\n\r\n");
        return http.waitStatus();
    };
    // Before any message, only the uploader.
    EXPECT_EQ(status("anna", plain), 200);
    EXPECT_EQ(status("bob", plain), 404);

    anna.send("media_message", {{"id", "m1"}, {"to", "bob"}, {"messageType", "file"}, {"mediaId", plain}, {"fileName", "p.txt"}});
    ASSERT_TRUE(anna.waitFor("message_sent"));
    // An encrypted message names its file inside the ciphertext: it opens the sender's uploads.
    anna.send("e2ee_message", {{"id", "m2"}, {"to", "carol"}, {"e2ee", true}, {"cipherType", 3}, {"ciphertext", "AAAA"}});
    ASSERT_TRUE(anna.waitFor("message_sent"));
    anna.send("create_group", {{"name", "Team"}, {"members", QJsonArray{"dave"}}});
    const auto created = anna.waitFor("group_created");
    ASSERT_TRUE(created);
    const QString groupId = created->value("group").toObject().value("id").toString();
    anna.send("group_message", {{"groupId", groupId}, {"id", "g1"}, {"text", ""}, {"messageType", "file"},
                                {"mediaId", shared}, {"fileSize", 13}, {"fileName", "g.txt"}});
    ASSERT_TRUE(anna.waitFor("group_message"));

    struct Case {
        const char *who;
        QString id;
        int status;
    } cases[] = {
        {"anna", plain, 200},  {"bob", plain, 200},     {"carol", plain, 200}, {"dave", plain, 404},
        {"bob", sealed, 404},  {"carol", sealed, 200},  {"erin", sealed, 404},
        {"dave", shared, 200}, {"erin", shared, 404},   {"bob", shared, 404},  {"frank", QString(32, 'f'), 404},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.who) + " " + c.id.toStdString());
        EXPECT_EQ(status(c.who, c.id), c.status);
    }
}

TEST(DevServerHostile, ConnectionsAreBoundedInAllAndPerAddress)
{
    struct Case {
        const char *name;
        int total;
        int perAddress;
        int held;  // connections held before one more is closed
    } cases[] = {
        {"per address", 100, 3, 3},
        {"in all", 4, 100, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dev dev;
        dev.server.limits.maxConnections = c.total;
        dev.server.limits.maxConnectionsPerAddress = c.perAddress;
        ASSERT_TRUE(dev.listen());
        std::vector<std::unique_ptr<FrameClient>> clients;
        for (int i = 0; i < c.held; ++i) {
            clients.push_back(std::make_unique<FrameClient>(dev.url()));
            ASSERT_TRUE(clients.back()->waitConnected());
        }
        ASSERT_TRUE(waitUntil([&] { return int(dev.server.clients().size()) == c.held; }));
        FrameClient refused(dev.url());
        EXPECT_TRUE(waitUntil([&] { return refused.closed; }));
        EXPECT_EQ(int(dev.server.clients().size()), c.held);
        // One of them goes: there is room again.
        clients.front()->socket.close();
        ASSERT_TRUE(waitUntil([&] { return int(dev.server.clients().size()) == c.held - 1; }));
        FrameClient admitted(dev.url());
        ASSERT_TRUE(admitted.waitConnected());
        admitted.send("register", {{"username", "anna"}, {"password", "secret1"}});
        EXPECT_TRUE(admitted.waitFor("register_success"));
    }
}

namespace {

// Sign-in attempts handed to the server in process, each from the connection and address it is
// given, answered before the next one.
struct InProcessAttempts {
    InProcessAttempts()
    {
        auto &accounts = server.state<devserver::Accounts>();
        accounts.hashIterations = 1;
        accounts.refusalDelayMs = 0;
        accounts.backOffBaseMs = 10 * 60 * 1000;
    }
    // A fresh connection from `address`.
    devserver::Client &connection(const QString &address)
    {
        clients.push_back(std::make_unique<devserver::Client>());
        clients.back()->id = quint64(clients.size());
        clients.back()->socket = &unconnected;
        clients.back()->address = address;
        return *clients.back();
    }
    // Hands the attempt over without waiting for its answer.
    void post(devserver::Client &client, const char *type, const QString &name, const QString &password)
    {
        server.handleText(client, QString::fromUtf8(QJsonDocument(QJsonObject{{"type", type},
                                                                             {"data", QJsonObject{{"username", name}, {"password", password}}}})
                                                     .toJson(QJsonDocument::Compact)));
    }
    bool send(devserver::Client &client, const char *type, const QString &name, const QString &password)
    {
        post(client, type, name, password);
        return waitUntil([&] { return client.hashesInFlight == 0; });
    }
    // One wrong password for `name` from a connection of its own at `address`.
    bool guess(const QString &address, const QString &name)
    {
        devserver::Client &client = connection(address);
        const bool answered = send(client, "login", name, QStringLiteral("wrong-guess"));
        clients.pop_back();
        return answered;
    }

    devserver::Server server;
    QWebSocket unconnected;  // what is sent to these connections goes nowhere
    std::vector<std::unique_ptr<devserver::Client>> clients;
};

}  // namespace

TEST(DevServerHostile, ANamesAndAnAddresssWaitsOutliveTenThousandGuessesElsewhere)
{
    InProcessAttempts in;
    auto &accounts = in.server.state<devserver::Accounts>();
    devserver::Client &first = in.connection("10.0.0.1");
    ASSERT_TRUE(in.send(first, "register", "anna", "secret1"));
    ASSERT_TRUE(in.send(first, "login", "anna", "secret1"));
    ASSERT_EQ(first.user, "anna");
    // anna's name into its wait from one address, an address into its wait over other names.
    for (int i = 0; i < accounts.freeFailures; ++i)
        ASSERT_TRUE(in.guess(QStringLiteral("10.0.1.%1").arg(i), "anna"));
    for (int i = 0; i < accounts.freeAddressFailures; ++i)
        ASSERT_TRUE(in.guess("10.0.2.1", QStringLiteral("someone%1").arg(i)));
    const auto waiting = [&](const QHash<QString, devserver::Accounts::BackOff> &table, const QString &key) {
        return table.value(key).untilMs > devserver::Accounts::nowMs();
    };
    ASSERT_TRUE(waiting(accounts.backOffByAccount, "anna"));
    ASSERT_TRUE(waiting(accounts.backOffByAddress, "10.0.2.1"));

    // Ten thousand guesses at other names, each from an address of its own: both tables fill and
    // make room.
    const qint64 before = accounts.wrongPasswords;
    for (int i = 0; i < 10'000; ++i)
        ASSERT_TRUE(in.guess(QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250), QStringLiteral("other%1").arg(i)));
    ASSERT_EQ(accounts.wrongPasswords, before + 10'000);
    EXPECT_LE(accounts.backOffByAccount.size(), devserver::Accounts::maxBackOffs);
    EXPECT_LE(accounts.backOffByAddress.size(), devserver::Accounts::maxBackOffs);

    // Both waits still hold, and a guess in either is refused without a hash.
    EXPECT_TRUE(waiting(accounts.backOffByAccount, "anna"));
    EXPECT_EQ(accounts.backOffByAccount.value("anna").failures, accounts.freeFailures);
    EXPECT_TRUE(waiting(accounts.backOffByAddress, "10.0.2.1"));
    const qint64 hashed = accounts.hashesStarted, refused = accounts.refusedInBackOff;
    ASSERT_TRUE(in.guess("10.2.0.1", "anna"));
    ASSERT_TRUE(in.guess("10.0.2.1", "newcomer"));
    EXPECT_EQ(accounts.hashesStarted, hashed);
    EXPECT_EQ(accounts.refusedInBackOff, refused + 2);
    // anna herself, from an address she never signed in from, waits too; from where she signed
    // in before, on a new connection, she does not.
    devserver::Client &elsewhere = in.connection("10.0.3.1");
    ASSERT_TRUE(in.send(elsewhere, "login", "anna", "secret1"));
    EXPECT_TRUE(elsewhere.user.isEmpty());
    devserver::Client &owner = in.connection("10.0.0.1");
    ASSERT_TRUE(in.send(owner, "login", "anna", "secret1"));
    EXPECT_EQ(owner.user, "anna");
}

// Attempts at one name from its known place wait their turn for one hash at a time. Those whose
// connection closed meanwhile are dropped without a hash, however many; the others are bounded,
// and the owner's (by the mark of the password it last signed in with) goes ahead of the guesses.
TEST(DevServerHostile, AttemptsWaitingAtANameFromItsKnownPlaceAreBoundedAndTheOwnersGoesFirst)
{
    InProcessAttempts in;
    auto &accounts = in.server.state<devserver::Accounts>();
    ASSERT_TRUE(in.send(in.connection("10.0.0.1"), "register", "anna", "secret1"));
    std::vector<std::pair<quint64, bool>> seen;  // connection id, whether its hash starts
    accounts.trustedAttemptSeen = [&](quint64 id, bool starts, bool) { seen.push_back({id, starts}); };
    // Where a connection's hash came in the order the hashes started.
    const auto startsOf = [&](quint64 id) {
        int place = 0;
        for (const auto &[who, starts] : seen) {
            if (starts && who == id)
                return place;
            place += starts ? 1 : 0;
        }
        return -1;
    };

    // Tens of thousands queued behind a hash that can't finish yet, every one of their connections
    // closed before its turn: all are dropped in one walk, none hashed.
    constexpr int kClosed = 60'000;
    accounts.maxTrustedWaiting = kClosed;
    const qint64 hashed = accounts.hashesStarted;
    {
        BusyPool busy(*accounts.hashPool);
        ASSERT_TRUE(busy.allBusy());
        for (int i = 0; i <= kClosed; ++i)
            in.post(in.connection("10.0.0.1"), "login", "anna", QStringLiteral("guess%1").arg(i));
        ASSERT_EQ(accounts.trustedWaiting.value("anna").queue.size(), size_t(kClosed));
        in.clients.resize(1);
    }
    ASSERT_TRUE(waitUntil([&] { return !accounts.trustedRunning.contains("anna"); }));
    EXPECT_EQ(accounts.hashesStarted, hashed + 1);
    EXPECT_EQ(accounts.trustedDroppedUnhashed, kClosed);
    EXPECT_EQ(accounts.wrongPasswords, 1);

    // With the bound as it is by default, from live connections: that many wait, further guesses
    // are refused without a hash, the owner's attempt still waits and is hashed next.
    accounts.maxTrustedWaiting = devserver::Accounts().maxTrustedWaiting;
    seen.clear();
    std::vector<devserver::Client *> guessers;
    devserver::Client *owner = nullptr;
    {
        BusyPool busy(*accounts.hashPool);
        ASSERT_TRUE(busy.allBusy());
        for (int i = 0; i < accounts.maxTrustedWaiting + 3; ++i) {
            guessers.push_back(&in.connection("10.0.0.1"));
            in.post(*guessers.back(), "login", "anna", QStringLiteral("again%1").arg(i));
        }
        EXPECT_EQ(accounts.trustedWaiting.value("anna").queue.size(), size_t(accounts.maxTrustedWaiting));
        for (size_t i = 0; i < guessers.size(); ++i)
            EXPECT_EQ(guessers[i]->hashesInFlight, i <= size_t(accounts.maxTrustedWaiting) ? 1 : 0) << i;
        owner = &in.connection("10.0.0.1");
        in.post(*owner, "login", "anna", "secret1");
        EXPECT_EQ(owner->hashesInFlight, 1);
    }
    ASSERT_TRUE(waitUntil([&] { return owner->user == "anna"; }));
    EXPECT_EQ(startsOf(owner->id), startsOf(guessers.front()->id) + 1) << "the owner's hash waited behind guesses";
    EXPECT_TRUE(waitUntil([&] { return !accounts.trustedRunning.contains("anna"); }));
    EXPECT_EQ(accounts.wrongPasswords, 1 + 1 + accounts.maxTrustedWaiting);
}

// Guessers on the owner's own address, each opening a new connection every two guesses so that
// no connection's wait ever begins: the owner signs in, and the owner's hash starts next after
// the one running when it came.
TEST(DevServerHostile, GuessersOnNewConnectionsFromTheOwnersAddressDoNotHoldTheOwner)
{
    struct Case {
        const char *name;
        int guessers;
    } cases[] = {{"one guesser", 1}, {"forty guessers", 40}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dev dev;
        auto &accounts = dev.server.state<devserver::Accounts>();
        // Hashes long enough that guesses queue behind the one running.
        accounts.hashIterations = 100'000;
        ASSERT_TRUE(dev.listen());
        {
            FrameClient setup(dev.url());
            ASSERT_FALSE(signIn(setup, "owner").isEmpty());
        }
        std::vector<std::pair<quint64, bool>> seen;
        std::set<quint64> marked;  // guesses that happen to bear the owner's mark (one in 256)
        accounts.trustedAttemptSeen = [&](quint64 id, bool starts, bool mark) {
            seen.push_back({id, starts});
            if (mark)
                marked.insert(id);
        };
        GuessingAttack attack(dev.server, dev.server.port(), "owner", GuessingAttack::From::ownersAddressTwoGuessesAConnection,
                              c.guessers);
        attack.start();
        // Past a few new connections each.
        ASSERT_TRUE(waitUntil([&] { return attack.guesses() >= 6 * c.guessers; }, 120'000)) << attack.guesses();
        FrameClient owner(dev.url());
        ASSERT_TRUE(owner.waitConnected());
        owner.send("login", {{"username", "owner"}, {"password", "secret1"}});
        ASSERT_TRUE(owner.waitFor("login_success", 60'000));
        attack.stop();
        quint64 ownerId = 0;
        for (devserver::Client *client : dev.server.clients())
            if (client->user == QLatin1String("owner"))
                ownerId = client->id;
        const auto arrived = std::find(seen.begin(), seen.end(), std::pair<quint64, bool>{ownerId, false});
        const auto started = std::find(seen.begin(), seen.end(), std::pair<quint64, bool>{ownerId, true});
        ASSERT_TRUE(arrived < started && started != seen.end());
        // Only a guess bearing the mark by chance, and waiting already, may go before it.
        const auto startsBetween = std::count_if(arrived, started, [&](const auto &entry) { return entry.second && !marked.count(entry.first); });
        EXPECT_EQ(startsBetween, 0) << "hashes of guesses that started before the owner's";
        // It had guesses to overtake: some came before it and were not hashed yet.
        int waitingBefore = 0;
        for (auto it = seen.begin(); it != arrived; ++it)
            if (!it->second && std::find(seen.begin(), arrived, std::pair<quint64, bool>{it->first, true}) == arrived)
                ++waitingBefore;
        if (c.guessers > 1) {
            EXPECT_GT(waitingBefore, 0);
        }
        accounts.trustedAttemptSeen = nullptr;
    }
}

TEST(DevServerHostile, ConnectionsThatDoNotSignInAreClosedInTimeAndHaveRoomOfTheirOwn)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient signedIn(dev.url());
    ASSERT_FALSE(signIn(signedIn, "anna").isEmpty());

    // Connections that never sign in, taken after the time-out is shortened: each is closed.
    dev.server.limits.signInTimeoutMs = 100;
    std::vector<std::unique_ptr<FrameClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<FrameClient>(dev.url()));
        ASSERT_TRUE(idle.back()->waitConnected());
    }
    EXPECT_TRUE(waitUntil([&] { return std::all_of(idle.begin(), idle.end(), [](const auto &c) { return c->closed; }); }));
    EXPECT_EQ(idle.front()->socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    // The signed-in one stays and is answered.
    signedIn.send("get_users");
    EXPECT_TRUE(signedIn.waitFor("users"));
    EXPECT_FALSE(signedIn.closed);

    // Past their own bound (below the total), a newcomer makes room by closing the one that came
    // first; it signs in, and the signed-in stay.
    dev.server.limits.signInTimeoutMs = 30'000;
    dev.server.limits.maxUnsignedConnections = 3;
    idle.clear();
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<FrameClient>(dev.url()));
        ASSERT_TRUE(idle.back()->waitConnected());
        ASSERT_TRUE(waitUntil([&] { return int(dev.server.clients().size()) == 2 + i; }));
    }
    FrameClient newcomer(dev.url());
    ASSERT_TRUE(newcomer.waitConnected());
    EXPECT_TRUE(waitUntil([&] { return idle.front()->closed; }));
    EXPECT_FALSE(idle[1]->closed);
    EXPECT_FALSE(idle[2]->closed);
    EXPECT_FALSE(signIn(newcomer, "bob").isEmpty());
    EXPECT_FALSE(signedIn.closed);
}

// Each account may take only a share of each server-wide total: a few accounts that reach their
// share leave room for everyone else.
TEST(DevServerHostile, EachAccountTakesAtMostItsShareOfEachTotal)
{
    const QStringList heavy{"a1", "a2", "a3"};
    struct Case {
        const char *name;
        std::function<void(devserver::Server &)> limit;  // a share fitting three, a total four shares
        // Sends one item of `account`'s (its i-th); true when it was taken.
        std::function<bool(Dev &, FrameClient &, const QString &account, const QString &token, int i)> write;
    };
    const QString text(1000, 't');  // each message a little over 1 KB as JSON
    const auto answered = [](FrameClient &client, const QString &ok, const QString &refused, const QString &id) {
        const int refusedBefore = client.count(refused);
        std::optional<bool> taken;
        waitUntil([&] {
            for (const QJsonObject &frame : client.frames)
                if (frame.value("type") == ok && frame.value("data").toObject().value("id").toString() == id)
                    taken = true;
            if (!taken && client.count(refused) > refusedBefore)
                taken = false;
            return taken.has_value();
        });
        return taken.value_or(false);
    };
    const Case cases[] = {
        {"groups each makes",
         [](devserver::Server &s) {
             s.state<devserver::GroupLimits>().maxGroupsPerCreator = 3;
             s.state<devserver::GroupLimits>().maxGroups = 12;
         },
         [](Dev &, FrameClient &client, const QString &, const QString &, int i) {
             const int created = client.count("group_created"), refused = client.count("group_error");
             client.send("create_group", {{"name", QStringLiteral("group %1").arg(i)}, {"members", QJsonArray{"helper"}}});
             waitUntil([&] { return client.count("group_created") > created || client.count("group_error") > refused; });
             return client.count("group_created") > created;
         }},
        {"group history each sends",
         [](devserver::Server &s) {
             s.state<devserver::GroupLimits>().maxHistoryBytesPerSender = 3500;
             s.state<devserver::GroupLimits>().maxHistoryBytes = 4 * 3500;
         },
         [&](Dev &, FrameClient &client, const QString &account, const QString &, int i) {
             if (i == 0) {
                 client.send("create_group", {{"name", "group of " + account}, {"members", QJsonArray{"helper"}}});
                 if (!client.waitFor("group_created"))
                     return false;
             }
             QString groupId;
             for (const QJsonObject &frame : client.frames)
                 if (frame.value("type") == "group_created")
                     groupId = frame.value("data").toObject().value("group").toObject().value("id").toString();
             const QString id = QStringLiteral("%1-%2").arg(account).arg(i);
             client.send("group_message", {{"groupId", groupId}, {"id", id}, {"text", text}});
             return answered(client, "group_message", "group_error", id);
         }},
        {"undelivered messages each sends",
         [](devserver::Server &s) {
             auto &relay = s.state<devserver::MessageRelay>();
             relay.maxPendingBytesPerSender = 3500;
             relay.maxPendingBytesTotal = 4 * 3500;
         },
         [&](Dev &, FrameClient &client, const QString &account, const QString &, int i) {
             const QString id = QStringLiteral("%1%2").arg(i).arg(account);
             client.send("message", {{"id", id}, {"to", "helper"}, {"text", text}});
             return answered(client, "message_sent", "error", id);
         }},
        {"uploads each keeps",
         [](devserver::Server &s) {
             s.state<devserver::MediaStore>().maxBytesPerUser = 300;
             s.state<devserver::MediaStore>().maxBytesTotal = 4 * 300;
         },
         [](Dev &dev, FrameClient &, const QString &, const QString &token, int) {
             return !upload(dev.server.mediaPort(), token, QByteArray(100, 'u'), "fileName=u.bin").isEmpty();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dev dev;
        c.limit(dev.server);
        ASSERT_TRUE(dev.listen());
        {
            FrameClient setup(dev.url());
            ASSERT_FALSE(signIn(setup, "helper").isEmpty());  // offline from here on
        }
        std::map<QString, std::unique_ptr<FrameClient>> clients;
        std::map<QString, QString> tokens;
        for (const QString &account : heavy + QStringList{"d"}) {
            clients[account] = std::make_unique<FrameClient>(dev.url());
            tokens[account] = signIn(*clients[account], account);
            ASSERT_FALSE(tokens[account].isEmpty());
        }
        // Each heavy account writes one more than its share holds: the last is refused.
        for (const QString &account : heavy) {
            SCOPED_TRACE(account.toStdString());
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(c.write(dev, *clients[account], account, tokens[account], i)) << i;
            EXPECT_FALSE(c.write(dev, *clients[account], account, tokens[account], 3));
        }
        // Everyone else still writes.
        EXPECT_TRUE(c.write(dev, *clients["d"], "d", tokens["d"], 0));
    }
}

TEST(DevServerHostile, FiveSignInsAtOnceFromOneAddressAreAllAnswered)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    const QStringList names{"u1", "u2", "u3", "u4", "u5"};
    for (const QString &name : names) {
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, name).isEmpty());
    }
    // Five people behind one router, none of whom signed in from it before.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < names.size(); ++i) {
        clients.push_back(std::make_unique<RawClient>(dev.server.port(), QStringLiteral("127.0.0.9")));
        ASSERT_TRUE(clients.back()->open());
    }
    for (int i = 0; i < names.size(); ++i)
        clients[size_t(i)]->send("login", {{"username", names[i]}, {"password", "secret1"}});
    for (auto &client : clients)
        EXPECT_TRUE(waitUntil([&] { return client->count("login_success") + client->count("login_error") == 1; }));
    for (auto &client : clients)
        EXPECT_EQ(client->count("login_success"), 1);
}

TEST(DevServerHostile, TheMediaPortAnswersEveryReadableRequestInFull)
{
    Dev dev;
    auto &store = dev.server.state<devserver::MediaStore>();
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url()), bob(dev.url());
    const QString token = signIn(anna, "anna");
    const QString bobToken = signIn(bob, "bob");
    ASSERT_FALSE(token.isEmpty());
    ASSERT_FALSE(bobToken.isEmpty());
    const QByteArray bytes(1000, 'm');
    const QString id = upload(dev.server.mediaPort(), token, bytes, "fileName=m.bin&mimeType=image/png");
    ASSERT_FALSE(id.isEmpty());

    struct Case {
        const char *name;
        QByteArray request;
        int status;
        qint64 length;  // the Content-Length answered
    } cases[] = {
        {"a head with bare LF line ends and a body for a route that takes none",
         "GET /media/" + id.toLatin1() + " HTTP/1.1\nHost: 127.0.0.1\nAuthorization: Bearer " + token.toLatin1()
             + "\nContent-Length: 5\n\nhello",
         413, -1},
        {"HEAD for the uploader", "HEAD /media/" + id.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toLatin1() + "\r\n\r\n",
         200, 1000},
        {"HEAD of a range", "HEAD /media/" + id.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=10-19\r\nAuthorization: Bearer " + token.toLatin1() + "\r\n\r\n",
         206, 10},
        {"HEAD for someone the file never reached", "HEAD /media/" + id.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + bobToken.toLatin1() + "\r\n\r\n",
         404, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawHttp http(dev.server.mediaPort());
        ASSERT_TRUE(http.waitConnected());
        http.socket.write(c.request);
        if (c.length < 0) {
            EXPECT_EQ(http.waitStatus(), c.status);
            continue;
        }
        // A HEAD answer announces its length and sends no body.
        ASSERT_TRUE(waitUntil([&] { return http.received.contains("\r\n\r\n"); }));
        EXPECT_TRUE(http.received.startsWith("HTTP/1.1 " + QByteArray::number(c.status) + ' ')) << http.received.left(40).constData();
        EXPECT_EQ(http.headerValue("content-length").toLongLong(), c.length);
        spinFor(100);
        EXPECT_TRUE(http.body().isEmpty());
    }

    // An upload past the server's total, its body still being sent when the refusal comes: the
    // client reads the 507, and the connection closes once the body is in.
    store.maxBytesTotal = 1500;
    RawHttp http(dev.server.mediaPort());
    ASSERT_TRUE(http.waitConnected());
    const qint64 length = 8LL * 1024 * 1024;
    http.socket.write(uploadHead(token, length) + QByteArray(length, 'x'));
    EXPECT_EQ(http.waitStatus(), 507);
    EXPECT_TRUE(waitUntil([&] { return http.closed; }));
}

namespace {

// The answers in what came back on one HTTP connection, in order: status and body of each whole
// one. The answer at `headAt` is to a HEAD: it announces a length but has no body.
std::vector<std::pair<int, QByteArray>> answersIn(const QByteArray &received, int headAt = -1)
{
    std::vector<std::pair<int, QByteArray>> out;
    qsizetype at = 0;
    while (at < received.size()) {
        const qsizetype end = received.indexOf("\r\n\r\n", at);
        if (end < 0)
            break;
        const QByteArray head = received.mid(at, end - at);
        qint64 length = 0;
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (int(out.size()) == headAt)
            length = 0;
        if (received.size() < end + 4 + length)
            break;
        const QList<QByteArray> statusLine = head.left(head.indexOf("\r\n")).split(' ');
        out.push_back({statusLine.size() >= 2 ? statusLine[1].toInt() : 0, received.mid(end + 4, length)});
        at = end + 4 + length;
    }
    return out;
}

QByteArray getRequest(const QString &token, const QString &id, const QByteArray &extra = {})
{
    return "GET /media/" + id.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toLatin1()
           + "\r\n" + extra + "\r\n";
}

}  // namespace

// Requests sent one behind the other on one connection reach the HTTP server one at a time, each
// exactly as the gate checked it: a body smuggled behind a plain request is refused from its head
// and never passed on, and large heads in a row are each answered.
TEST(DevServerHostile, PipelinedRequestsAreEachCheckedAndPassedOnOnce)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    const QString token = signIn(anna, "anna");
    ASSERT_FALSE(token.isEmpty());
    const quint16 port = dev.server.mediaPort();
    const QString id = upload(port, token, "hello", "fileName=a.txt");
    ASSERT_FALSE(id.isEmpty());
    const devserver::HttpGate &gate = *dev.server.httpGate();
    const int maxHead = dev.server.httpLimits.maxHeadBytes;

    struct Case {
        const char *name;
        QByteArray sent;
        std::vector<int> statuses;
        qint64 passedOn;  // requests the HTTP server was given
        int headAt = -1;  // which answer is to a HEAD
    };
    const QByteArray pad = "X-Pad: " + QByteArray(15'000, 'p') + "\r\n";
    QByteArray tenLargeHeads;
    for (int i = 0; i < 10; ++i)
        tenLargeHeads += getRequest(token, id, pad);
    const QByteArray smuggledBody(8 * 1024 * 1024, 'b');
    const QByteArray smuggler = getRequest(token, id) + "GET /media/" + id.toLatin1()
                                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toLatin1()
                                + "\r\nContent-Length: " + QByteArray::number(smuggledBody.size()) + "\r\n\r\n" + smuggledBody;
    const Case cases[] = {
        {"a body behind a plain request, to a route that takes none", smuggler, {200, 413}, 1},
        {"ten requests with 15 KB heads in one write", tenLargeHeads, std::vector<int>(10, 200), 10},
        {"a GET, a HEAD and a GET", getRequest(token, id) + getRequest(token, id).replace(0, 3, "HEAD") + getRequest(token, id),
         {200, 200, 200}, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 passedBefore = gate.requestsPassedOn();
        const int downloadsBefore = dev.server.state<devserver::MediaStore>().downloadsReceived;
        RawHttp http(port);
        ASSERT_TRUE(http.waitConnected());
        http.socket.write(c.sent);
        ASSERT_TRUE(waitUntil([&] { return answersIn(http.received, c.headAt).size() >= c.statuses.size(); }, 60'000))
            << answersIn(http.received, c.headAt).size() << " answers";
        const auto answers = answersIn(http.received, c.headAt);
        std::vector<int> statuses;
        for (const auto &[status, body] : answers)
            statuses.push_back(status);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(answers.front().second, "hello");
        EXPECT_EQ(gate.requestsPassedOn() - passedBefore, c.passedOn);
        EXPECT_EQ(dev.server.state<devserver::MediaStore>().downloadsReceived - downloadsBefore, c.passedOn);
        // The gate never held more than one head's worth of what came.
        EXPECT_LE(gate.mostHeld(), maxHead + 4);
    }
    EXPECT_EQ(gate.bodyBytesInFlight(), 0);
}

// What the server keeps per request or per message stays bounded, by its own counts: no log of
// the ranges asked for, a relay log bounded in bytes, one total on what waits for slow readers.
TEST(DevServerHostile, WhatRequestsAndMessagesLeaveBehindIsBounded)
{
    Dev dev;
    auto &relay = dev.server.state<devserver::MessageRelay>();
    relay.maxRelayLogBytes = 1024 * 1024;
    dev.server.limits.maxSendQueueBytes = 8 * 1024 * 1024;
    dev.server.limits.maxSendQueueBytesTotal = 12 * 1024 * 1024;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    const QString token = signIn(anna, "anna");
    ASSERT_FALSE(token.isEmpty());
    const quint16 port = dev.server.mediaPort();
    const QString id = upload(port, token, QByteArray(4096, 'x'), "fileName=a.bin");
    ASSERT_FALSE(id.isEmpty());

    // Twenty thousand downloads with a range each, on four connections: none of their headers stays.
    constexpr int kConnections = 4, kEach = 5000;
    std::vector<std::unique_ptr<RawHttp>> downloads;
    for (int c = 0; c < kConnections; ++c) {
        downloads.push_back(std::make_unique<RawHttp>(port));
        ASSERT_TRUE(downloads.back()->waitConnected());
        QByteArray requests;
        for (int i = 0; i < kEach; ++i)
            requests += getRequest(token, id, "Range: bytes=" + QByteArray::number(i % 4000) + "-\r\n");
        downloads.back()->socket.write(requests);
    }
    auto &media = dev.server.state<devserver::MediaStore>();
    ASSERT_TRUE(waitUntil([&] { return media.downloadsReceived == kConnections * kEach; }, 120'000)) << media.downloadsReceived;
    EXPECT_TRUE(media.downloadRanges.isEmpty());
    downloads.clear();

    // Large messages relayed: the log keeps the newest within its bytes.
    FrameClient bob(dev.url());
    ASSERT_FALSE(signIn(bob, "bob").isEmpty());
    const QString text(20'000, 'w');
    for (int i = 0; i < 150; ++i) {
        anna.send("message", {{"id", QStringLiteral("big%1").arg(i)}, {"to", "bob"}, {"text", text}});
        ASSERT_TRUE(anna.waitFor("message_sent"));
    }
    EXPECT_LE(relay.relayLogBytes, relay.maxRelayLogBytes);
    EXPECT_GT(relay.relayLogBytes, relay.maxRelayLogBytes / 2);
    ASSERT_FALSE(relay.relayLog.isEmpty());
    EXPECT_TRUE(relay.relayLog.last().contains("\"big149\""));
    qint64 logged = 0;
    for (const QByteArray &record : relay.relayLog)
        logged += record.size();
    EXPECT_EQ(logged, relay.relayLogBytes);

    // Three readers that read nothing: past the total, the one with the most waiting is dropped,
    // before any reaches its own bound.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("slow%1").arg(i);
        FrameClient setup(dev.url());
        ASSERT_FALSE(signIn(setup, name).isEmpty());
        slow.push_back(std::make_unique<RawClient>(dev.server.port(), QStringLiteral("127.0.0.1"), RawClient::Reading::almostNothing));
        ASSERT_TRUE(slow.back()->open());
        slow.back()->sendFrame(QStringLiteral(R"({"type":"login","data":{"username":"%1","password":"secret1"}})").arg(name).toUtf8());
    }
    const auto slowOnline = [&] {
        int n = 0;
        for (devserver::Client *client : dev.server.clients())
            n += client->user.startsWith(QLatin1String("slow")) ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return slowOnline() == 3; }));
    const QString wide(19'000, QChar(0x4E2D));  // close to 60 KB a message on the wire
    int sent = 0;
    qint64 mostWaiting = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            while (sent < 3000 && sent - anna.count("message_sent") < 8) {
                anna.send("message", {{"id", QStringLiteral("wide%1").arg(sent)}, {"to", QStringLiteral("slow%1").arg(sent % 3)}, {"text", wide}});
                ++sent;
            }
            mostWaiting = std::max(mostWaiting, dev.server.queuedBytesTotal());
            return dev.server.droppedForTotalQueue() > 0;
        },
        180'000));
    EXPECT_LE(mostWaiting, dev.server.limits.maxSendQueueBytesTotal + 256 * 1024);
    EXPECT_TRUE(waitUntil([&] { return slowOnline() == 2; }));
    // The sender carries on.
    anna.send("get_user_status", {{"username", "anna"}});
    EXPECT_TRUE(anna.waitFor("user_status"));
}

// A message sent again (its acknowledgement lost) is acknowledged but not relayed again, however
// many messages others sent in between, whether or not it was delivered meanwhile.
TEST(DevServerHostile, AMessageSentAgainAfterTwoHundredThousandOthersIsNotRelayedTwice)
{
    InProcessAttempts in;
    auto &relay = in.server.state<devserver::MessageRelay>();
    const auto signedIn = [&](const QString &name) -> devserver::Client & {
        devserver::Client &client = in.connection("10.0.0.1");
        EXPECT_TRUE(in.send(client, "register", name, "secret1"));
        EXPECT_TRUE(in.send(client, "login", name, "secret1"));
        return client;
    };
    const auto message = [&](devserver::Client &from, const QString &to, const QString &id) {
        in.server.handleText(from, QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "message"},
                                                                           {"data", QJsonObject{{"id", id}, {"to", to}, {"text", "hi"}}}})
                                                     .toJson(QJsonDocument::Compact)));
    };
    devserver::Client &anna = signedIn("anna");
    devserver::Client &bob = signedIn("bob");
    devserver::Client &other = signedIn("other");
    constexpr int kRecipients = 25;
    for (int r = 0; r < kRecipients; ++r)
        signedIn(QStringLiteral("r%1").arg(r));

    message(anna, "bob", "kept");
    message(anna, "bob", "delivered");
    in.server.handleText(bob, R"({"type":"message_delivered","data":{"messageId":"delivered","from":"anna"}})");
    ASSERT_EQ(relay.pendingCount("bob"), 1);
    // Two hundred thousand others: the last thousand relayed as any message is, the rest taken
    // into the table of accepted ids as a relay does (the relay itself would only make this slow).
    constexpr int kOthers = 200'000, kRelayed = 1000;
    for (int i = 0; i < kOthers - kRelayed; ++i)
        relay.rememberAccepted({QString::number(i), QStringLiteral("r%1").arg(i % kRecipients), "someone"});
    for (int i = kOthers - kRelayed; i < kOthers; ++i)
        message(other, QStringLiteral("r%1").arg(i % kRecipients), QString::number(i));
    ASSERT_EQ(relay.accepted.size(), qsizetype(2 + kOthers));
    ASSERT_TRUE(relay.relayLog.last().contains("\"199999\""));
    message(anna, "bob", "kept");
    message(anna, "bob", "delivered");
    EXPECT_EQ(relay.pendingCount("bob"), 1);
    EXPECT_TRUE(relay.find("anna", "kept"));
    EXPECT_TRUE(relay.find("anna", "delivered") && relay.find("anna", "delivered")->delivered);
    EXPECT_TRUE(relay.relayLog.last().contains("\"199999\"")) << "relayed again";
}

// At the common limit of 1 024 descriptors, more upgrades that never finish than it has room for:
// the server keeps running, closes the oldest to make room, and a newcomer still signs in.
TEST(DevServerHostile, UnfinishedUpgradesPastTheDescriptorLimitAreRefusedWithoutACrash)
{
    DevServerProcess dev({}, 1024);
    ASSERT_TRUE(dev.started());
    constexpr int kUnfinished = 1100;
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    int closed = 0;
    for (int i = 0; i < kUnfinished; ++i) {
        stalled.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket *socket = stalled.back().get();
        QObject::connect(socket, &QTcpSocket::disconnected, [&closed] { ++closed; });
        QObject::connect(socket, &QTcpSocket::connected, [socket] { socket->write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n"); });
        socket->connectToHost(QStringLiteral("127.0.0.1"), dev.port());
        if (i % 100 == 99)
            spinFor(50);
    }
    // Enough of them are closed that what is left fits; the server is still there.
    EXPECT_TRUE(waitUntil([&] { return closed >= kUnfinished - 1024 / 2; }, 60'000)) << closed << " closed";
    ASSERT_EQ(dev.process().state(), QProcess::Running);
    FrameClient newcomer(dev.url());
    ASSERT_TRUE(newcomer.waitConnected());
    EXPECT_TRUE(newcomer.registerAndLogin("anna", "secret1"));
    EXPECT_EQ(dev.process().state(), QProcess::Running);
}

// Before signing in, a connection has an allowance of frames and bytes: one that floods large
// number arrays is closed while another's round trips are answered; and repeated junk writes one
// log line per connection.
TEST(DevServerHostile, AConnectionFloodingBeforeSignInIsClosedAndJunkIsLoggedOncePerConnection)
{
    Dev dev;
    ASSERT_TRUE(dev.listen());
    FrameClient anna(dev.url());
    ASSERT_FALSE(signIn(anna, "anna").isEmpty());

    RawClient flood(dev.server.port(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(flood.open());
    QByteArray numbers = R"({"type":"login","data":{"username":"x","n":[)";
    while (numbers.size() < 63'000)
        numbers += "1234567,";
    numbers += "0]}}";
    const qint64 framesForBurst = dev.server.limits.bytesBurstBeforeSignIn / numbers.size();
    for (int i = 0; i < 4 * framesForBurst; ++i)
        flood.sendFrame(numbers);
    for (int i = 0; i < 5; ++i) {
        anna.send("get_user_status", {{"username", "anna"}});
        ASSERT_TRUE(anna.waitFor("user_status")) << "round trip " << i;
    }
    EXPECT_TRUE(waitUntil([&] { return dev.server.closedForFloodBeforeSignIn() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return flood.socket.state() == QAbstractSocket::UnconnectedState; }));

    // Junk: on a signed-in connection a thousand frames of no known type, on an unsigned one a
    // hundred that are no JSON at all: every one ignored, one line each connection.
    RawClient junkBefore(dev.server.port(), QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(junkBefore.open());
    for (int i = 0; i < 1000; ++i)
        anna.socket.sendTextMessage(R"({"type":"no-such-type","data":{}})");
    for (int i = 0; i < 100; ++i)
        junkBefore.sendFrame("not json");
    anna.send("get_user_status", {{"username", "anna"}});
    ASSERT_TRUE(anna.waitFor("user_status"));
    EXPECT_TRUE(waitUntil([&] { return dev.server.junkFrames() == 1100; })) << dev.server.junkFrames();
    EXPECT_EQ(dev.server.junkLogLines(), 2);
    EXPECT_EQ(dev.server.closedForFloodBeforeSignIn(), 1);
}

// The accounts one address may register hold less than any server-wide total between them: past
// its bound an address registers no more, while another still does.
TEST(DevServerHostile, OneAddressRegistersOnlyAsManyAccountsAsHoldLessThanATotal)
{
    Dev dev;
    auto &accounts = dev.server.state<devserver::Accounts>();
    accounts.maxAccountsPerAddress = devserver::Accounts::defaultMaxAccountsPerAddress;
    ASSERT_TRUE(dev.listen());
    const int most = accounts.maxAccountsPerAddress;
    struct Share {
        const char *name;
        qint64 perAccount, total;
    } shares[] = {
        {"uploads", devserver::MediaStore::defaultMaxBytesPerUser, devserver::MediaStore::defaultMaxBytesTotal},
        {"waiting messages", devserver::MessageRelay().maxPendingBytesPerSender, devserver::MessageRelay().maxPendingBytesTotal},
    };
    for (const Share &share : shares)
        EXPECT_LT(most * share.perAccount, share.total) << share.name;

    // Registrations at once, on connections of their own, from one address.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < most + 4; ++i) {
        clients.push_back(std::make_unique<RawClient>(dev.server.port(), QStringLiteral("127.0.0.7")));
        ASSERT_TRUE(clients.back()->open());
        clients.back()->send("register", {{"username", QStringLiteral("many%1").arg(i)}, {"password", "secret1"}});
    }
    int registered = 0, refused = 0;
    ASSERT_TRUE(waitUntil([&] {
        registered = refused = 0;
        for (const auto &client : clients) {
            registered += client->count("register_success");
            refused += client->count("register_error");
        }
        return registered + refused == most + 4;
    }));
    EXPECT_EQ(registered, most);
    EXPECT_EQ(accounts.accountsByAddress.value("127.0.0.7"), most);
    RawClient elsewhere(dev.server.port(), QStringLiteral("127.0.0.8"));
    ASSERT_TRUE(elsewhere.open());
    elsewhere.send("register", {{"username", "someone"}, {"password", "secret1"}});
    EXPECT_TRUE(waitUntil([&] { return elsewhere.count("register_success") == 1; }));
}
