// The stand-in server's group calls over real WebSockets: who may enter, act in and steer a call,
// the relay of signals between sessions, and how a call waits for its host and ends.
#include "features/accounts.h"
#include "features/group_calls.h"
#include "support/devserver_fixture.h"
#include "support/frame_client.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <optional>

using namespace quelto::test;

namespace {

// Five of the six users belong to the group "Team", created by anna; eve has an account but stays
// outside, for the checks on non-members. The tests act through sessions: entering a call yields a
// session id, and later messages carry it together with the group and call ids.
class DevServerGroupCalls : public testing::Test {
protected:
    void SetUp() override
    {
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        for (auto &[client, name] : std::initializer_list<std::pair<FrameClient *, const char *>>{
                 {&anna, "anna"}, {&bob, "bob"}, {&carol, "carol"}, {&dave, "dave"}, {&fred, "fred"}, {&eve, "eve"}})
            ASSERT_TRUE(client->registerAndLogin(name, "secret1"));
        // The creator is not in the list and becomes the group's owner, which the calls below show
        // as "owner".
        anna.send("create_group", {{"name", "Team"}, {"members", QJsonArray{"bob", "carol", "dave", "fred"}}});
        const auto created = anna.waitFor("group_created");
        ASSERT_TRUE(created);
        groupId = created->value("group").toObject().value("id").toString();
    }

    // Starts, joins or watches; the answer's data ({call, sessionId, requestId}).
    QJsonObject enter(FrameClient &client, const QString &type, const QString &callId = QString())
    {
        // A fresh id for each request, so that an answer to an earlier one is not taken for this
        // one.
        const QString requestId = QStringLiteral("r%1").arg(++requests);
        // An empty call id is sent as JSON null, which is what a start uses; joining and watching
        // name the call.
        client.send(type, {{"groupId", groupId}, {"callId", callId.isEmpty() ? QJsonValue() : QJsonValue(callId)},
                           {"requestId", requestId}, {"videoEnabled", true}});
        const auto answer = client.waitFor(type == "group_call_watch" ? "group_call_watching" : "group_call_joined");
        // A timeout and an answer to another request both give an empty object, so callers check
        // isEmpty(). A refusal arrives as "group_call_error", which is not read here, and so ends
        // in the timeout.
        if (!answer || answer->value("requestId").toString() != requestId)
            return {};
        return *answer;
    }
    // Builds the data of a message sent from inside a call: the group, call and session ids from
    // an answer of enter(), added to the fields in `extra`. The ids are inserted last and replace
    // any of the same name. The result stays usable as data after the session is gone, which the
    // tests use to send from ended or foreign sessions.
    static QJsonObject lease(const QJsonObject &entered, QJsonObject extra = {})
    {
        const QJsonObject call = entered.value("call").toObject();
        extra.insert("groupId", call.value("groupId"));
        extra.insert("callId", call.value("id"));
        extra.insert("sessionId", entered.value("sessionId"));
        return extra;
    }
    // The data of the latest "group_call_state" the client received.
    static QJsonObject latestState(FrameClient &client)
    {
        // Stays empty when no state has come yet, so a lookup of "call" then gives an undefined
        // value and not null. Waits for the end of a call rely on that difference.
        QJsonObject latest;
        for (const QJsonObject &frame : client.frames)
            if (frame.value("type").toString() == "group_call_state")
                latest = frame.value("data").toObject();
        return latest;
    }
    // The participant entry of a user, or an empty object when the user is not in the call. Flags
    // read from the empty object are false, so a check that must tell "not muted" from "not there"
    // needs the participant count as well.
    static QJsonObject memberOf(const QJsonObject &call, const QString &user)
    {
        for (const QJsonValue &member : call.value("participants").toArray())
            if (member.toObject().value("user").toString() == user)
                return member.toObject();
        return {};
    }
    // Works on a copy, so the same lease can serve as the base of several cases.
    static QJsonObject with(QJsonObject data, const QString &key, const QJsonValue &value)
    {
        data.insert(key, value);
        return data;
    }
    // Mostly used to show that something does not arrive, in which case it takes the full time.
    // The short default keeps those checks quick, but they prove only that nothing came within it.
    static bool gets(FrameClient &client, const QString &type, int ms = 150) { return client.waitFor(type, ms).has_value(); }

