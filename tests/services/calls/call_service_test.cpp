// The one-to-one call engine on fakes: its outcomes, time-outs, guards, media steps and quality.
#include "base/detach.h"
#include "support/call_fixture.h"

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// Tests the call engine without network, devices or real peers: a fake server channel feeds it
// frames and records what it sends, a fake backend supplies streams and connections, and the
// clocks are set by hand. A typical test places or receives a call, fires connection states or
// frames at it, waits for idle and then reads the last result and the frames sent. Time limits
// come from CallTimings, shortened where a test has to live through one. Work that the engine
// finishes later is awaited with waitUntil, while a short spin is used to show that nothing
// happened.
QVariantMap reportInbound(const QString &id, QVariant received, QVariant lost, QVariant jitter = {})
{
    QVariantMap values{{"packetsReceived", received}, {"packetsLost", lost}};
    if (jitter.isValid())
        values.insert("jitter", jitter);
    return {{"id", id}, {"values", values}};
}

}  // namespace

TEST(CallTypes, ClockFormatsAndCountsFromTheFirstConnection)
{
    // Hours appear from one full hour on and are not wrapped, so 100 h and 5 s gives 100:00:05.
    // Fractions are cut: 59 min 59.9 s stays 59:59 and does not turn into an hour.
    const struct {
        std::chrono::microseconds duration;
        const char *text;
    } cases[] = {{0us, "00:00"}, {59min + 59s + 900ms, "59:59"}, {1h, "01:00:00"}, {100h + 5s, "100:00:05"}};
    for (const auto &c : cases)
        EXPECT_EQ(CallClock::format(c.duration), c.text);

    qint64 now = 0;
    CallClock clock([&now] { return now; });
    // Time that passes before the connection does not count, so elapsed stays zero although the
    // source already reads 5 s.
    now = 5'000'000;
    EXPECT_FALSE(clock.connected());
    EXPECT_EQ(clock.elapsed(), 0us);
    clock.connect();
    now += 3'000'000;
    clock.connect();  // a reconnection keeps counting from the first connection
    // 3 s before the second connect() and 2 s after it give 00:05; a restarted count would read
    // 00:02.
    now += 2'000'000;
    EXPECT_EQ(clock.label(), "00:05");
    // Stopping freezes the label while the source moves on by 9 s. The clock still reports that it
    // was connected until reset() clears both.
    clock.stop();
    now += 9'000'000;
    EXPECT_EQ(clock.label(), "00:05");
    EXPECT_TRUE(clock.connected());
    clock.reset();
    EXPECT_EQ(clock.label(), "00:00");
    EXPECT_FALSE(clock.connected());

    EXPECT_EQ(toString(CallPhase::active), "CallPhase.active");
    EXPECT_EQ(toString(CallConnectionQuality::reconnecting), "CallConnectionQuality.reconnecting");
    // Names and outcomes have to convert both ways without loss. The lookup is exact about case,
    // so a capital letter yields no outcome.
    for (CallOutcome outcome : {CallOutcome::completed, CallOutcome::missed, CallOutcome::declined,
                                CallOutcome::cancelled, CallOutcome::failed})
        EXPECT_EQ(callOutcomeFromName(callOutcomeName(outcome)), outcome);
    EXPECT_EQ(callOutcomeFromName("Missed"), std::nullopt);
}

