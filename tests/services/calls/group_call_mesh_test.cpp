#include "base/debug_log.h"
// The group call engine's mesh on the fake backend: who connects to whom and who offers, the
// signals that wait for their connection, the repair of a connection, remote video and speaking
// detection.
#include "support/group_call_fixture.h"

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

using F = GroupCallFixture;

QVariantMap signal(const QString &from, const QString &fromSession, const QVariantMap &payload, const QString &toSession = QStringLiteral("s-b"))
{
    return {{"callId", "c1"}, {"toSession", toSession}, {"from", from}, {"fromSession", fromSession}, {"signal", payload}};
}

QVariantMap ice(const QString &candidate) { return {{"kind", "ice"}, {"candidate", QVariantMap{{"candidate", candidate}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}}}; }

QStringList offeredTo(const F &f)
{
    QStringList users;
    for (const QVariantMap &data : f.sentOf("group_call_signal"))
        if (data.value("signal").toMap().value("kind") == "offer")
            users.append(data.value("to").toString());
    users.sort();
    return users;
}

}  // namespace

TEST(GroupCallMesh, TheLowerSessionOffersAndTheOtherOnlyAnswers)
{
    // alice's session "s-b" sorts after bob's "s-a": bob offers.
    F f;
    f.joinAs("s-b", {F::member("alice", "s-b", "host"), F::member("bob", "s-a")});
    ASSERT_TRUE(f.connectionTo("bob"));
    EXPECT_TRUE(offeredTo(f).isEmpty());
    EXPECT_TRUE(f.engine->peers().value("bob")->ready);
    f.frame("group_call_signal", signal("bob", "s-a", {{"kind", "offer"}, {"sdp", "v=0 bob"}}));
    EXPECT_EQ(f.connectionTo("bob")->remote->sdp, "v=0 bob");
    const QVariantMap answer = f.lastSent("group_call_signal");
    EXPECT_EQ(answer.value("signal").toMap().value("kind").toString(), "answer");
    EXPECT_EQ(answer.value("to").toString(), "bob");
    EXPECT_EQ(answer.value("toSession").toString(), "s-a");
    EXPECT_EQ(answer.value("sessionId").toString(), "s-b");
    // An answer out of turn is ignored.
    f.frame("group_call_signal", signal("bob", "s-a", {{"kind", "answer"}, {"sdp", "v=0 stray"}}));
    EXPECT_EQ(f.connectionTo("bob")->remote->sdp, "v=0 bob");

    // With the lower session alice offers, and an offer that reaches her is ignored.
    F low;
    low.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")});
    EXPECT_EQ(offeredTo(low), QStringList{"bob"});
    low.frame("group_call_signal", signal("bob", "s-b", {{"kind", "offer"}, {"sdp", "v=0 x"}}, "s-a"));
    EXPECT_FALSE(low.connectionTo("bob")->remote);
    low.frame("group_call_signal", signal("bob", "s-b", {{"kind", "answer"}, {"sdp", "v=0 answer"}}, "s-a"));
    EXPECT_EQ(low.connectionTo("bob")->remote->type, "answer");
}

TEST(GroupCallMesh, ViewersConnectOnlyToTheStageAndNeverOffer)
{
    F viewer;
    viewer.sync({F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})});
    viewer.watchAs("s-0", {F::member("bob", "s-b", "host"), F::member("carol", "s-c"), F::member("dave", "s-d"),
                           F::member("alice", "s-0", "viewer"), F::member("erin", "s-e", "viewer")});
    EXPECT_EQ(viewer.backend.connections.size(), 3);
    EXPECT_EQ(QStringList(viewer.engine->peers().keys()).size(), 3);
    EXPECT_FALSE(viewer.engine->peers().contains("erin"));
    EXPECT_TRUE(offeredTo(viewer).isEmpty());
    EXPECT_FALSE(viewer.engine->localStream());
    for (const auto &connection : viewer.backend.connections)
        EXPECT_TRUE(connection->addedTrackIds.isEmpty());

    // On stage, alice offers to every viewer whatever the session order.
    F stage;
    stage.joinAs("s-z", {F::member("alice", "s-z", "host"), F::member("bob", "s-1", "viewer"), F::member("carol", "s-2", "viewer")});
    EXPECT_EQ(offeredTo(stage), (QStringList{"bob", "carol"}));
    EXPECT_EQ(stage.connectionTo("bob")->addedTrackIds, (QStringList{"mic-0", "cam-0"}));
}

