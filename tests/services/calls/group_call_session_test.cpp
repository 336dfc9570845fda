// The group call engine's session control on the fake backend: refusals, capture and its
// fallback, the attempt's deadlines, leaving and its bounded clean-up, and the operations of a
// joined call.
#include "base/detach.h"
#include "support/group_call_fixture.h"

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

// Refusal expected while the connection is up but no sync has been answered. The tests compare it
// whole with the engine's notice, so rewording it in the engine means changing it here too.
const QString kRestart = QStringLiteral("Для групповых звонков нужно перезапустить обновлённый сервер.");
const QString kFinishFirst = QStringLiteral("Сначала завершите текущий звонок");

// A capture whose answer the test gives (or never gives).
struct HeldCapture {
    // Shared because two sides hold it: the suspended capture waits on its copy while the test
    // completes the same reply through held.reply.
    std::shared_ptr<PendingReply> reply = std::make_shared<PendingReply>();
    QList<bool> asked;
    // Null until the reply is completed. The test keeps this pointer so it can still look at the
    // stream after the engine has let go of it.
    StreamPtr delivered;
    QCoro::Task<StreamPtr> operator()(bool video)
    {
        asked.append(video);
        // The copy keeps the reply alive for the whole wait. The lines after the wait still write
        // through this, so the HeldCapture has to outlive the suspended capture.
        auto reply = this->reply;
        // An hour is far longer than a test runs, so in practice complete() is what ends the wait.
        co_await reply->wait(std::chrono::hours(1));
        auto stream = std::make_shared<FakeStream>(QStringLiteral("late"));
        stream->add(std::make_shared<FakeTrack>(QStringLiteral("late-mic"), QStringLiteral("audio")));
        delivered = stream;
        co_return stream;
    }
};

}  // namespace

// Each row gets a fresh fixture, so a refusal cannot be caused by what an earlier row left behind.
// A refused begin may set the notice, but it must leave the phase idle, send no frame and never
// ask for the camera or microphone.
TEST(GroupCallSession, BeginRefusesInOrderAndChangesNothing)
{
    struct Case {
        const char *name;
        bool online;
        bool ready;
        bool privateCall;
        QString expected;
    };
    // The rows overlap on purpose to fix the order of the checks. Row one lacks both the
    // connection and the sync and must name the connection; row three lacks the sync while a
    // private call runs and must name the restart. Only when both earlier checks pass does the
    // running call become the reason.
    const Case cases[] = {
        // Offline first: a dropped connection is no reason to restart the server.
        {"offline before the sync", false, false, false, QStringLiteral("Нет связи с сервером")},
        {"offline after the sync", false, true, false, QStringLiteral("Нет связи с сервером")},
        {"no sync answered yet", true, false, true, kRestart},
        {"a one-to-one call runs", true, true, true, kFinishFirst},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GroupCallFixture f;
        // The sync has to come before the online flag is set, so that the second row has an
        // answered sync and then loses its connection.
        if (c.ready)
            f.sync();
        f.online = c.online;
        f.privateCall = c.privateCall;
        // Anything sent while preparing the fixture is dropped here, so the empty list below
        // speaks for begin alone.
        f.sent.clear();
        runTask(f.engine->begin("g1", "Team", true));
        EXPECT_EQ(f.notice(), c.expected);
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
        EXPECT_TRUE(f.sent.isEmpty());
        EXPECT_TRUE(f.backend.captureConstraints.isEmpty());
    }

    // While a call is active another begin is refused; an invitation may be answered.
    GroupCallFixture f;
    f.joinAs("s-a", {GroupCallFixture::member("alice", "s-a", "host")});
    ASSERT_EQ(f.engine->phase(), GroupCallPhase::active);
    runTask(f.engine->begin("g2", "Other", false));
    EXPECT_EQ(f.notice(), kFinishFirst);
    // The refused begin named g2, so g1 shows that it did not overwrite the running call's group.
    EXPECT_EQ(f.engine->groupId(), "g1");

    GroupCallFixture invited;
    invited.sync();
    invited.frame("group_call_invite", {{"call", GroupCallFixture::call({GroupCallFixture::member("bob", "s-b", "host")}, "c9",
                                                                        {{"startedBy", "bob"}})}});
    ASSERT_EQ(invited.engine->phase(), GroupCallPhase::invited);
    // An invited engine is not idle either, yet accept must get past the check that stops a second
    // begin. It takes the call id c9 from the invitation, as the caller passes only the video
    // choice.
    runTask(invited.engine->accept(false));
    EXPECT_EQ(invited.engine->phase(), GroupCallPhase::joining);
    EXPECT_EQ(invited.lastSent("group_call_join").value("callId").toString(), "c9");
}

