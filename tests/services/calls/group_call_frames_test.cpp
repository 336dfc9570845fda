// The group call engine's server frames on the fake backend: the queue's order and failures, the
// join confirmation, departures, errors, invitations and the resumption after a dropped
// connection.
#include "support/group_call_fixture.h"

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

using F = GroupCallFixture;

// The notice checks compare whole strings, so these constants must match the engine's texts letter
// for letter, punctuation included.
const QString kFailedFrame = QStringLiteral("Не удалось установить групповой звонок. Попробуйте войти снова.");
const QString kCallGone = QStringLiteral("Групповой звонок уже завершён");

// The starter has to be someone other than alice: an invitation to a call that the user started
// does not ring. Bob's session is the only member, so alice is invited without being in the call.
QVariantMap bobsInvite(const QString &id = QStringLiteral("c1"))
{
    return {{"call", F::call({F::member("bob", "s-b", "host")}, id, {{"startedBy", "bob"}})}};
}

// A sound player whose play never finishes, as a stuck audio device.
class StuckPlayer final : public SoundPlayer {
public:
    QCoro::Task<void> setLooping(bool) override { co_return; }
    QCoro::Task<void> setVolume(double) override { co_return; }
    QCoro::Task<void> play(QString) override
    {
        // The reply is held only by this coroutine, so nothing outside can complete it. The hour
        // merely bounds the wait and lies far beyond the length of a test.
        auto never = std::make_shared<PendingReply>();
        co_await never->wait(std::chrono::hours(1));
    }
    QCoro::Task<void> stop() override { co_return; }
};

}  // namespace

TEST(GroupCallFrames, ASlowFrameHoldsTheNextOne)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host")});
    // Shared ownership lets both the test and the connection factory hold the gate, so that the
    // test can open it while the factory is suspended on it.
    auto gate = std::make_shared<PendingReply>();
    bool asked = false;
    // A lambda's captures live in the lambda object and not in the coroutine's frame, so that
    // object must outlive the suspended call. Reassigning the factory before the gate opens could
    // leave the resumed body with dangling captures.
    f.connect = [&f, gate, &asked]() -> QCoro::Task<PeerConnectionPtr> {
        asked = true;
        co_await gate->wait(std::chrono::hours(1));
        auto connection = co_await f.backend.createPeerConnection({});
        co_return connection;
    };
    // Bob is new compared with the list alice joined with, which makes the engine create a
    // connection and stop at the gate. Both frames are queued without waiting, because waiting for
    // the first would block on that gate.
    f.queue("group_call_state", {{"groupId", "g1"}, {"call", F::call({F::member("alice", "s-a", "host"), F::member("bob", "s-b")})}});
    f.queue("group_call_left", {{"callId", "c1"}, {"sessionId", "s-a"}, {"reason", "removed"}});
    // Entering the factory proves that the state is already in progress. Without this wait, the
    // phase check below could pass merely because nothing had been handled yet.
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    // The departure waits behind the state that is still creating bob's connection.
    QCoreApplication::processEvents();
    // Had the departure of s-a overtaken the state, the phase would be idle by now.
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::active);
    gate->complete();
    EXPECT_TRUE(f.waitIdle());
    EXPECT_EQ(f.notice(), "removed");
    // The single connection is created only after the gate opens and is found closed at the end,
    // so the state finished first and the departure then cleaned up what it had made.
    ASSERT_EQ(f.backend.connections.size(), 1);
    EXPECT_TRUE(f.backend.connections.value(0)->closed);
}

TEST(GroupCallFrames, AFailingFrameEndsTheCallAndTheNextFrameStillRuns)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host")});
    // The unreachable co_return is what makes this lambda a coroutine. Without it the body would
    // be a plain function that throws at the call itself, and not a task that hands its exception
    // to whoever awaits it.
    f.connect = []() -> QCoro::Task<PeerConnectionPtr> {
        throw std::runtime_error("no connection");
        co_return PeerConnectionPtr();
    };
    f.queue("group_call_state", {{"groupId", "g1"}, {"call", F::call({F::member("alice", "s-a", "host"), F::member("bob", "s-b")})}});
    // This sync waits behind the failing state. It puts call c5 in g1, so finding c5 below shows
    // that the exception did not stop the queue.
    f.frame("group_call_sync", {{"calls", QVariantList{F::call({F::member("bob", "s-b", "host")}, "c5")}}});
    EXPECT_TRUE(f.waitIdle());
    EXPECT_EQ(f.notice(), kFailedFrame);
    ASSERT_TRUE(f.engine->calls().contains("g1"));
    EXPECT_EQ(f.engine->calls().find("g1")->id(), "c5");
    // The failure also tells the server, exactly once, that the session is over, so ending the
    // call is not just a local reset.
    EXPECT_EQ(f.sentCount("group_call_leave"), 1);
}