TEST(GroupCallMesh, AMemberWithANewSessionGetsAFreshConnection)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b1")});
    const auto first = f.connectionTo("bob");
    ASSERT_TRUE(first);
    f.state({F::member("alice", "s-a", "host"), F::member("bob", "s-b2")});
    EXPECT_TRUE(first->closed);
    EXPECT_TRUE(first->disposed);
    ASSERT_TRUE(f.connectionTo("bob"));
    EXPECT_NE(f.connectionTo("bob"), first);
    EXPECT_EQ(f.engine->peers().value("bob")->member.sessionId, "s-b2");
    // A departed member's release that hangs is skipped; the call goes on.
    f.backend.closeHangs = true;
    f.state({F::member("alice", "s-a", "host")});
    EXPECT_TRUE(f.engine->peers().isEmpty());
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::active);
}

TEST(GroupCallMesh, EarlyCandidatesAreAppliedInOrderAndBounded)
{
    F f;
    f.joinAs("s-b", {F::member("alice", "s-b", "host"), F::member("bob", "s-a")});
    for (int i = 0; i < 257; ++i)
        f.frame("group_call_signal", signal("bob", "s-a", ice(QString::number(i))));
    EXPECT_TRUE(f.connectionTo("bob")->addedCandidates.isEmpty());
    EXPECT_EQ(f.engine->peers().value("bob")->pendingRemoteCandidates.size(), 256);
    f.frame("group_call_signal", signal("bob", "s-a", {{"kind", "offer"}, {"sdp", "v=0"}}));
    const auto added = f.connectionTo("bob")->addedCandidates;
    ASSERT_EQ(added.size(), 256);
    EXPECT_EQ(added.first().candidate, "0");
    EXPECT_EQ(added.last().candidate, "255");
    EXPECT_EQ(added.first().sdpMLineIndex, 0);
    f.frame("group_call_signal", signal("bob", "s-a", ice("late")));
    EXPECT_EQ(f.connectionTo("bob")->addedCandidates.last().candidate, "late");
    // Signals from another session of the same user are not this connection's.
    f.frame("group_call_signal", signal("bob", "s-old", ice("stray")));
    EXPECT_EQ(f.connectionTo("bob")->addedCandidates.size(), 257);

    // Own candidates found before the offer was sent follow it.
    F own;
    own.backend.gatherOnAddTrack = {"own-1", "own-2"};
    own.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")});
    QStringList kinds;
    for (const QVariantMap &data : own.sentOf("group_call_signal"))
        kinds.append(data.value("signal").toMap().value("kind").toString() + ":" +
                     data.value("signal").toMap().value("candidate").toMap().value("candidate").toString());
    EXPECT_EQ(kinds, (QStringList{"offer:", "ice:own-1", "ice:own-2"}));

    // Signals that came before the connection existed are handed to it once it does.
    F before;
    before.joinAs("s-b", {F::member("alice", "s-b", "host")});
    before.frame("group_call_signal", signal("bob", "s-a", {{"kind", "offer"}, {"sdp", "v=0 early"}}));
    before.frame("group_call_signal", signal("bob", "s-a", ice("early")));
    ASSERT_EQ(before.engine->pendingSignals().value("bob").size(), 2);
    before.state({F::member("alice", "s-b", "host"), F::member("bob", "s-a")});
    EXPECT_EQ(before.connectionTo("bob")->remote->sdp, "v=0 early");
    EXPECT_EQ(before.connectionTo("bob")->addedCandidates.value(0).candidate, "early");
    EXPECT_TRUE(before.engine->pendingSignals().value("bob").isEmpty());
}