TEST(CallService, NewCallIdsAreVersionFourUuids)
{
    // The 4 that opens the third group is the UUID version, and the 8, 9, a or b that opens the
    // fourth is its variant. Letters are lower case.
    const QRegularExpression shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString id = CallService::newCallId();
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(CallService, ReadableErrors)
{
    // The "Bad state: " prefix is cut off and readable text passes through unchanged. Refused
    // permissions are recognised in any case, and their text names the camera for a video call
    // alone. A blank error gets a general text, so the user does not face an empty message.
    const struct {
        const char *error;
        bool video;
        const char *text;
    } cases[] = {{"Bad state: Не удалось защитить данные звонка", false, "Не удалось защитить данные звонка"},
                 {"NotAllowedError: Permission denied", true, "Разрешите доступ к камере и микрофону"},
                 {"access DENIED", false, "Разрешите доступ к микрофону"},
                 {"  ", false, "Не удалось начать звонок"},
                 {"Камера или микрофон не ответили за 20 секунд", true, "Камера или микрофон не ответили за 20 секунд"}};
    for (const auto &c : cases)
        EXPECT_EQ(CallService::readableError(QString::fromUtf8(c.error), c.video), QString::fromUtf8(c.text)) << c.error;
}

// How each way of ending a call is recorded.
TEST(CallService, OutcomeMatrix)
{
    // The prefix or suffix tells the state in which the call ends, because the same action is
    // recorded differently before and after a connection.
    enum class Way { hangUpOutgoing, hangUpIncomingRinging, hangUpAcceptedUnconnected, hangUpConnected, decline,
                     peerEndsRinging, peerRejectsOutgoing, peerBusy, unavailable, peerEndsConnected, serverLost,
                     callError, peerConnectionFailed };
    // An outcome depends on who called and on whether the call was ever connected. Hanging up
    // gives cancelled for the caller, declined for a callee who has not connected, and completed
    // after a connection. Hanging up on a ringing call still sends call_end, whereas declining
    // sends call_reject. When the peer or the server ended the call, the engine sends nothing
    // back.
    const struct {
        Way way;
        CallOutcome outcome;
        const char *message;
        const char *sent;  // the last frame the engine sent, or ""
    } cases[] = {
        {Way::hangUpOutgoing, CallOutcome::cancelled, "Звонок завершён", "call_end"},
        {Way::hangUpIncomingRinging, CallOutcome::declined, "Звонок завершён", "call_end"},
        {Way::hangUpAcceptedUnconnected, CallOutcome::declined, "Звонок завершён", "call_end"},
        {Way::hangUpConnected, CallOutcome::completed, "Звонок завершён", "call_end"},
        {Way::decline, CallOutcome::declined, "Вызов отклонён", "call_reject"},
        {Way::peerEndsRinging, CallOutcome::missed, "Пропущенный звонок", ""},
        {Way::peerRejectsOutgoing, CallOutcome::failed, "Вызов отклонён", ""},
        {Way::peerBusy, CallOutcome::failed, "Пользователь занят", ""},
        {Way::unavailable, CallOutcome::failed, "Пользователь не в сети", ""},
        {Way::peerEndsConnected, CallOutcome::completed, "Звонок завершён", ""},
        {Way::serverLost, CallOutcome::failed, "Потеряна связь с сервером", ""},
        {Way::callError, CallOutcome::failed, "Ошибка звонка", ""},
        {Way::peerConnectionFailed, CallOutcome::completed, "Соединение завершено", "call_end"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.way));
        CallFixture f;
        QString id;
        const bool incoming = c.way == Way::hangUpIncomingRinging || c.way == Way::hangUpAcceptedUnconnected
            || c.way == Way::decline || c.way == Way::peerEndsRinging;
        if (incoming) {
            id = "in-1";
            // Accepting moves the call past ringing without connecting it, which is the state this
            // row needs.
            if (c.way == Way::hangUpAcceptedUnconnected)
                f.acceptCall(id);
            else
                f.offer(id);
            ASSERT_TRUE(waitUntil([&] { return f.calls->shouldShowCallScreen(); }));
        } else {
            id = f.placeCall();
            ASSERT_FALSE(id.isEmpty());
        }
        if (c.way == Way::hangUpConnected || c.way == Way::peerEndsConnected || c.way == Way::peerConnectionFailed) {
            // A connected report from the peer connection is enough to make the call active at
            // once, even though this peer never sent an answer frame.
            f.connection()->fireState(PeerConnectionState::connected);
            ASSERT_EQ(f.calls->phase(), CallPhase::active);
        }
        // Drops the frames of the set-up, so that the last frame checked below can come from the
        // ending alone.
        f.server().sent.clear();
        switch (c.way) {
        case Way::hangUpOutgoing:
        case Way::hangUpIncomingRinging:
        case Way::hangUpAcceptedUnconnected:
        case Way::hangUpConnected:
            runTask(f.calls->hangUp());
            break;
        case Way::decline:
            runTask(f.calls->declineIncoming());
            break;
        case Way::peerEndsRinging:
        case Way::peerEndsConnected:
            f.frame("call_end", id);
            break;
        case Way::peerRejectsOutgoing:
            f.frame("call_reject", id, "bob", {{"reason", "declined"}});
            break;
        case Way::peerBusy:
            f.frame("call_reject", id, "bob", {{"reason", "busy"}});
            break;
        case Way::unavailable:
            f.frame("call_unavailable", id);
            break;
        case Way::serverLost:
            f.server().end();
            break;
        case Way::callError:
            f.server().receiveFrame("call_error", {{"callId", id}});  // no "from" needed
            break;
        case Way::peerConnectionFailed:
            // Here the engine itself notices the end, so unlike the endings reported by frames it
            // has to tell the peer with call_end.
            f.connection()->fireState(PeerConnectionState::failed);
            break;
        }
        ASSERT_TRUE(f.waitIdle());
        ASSERT_TRUE(f.calls->lastResult().has_value());
        EXPECT_EQ(f.calls->lastResult()->callId, id);
        EXPECT_EQ(f.calls->lastResult()->peer, "bob");
        EXPECT_EQ(f.calls->lastResult()->outcome, c.outcome);
        EXPECT_EQ(f.calls->lastResult()->message, QString::fromUtf8(c.message));
        EXPECT_EQ(f.calls->outcome(), c.outcome);
        const QStringList sent = f.server().sentTypes();
        // No frames at all is compared as an empty string, which is how the table writes silence.
        EXPECT_EQ(sent.isEmpty() ? QString() : sent.last(), QString::fromLatin1(c.sent)) << sent.join(',').toStdString();
        // The finished id is remembered so that a replayed offer for it can be refused. The
        // current id and the status text are cleared, while the last result stays readable.
        EXPECT_TRUE(f.calls->finishedCallIds().contains(id));
        EXPECT_FALSE(f.calls->callId().has_value());
        EXPECT_EQ(f.calls->statusText(), "");
    }
}