TEST(GroupCallFrames, AJoinConfirmationOfAnotherRequestClosesThatSession)
{
    F f;
    f.sync();
    runTask(f.engine->begin("g1", "Team", true));
    // The request id "older" differs from the one begin has just made, so this confirms a session
    // that the current attempt is not waiting for.
    const QVariantMap stray{{"call", F::call({F::member("alice", "s-old", "host")})}, {"sessionId", "s-old"}, {"requestId", "older"}};
    f.frame("group_call_joined", stray);
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);
    // The leave names s-old, the session from the stray confirmation, while the attempt under way
    // goes on waiting for its own answer.
    const QVariantMap leave = f.lastSent("group_call_leave");
    EXPECT_EQ(leave, (QVariantMap{{"groupId", "g1"}, {"callId", "c1"}, {"sessionId", "s-old"}}));
    // A confirmation whose own member carries another session is no confirmation at all.
    f.sent.clear();
    // Here the request id does match, but alice is listed under s-x while the frame says s-y.
    // Unlike the stray above, this one is dropped without a leave, and the attempt stays open.
    f.frame("group_call_joined", {{"call", F::call({F::member("alice", "s-x", "host")})}, {"sessionId", "s-y"},
                                  {"requestId", f.engine->requestId().value_or("")}});
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);
    EXPECT_TRUE(f.sent.isEmpty());
}

TEST(GroupCallFrames, AViewerMovesToTheStageIgnoringItsOwnDepartureAndStaleStates)
{
    F f;
    // The sync makes bob's call c1 known before alice starts to watch it.
    f.sync({F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})});
    const QVariantList asViewer{F::member("bob", "s-b", "host"), F::member("alice", "s-v", "viewer")};
    runTask(f.engine->watch("g1", "Team", "c1"));
    f.frame("group_call_watching", {{"call", F::call(asViewer, "c1", {{"startedBy", "bob"}})}, {"sessionId", "s-v"},
                                    {"requestId", f.engine->requestId().value_or("")}});
    ASSERT_EQ(f.engine->phase(), GroupCallPhase::active);
    ASSERT_TRUE(f.engine->isViewer());

    // Moving to the stage swaps one session for another within the same call: an unwatch marked
    // forStage gives up s-v, then a join for c1 asks for a new session. In between the engine is
    // joining and has to survive frames that still speak of s-v.
    runTask(f.engine->acceptStageInvite(true));
    EXPECT_EQ(f.lastSent("group_call_unwatch").value("sessionId").toString(), "s-v");
    EXPECT_TRUE(f.lastSent("group_call_unwatch").value("forStage").toBool());
    EXPECT_EQ(f.lastSent("group_call_join").value("callId").toString(), "c1");
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);

    // The old session's departure and a state without the new session change nothing.
    f.frame("group_call_left", {{"callId", "c1"}, {"sessionId", "s-v"}});
    f.frame("group_call_state", {{"groupId", "g1"}, {"call", QVariant()}});
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);

    const QVariantList onStage{F::member("bob", "s-b", "host"), F::member("alice", "s-n")};
    // Alice's entry and the frame's session id agree on s-n and the request id is the current one,
    // so the confirmation is taken and s-n replaces s-v.
    f.frame("group_call_joined", {{"call", F::call(onStage, "c1", {{"startedBy", "bob"}})}, {"sessionId", "s-n"},
                                  {"requestId", f.engine->requestId().value_or("")}});
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::active);
    EXPECT_EQ(f.engine->sessionId(), "s-n");
    EXPECT_FALSE(f.engine->isViewer());
    // A state without the new session is still ignored; the first one with it ends the move,
    // and from then on a state without the call ends it.
    f.frame("group_call_state", {{"groupId", "g1"}, {"call", QVariant()}});
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::active);
    // This is the first state that lists s-n, which closes the period in which states without it
    // count as stale.
    f.state(onStage, "c1", {{"startedBy", "bob"}});
    // The same frame was ignored twice above, once before the confirmation and once after it. It
    // ends the call now only because a state with s-n has come in between.
    f.frame("group_call_state", {{"groupId", "g1"}, {"call", QVariant()}});
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
    EXPECT_EQ(f.notice(), "Групповой звонок завершён");
}