TEST(GroupCallMesh, AConnectionIsRepairedForAsLongAsItTakesLessAndLessOften)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")});
    const auto restartsAfter = [&f](PeerConnectionState state) {
        const auto before = f.connectionTo("bob");
        before->fireState(state);
        return waitUntil([&] { return f.connectionTo("bob") && f.connectionTo("bob") != before; }, 2000) && before->closed;
    };
    // Disconnected waits for the restart delay, failed restarts at once.
    EXPECT_TRUE(restartsAfter(PeerConnectionState::disconnected));
    EXPECT_EQ(f.engine->restartCounts().value("bob"), 1);
    EXPECT_EQ(f.engine->peers().value("bob")->status, "Подключение…");
    EXPECT_TRUE(restartsAfter(PeerConnectionState::failed));
    EXPECT_EQ(f.engine->restartCounts().value("bob"), 2);
    EXPECT_EQ(offeredTo(f), (QStringList{"bob", "bob", "bob"}));
    // Later failures in a row are repaired too, after a delay that doubles (never at once); each
    // restart says so in the log.
    DebugLogCapture lines;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(restartsAfter(PeerConnectionState::failed)) << "restart " << i + 3;
        EXPECT_TRUE(lines.contains(QStringLiteral("Group call link to bob: restart %1 in %2 ms").arg(i + 3).arg(40 << (i + 1))))
            << lines.lines().join('\n').toStdString();
    }
    EXPECT_EQ(f.engine->restartCounts().value("bob"), 5);
    EXPECT_TRUE(lines.contains("Group call link to bob: failed"));
    EXPECT_TRUE(lines.contains("Group call link to bob: restarting (try 5)"));
    const auto last = f.connectionTo("bob");
    // A connection that comes through resets the count.
    last->fireState(PeerConnectionState::connected);
    EXPECT_EQ(f.engine->peers().value("bob")->status, "В сети");
    EXPECT_EQ(f.engine->restartCounts().value("bob"), 0);
    EXPECT_TRUE(f.engine->stopwatchRunning());
    EXPECT_TRUE(restartsAfter(PeerConnectionState::failed));

    // One that never connects is restarted after the connect time-out.
    F silent;
    silent.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")});
    const auto first = silent.connectionTo("bob");
    EXPECT_TRUE(waitUntil([&] { return silent.connectionTo("bob") != first; }));
    EXPECT_EQ(silent.engine->restartCounts().value("bob"), 1);
    EXPECT_FALSE(silent.engine->stopwatchRunning());
}

TEST(GroupCallMesh, EitherSideOfALinkCanStartItOver)
{
    const auto kindsTo = [](const F &f, const QString &user) {
        QStringList kinds;
        for (const QVariantMap &data : f.sentOf("group_call_signal"))
            if (data.value("to") == user)
                kinds.append(data.value("signal").toMap().value("kind").toString());
        return kinds;
    };
    // alice watches; bob on stage offers. His second offer means he built a fresh connection:
    // hers is replaced by one that takes it, and her early candidates for it follow.
    F viewer;
    viewer.sync({F::call({F::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})});
    viewer.watchAs("s-0", {F::member("bob", "s-b", "host"), F::member("alice", "s-0", "viewer")});
    viewer.frame("group_call_signal", signal("bob", "s-b", {{"kind", "offer"}, {"sdp", "v=0 first"}}, "s-0"));
    const auto first = viewer.connectionTo("bob");
    ASSERT_TRUE(first && first->remote);
    first->fireState(PeerConnectionState::connected);
    viewer.frame("group_call_signal", signal("bob", "s-b", {{"kind", "offer"}, {"sdp", "v=0 second"}}, "s-0"));
    viewer.frame("group_call_signal", signal("bob", "s-b", ice("fresh"), "s-0"));
    const auto second = viewer.connectionTo("bob");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->closed);
    ASSERT_TRUE(second->remote);
    EXPECT_EQ(second->remote->sdp, "v=0 second");
    EXPECT_EQ(second->addedCandidates.value(0).candidate, "fresh");
    EXPECT_EQ(kindsTo(viewer, "bob"), (QStringList{"answer", "answer"}));
    // Someone else's repair is not hers: nothing is counted against her link.
    EXPECT_EQ(viewer.engine->restartCounts().value("bob"), 0);

    // Her own side of the link fails: her fresh connection cannot offer, so she asks bob for one.
    second->fireState(PeerConnectionState::failed);
    ASSERT_TRUE(waitUntil([&] { return viewer.connectionTo("bob") && viewer.connectionTo("bob") != second; }));
    ASSERT_TRUE(waitUntil([&] { return kindsTo(viewer, "bob").size() == 3; }));
    EXPECT_EQ(kindsTo(viewer, "bob").last(), "restart");
    EXPECT_EQ(viewer.lastSent("group_call_signal").value("toSession").toString(), "s-b");

    // The stage's end (alice on stage, bob watching): a request on an answered link starts it
    // over with a new offer; one that comes while her fresh offer is unanswered waits for that
    // offer to be answered.
    F stage;
    stage.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-0", "viewer")});
    ASSERT_EQ(kindsTo(stage, "bob"), QStringList{"offer"});
    stage.frame("group_call_signal", signal("bob", "s-0", {{"kind", "restart"}}, "s-a"));
    EXPECT_EQ(kindsTo(stage, "bob"), QStringList{"offer"});
    const auto answered = stage.connectionTo("bob");
    stage.frame("group_call_signal", signal("bob", "s-0", {{"kind", "answer"}, {"sdp", "v=0 a"}}, "s-a"));
    stage.frame("group_call_signal", signal("bob", "s-0", {{"kind", "restart"}}, "s-a"));
    ASSERT_TRUE(waitUntil([&] { return kindsTo(stage, "bob").size() == 2; }));
    EXPECT_EQ(kindsTo(stage, "bob"), (QStringList{"offer", "offer"}));
    EXPECT_TRUE(answered->closed);
    EXPECT_NE(stage.connectionTo("bob"), answered);
}