TEST(CallService, RingTimesFollowExpiresAt)
{
    // Taken from a throwaway fixture. The exact limits below hold because the fake clock of each
    // new fixture starts at the same reading.
    const qint64 now = CallFixture().harness.clock.nowMillis();
    // The ring time is what is left until expiresAt, at most 75 s: 10 s away arms 10,000 ms, while
    // five minutes away is cut to 75,000. An absent or unreadable value also gives the full 75 s,
    // and digits sent as text are read as a number.
    const struct {
        const char *name;
        QVariant expiresAt;
        std::optional<qint64> armedMs;  // none: dropped without ringing
    } cases[] = {{"past", QVariant(now - 1), std::nullopt},
                 {"ten seconds", QVariant(now + 10'000), 10'000},
                 {"absent", QVariant(), 75'000},
                 {"unreadable", QVariant("soon"), 75'000},
                 {"text digits", QVariant(QString::number(now + 20'000)), 20'000},
                 {"five minutes", QVariant(now + 300'000), 75'000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CallFixture f;
        QVariantMap extra;
        if (c.expiresAt.isValid())
            extra.insert("expiresAt", c.expiresAt);
        f.offer("ring", "bob", extra);
        // An offer that has already expired is dropped quietly: the caller gets no call frame, and
        // neither sound nor window flash starts during the short spin.
        if (!c.armedMs) {
            ASSERT_TRUE(f.waitIdle());
            EXPECT_FALSE(f.calls->outcome().has_value());
            EXPECT_TRUE(f.server().sentTypes().filter(QRegularExpression("^call_")).isEmpty());
            spinFor(50);
            EXPECT_EQ(f.ringtoneLog->playing, 0);
            EXPECT_EQ(f.flashes, 0);
            continue;
        }
        EXPECT_EQ(f.calls->phase(), CallPhase::incoming);
        EXPECT_EQ(f.calls->statusText(), "Входящий аудиозвонок");
        // Reading the armed length checks the limit exactly without waiting for it to pass.
        EXPECT_EQ(f.calls->armedTimeout().count(), *c.armedMs);
        EXPECT_TRUE(f.calls->timeoutRunning());
    }
}

TEST(CallService, AnIncomingCallRingsFlashesNotifiesAndRingsOut)
{
    CallTimings timings = CallFixture::shortTimings();
    // Long enough for the sound, the flash and the toast to start, yet short enough for the test
    // to sit through the whole ring.
    timings.ring = 300ms;
    CallFixture f(timings);
    f.offer("c1", "bob", {{"video", true}});
    ASSERT_TRUE(waitUntil([&] { return f.ringtoneLog->playing == 1 && f.flashes == 1 && !f.harness.toasts.shown.isEmpty(); }));
    EXPECT_TRUE(f.ringtoneLog->steps.contains("play sounds/velmora_kavrisa_call.wav"));
    EXPECT_TRUE(f.ringtoneLog->steps.contains("volume 0.75"));
    EXPECT_EQ(f.calls->statusText(), "Входящий видеозвонок");
    EXPECT_TRUE(f.calls->isIncoming());
    EXPECT_TRUE(f.calls->isVideo());
    // Remembered while the call still rings, so that the later notice shows as an increase
    // whatever number came before.
    const int toasts = int(f.harness.toasts.shown.size());

    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::missed);
    EXPECT_EQ(f.calls->lastResult()->message, "Пропущенный звонок");
    // Ringing out is ended by this side, so the caller is told with call_end, unlike a missed call
    // that the caller gave up.
    EXPECT_EQ(f.server().lastSent("call_end").value("callId").toString(), "c1");
    EXPECT_EQ(f.ringtoneLog->playing, 0);
    // The missed-call notice follows the incoming-call toast.
    EXPECT_TRUE(waitUntil([&] { return f.harness.toasts.shown.size() > toasts; }));
}

TEST(CallService, AnAcceptedCallThatNeverConnectsFailsAfterTheConnectLimit)
{
    CallTimings timings = CallFixture::shortTimings();
    // The fake connection does not report connected by itself, so the accepted call is bound to
    // run into this limit.
    timings.connect = 200ms;
    CallFixture f(timings);
    f.acceptCall("c1");
    EXPECT_EQ(f.calls->phase(), CallPhase::connecting);
    EXPECT_EQ(f.calls->statusText(), "Соединение…");
    // The answer goes out as soon as the call is accepted. The remote description checked next is
    // the one from the offer, so both halves of the exchange are in place before the limit
    // strikes.
    EXPECT_EQ(f.server().lastSent("call_answer").value("sdp").toObject().value("type").toString(), "answer");
    EXPECT_EQ(f.connection()->remote->sdp, fakeSdp("remote-offer"));
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::failed);
    EXPECT_EQ(f.calls->lastResult()->message, "Не удалось установить соединение");
}

TEST(CallService, FinishedIdsAreRefusedUntilThirtyTwoNewerOnesPushThemOut)
{
    CallFixture f;
    QStringList ids;
    // After i = 31 the list holds old-0 to old-31, exactly 32 ids. The next one, old-32, pushes
    // out old-0 and the size stays at 32.
    for (int i = 0; i < 33; ++i) {
        const QString id = QStringLiteral("old-%1").arg(i);
        ids.append(id);
        f.offer(id);
        ASSERT_EQ(f.calls->phase(), CallPhase::incoming);
        // Each call has to be finished before the next offer, or that offer would be refused as
        // busy and its id would not go through a normal ending.
        runTask(f.calls->declineIncoming());
        ASSERT_TRUE(f.waitIdle());
        if (i == 31) {
            EXPECT_EQ(f.calls->finishedCallIds().size(), 32);
            EXPECT_TRUE(f.calls->finishedCallIds().contains("old-0"));
        }
    }
    EXPECT_EQ(f.calls->finishedCallIds().size(), 32);
    f.server().sent.clear();
    f.offer("old-1");  // still kept: refused
    EXPECT_EQ(f.server().lastSent("call_reject").value("reason").toString(), "declined");
    EXPECT_EQ(f.calls->phase(), CallPhase::idle);
    f.offer("old-0");  // pushed out by the 33rd: rings again
    EXPECT_EQ(f.calls->phase(), CallPhase::incoming);
}

TEST(CallService, BusyReplayAndSenderChecks)
{
    CallFixture f;
    f.offer("c1");
    ASSERT_EQ(f.calls->phase(), CallPhase::incoming);
    f.server().sent.clear();

    f.offer("c2", "carol");  // another caller while one rings
    EXPECT_EQ(f.server().lastSent("call_reject").value("reason").toString(), "busy");
    // The refusal goes to the second caller; the call from bob keeps ringing.
    EXPECT_EQ(f.server().lastSent("call_reject").value("to").toString(), "carol");
    f.server().sent.clear();

    // A replay of the ringing id must not be taken for a second call, or the engine would refuse
    // its own caller as busy.
    f.offer("c1");  // the server replays the ringing call: no answer
    EXPECT_TRUE(f.server().sentTypes().isEmpty());

    // Frames of this call from someone else are ignored.
    f.frame("call_end", "c1", "mallory");
    f.frame("call_reject", "c1", "carol");
    EXPECT_EQ(f.calls->phase(), CallPhase::incoming);

    // Malformed offers get no reply.
    CallFixture g;
    // The three offers fail in one way each: a description of type answer, a call id of blanks,
    // and a description that is plain text where a map is expected.
    g.server().receiveFrame("call_offer", {{"callId", "x"}, {"from", "bob"}, {"to", "alice"}, {"sdp", QVariantMap{{"type", "answer"}, {"sdp", "v=0"}}}});
    g.server().receiveFrame("call_offer", {{"callId", " "}, {"from", "bob"}, {"to", "alice"}, {"sdp", QVariantMap{{"type", "offer"}, {"sdp", "v=0"}}}});
    g.server().receiveFrame("call_offer", {{"callId", "y"}, {"from", "bob"}, {"to", "alice"}, {"sdp", "v=0"}});
    EXPECT_EQ(g.calls->phase(), CallPhase::idle);
    EXPECT_TRUE(g.server().sentTypes().isEmpty());

    // An offer addressed to someone else neither rings nor is answered; the signed-in name is
    // matched as names are, trimmed and in any case.
    const struct {
        std::optional<QString> to;
        bool rings;
    } addressed[] = {{"carol", false}, {"", false}, {std::nullopt, false}, {"alice2", false}, {" ALICE ", true}};
    for (const auto &c : addressed) {
        CallFixture a;
        // Built by hand and not with offer(), so that the addressee can be left out entirely as
        // well as set to another name or to nothing.
        QVariantMap data{{"callId", "c9"}, {"from", "bob"}, {"sdp", QVariantMap{{"type", "offer"}, {"sdp", fakeSdp("remote-offer")}}}};
        if (c.to)
            data.insert("to", *c.to);
        a.server().receiveFrame("call_offer", data);
        EXPECT_EQ(a.calls->phase(), c.rings ? CallPhase::incoming : CallPhase::idle) << c.to.value_or("(none)").toStdString();
        if (!c.rings)
            EXPECT_TRUE(a.server().sentTypes().isEmpty()) << c.to.value_or("(none)").toStdString();
    }

    // With a group call running and no way to end it, an offer is refused as busy.
    CallFixture h;
    // The hook reports a group call while endOtherCall is left unset, so the engine has no means
    // to make room.
    h.calls->isOtherCallActive = [] { return true; };
    h.offer("c3");
    EXPECT_EQ(h.server().lastSent("call_reject").value("reason").toString(), "busy");
}

TEST(CallService, AcceptingBeforeTheSignInWaitsForTheForeground)
{
    // Connected but not signed in yet: the accept is remembered, the ring stops, the call rings on.
    CallFixture f(CallFixture::shortTimings(), false);
    // Alice was signed in before the connection dropped and came back.
    f.harness.service().setCurrentUser(QStringLiteral("alice"));
    f.offer("c1");
    ASSERT_TRUE(waitUntil([&] { return f.ringtoneLog->playing == 1; }));
    // The window goes to the background before the accept, so that being signed in and being in
    // front can be tested as two separate conditions.
    f.harness.setForeground(false);
    runTask(f.calls->acceptIncoming());
    // The accepted id is kept outside the engine's own state while the phase stays incoming. No
    // answer is sent, but the ring limit keeps running, so the waiting has an end.
    EXPECT_EQ(f.system.pendingAcceptCallId, "c1");
    EXPECT_EQ(f.calls->phase(), CallPhase::incoming);
    EXPECT_EQ(f.calls->statusText(), "Восстановление связи с сервером…");
    EXPECT_EQ(f.ringtoneLog->playing, 0);
    EXPECT_TRUE(f.calls->timeoutRunning());
    EXPECT_EQ(f.server().sentCount("call_answer"), 0);

    // Signed in, the server replays the offer while the window is in the background: still waits.
    f.server().receiveFrame("login_success", {{"username", "alice"}});
    ASSERT_TRUE(waitUntil([&] { return f.harness.service().isAuthenticated(); }));
    // Signing in makes the engine ask the server for a pending call. The empty id means that it
    // asks without naming one.
    EXPECT_EQ(f.server().lastSent("get_pending_call").value("callId").toString(), "");
    // The replay carries the same id, so it continues the ringing call instead of counting as a
    // second one.
    f.offer("c1");
    EXPECT_EQ(f.calls->phase(), CallPhase::incoming);
    // The window comes to the front: the remembered accept goes through.
    f.harness.setForeground(true);
    ASSERT_TRUE(waitUntil([&] { return f.server().sentCount("call_answer") == 1; }));
    EXPECT_EQ(f.calls->phase(), CallPhase::connecting);
}

TEST(CallService, HooksEndAGroupCallBeforeCalling)
{
    CallFixture f;
    bool groupActive = true;
    int leaves = 0;
    f.calls->isOtherCallActive = [&] { return groupActive; };
    // The hook has to change what isOtherCallActive reports, since the engine asks again after
    // awaiting it; the second half of this test shows what happens when it does not.
    f.calls->endOtherCall = [&]() -> QCoro::Task<void> {
        ++leaves;
        groupActive = false;
        co_return;
    };
    f.placeCall();
    // Checks that the engine leaves the group call once, and does so before its own offer is on
    // the way.
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(f.calls->phase(), CallPhase::outgoing);
    runTask(f.calls->hangUp());

    // A hook that does not end the group call leaves the engine idle.
    CallFixture g;
    g.calls->isOtherCallActive = [] { return true; };
    g.calls->endOtherCall = []() -> QCoro::Task<void> { co_return; };
    runTask(g.calls->startCall("bob", false));
    EXPECT_EQ(g.calls->phase(), CallPhase::idle);
    EXPECT_EQ(g.server().sentCount("call_offer"), 0);
}

TEST(CallService, CaptureFailuresAndTimeOuts)
{
    // A caller whose capture fails sends call_end, because the call is its own; a callee sends
    // call_reject with the reason media_error. A hang and a refusal take the same path and differ
    // in the message.
    const struct {
        bool incoming;
        FakeWebRtcBackend::Capture capture;
        const char *message;
        const char *frame;
    } cases[] = {{false, FakeWebRtcBackend::Capture::hang, "Камера или микрофон не ответили за 20 секунд", "call_end"},
                 {true, FakeWebRtcBackend::Capture::hang, "Камера или микрофон не ответили за 20 секунд", "call_reject"},
                 {false, FakeWebRtcBackend::Capture::failure, "Разрешите доступ к камере и микрофону", "call_end"},
                 {true, FakeWebRtcBackend::Capture::failure, "Разрешите доступ к камере и микрофону", "call_reject"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.frame) + (c.capture == FakeWebRtcBackend::Capture::hang ? " hang" : " fail"));
        CallTimings timings = CallFixture::shortTimings();
        // Shortens the wait for a hanging capture. The message still speaks of 20 seconds, as it
        // is a fixed text and not worked out from this limit.
        timings.capture = 150ms;
        CallFixture f(timings);
        f.backend.capture = c.capture;
        if (c.incoming) {
            f.offer("c1", "bob", {{"video", true}});
            // Started without waiting for the task, so the test follows the result itself while
            // the capture hangs.
            detach(f.calls->acceptIncoming());
        } else {
            detach(f.calls->startCall("bob", true));
        }
        ASSERT_TRUE(waitUntil([&] { return f.calls->lastResult().has_value(); }));
        EXPECT_EQ(f.calls->lastResult()->message, QString::fromUtf8(c.message));
        EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::failed);
        // Exactly one frame: the time-out or failure and the clean-up after it must not both
        // notify the peer.
        EXPECT_EQ(f.server().sentCount(c.frame), 1);
        if (c.incoming) {
            EXPECT_EQ(f.server().lastSent("call_reject").value("reason").toString(), "media_error");
        }
        ASSERT_TRUE(f.waitIdle());
        // What the engine asked of the backend stays recorded even though the capture failed. It
        // prefers the user-facing camera and states 1280 as an ideal, which a smaller camera can
        // still meet.
        const QVariantMap video = f.backend.captureConstraints.value(0).value("video").toMap();
        EXPECT_EQ(video.value("facingMode").toString(), "user");
        EXPECT_EQ(video.value("width").toMap().value("ideal").toInt(), 1280);
    }
}

TEST(CallService, AnOfferThatDescribesNoMediaIsRejectedBeforeTheCameraOpens)
{
    const QString valid = fakeSdp("remote-offer");
    // Cuts the description at its first media line, leaving a session part that is well formed but
    // offers nothing to talk with.
    QString noMedia = valid;
    noMedia.truncate(noMedia.indexOf("m="));
    // The rejected rows break one rule at a time: session lines, a media section, the parts of a
    // media line, a numeric port, the letter=value form and the order of lines. Bare newlines are
    // accepted, so the check must not insist on carriage returns.
    const struct {
        const char *name;
        QString sdp;
        bool accepted;
    } cases[] = {
        {"a well-formed offer", valid, true},
        {"bare newlines", QString(valid).replace("\r\n", "\n"), true},
        {"not a session description", "hello there", false},
        {"only a version line", "v=0", false},
        {"no media section", noMedia, false},
        {"a media line without port, protocol and format", QString(valid).replace("m=audio 9 UDP/TLS/RTP/SAVPF 111", "m=audio"), false},
        {"a port that is not a number", QString(valid).replace("m=audio 9 ", "m=audio x "), false},
        {"a line that is not <letter>=<value>", QString(valid).replace("t=0 0", "timing"), false},
        {"media before the origin", "v=0\r\nm=audio 9 RTP/AVP 0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=x\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CallFixture f;
        f.offer("c1", "bob", {{"sdp", QVariantMap{{"type", "offer"}, {"sdp", c.sdp}}}});
        // A bad description still rings. It is checked on accepting, which is why the refusal
        // below comes from the accept and not from the offer.
        ASSERT_EQ(f.calls->phase(), CallPhase::incoming);
        detach(f.calls->acceptIncoming());
        if (c.accepted) {
            ASSERT_TRUE(waitUntil([&] { return f.server().sentCount("call_answer") == 1; }));
            EXPECT_EQ(f.server().sentCount("call_reject"), 0);
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return f.calls->lastResult().has_value(); }));
        // One refusal and no answer: the caller must not receive both, nor be left waiting for the
        // connect limit.
        EXPECT_EQ(f.server().sentCount("call_reject"), 1);
        EXPECT_EQ(f.server().lastSent("call_reject").value("reason").toString(), "media_error");
        EXPECT_EQ(f.server().sentCount("call_answer"), 0);
        EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::failed);
        EXPECT_TRUE(f.backend.captureConstraints.isEmpty()) << "no camera or microphone for it";
        ASSERT_TRUE(f.waitIdle());
    }
}

TEST(CallService, CandidateQueues)
{
    CallFixture f;
    // Local candidates before the offer went out are queued, then sent in order; empty ones never.
    f.backend.capture = FakeWebRtcBackend::Capture::stream;
    detach(f.calls->startCall("bob", false));
    // The connection exists before the offer is sent. Waiting for the offer as well makes sure
    // that the candidates below meet the open state and not the queue.
    ASSERT_TRUE(waitUntil([&] { return f.connection() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return f.server().sentCount("call_offer") == 1; }));
    // Already live after the offer: a new candidate goes at once.
    f.connection()->fireCandidate("candidate:live");
    // An empty candidate text is dropped, so the count stays at one.
    f.connection()->fireCandidate("");
    ASSERT_TRUE(waitUntil([&] { return f.server().sentCount("call_ice_candidate") == 1; }));
    EXPECT_EQ(f.server().lastSent("call_ice_candidate").value("candidate").toObject().value("candidate").toString(),
              "candidate:live");

    // Remote candidates before the answer wait for it, in order, at most 256.
    const QString id = *f.calls->callId();
    // Sends r0 to r256, one more than the queue holds. The first 256 are kept and r256 is dropped,
    // as the first and last applied candidates show below. The line index is sent as text on
    // purpose.
    for (int i = 0; i < 257; ++i)
        f.frame("call_ice_candidate", id, "bob",
                {{"candidate", QVariantMap{{"candidate", QStringLiteral("r%1").arg(i)}, {"sdpMid", "0"}, {"sdpMLineIndex", "1"}}}});
    f.frame("call_ice_candidate", id, "bob", {{"candidate", QVariantMap{{"candidate", ""}}}});
    // A burst of frames reaches the service a slice per turn of the event loop.
    ASSERT_TRUE(waitUntil([&] { return f.calls->pendingRemoteCandidates() == 256; }))
        << f.calls->pendingRemoteCandidates();
    // Nothing may reach the connection yet: a candidate can be applied only once the remote
    // description is set.
    EXPECT_TRUE(f.connection()->addedCandidates.isEmpty());
    f.frame("call_answer", id, "bob", {{"sdp", QVariantMap{{"type", "answer"}, {"sdp", "v=0 remote-answer"}}}});
    // The answer empties the queue in the order of arrival, so r0 comes first and r255 last. The
    // index sent as the text 1 arrives as a number.
    ASSERT_TRUE(waitUntil([&] { return f.connection()->addedCandidates.size() == 256; }));
    EXPECT_EQ(f.connection()->addedCandidates.first().candidate, "r0");
    EXPECT_EQ(f.connection()->addedCandidates.last().candidate, "r255");
    EXPECT_EQ(f.connection()->addedCandidates.first().sdpMLineIndex, 1);
    EXPECT_EQ(f.calls->phase(), CallPhase::connecting);
    // After the answer, a candidate is applied at once.
    f.frame("call_ice_candidate", id, "bob", {{"candidate", QVariantMap{{"candidate", "late"}}}});
    ASSERT_TRUE(waitUntil([&] { return f.connection()->addedCandidates.size() == 257; }));
    // This candidate carried no line index, and it has to stay absent; turning it into 0 would tie
    // the candidate to the first media section.
    EXPECT_EQ(f.connection()->addedCandidates.last().sdpMLineIndex, std::nullopt);
    // A second answer is ignored.
    f.frame("call_answer", id, "bob", {{"sdp", QVariantMap{{"type", "answer"}, {"sdp", "v=0 again"}}}});
    EXPECT_EQ(f.connection()->remote->sdp, "v=0 remote-answer");
}

TEST(CallService, LocalCandidatesGatheredBeforeTheOfferFollowIt)
{
    CallFixture f;
    // The connection gathers while the local tracks are added, before the offer exists.
    f.backend.gatherOnAddTrack = {"early-1", "", "early-2"};
    f.placeCall();
    ASSERT_TRUE(waitUntil([&] { return f.server().sentCount("call_ice_candidate") == 2; }));
    const QStringList types = f.server().sentTypes();
    // A candidate that overtook the offer would reach a peer that does not know the call yet.
    // Comparing the first position of each type is enough, since the offer is sent once.
    EXPECT_LT(types.indexOf("call_offer"), types.indexOf("call_ice_candidate"));
    QStringList sent;
    for (const QJsonObject &frame : f.server().sentFrames())
        if (frame.value("type").toString() == "call_ice_candidate")
            sent.append(frame.value("data").toObject().value("candidate").toObject().value("candidate").toString());
    EXPECT_EQ(sent, (QStringList{"early-1", "early-2"}));
    // The queue is emptied when it is sent, so a candidate cannot go out twice.
    EXPECT_EQ(f.calls->pendingLocalCandidates(), 0);
}

TEST(CallService, RemoteTracksGatherInOneStreamPerCall)
{
    CallFixture f;
    const QString id = f.placeCall();
    auto track1 = std::make_shared<FakeTrack>("t1", "audio");
    auto track2 = std::make_shared<FakeTrack>("t2", "video");
    // Switched off beforehand, so that the check further down proves that the engine enables the
    // tracks it receives.
    track1->setEnabled(false);
    // The empty list means that the peer named no stream for the track, which makes the engine
    // gather it in one of its own.
    f.connection()->fireTrack({track1, {}});
    ASSERT_TRUE(waitUntil([&] { return f.calls->ownRemoteStream() != nullptr; }));
    EXPECT_EQ(f.calls->ownRemoteStream()->id(), "velmora_remote_" + id);
    f.connection()->fireTrack({track2, {}});
    // The first track is reported a second time and must not be added again, so the stream stays
    // at two tracks.
    f.connection()->fireTrack({track1, {}});
    ASSERT_TRUE(waitUntil([&] { return f.calls->ownRemoteStream()->tracks().size() == 2; }));
    spinFor(20);
    EXPECT_EQ(f.calls->ownRemoteStream()->tracks().size(), 2);
    // One stream was made for both tracks. A new one per track would leave the view with either
    // sound or picture.
    EXPECT_EQ(f.backend.localStreams.size(), 1);
    EXPECT_TRUE(track1->enabled());
    EXPECT_EQ(f.calls->remoteRenderer().source(), f.calls->ownRemoteStream());

    // A stream of the peer's own with sound alone leaves the pictures on the view (a standard
    // peer may send sound and pictures in separate streams, or name a stream for one of them
    // only); its pictures, when they come, are shown.
    auto theirs = std::make_shared<FakeStream>("theirs");
    // The peer's stream starts with sound alone. The view switches to it once a video track has
    // joined, not when the stream first appears.
    auto sound = std::make_shared<FakeTrack>("t3", "audio");
    theirs->add(sound);
    f.connection()->fireTrack({sound, {theirs}});
    spinFor(20);
    EXPECT_EQ(f.calls->remoteRenderer().source(), f.calls->ownRemoteStream());
    auto pictures = std::make_shared<FakeTrack>("t4", "video");
    theirs->add(pictures);
    f.connection()->fireTrack({pictures, {theirs}});
    ASSERT_TRUE(waitUntil([&] { return f.calls->remoteRenderer().source() == theirs; }));
}

TEST(CallService, ACameraThatStoppedForGoodReadsAsOff)
{
    CallTimings timings = CallFixture::shortTimings();
    // The camera is looked at again while the call runs; a short interval makes several rounds fit
    // into the 150 ms spin below, in which a healthy camera has to stay on.
    timings.quality = 40ms;
    CallFixture f(timings);
    f.placeCall(true);
    f.connection()->fireState(PeerConnectionState::connected);
    ASSERT_TRUE(f.calls->cameraEnabled());
    spinFor(150);
    EXPECT_TRUE(f.calls->cameraEnabled());
    // The engine hands out the general track type; the cast reaches the fake's failure text, which
    // plays a camera that broke down during the call.
    auto &camera = static_cast<FakeTrack &>(*f.calls->localStream()->videoTracks().value(0));
    camera.failureText = QStringLiteral("Камера остановилась: Internal data stream error.");
    EXPECT_TRUE(waitUntil([&] { return !f.calls->cameraEnabled(); }));
    // Losing the picture does not end the call, which goes on with sound.
    EXPECT_EQ(f.calls->phase(), CallPhase::active);
}

TEST(CallService, QualityRows)
{
    const struct {
        const char *name;
        QList<QVariantMap> first;   // inbound reports of the first sample
        QList<QVariantMap> second;  // and of the second
        std::optional<double> rttSeconds;
        CallConnectionQuality expected;
    } cases[] = {
        {"10 % loss", {reportInbound("in", 100, 0)}, {reportInbound("in", 190, 10)}, std::nullopt, CallConnectionQuality::poor},
        {"7 % loss, 0.5 s rtt, 20 ms jitter", {reportInbound("in", 100, 0)}, {reportInbound("in", 193, 7, 0.02)}, 0.5, CallConnectionQuality::good},
        {"0.8 s rtt alone", {}, {}, 0.8, CallConnectionQuality::poor},
        {"jitter as text", {reportInbound("in", 10, 0, "0.09")}, {reportInbound("in", 20, 0, "0.09")}, std::nullopt, CallConnectionQuality::poor},
        {"counters going backwards", {reportInbound("in", 500, 50)}, {reportInbound("in", 100, 0)}, 0.1, CallConnectionQuality::good},
        {"nothing readable", {}, {}, std::nullopt, CallConnectionQuality::good},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CallTimings timings = CallFixture::shortTimings();
        timings.quality = 40ms;
        CallFixture f(timings);
        f.placeCall();
        auto connection = f.connection();
        auto toReports = [&](const QList<QVariantMap> &inbound) {
            QList<StatsReport> reports;
            for (const QVariantMap &r : inbound)
                reports.append({r.value("id").toString(), "inbound-rtp", r.value("values").toMap()});
            // A report marked as remote goes into both samples. Its 1000 lost packets must not
            // count, or the rows that expect a good link would turn poor.
            reports.append({"remote", "inbound-rtp", {{"isRemote", true}, {"packetsReceived", 1}, {"packetsLost", 1000}}});
            if (c.rttSeconds)
                reports.append({"pair", "candidate-pair", {{"nominated", true}, {"currentRoundTripTime", *c.rttSeconds}}});
            return reports;
        };
        // The first sample has to be ready before the connected state, because that state starts
        // the sampling.
        connection->stats = toReports(c.first);
        connection->fireState(PeerConnectionState::connected);
        ASSERT_EQ(f.calls->quality(), CallConnectionQuality::good);
        // At an interval of 40 ms this leaves time for a sample of the first set, without which
        // the second would have nothing to be compared with.
        spinFor(70);
        connection->stats = toReports(c.second);
        if (c.expected == CallConnectionQuality::poor) {
            EXPECT_TRUE(waitUntil([&] { return f.calls->quality() == CallConnectionQuality::poor; }));
        } else {
            // A quality that should stay the same gives nothing to wait for, so several intervals
            // are let pass before it is read.
            spinFor(150);
            EXPECT_EQ(f.calls->quality(), c.expected);
        }
        // Unreadable statistics change nothing.
        connection->statsFail = true;
        const CallConnectionQuality before = f.calls->quality();
        spinFor(100);
        EXPECT_EQ(f.calls->quality(), before);
    }
}

TEST(CallService, DisconnectGraceAndReconnection)
{
    CallTimings timings = CallFixture::shortTimings();
    timings.disconnectGrace = 150ms;
    CallFixture f(timings);
    f.placeCall();
    // The talk starts at 1 s on the fake clock. Read at 6 s, the label says 00:05, so the short
    // break in between counts as part of the talk.
    f.monotonicMicros = 1'000'000;
    f.connection()->fireState(PeerConnectionState::connected);
    EXPECT_EQ(f.server().sentCount("call_connected"), 1);
    f.monotonicMicros = 4'000'000;
    f.connection()->fireState(PeerConnectionState::disconnected);
    EXPECT_EQ(f.calls->phase(), CallPhase::connecting);
    EXPECT_EQ(f.calls->statusText(), "Восстановление соединения…");
    EXPECT_EQ(f.calls->quality(), CallConnectionQuality::reconnecting);
    f.connection()->fireState(PeerConnectionState::connected);
    EXPECT_EQ(f.calls->phase(), CallPhase::active);
    EXPECT_EQ(f.server().sentCount("call_connected"), 1);  // only the first connection
    // Longer than the 150 ms grace, so a timer left running from the first break would have ended
    // the call by now.
    spinFor(250);
    EXPECT_EQ(f.calls->phase(), CallPhase::active);  // the grace timer was cancelled
    f.monotonicMicros = 6'000'000;
    EXPECT_EQ(f.calls->clock().label(), "00:05");

    // The second break is not repaired. When the grace runs out the result is completed and not
    // failed, because the call had been connected.
    f.connection()->fireState(PeerConnectionState::disconnected);
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.calls->lastResult()->message, "Соединение потеряно");
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::completed);
    EXPECT_EQ(f.server().sentCount("call_end"), 1);
}