    // Declared before the clients, which need its address when they are constructed and are
    // destroyed before it.
    InProcessDevServer dev;
    FrameClient anna{dev.url()};
    FrameClient bob{dev.url()};
    FrameClient carol{dev.url()};
    FrameClient dave{dev.url()};
    FrameClient fred{dev.url()};
    FrameClient eve{dev.url()};
    QString groupId;
    // Shared by enter() and the test that builds its own requests, so ids do not repeat within a
    // test.
    int requests = 0;
};

}  // namespace

TEST_F(DevServerGroupCalls, AStartInvitesTheOthersAndSignalsPassBetweenNamedSessions)
{
    const QJsonObject started = enter(anna, "group_call_start");
    ASSERT_FALSE(started.isEmpty());
    const QJsonObject call = started.value("call").toObject();
    EXPECT_EQ(call.value("startedBy").toString(), "anna");
    EXPECT_EQ(call.value("owner").toString(), "anna");
    EXPECT_EQ(call.value("name").toString(), "Team");
    EXPECT_EQ(memberOf(call, "anna").value("role").toString(), "host");
    EXPECT_EQ(memberOf(call, "anna").value("sessionId"), started.value("sessionId"));
    const auto invite = bob.waitFor("group_call_invite");
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->value("call").toObject().value("id"), call.value("id"));
    // Neither the one who started the call nor someone outside the group is invited. Bob's
    // invitation has already arrived, so the invitations are on their way by now.
    EXPECT_FALSE(gets(anna, "group_call_invite"));
    EXPECT_FALSE(gets(eve, "group_call_invite"));

    const QJsonObject joined = enter(bob, "group_call_join", call.value("id").toString());
    ASSERT_FALSE(joined.isEmpty());
    EXPECT_EQ(memberOf(joined.value("call").toObject(), "bob").value("role").toString(), "guest");
    const QJsonObject watching = enter(carol, "group_call_watch", call.value("id").toString());
    ASSERT_FALSE(watching.isEmpty());
    EXPECT_EQ(memberOf(watching.value("call").toObject(), "carol").value("role").toString(), "viewer");
    // Dave has not entered the call, yet as a member of the group he is kept informed. The three
    // are anna, bob and carol, so a viewer counts as a participant too.
    ASSERT_TRUE(waitUntil([&] { return latestState(dave).value("call").toObject().value("participants").toArray().size() == 3; }));

    // The server names the sender; a client's own "from" counts for nothing.
    anna.send("group_call_signal", lease(started, {{"to", "bob"}, {"toSession", joined.value("sessionId")}, {"from", "carol"},
                                                   {"signal", QJsonObject{{"kind", "offer"}, {"sdp", "v=0"}}}}));
    const auto signal = bob.waitFor("group_call_signal");
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->value("from").toString(), "anna");
    // The receiver learns which of the sender's sessions to answer, and "toSession" tells it that
    // its current one was meant.
    EXPECT_EQ(signal->value("fromSession"), started.value("sessionId"));
    EXPECT_EQ(signal->value("toSession"), joined.value("sessionId"));
    EXPECT_EQ(signal->value("callId"), call.value("id"));
    EXPECT_EQ(signal->value("signal").toObject().value("sdp").toString(), "v=0");
    // To a user's older session, nothing.
    anna.send("group_call_signal", lease(started, {{"to", "bob"}, {"toSession", "s-old"}, {"signal", QJsonObject{{"kind", "ice"}}}}));
    EXPECT_FALSE(gets(bob, "group_call_signal"));

    bob.send("group_call_mute", lease(joined, {{"muted", true}}));
    // The mute message names no target: the lease alone says whose microphone it is.
    ASSERT_TRUE(waitUntil([&] { return memberOf(latestState(anna).value("call").toObject(), "bob").value("muted").toBool(); }));

    // The owner ends it for everyone: every member's state says no call.
    anna.send("group_call_leave", lease(started, {{"endForAll", true}}));
    for (FrameClient *client : {&anna, &bob, &carol, &dave}) {
        ASSERT_TRUE(waitUntil([&] {
            // The key must be present and null. A client without any state yet would have no such
            // key and must not pass.
            const QJsonObject state = latestState(*client);
            return state.contains("call") && state.value("call").isNull();
        }));
        EXPECT_EQ(latestState(*client).value("groupId").toString(), groupId);
    }
    anna.send("group_call_sync");
    EXPECT_TRUE(anna.waitFor("group_call_sync")->value("calls").toArray().isEmpty());
    // The others' own leaves of the ended call are answered with nothing: no error to show.
    bob.send("group_call_leave", lease(joined, {{"endForAll", false}}));
    bob.send("group_call_heartbeat", lease(joined));
    // Twice the usual wait, since two messages were sent and neither may be answered with an
    // error.
    EXPECT_FALSE(gets(bob, "group_call_error", 300));
}

