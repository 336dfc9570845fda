// The stand-in server's pulses over real WebSockets: who may invite, accept, decline and cancel,
// the match with its one start time, the wait for an absent sender, expiry and the closing frames.
#include "features/accounts.h"
#include "features/pulses.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <QDateTime>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace quelto::test;

namespace {

// Drives pulses between real WebSocket clients of a server running in the test process. Each test
// starts from a signed-in anna, bob and carol; most then call invite(), which opens a pulse from
// anna to bob and keeps its id for the accept, decline or cancel that follows. The frames each
// side gets show the path from pending to matched, with accepted in between when the sender is
// away, and finally to closed. Time is controlled through the server's pulse settings, which a
// test must change before the step that uses them. Carol is the outsider who may neither act on
// the pulse nor hear of it.
class DevServerPulses : public testing::Test {
public:
    void SetUp() override
    {
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        auto &pulses = dev.server().state<devserver::Pulses>();
        // Real lengths by default: a window of 15 lasts 900,000 ms and a match starts after 5
        // seconds, so no pulse runs out in a test that does not shorten them.
        pulses.minuteMs = 60'000;
        pulses.startDelayMs = 5'000;
        ASSERT_TRUE(anna.registerAndLogin("anna", "secret1"));
        ASSERT_TRUE(bob.registerAndLogin("bob", "secret1"));
        ASSERT_TRUE(carol.registerAndLogin("carol", "secret1"));
    }
    // anna invites bob; the id of the pulse both were told about.
    QString invite(int minutes = 15)
    {
        // The forged "from" must be ignored; the first test checks that the pulse names anna.
        anna.send("pulse_request", {{"to", "bob"}, {"video", true}, {"windowMinutes", minutes}, {"from", "mallory"}});
        const auto state = anna.waitFor("pulse_state");
        const auto invite = bob.waitFor("pulse_invite");
        // If either side heard nothing, the id is empty, and callers have to assert on that before
        // they use it.
        if (!state || !invite)
            return {};
        // Both sides must be given the same object, not just the same id.
        EXPECT_EQ(state->value("pulse").toObject(), invite->value("pulse").toObject());
        lastPulse = invite->value("pulse").toObject();
        return invite->value("pulse").toObject().value("id").toString();
    }
    // Mostly used to show that a frame does not come: false means none arrived within `ms`. A
    // frame that is found counts as read.
    static bool gets(FrameClient &client, const QString &type, int ms = 150) { return client.waitFor(type, ms).has_value(); }
    static QString errorOf(FrameClient &client)
    {
        // Without an error the result is an empty string, which differs from each reason in the
        // table and so fails the comparison.
        const auto error = client.waitFor("pulse_error");
        return error ? error->value("reason").toString() : QString();
    }

    // Before the clients, whose initialisers need its address; they are also destroyed before it.
    InProcessDevServer dev;
    QJsonObject lastPulse;
    FrameClient anna{dev.url()};
    FrameClient bob{dev.url()};
    FrameClient carol{dev.url()};
};

}  // namespace