TEST(CallService, APeerTheServerReportsGoneIsReconnectingAtOnce)
{
    CallTimings timings = CallFixture::shortTimings();
    timings.disconnectGrace = 400ms;
    CallFixture f(timings);
    f.placeCall();
    f.connection()->fireState(PeerConnectionState::connected);
    ASSERT_EQ(f.calls->statusText(), "Соединено");
    // Someone else's presence changes nothing.
    f.server().receiveFrame("user_status", {{"username", "carol"}, {"online", false}});
    EXPECT_EQ(f.calls->phase(), CallPhase::active);
    // Back within the grace, with the link connected all along: connected again.
    f.server().receiveFrame("user_status", {{"username", "Bob"}, {"online", false}, {"lastSeen", ""}});
    EXPECT_EQ(f.calls->phase(), CallPhase::connecting);
    EXPECT_EQ(f.calls->statusText(), "Восстановление соединения…");
    EXPECT_EQ(f.calls->quality(), CallConnectionQuality::reconnecting);
    // No new state comes from the peer connection here. The engine has to remember that the link
    // was still up and return to active on the presence frame alone.
    f.server().receiveFrame("user_status", {{"username", "bob"}, {"online", true}});
    EXPECT_EQ(f.calls->phase(), CallPhase::active);
    EXPECT_EQ(f.calls->statusText(), "Соединено");
    // Outlasts the 400 ms grace, which shows that the peer's return cancelled the timer.
    spinFor(600);
    EXPECT_EQ(f.calls->phase(), CallPhase::active);
    // Gone for good: the link still says connected (and later disconnected) but the page never
    // says "Соединено" again.
    QStringList texts;
    // Collects the status texts as they change, so that a wrong text shown for a moment is caught
    // too; looking at the end alone would miss it.
    QObject::connect(f.calls.get(), &CallService::changed, [&] {
        if (texts.isEmpty() || texts.last() != f.calls->statusText())
            texts.append(f.calls->statusText());
    });
    f.server().receiveFrame("user_status", {{"username", "bob"}, {"online", false}});
    // A connected report must not undo what the server said about the peer, since a link may look
    // alive for a while after the other side has gone.
    f.connection()->fireState(PeerConnectionState::connected);
    spinFor(200);
    f.connection()->fireState(PeerConnectionState::disconnected);
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.calls->lastResult()->message, "Соединение потеряно");
    EXPECT_FALSE(texts.contains("Соединено")) << texts.join(" | ").toStdString();
}

