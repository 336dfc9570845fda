// Decoding of received frames and their dispatch to the registered handlers.
#include "base/debug_log.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quelto;
using namespace quelto::test;

namespace {

// Frames are fed straight into the harness's channel, with no real socket. Dispatch runs inside
// receive(), which is why these tests can check results on the next line, except where a sign-in
// has to finish first.
class SocketDispatch : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.connect()); }

    void receive(const QString &text) { harness.channel()->receive(text); }

    SocketServiceHarness harness;
    // Bound to the harness's service, so it must be declared after the harness.
    SocketService &service = harness.service();
    DebugLogCapture log;
};

// A screen-like owner whose member function is the handler.
class Screen : public QObject {
public:
    // Screen is a QObject, which lets the service notice its destruction; the test with a
    // destroyed owner relies on that.
    void handle(const FrameEnvelope &frame) { seen.append(frame.type()); }
    // Same signature as handle, so the two registrations differ only in the method.
    void other(const FrameEnvelope &frame) { others.append(frame.type()); }
    QStringList seen;
    QStringList others;
};

// Not a QObject, so its lifetime cannot be tracked; the test removes its handler before the object
// goes out of scope.
struct PlainOwner {
    void handle(const FrameEnvelope &frame) { seen.append(frame.type()); }
    QStringList seen;
};

}  // namespace

TEST_F(SocketDispatch, HandlersRunInRegistrationOrderWithTheSameFrame)
{
    QStringList calls;
    const FrameEnvelope *first = nullptr;
    bool same = true;
    for (int i = 0; i < 4; ++i) {
        // A key is an owner plus a name: four names under one owner make four handlers.
        service.addMessageHandler(HandlerKey{this, QByteArray::number(i)}, [&, i](const FrameEnvelope &frame) {
            calls << QString::number(i) + frame.type();
            if (!first)
                first = &frame;
            // Addresses are compared during the dispatch, which shows that one decoded frame is
            // passed to the whole row of handlers by reference.
            same = same && first == &frame;
        });
    }
    receive(R"({"type":"users","data":{"users":["a"]}})");
    EXPECT_EQ(calls, QStringList({"0users", "1users", "2users", "3users"}));
    EXPECT_TRUE(same);
    EXPECT_TRUE(log.contains(QStringLiteral("📨 ПОЛУЧЕНО: users")));
}

TEST_F(SocketDispatch, AThrowingHandlerIsLoggedAndTheOthersStillRun)
{
    QStringList calls;
    service.addMessageHandler(HandlerKey{this, "a"}, [&](const FrameEnvelope &) { calls << "a"; });
    service.addMessageHandler(HandlerKey{this, "b"}, [&](const FrameEnvelope &) {
        calls << "b";
        // Two kinds of throw are covered: this one has a message that must reach the log, while
        // the int thrown by "c" has none and must still not stop "d".
        throw std::runtime_error("сломался");
    });
    service.addMessageHandler(HandlerKey{this, "c"}, [&](const FrameEnvelope &) {
        calls << "c";
        throw 42;
    });
    service.addMessageHandler(HandlerKey{this, "d"}, [&](const FrameEnvelope &) { calls << "d"; });
    receive(R"({"type":"typing","data":{}})");
    EXPECT_EQ(calls, QStringList({"a", "b", "c", "d"}));
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Ошибка обработчика: сломался")));
    EXPECT_TRUE(service.isConnected());
}

TEST_F(SocketDispatch, ASecondRegistrationOfTheSameHandlerIsIgnored)
{
    Screen screen;
    service.addMessageHandler(&screen, &Screen::handle);
    service.addMessageHandler(&screen, &Screen::handle);
    service.addMessageHandler(&screen, &Screen::other);  // another method of the same object counts
    // Three registrations leave two handlers, because the repeated pair of object and method is
    // dropped.
    EXPECT_EQ(service.messageHandlerCount(), 2);
    receive(R"({"type":"x","data":{}})");
    EXPECT_EQ(screen.seen, QStringList{"x"});
    EXPECT_EQ(screen.others, QStringList{"x"});

    service.removeMessageHandler(&screen, &Screen::handle);
    EXPECT_EQ(service.messageHandlerCount(), 1);
    service.removeMessageHandler(&screen, &Screen::handle);  // absent: nothing
    receive(R"({"type":"y","data":{}})");
    // "y" did not get here after the removal. Screen::other is still registered, and it is the one
    // handler left in the count at the end.
    EXPECT_EQ(screen.seen, QStringList{"x"});

    PlainOwner plain;
    service.addMessageHandler(&plain, &PlainOwner::handle);
    service.addMessageHandler(&plain, &PlainOwner::handle);
    receive(R"({"type":"z","data":{}})");
    EXPECT_EQ(plain.seen, QStringList{"z"});
    service.removeMessageHandler(&plain, &PlainOwner::handle);
    EXPECT_EQ(service.messageHandlerCount(), 1);
}