TEST(GroupCallSession, AStartSendsNoCallIdAndAJoinNamesTheKnownCall)
{
    GroupCallFixture f;
    f.sync();
    runTask(f.engine->begin("g1", "Team", true));
    const QVariantMap start = f.lastSent("group_call_start");
    ASSERT_FALSE(start.isEmpty());
    // A null and a missing key both read as null through value(), so the key's presence needs its
    // own check: the frame must carry callId explicitly as null.
    EXPECT_TRUE(start.contains("callId"));
    EXPECT_TRUE(start.value("callId").isNull());
    EXPECT_EQ(start.value("groupId").toString(), "g1");
    EXPECT_TRUE(start.value("videoEnabled").toBool());
    // If the engine held no request id, the question mark would stand in for it and could not
    // equal the sent id, which the next line requires to be digits, a hyphen and digits.
    EXPECT_EQ(start.value("requestId").toString(), f.engine->requestId().value_or("?"));
    EXPECT_TRUE(start.value("requestId").toString().contains(QRegularExpression("^[0-9]+-[0-9]+$")));
    // The limit lies three maps deep. A missing level reads as an empty map and ends in 0, so a
    // changed layout fails the comparison instead of crashing the test.
    EXPECT_EQ(f.backend.captureConstraints.value(0).value("video").toMap().value("frameRate").toMap().value("max").toInt(), 24);
    ASSERT_TRUE(f.engine->localRenderer());
    // The preview shows the very stream object that the engine holds, not a second capture.
    EXPECT_EQ(f.engine->localRenderer()->source(), f.engine->localStream());
    runTask(f.engine->leave(false));

    GroupCallFixture joining;
    // The running call c7 is placed in the sync answer, so the engine knows it before begin is
    // asked to join it.
    joining.sync({GroupCallFixture::call({GroupCallFixture::member("bob", "s-b", "host")}, "c7")});
    runTask(joining.engine->begin("g1", "Team", false, QStringLiteral("c7")));
    EXPECT_EQ(joining.lastSent("group_call_join").value("callId").toString(), "c7");
    EXPECT_FALSE(joining.lastSent("group_call_join").value("videoEnabled").toBool());
    // No joined frame has arrived yet, so the current call can only come from the sync; it must be
    // set as soon as joining starts.
    EXPECT_EQ(joining.engine->currentCall()->id(), "c7");
    EXPECT_EQ(joining.sentCount("group_call_start"), 0);
    // The join asked for no video, so there is no local picture to show and no renderer is made.
    EXPECT_FALSE(joining.engine->localRenderer());
}