TEST(CallService, AHangingReleaseStillReturnsToIdle)
{
    CallTimings timings = CallFixture::shortTimings();
    // Limits how long the engine waits for the release. The close below does not finish, so
    // without the limit the call could not return to idle.
    timings.releaseMedia = 150ms;
    CallFixture f(timings);
    f.backend.closeHangs = true;
    f.placeCall();
    // Connection and stream are held here as well, because the engine lets go of its own pointers
    // during the release and they are examined afterwards.
    auto connection = f.connection();
    auto local = f.backend.streams.last();
    detach(f.calls->hangUp());
    ASSERT_TRUE(f.waitIdle(3000));
    // The close is still pending, and yet the handlers are already taken off and the local stream
    // is disposed of, so the camera does not wait for the stuck connection.
    EXPECT_FALSE(connection->closed);
    EXPECT_TRUE(connection->handlers().onConnectionState == nullptr);
    EXPECT_TRUE(local->disposed);
    EXPECT_EQ(f.calls->peerConnection(), nullptr);
    // A late event of the released connection reaches nobody; a new call works.
    connection->fireState(PeerConnectionState::connected);
    EXPECT_EQ(f.calls->phase(), CallPhase::idle);
    // The next call gets a connection of its own; the stuck one must leave no state behind that
    // blocks it.
    f.backend.closeHangs = false;
    f.server().sent.clear();
    f.placeCall();
    EXPECT_EQ(f.calls->phase(), CallPhase::outgoing);
}

