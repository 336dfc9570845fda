/*
 * Checks the development server at three levels: a server inside the test process with a handler
 * registered on it, the frame encoder called directly, and the server run as a process of its own.
 * The client stores frames in arrival order with the "connected" greeting at index 0, so replies
 * are found by position from index 1 on. Assertions on frames therefore come after a wait for a
 * total that includes the greeting.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include "core/server.h"
#include "support/devserver_fixture.h"
#include "support/wait_until.h"

using quelto::test::waitUntil;

namespace {

// A WebSocket client that collects every received frame as a JSON object.
struct FrameClient {
    QWebSocket socket;
    QList<QJsonObject> frames;
    bool closed = false;

    explicit FrameClient(const QString &url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            // Text that is no JSON object is stored as an empty object, so it still counts as a
            // frame and keeps later positions right.
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        socket.open(QUrl(url));
    }
    // The count is the total since connecting, not the number of new frames.
    bool waitForFrames(int count) { return waitUntil([&] { return frames.size() >= count; }); }
};

}  // namespace

TEST(DevServer, GreetsAndRoundTripsAFrameThroughItsRegistry)
{
    quelto::test::InProcessDevServer dev;
    dev.server().on(QStringLiteral("test_echo"), [](devserver::Server &s, devserver::Client &c, const QJsonObject &data) {
        s.send(c, QStringLiteral("test_echo_reply"), data);
    });

    FrameClient client(dev.url());
    ASSERT_TRUE(client.waitForFrames(1));
    EXPECT_EQ(client.frames[0].value("type").toString(), QStringLiteral("connected"));

    client.socket.sendTextMessage(QStringLiteral(R"({"type":"test_echo","data":{"text":"привет 👋"}})"));
    ASSERT_TRUE(client.waitForFrames(2));
    EXPECT_EQ(client.frames[1].value("type").toString(), QStringLiteral("test_echo_reply"));
    EXPECT_EQ(client.frames[1].value("data").toObject().value("text").toString(), QStringLiteral("привет 👋"));
}

TEST(DevServer, IgnoresMalformedAndUnknownFramesAndStaysUp)
{
    quelto::test::InProcessDevServer dev;
    dev.server().on(QStringLiteral("test_echo"), [](devserver::Server &s, devserver::Client &c, const QJsonObject &data) {
        s.send(c, QStringLiteral("test_echo_reply"), data);
    });
    FrameClient client(dev.url());
    ASSERT_TRUE(client.waitForFrames(1));

    // None of these may produce a reply except the known type with an array as its data, which is
    // answered like the last frame below.
    for (const char *junk : {"not json", "[1,2,3]", "\"text\"", "{\"type\":42}", "{\"type\":\"no_such_type\",\"data\":{}}",
                             "{\"type\":\"test_echo\",\"data\":[1]}", "{", ""}) {
        client.socket.sendTextMessage(QString::fromUtf8(junk));
    }
    // A data value that is not an object reaches the handler as an empty object.
    client.socket.sendTextMessage(QStringLiteral(R"({"type":"test_echo","data":"x"})"));
    // Three frames are the greeting and two replies. The last frame sent is answered last, so its
    // reply shows that the server got past all the junk before it.
    ASSERT_TRUE(client.waitForFrames(3));
    EXPECT_EQ(client.frames[1].value("data").toObject(), QJsonObject{});
    EXPECT_FALSE(client.closed);
}

TEST(DevServer, WritesTypeBeforeData)
{
    // The quote in the type must come out escaped, and "type" must stand first, so the comparison
    // is on exact bytes rather than on parsed JSON.
    EXPECT_EQ(devserver::encodeFrame(QStringLiteral("a\"b"), QJsonObject{{"z", 1}}),
              QByteArray(R"({"type":"a\"b","data":{"z":1}})"));
}

TEST(DevServerProgram, PrintsItsPortAndServesThePathWsOnly)
{
    quelto::test::DevServerProcess dev;
    ASSERT_TRUE(dev.started()) << dev.process().readAllStandardError().toStdString();

    FrameClient good(dev.url());
    ASSERT_TRUE(good.waitForFrames(1));
    EXPECT_EQ(good.frames[0].value("type").toString(), QStringLiteral("connected"));

    FrameClient wrongPath(QStringLiteral("ws://127.0.0.1:%1/other").arg(dev.port()));
    EXPECT_TRUE(waitUntil([&] { return wrongPath.closed; }));
    // Not even the greeting may go out on another path.
    EXPECT_TRUE(wrongPath.frames.isEmpty());
}