TEST(GroupCallFrames, ARefusedStageMoveLeavesInsteadOfStickingInJoining)
{
    F f;
    f.sync({F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})});
    runTask(f.engine->watch("g1", "Team", "c1"));
    f.frame("group_call_watching", {{"call", F::call({F::member("bob", "s-b", "host"), F::member("alice", "s-v", "viewer")}, "c1",
                                                     {{"startedBy", "bob"}})},
                                    {"sessionId", "s-v"},
                                    {"requestId", f.engine->requestId().value_or("")}});
    // The link is cut after alice is an active viewer, so it is the stage move itself that cannot
    // be sent.
    f.online = false;
    runTask(f.engine->acceptStageInvite(true));
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
    EXPECT_EQ(f.notice(), "Нет связи с сервером");
    // No join went out, so no confirmation could ever arrive. Staying in joining would wait for
    // nothing, which is why the move must end in idle with a notice.
    EXPECT_EQ(f.sentCount("group_call_join"), 0);
}

TEST(GroupCallFrames, StatesAndErrorsThatEndTheCall)
{
    struct Case {
        const char *name;
        QString type;
        QVariantMap data;
        QString notice;
    };
    // Each row ends alice's call c1 in g1 in a different way. A call c2 in the same group means
    // that c1 is over. A reason given by the server becomes the notice as it is, while the error
    // without one falls back to a general text.
    const Case cases[] = {
        {"a state without a call", "group_call_state", {{"groupId", "g1"}, {"call", QVariant()}}, "Групповой звонок завершён"},
        {"a state of another call", "group_call_state", {{"groupId", "g1"}, {"call", F::call({F::member("bob", "s-b")}, "c2")}},
         "Групповой звонок завершён"},
        {"the own session removed", "group_call_left", {{"callId", "c1"}, {"sessionId", "s-a"}, {"reason", "Вас удалили"}}, "Вас удалили"},
        {"an error about the call", "group_call_error", {{"callId", "c1"}}, "Ошибка группового звонка"},
    };
    // Every row ends its call, so each needs a fresh engine that has joined anew.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        F f;
        f.joinAs("s-a", {F::member("alice", "s-a", "host")});
        f.frame(c.type, c.data);
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
        EXPECT_EQ(f.notice(), c.notice);
    }

    // Not this call's: another member's departure, an error for another request, another group.
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")});
    f.frame("group_call_left", {{"callId", "c1"}, {"sessionId", "s-b"}});
    // The error names neither c1 nor the engine's own request. Its reason is still shown to the
    // user, but the call stays active.
    f.frame("group_call_error", {{"requestId", "other"}, {"reason", "Нельзя"}});
    // The same empty state would end the call if it named g1; for g2 it must not touch it.
    f.frame("group_call_state", {{"groupId", "g2"}, {"call", QVariant()}});
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::active);
    EXPECT_EQ(f.notice(), "Нельзя");
    // A refused start ends the attempt.
    F start;
    start.sync();
    runTask(start.engine->begin("g1", "Team", false));
    // The frame carries no call id, so it is the request id that ties the refusal to this attempt.
    start.frame("group_call_error", {{"requestId", start.engine->requestId().value_or("")}, {"reason", "В группе уже идёт звонок"}});
    EXPECT_EQ(start.engine->phase(), GroupCallPhase::idle);
    EXPECT_EQ(start.notice(), "В группе уже идёт звонок");
}