TEST(CallService, TogglesNeedTracks)
{
    CallFixture f;
    f.offer("c1");
    f.calls->toggleMicrophone();  // still ringing: no stream
    // The switch is ignored without a stream, so a muted state cannot be carried unseen into the
    // call.
    EXPECT_TRUE(f.calls->microphoneEnabled());
    runTask(f.calls->declineIncoming());

    const QString id = f.placeCall(false);
    ASSERT_FALSE(id.isEmpty());
    f.calls->toggleCamera();  // an audio call has no camera
    EXPECT_FALSE(f.calls->cameraEnabled());
    f.calls->toggleMicrophone();
    // The flag and the track are checked separately: the flag feeds the display, while the track
    // decides whether sound is sent.
    EXPECT_FALSE(f.calls->microphoneEnabled());
    EXPECT_FALSE(f.calls->localStream()->audioTracks().first()->enabled());
    runTask(f.calls->hangUp());

    f.placeCall(true);
    EXPECT_TRUE(f.calls->cameraEnabled());
    f.calls->toggleCamera();
    // On a video call the same switch works, because there is a track behind it.
    EXPECT_FALSE(f.calls->cameraEnabled());
    EXPECT_FALSE(f.calls->localStream()->videoTracks().first()->enabled());
}

TEST(CallService, AVideoCallWithoutAMicrophoneGoesOnWithPictures)
{
    CallFixture f;
    const QString reason = QStringLiteral("Микрофон недоступен: не найдено ни одного микрофона");
    // With this text set, the fake hands out a video stream without a sound track and the engine
    // passes the text on as its own.
    f.backend.missingMicrophone = reason;
    const QString id = f.placeCall(true);
    ASSERT_FALSE(id.isEmpty());
    // The reason is kept for the page while the call proceeds; the call itself does not fail.
    EXPECT_EQ(f.calls->microphoneUnavailable(), reason);
    EXPECT_FALSE(f.calls->microphoneEnabled());
    ASSERT_TRUE(f.calls->localStream());
    EXPECT_TRUE(f.calls->localStream()->audioTracks().isEmpty());
    f.calls->toggleMicrophone();  // nothing to switch on
    EXPECT_FALSE(f.calls->microphoneEnabled());
    f.connection()->fireState(webrtc::PeerConnectionState::connected);
    EXPECT_EQ(f.calls->phase(), CallPhase::active);
    EXPECT_EQ(f.calls->statusText(), "Соединено");
    runTask(f.calls->hangUp());
    ASSERT_TRUE(f.waitIdle());
    // The reason belongs to one call and is cleared with it, so it cannot show on a later call
    // that has a microphone.
    EXPECT_TRUE(f.calls->microphoneUnavailable().isEmpty());

    // An accepted incoming video call the same; an audio call cannot go on without one.
    f.offer("c2", "bob", {{"video", true}});
    ASSERT_TRUE(waitUntil([&] { return f.calls->phase() == CallPhase::incoming; }));
    runTask(f.calls->acceptIncoming());
    EXPECT_EQ(f.calls->microphoneUnavailable(), reason);
    EXPECT_EQ(f.server().sentCount("call_answer"), 1);
    runTask(f.calls->hangUp());
    ASSERT_TRUE(f.waitIdle());
    // Earlier calls in this fixture already sent call_end, so the failed call is recognised by an
    // increase over this count.
    const int ends = f.server().sentCount("call_end");
    runTask(f.calls->startCall("bob", false));
    ASSERT_TRUE(waitUntil([&] { return f.server().sentCount("call_end") > ends && f.calls->phase() == CallPhase::idle; }));
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::failed);
    // The one offer is from the first call. The audio call failed at capture, before an offer
    // could go out, so the peer never rang for it.
    EXPECT_EQ(f.server().sentCount("call_offer"), 1);
}