TEST(GroupCallMesh, ANewSessionStartsWithNoRestartsCounted)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b1")});
    for (int i = 0; i < 2; ++i) {
        const auto before = f.connectionTo("bob");
        before->fireState(PeerConnectionState::failed);
        ASSERT_TRUE(waitUntil([&] { return f.connectionTo("bob") && f.connectionTo("bob") != before; }));
    }
    ASSERT_EQ(f.engine->restartCounts().value("bob"), 2);
    // bob comes back with a new session (a crash and rejoin): his new link may be repaired again.
    f.state({F::member("alice", "s-a", "host"), F::member("bob", "s-b2")});
    EXPECT_EQ(f.engine->restartCounts().value("bob"), 0);
    const auto fresh = f.connectionTo("bob");
    fresh->fireState(PeerConnectionState::failed);
    EXPECT_TRUE(waitUntil([&] { return f.connectionTo("bob") && f.connectionTo("bob") != fresh; }));
    EXPECT_NE(f.engine->peers().value("bob")->status, "Нет связи — войдите снова");
}

TEST(GroupCallMesh, ARemoteVideoWithoutAStreamGetsTheUsersOwn)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")});
    auto track = std::make_shared<FakeTrack>("bob-cam", "video");
    track->setEnabled(false);
    f.connectionTo("bob")->fireTrack(TrackEvent{track, {}});
    ASSERT_TRUE(waitUntil([&] { return f.engine->remoteRenderers().contains("bob"); }));
    const auto renderer = f.engine->remoteRenderers().value("bob");
    ASSERT_TRUE(renderer->source());
    EXPECT_EQ(renderer->source()->id(), "velmora_group_remote_bob");
    EXPECT_TRUE(renderer->source()->hasTrack("bob-cam"));
    EXPECT_TRUE(renderer->isInitialized());
    EXPECT_TRUE(track->enabled());
    // A second track joins the same stream and renderer.
    f.connectionTo("bob")->fireTrack(TrackEvent{std::make_shared<FakeTrack>("bob-cam2", "video"), {}});
    ASSERT_TRUE(waitUntil([&] { return f.engine->remoteStreams().value("bob")->tracks().size() == 2; }));
    EXPECT_EQ(f.engine->remoteRenderers().value("bob"), renderer);
    EXPECT_EQ(f.backend.localStreams.size(), 1);
    // His sound in a stream of its own, announced after the pictures, leaves them on the view.
    auto voice = std::make_shared<FakeStream>("bob-voice");
    auto microphone = std::make_shared<FakeTrack>("bob-mic", "audio");
    voice->add(microphone);
    f.connectionTo("bob")->fireTrack(TrackEvent{microphone, {voice}});
    spinFor(20);
    EXPECT_EQ(renderer->source(), f.engine->remoteStreams().value("bob"));
    // The member leaves: the renderer goes with the connection.
    f.state({F::member("alice", "s-a", "host")});
    EXPECT_TRUE(f.engine->remoteRenderers().isEmpty());
    EXPECT_FALSE(renderer->source());
}