TEST_F(DevServerGroupCalls, RefusesWhatTheSenderMayNotDo)
{
    // Sets up a host, a guest and two moderators, which fills the stage with four people and
    // leaves fred as the one too many.
    const QJsonObject host = enter(anna, "group_call_start");
    const QString callId = host.value("call").toObject().value("id").toString();
    const QJsonObject guest = enter(bob, "group_call_join", callId);
    const QJsonObject moderator = enter(carol, "group_call_join", callId);
    const QJsonObject second = enter(dave, "group_call_join", callId);
    ASSERT_FALSE(second.isEmpty());
    anna.send("group_call_moderate", lease(host, {{"target", "carol"}, {"action", "promote"}}));
    anna.send("group_call_moderate", lease(host, {{"target", "dave"}, {"action", "promote"}}));
    // The two promotions went out on one connection, dave's last, so seeing his means that carol's
    // has been handled as well.
    ASSERT_TRUE(waitUntil([&] { return memberOf(latestState(bob).value("call").toObject(), "dave").value("moderator").toBool(); }));

    // A call in another group, with a session of its own.
    anna.send("create_group", {{"name", "Other"}, {"members", QJsonArray{"eve"}}});
    const QString otherGroup = anna.waitFor("group_created")->value("group").toObject().value("id").toString();
    // Sent directly because enter() uses the fixture's group.
    eve.send("group_call_start", {{"groupId", otherGroup}, {"callId", QJsonValue()}, {"requestId", "e1"}});
    const auto eveCall = eve.waitFor("group_call_joined");
    ASSERT_TRUE(eveCall);

    // One message that must be refused: who sends it, its type and its data. The name appears in
    // the trace when a check fails.
    struct Case {
        const char *name;
        FrameClient *client;
        QString type;
        QJsonObject data;
    };
    const QJsonObject stolen = lease(host);  // anna's session, sent by bob
    // Most cases use a valid lease of the sender's own, so that the refusal comes from the
    // sender's role and not from a bad session. The exceptions are the joins and reads, which need
    // no session, and the cases with anna's session or with bob's session put next to the id of
    // eve's call.
    const QList<Case> cases{
        {"a non-member reads the call", &eve, "group_call_get", {{"groupId", groupId}}},
        {"a non-member joins", &eve, "group_call_join", {{"groupId", groupId}, {"callId", callId}, {"requestId", "x1"}}},
        {"a second call in the group", &bob, "group_call_start", {{"groupId", groupId}, {"requestId", "x2"}}},
        {"someone else's session", &bob, "group_call_mute", with(stolen, "muted", true)},
        {"someone else's session ends it", &bob, "group_call_leave", with(stolen, "endForAll", true)},
        {"a fifth on stage", &fred, "group_call_join", {{"groupId", groupId}, {"callId", callId}, {"requestId", "x3"}}},
        {"a guest mutes", &bob, "group_call_moderate", lease(guest, {{"target", "dave"}, {"action", "mute"}})},
        {"a guest features", &bob, "group_call_feature", lease(guest, {{"target", "dave"}})},
        {"a guest pins", &bob, "group_call_pin", lease(guest, {{"message", QJsonObject{{"id", "m1"}}}})},
        {"a guest invites to the stage", &bob, "group_call_stage_invite", lease(guest, {{"target", "fred"}})},
        {"a moderator mutes a moderator", &carol, "group_call_moderate", lease(moderator, {{"target", "dave"}, {"action", "mute"}})},
        {"a moderator kicks the host", &carol, "group_call_moderate", lease(moderator, {{"target", "anna"}, {"action", "kick"}})},
        {"a moderator promotes", &carol, "group_call_moderate", lease(moderator, {{"target", "bob"}, {"action", "promote"}})},
        {"a moderator takes a present host's place", &carol, "group_call_take_host", lease(moderator)},
        {"a lease of another call", &bob, "group_call_signal",
         {{"groupId", groupId}, {"callId", eveCall->value("call").toObject().value("id")}, {"sessionId", guest.value("sessionId")},
          {"to", "eve"}, {"toSession", eveCall->value("sessionId")}, {"signal", QJsonObject{{"kind", "ice"}}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.client->send(c.type, c.data);
        // Every case must bring one error to its own sender. A client with several cases reads its
        // errors one after another, in the order of the list.
        const auto error = c.client->waitFor("group_call_error");
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->value("reason").toString().isEmpty());
    }
    // The joins carried their request ids back.
    for (const QJsonObject &frame : std::as_const(fred.frames)) {
        if (frame.value("type").toString() == "group_call_error") {
            EXPECT_EQ(frame.value("data").toObject().value("requestId").toString(), "x3");
        }
    }

    // Nothing of it took effect: no signal into the other call, the host is there, nobody muted,
    // featured or pinned, bob is no moderator and the call goes on.
    EXPECT_FALSE(gets(eve, "group_call_signal"));
    EXPECT_FALSE(gets(dave, "group_call_moderation"));
    EXPECT_FALSE(gets(fred, "group_call_stage_invite"));
    // Taken before the request so that the wait ends on a newer state, and the checks below do not
    // read one from before the refused messages.
    const int states = anna.count("group_call_state");
    anna.send("group_call_get", {{"groupId", groupId}});
    ASSERT_TRUE(waitUntil([&] { return anna.count("group_call_state") > states; }));
    const QJsonObject call = latestState(anna).value("call").toObject();
    // Still anna, bob, carol and dave: eve and fred did not get in, the kick did not remove the
    // host, and bob could not end the call with anna's session.
    EXPECT_EQ(call.value("participants").toArray().size(), 4);
    EXPECT_FALSE(call.value("awaitingHost").toBool());
    EXPECT_EQ(call.value("featuredUser").toString(), "");
    EXPECT_FALSE(call.contains("pinnedMessage"));
    EXPECT_FALSE(memberOf(call, "anna").value("muted").toBool());
    EXPECT_FALSE(memberOf(call, "dave").value("muted").toBool());
    EXPECT_FALSE(memberOf(call, "bob").value("moderator").toBool());
}

TEST_F(DevServerGroupCalls, TheHostAndModeratorsSteerTheCall)
{
    const QJsonObject host = enter(anna, "group_call_start");
    const QString callId = host.value("call").toObject().value("id").toString();
    const QJsonObject guest = enter(bob, "group_call_join", callId);
    const QJsonObject viewer = enter(carol, "group_call_watch", callId);
    ASSERT_FALSE(viewer.isEmpty());

    anna.send("group_call_moderate", lease(host, {{"target", "bob"}, {"action", "mute"}}));
    // The muted user is told directly, apart from the state that goes to the group.
    EXPECT_EQ(bob.waitFor("group_call_moderation")->value("action").toString(), "mute");
    anna.send("group_call_feature", lease(host, {{"target", "bob"}}));
    ASSERT_TRUE(waitUntil([&] { return latestState(carol).value("call").toObject().value("featuredUser") == "bob"; }));
    anna.send("group_call_pin", lease(host, {{"message", QJsonObject{{"id", "m1"}, {"text", "agenda"}}}}));
    // The pinned message is passed to the others with its content, and carol sees it although she
    // is only a viewer.
    ASSERT_TRUE(waitUntil([&] { return latestState(carol).value("call").toObject().value("pinnedMessage").toObject().value("text") == "agenda"; }));
    anna.send("group_call_pin", lease(host, {{"message", QJsonValue::Null}}));
    // A null message takes the pin away, and the key disappears from the state instead of holding
    // null.
    ASSERT_TRUE(waitUntil([&] { return !latestState(carol).value("call").toObject().contains("pinnedMessage"); }));

    anna.send("group_call_stage_invite", lease(host, {{"target", "carol"}, {"by", "mallory"}}));
    const auto stageInvite = carol.waitFor("group_call_stage_invite");
    ASSERT_TRUE(stageInvite);
    // The name comes from the session and not from the "by" field, which said "mallory".
    EXPECT_EQ(stageInvite->value("by").toString(), "anna");
    // The viewer hands its session over: its own departure comes back to it.
    carol.send("group_call_unwatch", lease(viewer, {{"forStage", true}}));
    EXPECT_EQ(carol.waitFor("group_call_left")->value("sessionId"), viewer.value("sessionId"));
    // The viewer session is over at this point, so going on stage is a new join with a new session
    // id. That id is needed for carol's leave at the end.
    const QJsonObject onStage = enter(carol, "group_call_join", callId);
    EXPECT_FALSE(onStage.isEmpty());

    // A join request reaches the host; the requester hears it is pending and then the answer.
    dave.send("group_call_join_request", {{"groupId", groupId}, {"callId", callId}, {"videoEnabled", false}});
    EXPECT_TRUE(dave.waitFor("group_call_join_request_status")->value("pending").toBool());
    const auto request = anna.waitFor("group_call_join_request");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->value("user").toString(), "dave");  // the name the host's call page shows
    EXPECT_EQ(request->value("callId").toString(), callId);
    // Bob is a guest in the same call; requests to join are not for him to see.
    EXPECT_FALSE(gets(bob, "group_call_join_request"));
    anna.send("group_call_join_response", lease(host, {{"target", "dave"}, {"accepted", true}}));
    EXPECT_TRUE(dave.waitFor("group_call_join_response")->value("accepted").toBool());

    anna.send("group_call_moderate", lease(host, {{"target", "bob"}, {"action", "kick"}}));
    const auto left = bob.waitFor("group_call_left");
    ASSERT_TRUE(left);
    // The id lets the client tell that its current session ended and not an older one.
    EXPECT_EQ(left->value("sessionId"), guest.value("sessionId"));
    EXPECT_FALSE(left->value("reason").toString().isEmpty());
    // Waits for the removal to show in the host's state, so the check on carol below starts from a
    // call without bob.
    ASSERT_TRUE(waitUntil([&] { return memberOf(latestState(anna).value("call").toObject(), "bob").isEmpty(); }));

    // Only the owner ends the call for all: anyone else's "endForAll" is a plain leave.
    carol.send("group_call_leave", lease(onStage, {{"endForAll", true}}));
    ASSERT_TRUE(waitUntil([&] { return memberOf(latestState(anna).value("call").toObject(), "carol").isEmpty(); }));
    // Carol would be missing from the state of an ended call too, so the wait above proves only
    // that she is gone. The call's id shows that it goes on.
    EXPECT_EQ(latestState(anna).value("call").toObject().value("id").toString(), callId);
}

TEST_F(DevServerGroupCalls, ARemovedMemberComesBackOnlyThroughTheHost)
{
    const QJsonObject host = enter(anna, "group_call_start");
    const QString callId = host.value("call").toObject().value("id").toString();
    // Bob has to be inside first, since what matters below is that he was removed and not merely
    // absent.
    ASSERT_FALSE(enter(bob, "group_call_join", callId).isEmpty());
    anna.send("group_call_moderate", lease(host, {{"target", "bob"}, {"action", "kick"}}));
    ASSERT_TRUE(bob.waitFor("group_call_left"));

    // True when the server let bob in, false when it refused; the answer carries the request id.
    const auto tryEnter = [&](const QString &type) {
        const QString requestId = QStringLiteral("r%1").arg(++requests);
        bob.send(type, {{"groupId", groupId}, {"callId", callId}, {"requestId", requestId}, {"videoEnabled", true}});
        std::optional<bool> entered;
        // The frames are searched from the start at each poll, because the answer may be of any of
        // three types. The request id keeps refusals from earlier attempts out.
        waitUntil([&] {
            for (const QJsonObject &frame : std::as_const(bob.frames)) {
                if (frame.value("data").toObject().value("requestId").toString() != requestId)
                    continue;
                const QString got = frame.value("type").toString();
                if (got == "group_call_error")
                    entered = false;
                else if (got == "group_call_joined" || got == "group_call_watching")
                    entered = true;
            }
            return entered.has_value();
        });
        return entered;
    };
    // Asks the host, who answers `accepted`; true once bob heard the answer.
    const auto askHost = [&](bool accepted) {
        bob.send("group_call_join_request", {{"groupId", groupId}, {"callId", callId}, {"videoEnabled", true}});
        if (!anna.waitFor("group_call_join_request"))
            return false;
        anna.send("group_call_join_response", lease(host, {{"target", "bob"}, {"accepted", accepted}}));
        const auto answer = bob.waitFor("group_call_join_response");
        // Comparing with the expected value makes a declined request a success here too, as long
        // as the refusal is what bob heard.
        return answer && answer->value("accepted").toBool() == accepted;
    };
    // The cases run in order against the same call and build on each other: bob stays shut out
    // through the first three, and only the acceptance in the last one opens the way.
    struct Case {
        const char *name;
        std::optional<bool> hostAnswers;  // none: bob does not ask
        QString type;
        bool entered;
    } cases[] = {
        {"rejoins at once", std::nullopt, "group_call_join", false},
        {"watches instead", std::nullopt, "group_call_watch", false},
        {"the host declines", false, "group_call_join", false},
        {"the host accepts", true, "group_call_join", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hostAnswers) {
            // Stops the test if the question or the reply got lost, because the attempt to enter
            // would then say nothing about the host's decision.
            ASSERT_TRUE(askHost(*c.hostAnswers));
        }
        EXPECT_EQ(tryEnter(c.type), c.entered);
    }
    // Bob must be seen back in the call before the host removes him again.
    ASSERT_TRUE(waitUntil([&] { return !memberOf(latestState(anna).value("call").toObject(), "bob").isEmpty(); }));

    // Removed a second time, the earlier acceptance counts for nothing.
    anna.send("group_call_moderate", lease(host, {{"target", "bob"}, {"action", "kick"}}));
    ASSERT_TRUE(bob.waitFor("group_call_left"));
    // The acceptance was good for the stay that just ended, so a new one would be needed.
    EXPECT_EQ(tryEnter("group_call_join"), false);
}

TEST_F(DevServerGroupCalls, AGoneHostLeavesTheCallWaitingUntilAModeratorTakesOver)
{
    auto &calls = dev.server().state<devserver::GroupCalls>();
    // The server looks for lapsed sessions this often, so a silent one is dropped soon after its
    // time is up. It is set before the call starts.
    calls.sweepIntervalMs = 50;
    // Sessions lapse quickly only while the test sends heartbeats for the one that is to stay:
    // a slow machine may take longer than a short lapse for any of the other steps.
    const qint64 usualTimeoutMs = calls.heartbeatTimeoutMs;
    const QJsonObject host = enter(anna, "group_call_start");
    const QString callId = host.value("call").toObject().value("id").toString();
    const QJsonObject moderator = enter(bob, "group_call_join", callId);
    const QJsonObject silent = enter(carol, "group_call_join", callId);
    ASSERT_FALSE(silent.isEmpty());
    // A host's place can be taken only by a moderator, so bob is promoted while anna is still
    // there to do it.
    anna.send("group_call_moderate", lease(host, {{"target", "bob"}, {"action", "promote"}}));
    ASSERT_TRUE(waitUntil([&] { return memberOf(latestState(bob).value("call").toObject(), "bob").value("moderator").toBool(); }));

    // Read before the leave is sent, so it is no later than the moment the server starts counting.
    // The grace period can then be checked with a lower bound that holds however slow the machine
    // is.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    anna.send("group_call_leave", lease(host, {{"endForAll", false}}));
    // The owner left without ending the call for all, so it stays open and is marked as waiting.
    ASSERT_TRUE(waitUntil([&] { return latestState(bob).value("call").toObject().value("awaitingHost").toBool(); }));
    // Heartbeats keep bob's session; carol's silent one is dropped. The lapse is still many times
    // the gap between two of bob's heartbeats on a loaded machine.
    calls.heartbeatTimeoutMs = 2000;
    ASSERT_TRUE(waitUntil([&] {
        // Every poll sends a heartbeat, so bob's session is refreshed for as long as the wait
        // lasts. Carol sends none and lapses after two seconds.
        bob.send("group_call_heartbeat", lease(moderator));
        const QJsonObject call = latestState(bob).value("call").toObject();
        // Both parts are needed: carol is also missing from a call that has ended, and the flag
        // shows that this one is still running without its host.
        return call.value("awaitingHost").toBool() && memberOf(call, "carol").isEmpty();
    }));
    // Bob sends no more heartbeats from here on and would otherwise be dropped as well within two
    // seconds.
    calls.heartbeatTimeoutMs = usualTimeoutMs;
    const QJsonObject waiting = latestState(bob).value("call").toObject();
    // At least a minute from the leave. JSON numbers are doubles, which hold a time in
    // milliseconds exactly, so the conversion loses nothing.
    EXPECT_GE(qint64(waiting.value("hostGraceUntil").toDouble()), before + 60'000);
    // Only bob is left: anna went by herself and carol was dropped.
    EXPECT_EQ(waiting.value("participants").toArray().size(), 1);

    // The same request is refused while the host is present, as the list of refusals above shows;
    // it is the waiting state that allows it.
    bob.send("group_call_take_host", lease(moderator));
    ASSERT_TRUE(waitUntil([&] { return !latestState(bob).value("call").toObject().value("awaitingHost").toBool(); }));
    const QJsonObject taken = latestState(bob).value("call").toObject();
    // The field follows the current host and no longer names the one who began the call. The
    // deadline disappears along with the wait.
    EXPECT_EQ(taken.value("startedBy").toString(), "bob");
    EXPECT_FALSE(taken.contains("hostGraceUntil"));

    // The last one gone ends the call.
    bob.send("group_call_leave", lease(moderator, {{"endForAll", false}}));
    // Dave was never in the call and hears of its end as a member of the group. A state without
    // the key would give an undefined value, which is not null.
    ASSERT_TRUE(waitUntil([&] { return latestState(dave).value("call").isNull(); }));
}

TEST_F(DevServerGroupCalls, ACallsChatTakesMessagesOnlyForTheCallRunningInItsGroup)
{
    const QJsonObject host = enter(anna, "group_call_start");
    const QString callId = host.value("call").toObject().value("id").toString();
    ASSERT_FALSE(callId.isEmpty());
    anna.send("create_group", {{"name", "Other"}, {"members", QJsonArray{"bob"}}});
    const QString otherGroup = anna.waitFor("group_created")->value("group").toObject().value("id").toString();
    // Bob runs a call in the second group while anna's goes on in the first, so the id used below
    // belongs to a real call, only in the wrong group.
    bob.send("group_call_start", {{"groupId", otherGroup}, {"callId", QJsonValue()}, {"requestId", "b1"}});
    const auto other = bob.waitFor("group_call_joined");
    ASSERT_TRUE(other);
    const QString otherCallId = other->value("call").toObject().value("id").toString();

    // The extra fields of a message and what becomes of it. A refused one brings an error to the
    // sender and reaches nobody.
    struct Case {
        const char *name;
        QJsonObject extra;
        bool delivered;
        QString keptCallId;  // the callId the delivered record carries (none: a plain group message)
    };
    // Spaces around a call id are removed, both for the lookup and in what is delivered. The scope
    // decides whether the id matters at all: without it the message is an ordinary one, and even
    // an unknown id is dropped instead of causing a refusal.
    const QList<Case> cases{
        {"the running call", {{"scope", "group_call"}, {"callId", callId}}, true, callId},
        {"its id with spaces", {{"scope", "group_call"}, {"callId", " " + callId + " "}}, true, callId},
        {"the call of another group", {{"scope", "group_call"}, {"callId", otherCallId}}, false, {}},
        {"an unknown call", {{"scope", "group_call"}, {"callId", "no-such-call"}}, false, {}},
        {"no call id", {{"scope", "group_call"}}, false, {}},
        {"a call id without the scope", {{"callId", "no-such-call"}}, true, {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject data = c.extra;
        data.insert("groupId", groupId);
        // The six cases get m1 to m6, of which m1, m2 and m6 are delivered.
        data.insert("id", QStringLiteral("m%1").arg(++n));
        data.insert("text", "hi");
        // Counted anew for each case, so that exactly one further error can be asked for and an
        // older one does not pass for it.
        const int errors = anna.count("group_error");
        anna.send("group_message", data);
        if (c.delivered) {
            // Carol is in the group but not in the call, and the call's chat reaches her all the
            // same.
            const auto received = carol.waitFor("group_message");
            ASSERT_TRUE(received);
            // This also catches a refused message that got through: it would be read here in place
            // of the next delivered one, with the wrong id.
            EXPECT_EQ(received->value("id").toString(), data.value("id").toString());
            EXPECT_EQ(received->value("callId").toString(), c.keptCallId);
            // The scope is kept or dropped together with the call id, so a record never carries
            // just one of them.
            EXPECT_EQ(received->value("scope").toString(), c.keptCallId.isEmpty() ? "" : "group_call");
        } else {
            ASSERT_TRUE(anna.waitFor("group_error"));
            EXPECT_EQ(anna.count("group_error"), errors + 1);
        }
    }
    EXPECT_EQ(carol.count("group_message"), 3);

    // Once the call has ended its chat takes nothing more.
    anna.send("group_call_leave", lease(host, {{"endForAll", true}}));
    // The end must be known before the late message is sent, otherwise it could still count as
    // part of a running call.
    ASSERT_TRUE(waitUntil([&] { return latestState(carol).contains("call") && latestState(carol).value("call").isNull(); }));
    anna.send("group_message", {{"groupId", groupId}, {"id", "late"}, {"text", "hi"}, {"scope", "group_call"}, {"callId", callId}});
    ASSERT_TRUE(anna.waitFor("group_error"));
    // The sender's error has already arrived, so a short wait is enough to show that nothing was
    // delivered as well.
    EXPECT_FALSE(carol.waitFor("group_message", 150));
}
