// The stand-in server's call signalling over real WebSockets: who may signal whom, the bounds,
// pending offers per connection, expiry and a caller who goes away.
#include "features/accounts.h"
#include "features/calls.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

using namespace quelto::test;

namespace {

// Builds the nested session description that a call_offer carries. The inner type must be "offer",
// because the bounds test shows that the same field with type "answer" does not ring. Only the
// text varies, so a test can grow it to a chosen size.
QJsonObject offerSdp(const QString &text = QStringLiteral("v=0 offer"))
{
    return {{"type", "offer"}, {"sdp", text}};
}

class DevServerCalls : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before the first registration, so the three accounts are created under this count.
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
        ASSERT_TRUE(carol.registerAndLogin("carol", "secret1"));
    }
    // anna calls bob; bob's copy of the offer.
    QJsonObject ring(const QString &id = QStringLiteral("c1"))
    {
        // The frame claims to come from mallory although anna's connection sends it, so a caller
        // of ring() can check which name the server passes on. If no offer arrives, the result is
        // an empty object whose fields read as empty, so a check on them fails without
        // dereferencing an empty optional.
        anna.send("call_offer", {{"to", "bob"}, {"callId", id}, {"video", true}, {"from", "mallory"}, {"sdp", offerSdp()}});
        return bob.waitFor("call_offer").value_or(QJsonObject{});
    }
    // Whether `client` gets a frame of `type` within a short while.
    // A further connection of an existing account.
    static bool signInAgain(FrameClient &client, const QString &user)
    {
        // Logs in without registering, so the account must already exist. It returns false both
        // when the connection never opens and when the login is not confirmed, and leaves the
        // assertion to the test.
        if (!client.waitConnected())
            return false;
        client.send("login", {{"username", user}, {"password", "secret1"}});
        return client.waitFor("login_success").has_value();
    }
    // A false answer costs the whole wait, so the default is short and suits checks that nothing
    // arrives.
    static bool gets(FrameClient &client, const QString &type, int ms = 150) { return client.waitFor(type, ms).has_value(); }

    // Must stay first: the clients' initialisers call dev.url(), and members are destroyed in
    // reverse order, so the clients go before the server.
    InProcessDevServer dev;
    FrameClient anna{dev.url()};
    FrameClient bob{dev.url()};
    FrameClient carol{dev.url()};
};

}  // namespace