TEST(GroupCallMesh, SpeakingFollowsTheLoudestLevel)
{
    using namespace std::chrono_literals;
    const auto level = [](const QString &type, QVariant value, const QString &kindKey = QStringLiteral("kind")) {
        return StatsReport{type + "-1", type, {{kindKey, "Audio"}, {"audioLevel", value}}};
    };
    struct Case {
        const char *name;
        QList<StatsReport> bob;
        QList<StatsReport> carol;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"the louder remote", {level("inbound-rtp", 0.2)}, {level("inbound-rtp", "0.5", "mediaType")}, QStringLiteral("carol")},
        {"the own microphone louder", {level("inbound-rtp", 0.2), level("media-source", 0.3)}, {}, QStringLiteral("alice")},
        {"below the threshold", {level("inbound-rtp", 0.014)}, {level("media-source", 0.01)}, std::nullopt},
        {"at the threshold", {level("inbound-rtp", 0.015)}, {}, QStringLiteral("bob")},
        {"video reports do not count", {StatsReport{"v", "inbound-rtp", {{"kind", "video"}, {"audioLevel", 0.9}}}}, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GroupCallTimings timings = F::shortTimings();
        timings.speakingHold = 60'000ms;  // nobody falls silent during the test
        F f(timings);
        f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b"), F::member("carol", "s-c")});
        f.connectionTo("bob")->stats = c.bob;
        f.connectionTo("carol")->stats = c.carol;
        if (c.expected) {
            EXPECT_TRUE(waitUntil([&] { return f.engine->activeSpeaker() == c.expected; }));
        } else {
            // Several polls pass without a speaker.
            int polls = 0;
            f.connectionTo("bob")->statsFail = false;
            QObject::connect(f.engine.get(), &GroupCallService::changed, [&] { ++polls; });
            EXPECT_TRUE(waitUntil([&] { return polls > 10; }));
            EXPECT_EQ(f.engine->activeSpeaker(), std::nullopt);
        }
    }

    // A speaker who falls silent is kept for the hold, then cleared.
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")});
    f.connectionTo("bob")->stats = {level("inbound-rtp", 0.4)};
    ASSERT_TRUE(waitUntil([&] { return f.engine->activeSpeaker() == "bob"; }));
    QElapsedTimer silent;
    f.connectionTo("bob")->stats = {};
    silent.start();
    ASSERT_TRUE(waitUntil([&] { return !f.engine->activeSpeaker(); }));
    EXPECT_GE(silent.elapsed(), 50);

    // Alone in the call nobody is ever detected: the own level comes from the connections.
    F alone;
    alone.joinAs("s-a", {F::member("alice", "s-a", "host")});
    EXPECT_TRUE(alone.engine->speakingRunning());
    int ticks = 0;
    QObject::connect(alone.engine.get(), &GroupCallService::changed, [&] { ++ticks; });
    EXPECT_TRUE(waitUntil([&] { return ticks > 10; }));
    EXPECT_EQ(alone.engine->activeSpeaker(), std::nullopt);
}