TEST(GroupCallFrames, AnInvitationRingsOnlyInTheForegroundAndEndsSilentlyAfterItsTime)
{
    struct Case {
        const char *name;
        bool visible;
        bool privateCall;
        QString startedBy;
    };
    // Each row departs in one respect from the conditions under which an invitation rings: the app
    // visible, no one-to-one call, and a starter other than alice.
    const Case quiet[] = {
        {"in the background", false, false, "bob"},
        {"during a one-to-one call", true, true, "bob"},
        {"to the user's own call", true, false, "alice"},
    };
    for (const Case &c : quiet) {
        SCOPED_TRACE(c.name);
        F f;
        f.visible = c.visible;
        f.privateCall = c.privateCall;
        // A suppressed invitation must not emit the changed signal either, so the emissions are
        // counted from before the frame arrives.
        int changes = 0;
        QObject::connect(f.engine.get(), &GroupCallService::changed, [&] { ++changes; });
        f.frame("group_call_invite", {{"call", F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", c.startedBy}})}});
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
        // Suppressing the ring does not discard the call: the group still shows it as running.
        EXPECT_TRUE(f.engine->calls().contains("g1"));
        EXPECT_EQ(f.alert->ringingCallId(), std::nullopt);
        EXPECT_EQ(changes, 0);
    }

    F f;
    f.frame("group_call_invite", bobsInvite());
    ASSERT_EQ(f.engine->phase(), GroupCallPhase::invited);
    // No sync came before this, so the invitation alone is enough to mark the server as ready.
    EXPECT_TRUE(f.engine->serverReady());
    EXPECT_EQ(f.engine->callName(), "Team");
    EXPECT_EQ(f.alert->ringingCallId(), "c1");
    // Nobody answers, so the engine returns to idle only when the invitation's time runs out. The
    // ring stops then, and no notice is left.
    EXPECT_TRUE(f.waitIdle());
    EXPECT_EQ(f.engine->notice(), std::nullopt);
    EXPECT_EQ(f.alert->ringingCallId(), std::nullopt);
    // c1 has already rung and expired, so a repeated invitation to it is ignored.
    f.frame("group_call_invite", bobsInvite());
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
}

TEST(GroupCallFrames, AStuckRingtoneDoesNotStallTheQueue)
{
    F f;
    // The engine is rebuilt with a player whose play stays pending, so a handler that awaited the
    // ringtone would never return.
    f.make(F::shortTimings(), [] { return std::unique_ptr<SoundPlayer>(new StuckPlayer); });
    f.queue("group_call_invite", bobsInvite());
    // The sync can be handled only once the invitation's handler has finished. Reaching the checks
    // below therefore shows that the ring runs apart from the queue.
    f.frame("group_call_sync", {{"calls", QVariantList{F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})}}});
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::invited);
    EXPECT_TRUE(f.engine->calls().contains("g1"));
}