TEST_F(SocketDispatch, ChangesDuringADispatchTakeEffectFromTheNextFrame)
{
    QStringList calls;
    const HandlerKey late{this, "late"};
    const HandlerKey victim{this, "victim"};
    // Handlers run over the list as it stood when the frame arrived. During "one", victim is
    // already removed but still called, and late is added but not called. During "two", late is
    // added again under the same key, which changes nothing, so it runs once.
    service.addMessageHandler(HandlerKey{this, "first"}, [&](const FrameEnvelope &frame) {
        calls << "first:" + frame.type();
        service.addMessageHandler(late, [&](const FrameEnvelope &f) { calls << "late:" + f.type(); });
        service.removeMessageHandler(victim);
    });
    service.addMessageHandler(victim, [&](const FrameEnvelope &frame) { calls << "victim:" + frame.type(); });
    receive(R"({"type":"one","data":{}})");
    receive(R"({"type":"two","data":{}})");
    EXPECT_EQ(calls, QStringList({"first:one", "victim:one", "first:two", "late:two"}));
}

TEST_F(SocketDispatch, AHandlerOfADestroyedObjectIsSkippedAndForgotten)
{
    auto screen = std::make_unique<Screen>();
    service.addMessageHandler(screen.get(), &Screen::handle);
    FrameRecorder recorder(service);
    screen.reset();
    receive(R"({"type":"x","data":{}})");
    EXPECT_EQ(recorder.count("x"), 1);
    // The handler left is the recorder's; the one of the destroyed screen is gone from the count
    // and was not called.
    EXPECT_EQ(service.messageHandlerCount(), 1);
}

TEST_F(SocketDispatch, TextThatIsNotAJsonObject)
{
    FrameRecorder recorder(service);
    // Valid JSON of the other kinds: an array, a number, a string, null and a boolean.
    for (const char *text : {"[1,2]", "42", "\"text\"", "null", "true"})
        receive(QString::fromLatin1(text));
    EXPECT_TRUE(recorder.frames.isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("❌")));  // JSON that is not an object: silently ignored

    receive("not json at all");
    EXPECT_TRUE(recorder.frames.isEmpty());
    // Text that does not parse is logged once, and the connection stays up.
    EXPECT_EQ(log.count(QStringLiteral("❌ Ошибка обработки сообщения: ")), 1);
    EXPECT_TRUE(service.isConnected());
}

TEST_F(SocketDispatch, FramesReachHandlersWithEveryKeyAsReceived)
{
    std::optional<FrameEnvelope> seen;
    // The frame is copied out, so it can be examined after the dispatch has ended.
    service.addMessageHandler(HandlerKey{this, "h"}, [&](const FrameEnvelope &frame) { seen = frame; });

    receive(R"({"data":{"a":1}})");
    ASSERT_TRUE(seen);
    // A frame without a type is still delivered, with an empty type.
    EXPECT_EQ(seen->type(), QString());
    EXPECT_TRUE(log.contains(QStringLiteral("📨 ПОЛУЧЕНО: ")));

    receive(R"({"type":"typing","data":"not an object","extra":[1],"seq":7})");
    EXPECT_EQ(seen->type(), QStringLiteral("typing"));
    // data() gives an empty map when the value is not an object; rawData() keeps what was
    // received.
    EXPECT_TRUE(seen->data().isEmpty());
    EXPECT_EQ(seen->rawData().toString(), QStringLiteral("not an object"));
    EXPECT_EQ(seen->value("seq").toLongLong(), 7);
    EXPECT_EQ(seen->toMap().keys(), QStringList({"data", "extra", "seq", "type"}));

    receive(R"({"type":"typing"})");
    EXPECT_TRUE(seen->data().isEmpty());
    // contains() tells a missing key from a value of the wrong kind, which data() alone cannot,
    // being empty in both cases.
    EXPECT_FALSE(seen->contains("data"));
}

TEST_F(SocketDispatch, LocalEventsShareTheFrameShape)
{
    FrameRecorder recorder(service);
    harness.channel()->end();
    ASSERT_EQ(recorder.frames.size(), 1);
    // The whole map is compared, so an extra key in the locally made event would fail too.
    EXPECT_EQ(recorder.frames[0],
              (QVariantMap{{"type", "disconnected"}, {"data", QVariantMap{{"reason", "Соединение с сервером закрыто"}}}}));
}

TEST_F(SocketDispatch, LoginSuccessReachesTheHandlersAfterTheSignInIsComplete)
{
    bool authenticatedWhenSeen = false;
    QString userWhenSeen;
    service.addMessageHandler(HandlerKey{this, "h"}, [&](const FrameEnvelope &frame) {
        if (frame.type() == QLatin1String("login_success")) {
            authenticatedWhenSeen = service.isAuthenticated();
            userWhenSeen = service.currentUserName();
        }
    });
    service.login("alice", "secret1");
    receive(R"({"type":"login_success","data":{"username":"alice"}})");
    // The sign-in may finish after receive() returns, hence the wait. The handler sets the name
    // last, so once it is there the flag has been set as well.
    ASSERT_TRUE(waitUntil([&] { return !userWhenSeen.isEmpty(); }));
    EXPECT_TRUE(authenticatedWhenSeen);
    EXPECT_EQ(userWhenSeen, QStringLiteral("alice"));
}