TEST(GroupCallMesh, StatsPollsNeverOverlap)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")});
    // A connection whose statistics never come: every later tick skips.
    auto gate = std::make_shared<PendingReply>();
    struct SlowStats final : public PeerConnection {
        std::shared_ptr<PendingReply> gate;
        int asked = 0;
        QCoro::Task<SessionDescription> createOffer() override { co_return SessionDescription{"offer", "v=0"}; }
        QCoro::Task<SessionDescription> createAnswer() override { co_return SessionDescription{"answer", "v=0"}; }
        QCoro::Task<void> setLocalDescription(SessionDescription) override { co_return; }
        QCoro::Task<void> setRemoteDescription(SessionDescription) override { co_return; }
        QCoro::Task<void> addTrack(TrackPtr, StreamPtr) override { co_return; }
        QCoro::Task<void> addCandidate(IceCandidate) override { co_return; }
        QCoro::Task<QList<StatsReport>> getStats() override
        {
            ++asked;
            auto held = gate;
            co_await held->wait(std::chrono::hours(1));
            co_return QList<StatsReport>{StatsReport{"a", "inbound-rtp", {{"kind", "audio"}, {"audioLevel", 0.5}}}};
        }
        QCoro::Task<void> close() override { co_return; }
        QCoro::Task<void> dispose() override { co_return; }
    };
    auto slow = std::make_shared<SlowStats>();
    slow->gate = gate;
    f.connect = [slow]() -> QCoro::Task<PeerConnectionPtr> { co_return slow; };
    f.state({F::member("alice", "s-a", "host"), F::member("bob", "s-b"), F::member("carol", "s-c")});
    ASSERT_TRUE(waitUntil([&] { return slow->asked == 1; }));
    int changes = 0;
    QObject::connect(f.engine.get(), &GroupCallService::changed, [&] { ++changes; });
    ASSERT_TRUE(waitUntil([&] { return changes > 10; }));  // many ticks pass meanwhile
    EXPECT_EQ(slow->asked, 1);
    gate->complete();
    EXPECT_TRUE(waitUntil([&] { return f.engine->activeSpeaker() == "carol"; }));
}

TEST(GroupCallMesh, AStaleStateChangesNothingAndAFeaturedMemberTakesTheSpotlight)
{
    F f;
    f.joinAs("s-a2", {F::member("alice", "s-a2", "host"), F::member("bob", "s-b")});
    const auto bob = f.connectionTo("bob");
    f.state({F::member("alice", "s-a1", "host"), F::member("carol", "s-c")}, "c1", {{"featuredUser", "carol"}});
    EXPECT_EQ(f.connectionTo("bob"), bob);
    EXPECT_FALSE(f.engine->peers().contains("carol"));
    EXPECT_EQ(f.engine->currentCall()->member("bob")->sessionId, "s-b");
    EXPECT_EQ(f.engine->layout(), GroupCallLayout::stage);

    f.engine->setLayout(GroupCallLayout::grid);
    f.state({F::member("alice", "s-a2", "host"), F::member("bob", "s-b")}, "c1", {{"featuredUser", ""}});
    EXPECT_EQ(f.engine->layout(), GroupCallLayout::grid);
    f.state({F::member("alice", "s-a2", "host"), F::member("bob", "s-b")}, "c1", {{"featuredUser", "bob"}});
    EXPECT_EQ(f.engine->layout(), GroupCallLayout::spotlight);
    EXPECT_EQ(f.engine->spotlightUser(), "bob");
}

// The call's clock counts from the first connection to it: leaving and coming back to the same
// call (as when its host returns) goes on with that time instead of starting again at zero.
TEST(GroupCallMesh, TheClockGoesOnWhenTheSameCallComesBack)
{
    F f;
    f.joinAs("s-a", {F::member("alice", "s-a", "host"), F::member("bob", "s-b")});
    auto first = f.connectionTo("bob");
    ASSERT_TRUE(first);
    EXPECT_EQ(f.engine->elapsedMs(), 0) << "nothing counts before a connection";
    first->fireState(PeerConnectionState::connected);
    EXPECT_TRUE(f.engine->stopwatchRunning());
    EXPECT_EQ(f.engine->stopwatchStarts(), 1);

    runTask(f.engine->leave(false));
    EXPECT_EQ(f.engine->elapsedMs(), 0) << "no clock while out of the call";
    ASSERT_TRUE(waitUntil([&] { return f.engine->phase() == GroupCallPhase::idle; }));
    f.joinAs("s-a2", {F::member("alice", "s-a2", "host"), F::member("bob", "s-b")}, QStringLiteral("c1"));
    auto again = f.connectionTo("bob");
    ASSERT_TRUE(again);
    again->fireState(PeerConnectionState::connected);
    EXPECT_TRUE(f.engine->stopwatchRunning());
    EXPECT_EQ(f.engine->stopwatchStarts(), 1) << "the same call's time goes on, not from zero again";
}