// A drop while an invitation rings suspends it as it does a call: after the next sign-in the
// server's sync brings the ring back when the call still runs, and never turns it into a join.
TEST(GroupCallFrames, ADropWhileInvitedRingsAgainAfterTheNextSignIn)
{
    const QVariantMap bobsCall = F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}});
    // Leaves the engine signed in again but not yet synced, with the ring suspended and the record
    // of sent frames empty. An ASSERT that fails in here returns from the lambda only, not from
    // the test that called it.
    const auto droppedWhileRinging = [&](F &f) {
        f.frame("group_call_invite", bobsInvite());
        ASSERT_EQ(f.engine->phase(), GroupCallPhase::invited);
        ASSERT_EQ(f.alert->ringingCallId(), "c1");
        f.frame("disconnected");
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);  // suspended, not idle
        EXPECT_TRUE(f.engine->hasReconnectIntent());
        EXPECT_EQ(f.alert->ringingCallId(), std::nullopt);
        EXPECT_FALSE(f.engine->phaseTimerRunning());  // its end waits with it
        EXPECT_TRUE(f.engine->calls().isEmpty());
        // The drop empties the list of running calls but keeps the current one. The next sync is
        // judged against this id: c1 brings the ring back, anything else ends it.
        EXPECT_EQ(f.engine->currentCall()->id(), "c1");
        f.frame("login_success");
        // Signing in sends frames of its own, such as the sync request. Clearing them lets the
        // later checks for an empty record speak only of what the sync's answer causes.
        f.sent.clear();
    };

    {
        SCOPED_TRACE("the call still runs");
        F f;
        droppedWhileRinging(f);
        f.sync({bobsCall});
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::invited);
        EXPECT_EQ(f.alert->ringingCallId(), "c1");
        EXPECT_EQ(f.engine->callName(), "Team");
        EXPECT_FALSE(f.engine->hasReconnectIntent());
        EXPECT_TRUE(f.sent.isEmpty());  // no join and no join request of its own
        EXPECT_TRUE(f.engine->phaseTimerRunning());
        // It is answered as any invitation is.
        runTask(f.engine->accept(false));
        // The restored invitation still leads to a direct join of c1, without first asking the
        // host.
        EXPECT_EQ(f.lastSent("group_call_join").value("callId").toString(), "c1");
        EXPECT_EQ(f.sentCount("group_call_join_request"), 0);
    }
    {
        SCOPED_TRACE("unanswered, it still ends silently within its time");
        F f;
        droppedWhileRinging(f);
        f.sync({bobsCall});
        ASSERT_EQ(f.engine->phase(), GroupCallPhase::invited);
        // The restored ring has a running timer again, so it ends by itself just as an undisturbed
        // one does.
        EXPECT_TRUE(f.waitIdle());
        EXPECT_EQ(f.engine->notice(), std::nullopt);
        f.frame("group_call_invite", bobsInvite());
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);  // the same call never rings again
    }
    {
        SCOPED_TRACE("its time ran out while the connection was away");
        F f;
        droppedWhileRinging(f);
        // Waits 100 ms past the invitation's whole time. No timer runs while suspended, so the
        // phase is still joining afterwards, and the expiry is noticed only when the sync arrives.
        spinFor(int(F::shortTimings().invitation.count()) + 100);
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);
        f.sync({bobsCall});
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
        EXPECT_EQ(f.engine->notice(), std::nullopt);
        EXPECT_EQ(f.alert->ringingCallId(), std::nullopt);
        // The call still runs on the server, but c1 is marked as ended for this user so that it
        // cannot ring again. Unlike a call that is gone, an expired invitation raises no notice.
        EXPECT_TRUE(f.engine->endedCallIds().contains("c1"));
        EXPECT_TRUE(f.sent.isEmpty());
    }
    struct Gone {
        const char *name;
        QVariantList calls;
    };
    // The resume goes by call id and not by group. With c2 running in the same g1, the outcome is
    // the same as with no call at all: idle, with the notice that the call is over.
    for (const Gone &c : {Gone{"the call ended meanwhile", {}},
                          Gone{"another call runs now", {F::call({F::member("bob", "s-b", "host")}, "c2", {{"startedBy", "bob"}})}}}) {
        SCOPED_TRACE(c.name);
        F f;
        droppedWhileRinging(f);
        f.sync(c.calls);
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
        EXPECT_EQ(f.notice(), kCallGone);
        EXPECT_EQ(f.alert->ringingCallId(), std::nullopt);
        EXPECT_FALSE(f.engine->hasReconnectIntent());
    }
    {
        SCOPED_TRACE("declined while suspended");
        F f;
        droppedWhileRinging(f);
        // Declining must also drop the suspended ring. The sync that follows still lists c1, and
        // without that it would start ringing again.
        runTask(f.engine->leave(false));
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
        EXPECT_TRUE(f.sent.isEmpty());
        f.sync({bobsCall});
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
        EXPECT_EQ(f.alert->ringingCallId(), std::nullopt);
    }
}