// The failing and the hanging camera must end the same way, because a driver that never answers
// would otherwise block the join for good. In both runs the member gets into the joining phase
// with sound only and is told so.
TEST(GroupCallSession, ACameraThatFailsOrHangsGivesAnAudioOnlyJoin)
{
    for (const bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "camera hangs" : "camera fails");
        GroupCallFixture f;
        QList<bool> asked;
        // A coroutine lambda reads its captures from the lambda object, not from the coroutine
        // frame, so the stored lambda has to stay in place while a call is suspended.
        f.capture = [&f, &asked, hangs](bool video) -> QCoro::Task<StreamPtr> {
            asked.append(video);
            if (video) {
                if (hangs) {
                    // This reply is known only to the suspended call, so nothing completes it. The
                    // engine's own limit on the capture has to give up on the camera and go on to
                    // the microphone.
                    auto never = std::make_shared<PendingReply>();
                    co_await never->wait(std::chrono::hours(1));
                }
                throw std::runtime_error("camera busy");
            }
            // The second request goes to the fake backend with audio-only constraints and
            // succeeds, which makes the camera the one thing at fault.
            auto stream = co_await f.backend.getUserMedia(GroupCallService::mediaConstraints(false));
            co_return stream;
        };
        f.sync();
        runTask(f.engine->begin("g1", "Team", true));
        // One request with video, then one without: the camera is not tried again, and the
        // microphone is asked for only after the camera has failed.
        EXPECT_EQ(asked, (QList<bool>{true, false}));
        EXPECT_EQ(f.notice(), "Камера недоступна — вход выполнен только со звуком");
        EXPECT_FALSE(f.engine->videoEnabled());
        EXPECT_FALSE(f.lastSent("group_call_start").value("videoEnabled").toBool());
        EXPECT_EQ(f.engine->phase(), GroupCallPhase::joining);
        // Its stream says so, so its links still take the others' pictures.
        ASSERT_TRUE(f.engine->localStream());
        EXPECT_FALSE(f.engine->localStream()->missingReason("video").isEmpty());
    }

    // A machine without a camera: one capture gives the microphone alone, and the join is the
    // same audio-only one.
    {
        GroupCallFixture f;
        f.backend.missingCamera = "Камера недоступна: не найдено ни одной камеры";
        f.sync();
        runTask(f.engine->begin("g1", "Team", true));
        // Here one request is enough. The backend answers with a stream that lacks the camera
        // instead of failing, so the engine must notice the missing picture in a successful answer
        // and not rely on an error.
        EXPECT_EQ(f.backend.captureConstraints.size(), 1);
        EXPECT_EQ(f.notice(), "Камера недоступна — вход выполнен только со звуком");
        EXPECT_FALSE(f.engine->videoEnabled());
        EXPECT_FALSE(f.lastSent("group_call_start").value("videoEnabled").toBool());
        // begin was asked for video, so the missing renderer shows that the engine follows what
        // was captured and not what was requested.
        EXPECT_FALSE(f.engine->localRenderer());
    }

    // Without the microphone the attempt ends.
    GroupCallFixture f;
    f.backend.capture = FakeWebRtcBackend::Capture::failure;
    f.sync();
    runTask(f.engine->begin("g1", "Team", true));
    EXPECT_TRUE(f.waitIdle());
    EXPECT_EQ(f.notice(), "Не удалось подключить микрофон. Проверьте разрешение и закройте другие звонки.");
    // Two requests: the one with video and the audio-only retry. Both fail, and only then does the
    // attempt end, before any start frame goes out.
    EXPECT_EQ(f.backend.captureConstraints.size(), 2);
    EXPECT_EQ(f.sentCount("group_call_start"), 0);
}