TEST_F(DevServerCalls, AnOfferRingsWithTheConnectionsNameAndAnExpiry)
{
    // Taken before the offer is sent, so the expiry is bracketed from both sides. If this reads
    // 1000, the server stamps at 1004 and the last check runs at 1010, then 76004 has to lie
    // between 76000 and 76010.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QJsonObject offer = ring();
    // The frame said mallory; the name has to come from the signed-in connection.
    EXPECT_EQ(offer.value("from").toString(), "anna");
    EXPECT_EQ(offer.value("callId").toString(), "c1");
    EXPECT_TRUE(offer.value("video").toBool());
    EXPECT_EQ(offer.value("sdp").toObject().value("sdp").toString(), "v=0 offer");
    // JSON numbers are doubles, which hold present-day millisecond timestamps exactly.
    const qint64 expiresAt = qint64(offer.value("expiresAt").toDouble());
    EXPECT_GE(expiresAt, before + 75'000);
    EXPECT_LE(expiresAt, QDateTime::currentMSecsSinceEpoch() + 75'000);

    bob.send("call_answer", {{"to", "anna"}, {"callId", "c1"}, {"sdp", QJsonObject{{"type", "answer"}, {"sdp", "v=0 a"}}}});
    const auto answer = anna.waitFor("call_answer");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("from").toString(), "bob");
    // The candidate carries one key the server does not know. The relayed copy must keep the
    // candidate text but lose that key, so the object is not forwarded as it came.
    bob.send("call_ice_candidate", {{"to", "anna"}, {"callId", "c1"}, {"candidate", QJsonObject{{"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}, {"extra", "x"}}}});
    const auto candidate = anna.waitFor("call_ice_candidate");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->value("candidate").toObject().value("candidate").toString(), "candidate:1");
    EXPECT_FALSE(candidate->value("candidate").toObject().contains("extra"));
    anna.send("call_connected", {{"to", "bob"}, {"callId", "c1"}});
    EXPECT_TRUE(bob.waitFor("call_connected"));
    anna.send("call_end", {{"to", "bob"}, {"callId", "c1"}});
    EXPECT_TRUE(bob.waitFor("call_end"));
    // Ended: a late answer gets the error.
    bob.send("call_answer", {{"to", "anna"}, {"callId", "c1"}, {"sdp", QJsonObject{{"type", "answer"}, {"sdp", "v=0 a"}}}});
    // The error goes back to bob, who sent the late answer. Its reason says that the call has
    // already ended.
    const auto error = bob.waitFor("call_error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value("reason").toString(), "Звонок уже завершён");
}

TEST_F(DevServerCalls, OnlyTheOtherPartyMaySignal)
{
    ring();
    // Each row uses the call id that ring() opened, so a row fails on who sends or who is
    // addressed, not on an unknown call. In the last row anna and bob are the right pair, but the
    // caller may not answer her own call.
    const struct {
        const char *name;
        FrameClient *sender;
        const char *type;
        const char *to;
    } dropped[] = {{"third party", &carol, "call_end", "bob"},
                   {"third party to caller", &carol, "call_reject", "anna"},
                   {"wrong to", &bob, "call_end", "carol"},
                   {"self", &anna, "call_end", "anna"},
                   {"unknown user", &anna, "call_ice_candidate", "nobody"},
                   {"caller answers", &anna, "call_answer", "bob"}};
    for (const auto &c : dropped) {
        SCOPED_TRACE(c.name);
        // One payload holds the fields of each signal type in the table, so no row is dropped
        // merely for lacking one. The claimed sender is bob, which must not help carol or anna.
        c.sender->send(c.type, {{"to", c.to}, {"callId", "c1"}, {"from", "bob"}, {"reason", "declined"},
                                {"candidate", QJsonObject{{"candidate", "x"}}}, {"sdp", QJsonObject{{"type", "answer"}, {"sdp", "v"}}}});
        // Both ends of the live call are checked. Six rows with two waits of 100 ms make this loop
        // take at least 1.2 seconds when it passes.
        EXPECT_FALSE(gets(anna, c.type, 100));
        EXPECT_FALSE(gets(bob, c.type, 100));
    }
    // Server-only types from a client reach nobody.
    for (const char *type : {"call_error", "call_unavailable", "pending_call_empty"}) {
        anna.send(type, {{"to", "bob"}, {"callId", "c1"}});
        EXPECT_FALSE(gets(bob, type, 100)) << type;
    }
    // The call is still there: bob's reject reaches anna and closes it.
    bob.send("call_reject", {{"to", "anna"}, {"callId", "c1"}, {"reason", "declined"}});
    const auto reject = anna.waitFor("call_reject");
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->value("reason").toString(), "declined");
    EXPECT_EQ(reject->value("from").toString(), "bob");
    anna.send("call_end", {{"to", "bob"}, {"callId", "c1"}});
    // The first test shows this same frame getting through while a call is open, so silence here
    // means the reject closed it.
    EXPECT_FALSE(gets(bob, "call_end"));
}

TEST_F(DevServerCalls, BoundsAndOfflineCallees)
{
    // The first text has 65,496 characters. The compact JSON around it adds 25, giving 65,521
    // bytes, still within 64 KiB (65,536). The rows marked as over exceed their bound in the text
    // alone, by one character.
    const struct {
        const char *name;
        QJsonObject data;
        bool rings;
    } cases[] = {
        {"sdp at its bound", {{"callId", "b1"}, {"sdp", offerSdp(QString(64 * 1024 - 40, 'a'))}}, true},
        {"sdp over", {{"callId", "b2"}, {"sdp", offerSdp(QString(64 * 1024 + 1, 'a'))}}, false},
        {"envelope over", {{"callId", "b3"}, {"e2eeCall", QJsonObject{{"body", QString(128 * 1024 + 1, 'e')}}}}, false},
        {"envelope passed on", {{"callId", "b4"}, {"e2eeCall", QJsonObject{{"body", "sealed"}}}}, true},
        {"long id", {{"callId", QString(65, 'i')}, {"sdp", offerSdp()}}, false},
        {"not an offer", {{"callId", "b5"}, {"sdp", QJsonObject{{"type", "answer"}, {"sdp", "v"}}}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject data = c.data;
        data.insert("to", "bob");
        anna.send("call_offer", data);
        // A case that should ring gets up to 30 seconds so a slow machine does not fail it; one
        // that should not waits only 150 ms.
        const auto offer = bob.waitFor("call_offer", c.rings ? 30000 : 150);
        EXPECT_EQ(offer.has_value(), c.rings);
        if (offer && data.contains("e2eeCall")) {
            EXPECT_EQ(offer->value("e2eeCall").toObject().value("body").toString(), "sealed");
        }
        // Closes the call that rang, so the next row does not start with one left open.
        if (offer)
            bob.send("call_reject", {{"to", "anna"}, {"callId", data.value("callId")}, {"reason", "busy"}});
    }
    // An oversized candidate is dropped.
    ring("b6");
    // One character more than 2,048. The first test shows candidates passing from bob to anna, so
    // the direction is not what stops it.
    bob.send("call_ice_candidate", {{"to", "anna"}, {"callId", "b6"}, {"candidate", QJsonObject{{"candidate", QString(2049, 'c')}}}});
    EXPECT_FALSE(gets(anna, "call_ice_candidate"));

    // Nobody signed in as the callee, or no such user: the caller hears so at once.
    FrameClient dave(dev.url());
    ASSERT_TRUE(dave.registerAndLogin("dave", "secret1"));
    dave.socket.close();
    // The client's side is closed at once; the offer below must find dave gone on the server.
    ASSERT_TRUE(waitUntil([&] { return !devserver::isOnline(dev.server(), "dave"); }));
    // An offline account and an unknown name get the same kind of reply. The ids u-dave and
    // u-nobody tie each reply to its own offer.
    for (const char *callee : {"dave", "nobody"}) {
        anna.send("call_offer", {{"to", callee}, {"callId", QStringLiteral("u-") + callee}, {"sdp", offerSdp()}});
        const auto unavailable = anna.waitFor("call_unavailable");
        ASSERT_TRUE(unavailable) << callee;
        EXPECT_EQ(unavailable->value("callId").toString(), QStringLiteral("u-") + callee);
    }
}

TEST_F(DevServerCalls, APendingOfferIsReplayedOncePerConnectionUntilItExpires)
{
    // bob's open connection receives this offer live, and that counts as its one delivery.
    ring("p1");
    // The connection that rang gets nothing more.
    bob.send("get_pending_call", {{"callId", ""}});
    EXPECT_TRUE(bob.waitFor("pending_call_empty"));
    // A second connection of bob gets it once.
    FrameClient bob2(dev.url());
    ASSERT_TRUE(signInAgain(bob2, "bob"));
    bob2.send("get_pending_call", {{"callId", ""}});
    const auto replay = bob2.waitFor("call_offer");
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->value("callId").toString(), "p1");
    // The call is still open, so the empty answer comes from what this connection has already
    // received, not from the state of the call.
    bob2.send("get_pending_call", {{"callId", ""}});
    EXPECT_TRUE(bob2.waitFor("pending_call_empty"));

    // An ended call is not replayed; an expired one neither.
    anna.send("call_end", {{"to", "bob"}, {"callId", "p1"}});
    ASSERT_TRUE(bob.waitFor("call_end"));
    // Has to precede the next ring(), whose offer then expires after 1 ms instead of the 75
    // seconds seen in the first test.
    dev.server().state<devserver::CallRelay>().ringMs = 1;
    ring("p2");
    FrameClient bob3(dev.url());
    ASSERT_TRUE(signInAgain(bob3, "bob"));
    // Ten milliseconds is well past the 1 ms expiry. bob3 connected after both offers and received
    // neither, so its empty answer shows that p1 is gone by ending and p2 by expiring.
    spinFor(10);
    bob3.send("get_pending_call", {{"callId", ""}});
    EXPECT_TRUE(bob3.waitFor("pending_call_empty"));
}

TEST_F(DevServerCalls, ACallerWhoLeavesEndsTheRingingCall)
{
    ring("g1");
    // No call_end is sent by anna; the server has to produce it from the lost connection and fill
    // in the call id and her name.
    anna.socket.close();
    const auto end = bob.waitFor("call_end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->value("callId").toString(), "g1");
    EXPECT_EQ(end->value("from").toString(), "anna");
}