// The server drops a session it stopped hearing from while the connection itself lived on (a
// long cut): its next state lists the call without that session. The engine suspends as after a
// dropped connection, asks for a sync, and the answer resumes the call by the user's place in it;
// the server's refusals of what the dropped session still sent raise no notice.
TEST(GroupCallFrames, ASessionTheServerDroppedRejoinsByTheUsersPlaceInIt)
{
    struct Case {
        const char *name;
        QVariantMap own;
        QString owner;
        QString expectedFrame;
    };
    // The way back depends on alice's place: as owner she joins directly, as a participant she
    // needs the host's consent, and as a viewer she just watches again.
    const Case cases[] = {
        {"the owner rejoins on stage", F::member("alice", "s-a", "host"), "alice", "group_call_join"},
        {"a participant asks the host to let them back", F::member("alice", "s-a"), "bob", "group_call_join_request"},
        {"a viewer watches again", F::member("alice", "s-a", "viewer"), "bob", "group_call_watch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        F f;
        const QVariantMap extra{{"startedBy", c.owner}, {"owner", c.owner}};
        // Alice's entry must stay second, because the rejoin below replaces the element at index
        // 1.
        const QVariantList participants{F::member("bob", "s-b", c.owner == "bob" ? "host" : "guest"), c.own};
        f.sync({F::call(participants, "c1", extra)});
        if (c.own.value("role") == "viewer")
            runTask(f.engine->watch("g1", "Team", "c1"));
        else
            runTask(f.engine->begin("g1", "Team", true, QStringLiteral("c1")));
        // Watching and joining are confirmed by different frames, so the type has to follow the
        // role that made the request.
        f.frame(c.own.value("role") == "viewer" ? "group_call_watching" : "group_call_joined",
                {{"call", F::call(participants, "c1", extra)}, {"sessionId", "s-a"}, {"requestId", f.engine->requestId().value_or("")}});
        ASSERT_EQ(f.engine->phase(), GroupCallPhase::active);
        ASSERT_FALSE(f.engine->peers().isEmpty());
        f.sent.clear();

        // A state that still lists the session changes nothing; one without it is the drop.
        f.state(participants, "c1", extra);
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::active);
        // Only s-a is missing here, while c1 itself goes on. That separates a dropped session,
        // which is resumed, from a null or different call, which ends it.
        f.state({F::member("bob", "s-b", c.owner == "bob" ? "host" : "guest")}, "c1", extra);
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);
        EXPECT_TRUE(f.engine->hasReconnectIntent());
        EXPECT_TRUE(f.engine->peers().isEmpty());
        EXPECT_FALSE(f.engine->localStream());
        EXPECT_FALSE(f.engine->heartbeatRunning());
        EXPECT_EQ(f.engine->sessionId(), std::nullopt);
        EXPECT_EQ(f.sentCount("group_call_leave"), 0);  // the session is gone already
        // The connection never broke, so no new sign-in will bring a sync. The engine has to ask
        // for one itself, and only once.
        ASSERT_EQ(f.sentCount("group_call_sync"), 1);

        // What the dropped session sent before it knew is refused, quietly.
        const int notices = f.engine->noticeCount();
        f.frame("group_call_error", {{"callId", "c1"}, {"reason", "Сессия звонка не найдена"}});
        EXPECT_EQ(f.engine->noticeCount(), notices);
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);

        // The answer lists bob alone, so alice's role cannot be read from it. Telling a viewer
        // from a participant rests on what the engine kept from before the drop.
        f.sync({F::call({F::member("bob", "s-b", c.owner == "bob" ? "host" : "guest")}, "c1", extra)});
        ASSERT_EQ(f.sentCount(c.expectedFrame), 1);
        EXPECT_EQ(f.lastSent(c.expectedFrame).value("callId").toString(), "c1");
        if (c.expectedFrame == "group_call_join_request") {
            // The host lets alice back: she joins on stage again.
            f.frame("group_call_join_response", {{"accepted", true}});
            ASSERT_EQ(f.sentCount("group_call_join"), 1);
        }
        const QString type = c.expectedFrame == "group_call_watch" ? "group_call_watching" : "group_call_joined";
        QVariantList back = participants;
        // The server gives alice a new session, s-a2, in her old role. The engine must adopt it
        // and not hold on to s-a.
        back[1] = F::member("alice", "s-a2", c.own.value("role").toString());
        f.frame(type, {{"call", F::call(back, "c1", extra)}, {"sessionId", "s-a2"}, {"requestId", f.engine->requestId().value_or("")}});
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::active);
        EXPECT_EQ(f.engine->sessionId(), "s-a2");
        EXPECT_FALSE(f.engine->hasReconnectIntent());
        EXPECT_EQ(f.sentCount("group_call_leave"), 0);
        // Back in the call, a refusal about it ends the call as before the drop.
        f.frame("group_call_error", {{"callId", "c1"}, {"reason", "Сессия звонка не найдена"}});
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
        EXPECT_EQ(f.notice(), "Сессия звонка не найдена");
    }
}