TEST_F(DevServerPulses, AnAcceptedInviteMatchesBothWithOneStart)
{
    // Taken before the invite. The server sets its times between this moment and the later reading
    // of the clock, so both deadlines can be checked between two bounds without a guessed
    // tolerance.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString id = invite();
    ASSERT_FALSE(id.isEmpty());
    const QJsonObject pending = lastPulse;
    EXPECT_EQ(pending.value("from").toString(), "anna") << "the connection's user, not the written one";
    EXPECT_EQ(pending.value("to").toString(), "bob");
    EXPECT_EQ(pending.value("state").toString(), "pending");
    EXPECT_TRUE(pending.value("video").toBool());
    // JSON numbers are doubles, which hold milliseconds since the epoch exactly.
    const qint64 expiresAt = qint64(pending.value("expiresAt").toDouble());
    EXPECT_GE(expiresAt, before + 15 * 60'000);
    EXPECT_LE(expiresAt, QDateTime::currentMSecsSinceEpoch() + 15 * 60'000);

    bob.send("pulse_accept", {{"pulseId", id}});
    const auto forAnna = anna.waitFor("pulse_match");
    const auto forBob = bob.waitFor("pulse_match");
    ASSERT_TRUE(forAnna && forBob);
    const QJsonObject matched = forAnna->value("pulse").toObject();
    // Equal objects mean one start time: it is set once and not worked out for each side.
    EXPECT_EQ(matched, forBob->value("pulse").toObject());
    EXPECT_EQ(matched.value("state").toString(), "matched");
    const qint64 startsAt = qint64(matched.value("startsAt").toDouble());
    EXPECT_GE(startsAt, before + 5'000);
    EXPECT_LE(startsAt, QDateTime::currentMSecsSinceEpoch() + 5'000);
    EXPECT_FALSE(gets(carol, "pulse_match"));
}

TEST_F(DevServerPulses, RefusesWhatTheConnectionsUserMayNotDo)
{
    // The pulse has to be open for the cases below that act on it or ask for a second one.
    const QString id = invite();
    ASSERT_FALSE(id.isEmpty());
    // Windows 0 and 241 lie just outside the allowed 1 to 240, and "15" as text is not converted.
    // The second pulse is asked for by bob, so an open pulse blocks the pair in both directions.
    // Carol is told that the pulse was not found, even when she writes bob's name into the frame.
    const struct {
        const char *name;
        FrameClient *who;
        const char *type;
        QJsonObject data;
        const char *reason;
    } cases[] = {
        {"self", &anna, "pulse_request", {{"to", "ANNA"}, {"windowMinutes", 15}}, "Нельзя отправить QUELTO PULSE самому себе"},
        {"unknown user", &anna, "pulse_request", {{"to", "nobody"}, {"windowMinutes", 15}}, "Пользователь не найден"},
        {"window 0", &anna, "pulse_request", {{"to", "carol"}, {"windowMinutes", 0}}, "Окно QUELTO PULSE — от 1 до 240 минут"},
        {"window 241", &anna, "pulse_request", {{"to", "carol"}, {"windowMinutes", 241}}, "Окно QUELTO PULSE — от 1 до 240 минут"},
        {"window as text", &anna, "pulse_request", {{"to", "carol"}, {"windowMinutes", "15"}}, "Окно QUELTO PULSE — от 1 до 240 минут"},
        {"second pulse of the pair", &bob, "pulse_request", {{"to", "anna"}, {"windowMinutes", 15}}, "QUELTO PULSE с этим собеседником уже открыт"},
        {"accept by the sender", &anna, "pulse_accept", {{"pulseId", id}}, "Этот QUELTO PULSE нельзя принять"},
        {"decline by the sender", &anna, "pulse_decline", {{"pulseId", id}}, "Отклонить может только приглашённый"},
        {"third-party cancel", &carol, "pulse_cancel", {{"pulseId", id}}, "QUELTO PULSE не найден"},
        {"third-party accept", &carol, "pulse_accept", {{"pulseId", id}, {"from", "bob"}}, "QUELTO PULSE не найден"},
    };
    for (const auto &c : cases) {
        c.who->send(c.type, c.data);
        EXPECT_EQ(errorOf(*c.who), c.reason) << c.name;
    }
    // None of the refused frames may have had an effect: the pulse is still open, and carol got no
    // invite from the requests that named her.
    EXPECT_FALSE(gets(anna, "pulse_closed"));
    EXPECT_FALSE(gets(carol, "pulse_invite"));

    // Signed out: nothing but the sign-in error.
    FrameClient stranger{dev.url()};
    ASSERT_TRUE(stranger.waitConnected());
    stranger.send("pulse_cancel", {{"pulseId", id}});
    // The sign-in refusal is a plain "error", not the "pulse_error" that signed-in users get.
    EXPECT_TRUE(stranger.waitFor("error"));
    EXPECT_FALSE(gets(bob, "pulse_closed"));
}

TEST_F(DevServerPulses, DeclineCancelAndExpiryCloseOnBothSides)
{
    // The actions reach the clients through a DevServerPulses reference. A test is a derived class
    // and could not use protected members that way, which is why the fixture's are public.
    const struct {
        const char *name;
        std::function<void(DevServerPulses &, const QString &id)> act;
        const char *reason;
    } cases[] = {
        {"declined", [](DevServerPulses &t, const QString &id) { t.bob.send("pulse_decline", {{"pulseId", id}}); }, "declined"},
        {"cancelled by the sender", [](DevServerPulses &t, const QString &id) { t.anna.send("pulse_cancel", {{"pulseId", id}}); }, "cancelled"},
        {"cancelled by the invitee", [](DevServerPulses &t, const QString &id) { t.bob.send("pulse_cancel", {{"pulseId", id}}); }, "cancelled"},
        {"expired", [](DevServerPulses &, const QString &) {}, "expired"},
    };
    for (const auto &c : cases) {
        // Has to be set before the invite. With 40 ms to the minute the window of 2 ends after 80
        // ms; in the other cases it is 120,000 ms, so expiry cannot get ahead of the action.
        dev.server().state<devserver::Pulses>().minuteMs = QString(c.reason) == "expired" ? 40 : 60'000;
        const QString id = invite(2);
        ASSERT_FALSE(id.isEmpty()) << c.name;
        c.act(*this, id);
        for (FrameClient *side : {&anna, &bob}) {
            const auto closed = side->waitFor("pulse_closed");
            ASSERT_TRUE(closed) << c.name;
            // The clients are shared by all cases, so the id shows that this frame belongs to the
            // current pulse and not to an earlier one.
            EXPECT_EQ(closed->value("pulseId").toString(), id) << c.name;
            EXPECT_EQ(closed->value("reason").toString(), c.reason) << c.name;
        }
        anna.send("pulse_sync");
        const auto list = anna.waitFor("pulse_sync");
        ASSERT_TRUE(list) << c.name;
        // A closed pulse leaves the list. The next round depends on it, since an open one would
        // make the server refuse a new invite between the two.
        EXPECT_TRUE(list->value("pulses").toArray().isEmpty()) << c.name;
    }
}

TEST_F(DevServerPulses, AnAbsentSenderIsMatchedAfterItsNextSyncAndAStartedPulseCloses)
{
    auto &pulses = dev.server().state<devserver::Pulses>();
    // Short times let the whole course run: the start comes 20 ms after the match and the closing
    // 40 ms after the start.
    pulses.startDelayMs = 20;
    pulses.closeAfterStartMs = 40;
    const QString id = invite();
    ASSERT_FALSE(id.isEmpty());
    anna.socket.close();
    ASSERT_TRUE(waitUntil([&] { return anna.closed; }));
    // The client's own closing is not enough. While the server still counts anna as online, the
    // accept below could match at once instead of waiting.
    ASSERT_TRUE(waitUntil([&] { return !devserver::isOnline(dev.server(), "anna"); }));

    bob.send("pulse_accept", {{"pulseId", id}});
    const auto waiting = bob.waitFor("pulse_waiting");
    ASSERT_TRUE(waiting);
    // The acceptance is kept as a state of its own, with no match until anna is back.
    EXPECT_EQ(waiting->value("pulse").toObject().value("state").toString(), "accepted");
    EXPECT_FALSE(waiting->value("reason").toString().isEmpty());
    EXPECT_FALSE(gets(bob, "pulse_match"));

    FrameClient again{dev.url()};
    ASSERT_TRUE(again.waitConnected());
    again.send("login", {{"username", "anna"}, {"password", "secret1"}});
    ASSERT_TRUE(again.waitFor("login_success"));
    again.send("pulse_sync");
    const auto list = again.waitFor("pulse_sync");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->value("pulses").toArray().size(), 1);
    // The list still says "accepted", so it was made before the match that the sync brings about.
    EXPECT_EQ(list->value("pulses").toArray().at(0).toObject().value("state").toString(), "accepted");
    const auto match = again.waitFor("pulse_match");
    ASSERT_TRUE(match);
    EXPECT_TRUE(bob.waitFor("pulse_match"));
    // The list came before the match.
    int listAt = -1, matchAt = -1;
    // Waiting by type says nothing about order, so the frames are searched in the order they
    // arrived, noting the first of each type. Both are known to be there from the asserts above,
    // so neither index stays at -1.
    for (int i = 0; i < again.frames.size(); ++i) {
        const QString type = again.frames[i].value("type").toString();
        if (type == "pulse_sync" && listAt < 0)
            listAt = i;
        if (type == "pulse_match" && matchAt < 0)
            matchAt = i;
    }
    EXPECT_LT(listAt, matchAt);

    const auto closed = again.waitFor("pulse_closed");
    ASSERT_TRUE(closed);
    // Nobody closed this pulse; it ends by itself once its start has passed.
    EXPECT_EQ(closed->value("reason").toString(), "started");
    EXPECT_TRUE(bob.waitFor("pulse_closed"));
    // Closing also removes the entry on the server, so finished pulses do not pile up.
    EXPECT_TRUE(pulses.byId.isEmpty());
}