TEST(CallService, AVideoCallWithoutACameraGoesOnWithTheCameraOff)
{
    CallFixture f;
    f.backend.missingCamera = QStringLiteral("Камера недоступна: не найдено ни одной камеры");
    // Both directions run in one fixture, one after the other, so the second also shows that the
    // first left nothing behind.
    for (bool incoming : {false, true}) {
        SCOPED_TRACE(incoming ? "accepted" : "placed");
        if (incoming) {
            f.offer("c2", "bob", {{"video", true}});
            ASSERT_TRUE(waitUntil([&] { return f.calls->phase() == CallPhase::incoming; }));
            runTask(f.calls->acceptIncoming());
        } else {
            ASSERT_FALSE(f.placeCall(true).isEmpty());
        }
        ASSERT_TRUE(f.calls->localStream());
        EXPECT_TRUE(f.calls->localStream()->videoTracks().isEmpty());
        EXPECT_EQ(f.calls->localStream()->audioTracks().size(), 1);
        // The call stays a video call although this side sends no picture, since the peer's
        // picture may still come; just the camera reads as off.
        EXPECT_TRUE(f.calls->isVideo());
        EXPECT_FALSE(f.calls->cameraEnabled());
        f.calls->toggleCamera();  // nothing to switch on
        EXPECT_FALSE(f.calls->cameraEnabled());
        f.connection()->fireState(webrtc::PeerConnectionState::connected);
        EXPECT_EQ(f.calls->phase(), CallPhase::active);
        runTask(f.calls->hangUp());
        ASSERT_TRUE(f.waitIdle());
    }
}