TEST(GroupCallFrames, ADroppedCallResumesByTheUsersPlaceInIt)
{
    struct Case {
        const char *name;
        QVariantMap own;
        QString owner;
        bool awaitingHost;
        QString expectedFrame;
    };
    QVariantMap moderator = F::member("alice", "s-a", "guest");
    moderator.insert("moderator", true);
    // The two moderator rows differ only in awaitingHost. While the host is away there is nobody
    // to ask, so the moderator joins directly; with the host present, the same moderator sends a
    // request.
    const Case cases[] = {
        {"the owner rejoins on stage", F::member("alice", "s-a", "host"), "alice", false, "group_call_join"},
        {"a moderator while the host is away", moderator, "bob", true, "group_call_join"},
        {"a moderator with the host there asks", moderator, "bob", false, "group_call_join_request"},
        {"a participant asks the host", F::member("alice", "s-a"), "bob", false, "group_call_join_request"},
        {"a viewer watches again", F::member("alice", "s-a", "viewer"), "bob", false, "group_call_watch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        F f;
        const QVariantList participants{F::member("bob", "s-b", "host"), c.own};
        const QVariantMap extra{{"startedBy", c.owner}, {"owner", c.owner}, {"awaitingHost", c.awaitingHost}};
        f.sync({F::call(participants, "c1", extra)});
        if (c.own.value("role") == "viewer") {
            runTask(f.engine->watch("g1", "Team", "c1"));
        } else {
            runTask(f.engine->begin("g1", "Team", true, QStringLiteral("c1")));
        }
        f.frame(c.own.value("role") == "viewer" ? "group_call_watching" : "group_call_joined",
                {{"call", F::call(participants, "c1", extra)}, {"sessionId", "s-a"}, {"requestId", f.engine->requestId().value_or("")}});
        ASSERT_EQ(f.engine->phase(), GroupCallPhase::active);
        ASSERT_FALSE(f.backend.connections.isEmpty());

        // The drop tears down the media, the peers and their connections at once, but keeps the
        // intent to return and the current call, which the sync after sign-in needs.
        f.frame("disconnected");
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);
        EXPECT_TRUE(f.engine->hasReconnectIntent());
        EXPECT_TRUE(f.engine->peers().isEmpty());
        EXPECT_FALSE(f.engine->localStream());
        EXPECT_TRUE(f.backend.connections.value(0)->closed);
        EXPECT_EQ(f.engine->currentCall()->id(), "c1");
        f.frame("login_success");
        EXPECT_EQ(f.lastSent("group_call_sync"), QVariantMap{});
        f.sent.clear();
        // The server still lists alice's old session s-a here. That must not pass for being in the
        // call: the engine has to start over with a new request.
        f.sync({F::call(participants, "c1", extra)});
        ASSERT_FALSE(f.sent.isEmpty());
        // Looking at the first frame, and not merely at a count, shows that nothing else is sent
        // ahead of the resume.
        EXPECT_EQ(f.sent.value(0).type, c.expectedFrame);
        EXPECT_EQ(f.sent.value(0).data.value("callId").toString(), "c1");
        // A second sync does not start it again.
        f.sync({F::call(participants, "c1", extra)});
        EXPECT_EQ(f.sentCount(c.expectedFrame), 1);
    }
}