TEST(GroupCallSession, AnAttemptEndsAfterTheServersOrTheMediasDeadline)
{
    {
        SCOPED_TRACE("no answer to the join frame");
        GroupCallFixture f;
        f.sync();
        // begin comes back once the start frame is out. Nobody answers that frame in this block,
        // so the return to idle has to come from the engine's deadline for the server.
        runTask(f.engine->begin("g1", "Team", true));
        ASSERT_EQ(f.sentCount("group_call_start"), 1);
        EXPECT_TRUE(f.waitIdle());
        EXPECT_EQ(f.notice(), "Сервер не ответил. Проверьте, что он обновлён.");
        // The media was captured before the frame was sent, so an attempt that ends here has to
        // stop it, or the device would stay in use. The cast is unchecked and holds because the
        // fake backend makes these tracks.
        EXPECT_TRUE(static_cast<FakeTrack &>(*f.backend.streams.value(0)->tracks().value(0)).stopped);
        EXPECT_EQ(f.sentCount("group_call_leave"), 0);  // no session yet
    }
    {
        SCOPED_TRACE("a capture past the media deadline");
        GroupCallTimings timings = GroupCallFixture::shortTimings();
        // With the short default, the capture limit would end the camera request first and lead to
        // the audio-only retry. At ten seconds it is out of the way and the deadline for the whole
        // media step decides.
        timings.capture = std::chrono::milliseconds(10'000);  // the media deadline comes first
        GroupCallFixture f(timings);
        HeldCapture held;
        f.capture = [&held](bool video) { return held(video); };
        f.sync();
        // Detached so that the test can go on to watch the phase while the capture is still held.
        detach(f.engine->begin("g1", "Team", true));
        EXPECT_TRUE(f.waitIdle());
        EXPECT_EQ(f.notice(), "Не удалось подключить камеру или микрофон.");
        // The stream that arrives afterwards is released, not kept.
        held.reply->complete();
        // delivered is tested first because it is null until the capture resumes. Disposal is the
        // proof wanted here: the attempt is already over, so the engine must release the late
        // stream itself, as nobody else will.
        ASSERT_TRUE(waitUntil([&] { return held.delivered && static_cast<FakeStream &>(*held.delivered).disposed; }));
        EXPECT_FALSE(f.engine->localStream());
        EXPECT_EQ(f.sentCount("group_call_start"), 0);
    }
}

TEST(GroupCallSession, TwoLeavesSendOneFrameAndEndIdle)
{
    GroupCallFixture f;
    f.joinAs("s-a", {GroupCallFixture::member("alice", "s-a", "host"), GroupCallFixture::member("bob", "s-b")});
    ASSERT_EQ(f.engine->phase(), GroupCallPhase::active);
    f.backend.closeHangs = true;  // the first leave is still releasing bob when the second comes
    // A task runs up to its first suspension when it is called, so the phase is already leaving on
    // the next line, with the release of bob still pending.
    detach(f.engine->leave(true));
    ASSERT_EQ(f.engine->phase(), GroupCallPhase::leaving);
    // The second leave joins the one in progress: it finishes only when the phase is idle, and its
    // own arguments, false and the message, are not used.
    runTask(f.engine->leave(false, QStringLiteral("second")));
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
    ASSERT_EQ(f.sentCount("group_call_leave"), 1);
    const QVariantMap leave = f.lastSent("group_call_leave");
    // True comes from the first call. Had the second one sent its own frame or replaced the
    // request, this would read false.
    EXPECT_TRUE(leave.value("endForAll").toBool());
    EXPECT_EQ(leave.value("sessionId").toString(), "s-a");
    EXPECT_EQ(leave.value("callId").toString(), "c1");
    EXPECT_EQ(f.engine->notice(), std::nullopt);  // the running leave had no message
    // The call is remembered once as ended although leave was called twice.
    EXPECT_EQ(f.engine->endedCallIds(), QStringList{"c1"});
}

TEST(GroupCallSession, ALeaveWhileInvitedSendsNothingAndTheCallNeverRingsAgain)
{
    GroupCallFixture f;
    f.sync();
    // The same frame is sent twice in this test. Its call id c1 is what lets the engine recognise
    // a call that the member has already turned down.
    const QVariantMap invite{{"call", GroupCallFixture::call({GroupCallFixture::member("bob", "s-b", "host")}, "c1", {{"startedBy", "bob"}})}};
    f.frame("group_call_invite", invite);
    ASSERT_EQ(f.engine->phase(), GroupCallPhase::invited);
    EXPECT_EQ(f.alert->ringingCallId(), "c1");
    f.sent.clear();
    runTask(f.engine->leave(false));
    // The member never joined, so there is no session that a leave frame could name; declining
    // stays local.
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
    EXPECT_EQ(f.alert->ringingCallId(), std::nullopt);
    f.frame("group_call_invite", invite);
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
    // Declining silences the call but does not hide it: the group's entry is still updated and
    // kept, only the phase and the ringing ignore the repeated invitation.
    EXPECT_TRUE(f.engine->calls().contains("g1"));
}

TEST(GroupCallSession, HangingPeerReleasesStillEndIdleWithTheMediaReleased)
{
    GroupCallFixture f;
    f.backend.closeHangs = true;
    f.joinAs("s-a", {GroupCallFixture::member("alice", "s-a", "host"), GroupCallFixture::member("bob", "s-b"),
                     GroupCallFixture::member("carol", "s-c")});
    // Three members give two connections, since the own session s-a needs none to itself. Both of
    // them will hang on closing.
    ASSERT_EQ(f.backend.connections.size(), 2);
    // The engine drops its pointer when leaving. This copy keeps the stream alive so that its
    // state can be read afterwards.
    const auto stream = f.backend.streams.value(0);
    // The task finishes although neither close ever does, so leave must limit how long it waits
    // for the peers and then carry on with the rest of the clean-up.
    runTask(f.engine->leave(false, QStringLiteral("bye")));
    EXPECT_EQ(f.engine->phase(), GroupCallPhase::idle);
    EXPECT_EQ(f.notice(), "bye");
    EXPECT_TRUE(f.engine->peers().isEmpty());
    EXPECT_TRUE(f.engine->remoteRenderers().isEmpty());
    EXPECT_FALSE(f.engine->localStream());
    EXPECT_FALSE(f.engine->localRenderer());
    EXPECT_TRUE(stream->disposed);
    for (const TrackPtr &track : stream->tracks())
        EXPECT_TRUE(static_cast<FakeTrack &>(*track).stopped) << track->id().toStdString();
    // Both repeating jobs must have stopped too, or they would go on working for a call that is
    // over.
    EXPECT_FALSE(f.engine->heartbeatRunning());
    EXPECT_FALSE(f.engine->speakingRunning());
}

TEST(GroupCallSession, TogglesSendOnlyRealChanges)
{
    GroupCallFixture f;
    // The last argument joins without video, which sets up the refused video toggle further down.
    f.joinAs("s-a", {GroupCallFixture::member("alice", "s-a", "host")}, std::nullopt, false);
    f.sent.clear();
    // The microphone is already on after joining, so this asks for the present state and must not
    // reach the server.
    f.engine->setMicrophoneEnabled(true);
    EXPECT_TRUE(f.sent.isEmpty());
    f.engine->toggleMicrophone();
    ASSERT_EQ(f.sentCount("group_call_mute"), 1);
    EXPECT_TRUE(f.lastSent("group_call_mute").value("muted").toBool());
    EXPECT_EQ(f.lastSent("group_call_mute").value("sessionId").toString(), "s-a");
    // Muting works on two sides: the server is told, and the local track is disabled so that no
    // sound leaves this machine meanwhile.
    EXPECT_FALSE(f.engine->localStream()->audioTracks().value(0)->enabled());
    // Joined without a camera: no video to turn on.
    f.engine->toggleVideo();
    EXPECT_EQ(f.notice(), "Камера недоступна. Войдите в звонок повторно с камерой.");
    EXPECT_EQ(f.sentCount("group_call_video"), 0);

    GroupCallFixture camera;
    camera.joinAs("s-a", {GroupCallFixture::member("alice", "s-a", "host")});
    camera.engine->toggleVideo();
    EXPECT_FALSE(camera.lastSent("group_call_video").value("videoEnabled").toBool());
    // The track is switched off but stays in the stream, so the picture can be turned on again
    // without a new capture.
    EXPECT_FALSE(camera.engine->localStream()->videoTracks().value(0)->enabled());
}

TEST(GroupCallSession, ACameraThatStoppedForGoodCountsAsTurnedOff)
{
    GroupCallFixture f;
    f.joinAs("s-a", {GroupCallFixture::member("alice", "s-a", "host"), GroupCallFixture::member("bob", "s-b")});
    ASSERT_TRUE(f.engine->videoEnabled());
    f.sent.clear();
    // A running camera is left alone through several polls.
    test::spinFor(100);
    EXPECT_EQ(f.sentCount("group_call_video"), 0);
    // This refers to a track owned by the engine's stream and is read again after the failure, so
    // it relies on the engine keeping the failed track in that stream.
    auto &camera = static_cast<FakeTrack &>(*f.engine->localStream()->videoTracks().value(0));
    // Nothing calls the engine here. It has to find the failure text itself the next time it polls
    // the camera.
    camera.failureText = QStringLiteral("Камера остановилась: Internal data stream error.");
    // The others are told once, so they show the avatar; the member reads why.
    ASSERT_TRUE(test::waitUntil([&] { return f.sentCount("group_call_video") > 0; }, 5000));
    EXPECT_FALSE(f.lastSent("group_call_video").value("videoEnabled").toBool());
    EXPECT_EQ(f.lastSent("group_call_video").value("sessionId").toString(), "s-a");
    EXPECT_FALSE(f.engine->videoEnabled());
    EXPECT_FALSE(camera.enabled());
    EXPECT_EQ(f.notice(), "Камера недоступна. Войдите в звонок повторно с камерой.");
    // Several more polls pass with the failure text still set. The count staying at one shows that
    // a failed camera is reported on the change and not on each poll.
    test::spinFor(100);
    EXPECT_EQ(f.sentCount("group_call_video"), 1);
}

TEST(GroupCallSession, OnlyTheHostOrAModeratorInvitesAViewerByTheTrimmedName)
{
    GroupCallFixture host;
    host.joinAs("s-a", {GroupCallFixture::member("alice", "s-a", "host"), GroupCallFixture::member("bob", "s-b", "viewer")});
    // Three blanks trim to an empty name, which addresses nobody, so nothing is sent even though
    // the host is entitled to invite.
    host.engine->inviteViewer("   ");
    EXPECT_EQ(host.sentCount("group_call_stage_invite"), 0);
    host.engine->inviteViewer("  bob ");
    EXPECT_EQ(host.lastSent("group_call_stage_invite").value("target").toString(), "bob");

    GroupCallFixture guest;
    // The join is written out step by step so that bob is the starter both in the sync and in the
    // joined frame. Alice is then neither the starter nor listed with a role that may invite.
    guest.sync({GroupCallFixture::call({}, "c1", {{"startedBy", "bob"}})});
    runTask(guest.engine->begin("g1", "Team", false, QStringLiteral("c1")));
    // The frame repeats the engine's current request id, which ties the answer to this attempt,
    // and names s-a as the own session.
    guest.frame("group_call_joined", {{"call", GroupCallFixture::call({GroupCallFixture::member("bob", "s-b", "host"),
                                                                        GroupCallFixture::member("alice", "s-a")},
                                                                       "c1", {{"startedBy", "bob"}})},
                                      {"sessionId", "s-a"},
                                      {"requestId", guest.engine->requestId().value_or("")}});
    ASSERT_EQ(guest.engine->phase(), GroupCallPhase::active);
    guest.engine->inviteViewer("carol");
    EXPECT_EQ(guest.notice(), "Приглашать на сцену может ведущий или модератор");
    EXPECT_EQ(guest.sentCount("group_call_stage_invite"), 0);
}

// The right depends on two things: who the own user is in the call, as starter or by role, and
// what the target is. Each row is checked through canModerate and again through moderate, so the
// question and the action cannot drift apart.
TEST(GroupCallSession, WhoMayModerateWhom)
{
    struct Case {
        const char *name;
        QString startedBy;
        QString ownRole;
        QVariantMap target;
        bool expected;
    };
    // The member is taken by value, so the flag is added to a copy and the rows do not affect each
    // other.
    const auto moderatorFlag = [](QVariantMap member) {
        member.insert("moderator", true);
        return member;
    };
    // Bob can be a moderator by flag, as in row two, or by role, as in row five. The starter
    // outranks a moderator but not a member of role host. Where carol started the call, alice's
    // right can come only from her own role.
    const Case cases[] = {
        {"the starter moderates a guest", "alice", "host", GroupCallFixture::member("bob", "s-b"), true},
        {"the starter moderates a moderator", "alice", "host", moderatorFlag(GroupCallFixture::member("bob", "s-b")), true},
        {"nobody moderates a member of role host", "alice", "host", GroupCallFixture::member("bob", "s-b", "host"), false},
        {"a moderator moderates a guest", "carol", "moderator", GroupCallFixture::member("bob", "s-b"), true},
        {"a moderator never another moderator", "carol", "moderator", GroupCallFixture::member("bob", "s-b", "moderator"), false},
        {"a guest moderates nobody", "carol", "guest", GroupCallFixture::member("bob", "s-b"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GroupCallFixture f;
        const QVariantList participants{GroupCallFixture::member("alice", "s-a", c.ownRole), c.target};
        f.sync({GroupCallFixture::call(participants, "c1", {{"startedBy", c.startedBy}})});
        runTask(f.engine->begin("g1", "Team", false, QStringLiteral("c1")));
        f.frame("group_call_joined", {{"call", GroupCallFixture::call(participants, "c1", {{"startedBy", c.startedBy}})},
                                      {"sessionId", "s-a"},
                                      {"requestId", f.engine->requestId().value_or("")}});
        ASSERT_EQ(f.engine->phase(), GroupCallPhase::active);
        const auto target = f.engine->currentCall()->member("bob");
        ASSERT_TRUE(target);
        EXPECT_EQ(f.engine->canModerate(*target), c.expected);
        // Alice is refused for herself in each row, even where she started the call.
        EXPECT_FALSE(f.engine->canModerate(*f.engine->currentCall()->member("alice")));
        f.engine->moderate("bob", "mute");
        // moderate checks the right on its own and does not depend on the caller having asked
        // first: a row expecting false must send no frame.
        EXPECT_EQ(f.sentCount("group_call_moderate"), c.expected ? 1 : 0);
    }
}

TEST(GroupCallSession, FeatureSwitchesTheOwnLayoutOnlyForAStageMember)
{
    GroupCallFixture f;
    f.joinAs("s-a", {GroupCallFixture::member("alice", "s-a", "host"), GroupCallFixture::member("bob", "s-b"),
                     GroupCallFixture::member("carol", "s-c", "viewer")});
    // Carol is only a viewer and has no picture on stage, so the request is dropped whole: neither
    // a frame nor a change of layout.
    f.engine->feature("carol");
    EXPECT_EQ(f.sentCount("group_call_feature"), 0);
    EXPECT_EQ(f.engine->layout(), GroupCallLayout::stage);
    f.engine->feature("bob");
    // The own layout changes at once, without waiting for the server to answer the frame.
    EXPECT_EQ(f.engine->layout(), GroupCallLayout::spotlight);
    EXPECT_EQ(f.engine->spotlightUser(), "bob");
    EXPECT_EQ(f.lastSent("group_call_feature").value("target").toString(), "bob");
}