TEST(CallService, OutgoingCallSendsItsOfferAndRingback)
{
    CallFixture f;
    const QString id = f.placeCall(true);
    const QJsonObject offer = f.server().lastSent("call_offer");
    EXPECT_EQ(offer.value("to").toString(), "bob");
    // The id returned to the caller is the one on the wire. Later frames are matched by it, so the
    // two must not differ.
    EXPECT_EQ(offer.value("callId").toString(), id);
    EXPECT_TRUE(offer.value("video").toBool());
    EXPECT_EQ(offer.value("sdp").toObject().value("type").toString(), "offer");
    EXPECT_EQ(offer.value("sdp").toObject().value("sdp").toString(), fakeSdp("fake-offer"));
    EXPECT_EQ(f.calls->statusText(), "Ожидание ответа…");
    // While ringing the limit is 75 s. The answer replaces it with the 45 s allowed for
    // connecting, as checked below, so a slow answer does not eat into the connecting time.
    EXPECT_EQ(f.calls->armedTimeout().count(), 75'000);
    EXPECT_TRUE(waitUntil([&] { return f.ringbackLog->playing == 1; }));
    EXPECT_TRUE(f.ringbackLog->steps.contains("volume 0.24"));
    const QVariantMap config = f.connection()->configuration;
    EXPECT_EQ(config.value("sdpSemantics").toString(), "unified-plan");
    EXPECT_FALSE(config.value("iceServers").toList().isEmpty());
    f.frame("call_answer", id, "bob", {{"sdp", QVariantMap{{"type", "answer"}, {"sdp", "v=0 a"}}}});
    // The ringback ends with the answer and not with the connection, since the peer has picked up
    // by then.
    EXPECT_TRUE(waitUntil([&] { return f.ringbackLog->playing == 0; }));
    EXPECT_EQ(f.calls->armedTimeout().count(), 45'000);
    // Not signed in: nothing happens.
    CallFixture g;
    // Removes both the user and the channel, so the engine has neither a name to call from nor a
    // way to send.
    g.harness.service().setCurrentUser(std::nullopt);
    g.harness.channel()->end();
    runTask(g.calls->startCall("bob", false));
    EXPECT_EQ(g.calls->phase(), CallPhase::idle);
}