TEST(GroupCallFrames, AResumeEndsWhenTheCallIsGoneOrTheHostRefuses)
{
    // Brings alice, a mere participant, to the point where she is signed in again and the next
    // sync decides about the resume.
    const auto dropped = [](F &f) {
        f.joinAs("s-a", {F::member("bob", "s-b", "host"), F::member("alice", "s-a")}, QStringLiteral("c1"));
        // alice is no owner here: the call was started by bob.
        f.frame("group_call_state", {{"groupId", "g1"}, {"call", F::call({F::member("bob", "s-b", "host"), F::member("alice", "s-a")}, "c1",
                                                                          {{"startedBy", "bob"}})}});
        f.frame("disconnected");
        f.frame("login_success");
    };
    for (const QVariantList &calls : {QVariantList{}, QVariantList{F::call({F::member("bob", "s-b", "host")}, "c2")}}) {
        SCOPED_TRACE(calls.isEmpty() ? "no call" : "another call");
        F f;
        dropped(f);
        f.sync(calls);
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
        EXPECT_EQ(f.notice(), kCallGone);
        EXPECT_FALSE(f.engine->hasReconnectIntent());
        EXPECT_EQ(f.engine->currentCall(), std::nullopt);
    }

    F f;
    dropped(f);
    // The call still runs, so this time the resume goes on, and as a participant alice has to ask
    // the host.
    f.sync({F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})});
    ASSERT_EQ(f.sentCount("group_call_join_request"), 1);
    // The pending status only informs the user. The resume stays open until the host's response,
    // which ends it here with a refusal.
    f.frame("group_call_join_request_status", {{"pending", true}});
    EXPECT_EQ(f.notice(), "Запрос отправлен ведущему");
    EXPECT_TRUE(f.engine->isJoinPending("g1"));
    f.frame("group_call_join_response", {{"accepted", false}});
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
    EXPECT_EQ(f.notice(), "Вход не разрешён");
    EXPECT_FALSE(f.engine->isJoinPending("g1"));

    // Outside a resume, the same refusal is only a notice; an accepted one joins.
    F plain;
    plain.sync({F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})});
    // The last argument is the choice of video. It is kept until the host answers and then shows
    // up in the join as videoEnabled false.
    plain.engine->requestJoin("g1", "Team", "c1", false);
    plain.frame("group_call_join_response", {{"accepted", true}});
    EXPECT_EQ(plain.lastSent("group_call_join").value("callId").toString(), "c1");
    EXPECT_FALSE(plain.lastSent("group_call_join").value("videoEnabled").toBool());
}

TEST(GroupCallFrames, EarlySignalsWaitUpToTheirBound)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host")});
    // Dave is not a member of the call, so his signals have no peer to go to and are held back.
    // The loop sends 257, numbered 0 to 256, one more than the bound, and 256 remain.
    for (int i = 0; i < 257; ++i)
        f.frame("group_call_signal", {{"callId", "c1"}, {"toSession", "s-a"}, {"from", "dave"}, {"fromSession", "s-d"},
                                      {"signal", QVariantMap{{"kind", "ice"}, {"candidate", QVariantMap{{"candidate", QString::number(i)}}}}}});
    EXPECT_EQ(f.engine->pendingSignals().value("dave").size(), 256);
    // Signals for another session or call, or without a signal object, are not kept.
    f.frame("group_call_signal", {{"callId", "c1"}, {"toSession", "s-other"}, {"from", "erin"}, {"signal", QVariantMap{{"kind", "ice"}}}});
    f.frame("group_call_signal", {{"callId", "c2"}, {"toSession", "s-a"}, {"from", "erin"}, {"signal", QVariantMap{{"kind", "ice"}}}});
    f.frame("group_call_signal", {{"callId", "c1"}, {"toSession", "s-a"}, {"from", "erin"}, {"signal", "text"}});
    EXPECT_FALSE(f.engine->pendingSignals().contains("erin"));
}

TEST(GroupCallFrames, ModerationChangesTheOwnMediaAndTellsTheUser)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host")});
    // The video track is disabled but stays in the stream, and the audio track is left as it was.
    f.frame("group_call_moderation", {{"callId", "c1"}, {"action", "video_off"}});
    EXPECT_FALSE(f.engine->videoEnabled());
    EXPECT_FALSE(f.engine->localStream()->videoTracks().value(0)->enabled());
    EXPECT_TRUE(f.engine->localStream()->audioTracks().value(0)->enabled());
    // An action of this name does not remove alice from the call. It raises the general notice,
    // the second after video_off, and the phase stays active.
    f.frame("group_call_moderation", {{"callId", "c1"}, {"action", "kick"}});
    EXPECT_EQ(f.engine->noticeCount(), 2);
    EXPECT_EQ(f.notice(), "Ведущий изменил ваши настройки звонка");
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::active);
    f.frame("group_call_moderation", {{"callId", "c1"}, {"action", "mute"}});
    EXPECT_FALSE(f.engine->microphoneEnabled());
    EXPECT_FALSE(f.engine->localStream()->audioTracks().value(0)->enabled());
    // The microphone goes off on the server's order, so the engine does not report the change back
    // with a mute frame of its own.
    EXPECT_EQ(f.sentCount("group_call_mute"), 0);
}
