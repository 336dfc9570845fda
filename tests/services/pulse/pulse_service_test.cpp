// The pulse service on a recording send and a manual clock: parsing, order, the start of a matched
// call (delay, who calls, a busy line), syncs and closes, and what happens when a frame cannot go out.
#include "services/pulse/pulse_service.h"

#include "base/clock.h"
#include "support/recording_pulses.h"
#include "support/wait_until.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// The fixture plays both the user, "anna" by default, and the server: frames go in through the
// recording, and whatever the service sends or calls is collected there. The manual clock stands
// still unless a test advances it, so start times and countdowns can be compared exactly, while
// the service's timers run in real time.
class PulseFixture {
public:
    explicit PulseFixture(QString me = QStringLiteral("anna")) : recording(clock, std::move(me)) {}

    qint64 now() const { return clock.nowMillis(); }
    // A wire pulse created `age` ms ago, open for another 15 minutes.
    QJsonObject pulse(const QString &id, const QString &from, const QString &to, const QString &state = "pending",
                      qint64 createdAt = -1) const
    {
        // createdAt is an absolute time in milliseconds, and a negative value stands for now.
        // expiresAt is counted from now whatever createdAt says, so a pulse created at 1 is old in
        // the order but still open.
        return {{"id", id}, {"from", from}, {"to", to}, {"video", true},
                {"createdAt", createdAt < 0 ? double(now()) : double(createdAt)},
                {"expiresAt", double(now() + 15 * 60'000)}, {"state", state}};
    }
    // startsIn is relative to the manual clock and may be negative. Without a value the startsAt
    // key is left out altogether, which is a case the service has to handle.
    QJsonObject matched(const QString &id, const QString &from, const QString &to, std::optional<qint64> startsIn) const
    {
        QJsonObject wire = pulse(id, from, to, "matched");
        if (startsIn)
            wire.insert("startsAt", double(now() + *startsIn));
        return wire;
    }
    void frame(const QString &type, const QJsonObject &data) { recording.frame(type, data); }
    void withPulse(const QString &type, const QJsonObject &wire) { recording.withPulse(type, wire); }
    void sync(const QJsonArray &pulses) { frame("pulse_sync", {{"pulses", pulses}}); }
    // anna asks for a pulse with bob; the frames it sent are forgotten so that tests see only
    // what follows.
    void requestFromBob(bool video = true)
    {
        // The request itself sends a frame. Clearing it here lets a test check that nothing, or
        // just a cancel, was sent afterwards.
        service.request("bob", video, 15);
        sent.clear();
    }
    // anna's own pulse to bob: asked for, confirmed by the server, then matched.
    void ownMatch(std::optional<qint64> startsIn, const QString &id = "p1")
    {
        // The three steps depend on each other: the request makes the next matching answer this
        // device's own, the state frame ties it to the id, and the match then arms the call.
        // Without the request, the same two frames arm nothing.
        requestFromBob();
        withPulse("pulse_state", pulse(id, "anna", "bob"));
        withPulse("pulse_match", matched(id, "anna", "bob", startsIn));
    }
    QStringList sentTypes() const { return recording.sentTypes(); }
    QStringList ids() const
    {
        // The ids come in the service's own list order, so tests can check sorting and content at
        // once.
        QStringList list;
        for (const VelmoraPulse &p : service.pulses())
            list.append(p.id);
        return list;
    }
    QString notice() const { return service.notice().value_or(QString()); }

    ManualClock clock;
    RecordingPulses recording;
    // These references point into recording, so setting f.busy or f.online changes what the
    // service sees. recording has to be declared before them.
    bool &busy = recording.busy;
    bool &online = recording.online;
    QList<QPair<QString, QVariantMap>> &sent = recording.sent;
    QList<QPair<QString, bool>> &calls = recording.calls;
    PulseService &service = recording.service;
};

}  // namespace

TEST(PulseParse, ReadsOrDropsWireMaps)
{
    // The blanks around the id are intended: parsing has to trim them, as the check for "p1" below
    // shows.
    const QVariantMap good{{"id", " p1 "}, {"from", "anna"}, {"to", "bob"}, {"video", true},
                           {"createdAt", 1000}, {"expiresAt", 2000}, {"acceptedAt", 1500}};
    // An invalid QVariant removes the key and any other value replaces it, so one helper covers
    // both missing and wrong fields.
    const auto with = [&](const QString &key, const QVariant &value) {
        QVariantMap map = good;
        if (value.isValid())
            map.insert(key, value);
        else
            map.remove(key);
        return QVariant(map);
    };
    // Times may arrive as integers, reals or numeric text, but text that is not a number rejects
    // the whole pulse. So do a missing or blank party and a missing expiry.
    const struct {
        const char *name;
        QVariant value;
        bool parses;
    } cases[] = {
        {"complete", QVariant(good), true},
        {"createdAt as numeric text", with("createdAt", "1000"), true},
        {"createdAt as a real", with("createdAt", 1000.75), true},
        {"createdAt not numeric", with("createdAt", "soon"), false},
        {"no to", with("to", QVariant()), false},
        {"blank from", with("from", "  "), false},
        {"no expiresAt", with("expiresAt", QVariant()), false},
        {"not a map", QVariant(QStringLiteral("p1")), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VelmoraPulse::parse(c.value).has_value(), c.parses) << c.name;

    // The fraction is cut off, not rounded: 1000.75 becomes 1000.
    const auto pulse = VelmoraPulse::parse(with("createdAt", 1000.75));
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->id, "p1");
    EXPECT_EQ(pulse->createdAt, 1000);
    EXPECT_EQ(pulse->state, "pending") << "absent state";
    EXPECT_FALSE(pulse->startsAt);
    EXPECT_TRUE(pulse->video);
    EXPECT_FALSE(VelmoraPulse::parse(with("video", "true"))->video) << "only a boolean true asks for video";
    EXPECT_EQ(VelmoraPulse::parse(with("startsAt", "2500"))->startsAt, 2500);
    // A state of another type is turned into text and kept instead of rejecting the pulse.
    EXPECT_EQ(VelmoraPulse::parse(with("state", 7))->state, "7");

    EXPECT_EQ(pulse->peerFor("anna"), "bob");
    EXPECT_EQ(pulse->peerFor("bob"), "anna");
    // Without an argument copyWith() sets the state to "accepted". Copying back to "pending" must
    // give an equal pulse, which shows that the other fields are carried over.
    const VelmoraPulse accepted = pulse->copyWith();
    EXPECT_EQ(accepted.state, "accepted");
    EXPECT_EQ(accepted.copyWith("pending"), *pulse);
    EXPECT_EQ(toString(VelmoraPulsePhase::matched), "VelmoraPulsePhase.matched");
}

TEST(PulseService, ListsMatchedThenPendingToMeNewestFirstThenTheRest)
{
    PulseFixture f;
    // dan's pulse, which anna said yes to; the other "matched" one she never answered, so it is
    // nobody's agreement and sorts with the rest.
    f.withPulse("pulse_invite", f.pulse("match", "dan", "anna", "pending", 1));
    // The answer has to come before the sync. It makes the later "matched" state count as an
    // agreement; "forged" has the same state without it and gets no such place.
    f.service.acceptPulse("match");
    // The creation times show that the group comes before the age: "match" is the oldest at 1 and
    // still leads. Then come the pending pulses to anna, 9 before 5, and the rest, 50 before 20.
    f.sync({f.pulse("mine", "anna", "carol", "pending", 20), f.pulse("old", "bob", "anna", "pending", 5),
            f.pulse("match", "dan", "anna", "matched", 1), f.pulse("new", "eve", "anna", "pending", 9),
            f.pulse("forged", "gus", "anna", "matched", 50)});
    EXPECT_EQ(f.ids(), QStringList({"match", "new", "old", "forged", "mine"}));
    EXPECT_EQ(f.service.phase(), VelmoraPulsePhase::matched) << "the first pulse is current";
    EXPECT_EQ(f.service.currentPulse()->id, "match");

    // An upsert keeps the order: a newer pending pulse to me goes in front of the older ones.
    f.withPulse("pulse_invite", f.pulse("newest", "fay", "anna", "pending", 30));
    // "newest" was created at 30, later than "new" at 9, so it leads the pending group but stays
    // behind the agreed match.
    EXPECT_EQ(f.ids(), QStringList({"match", "newest", "new", "old", "forged", "mine"}));
}

TEST(PulseService, MatchStartsAfterTheAgreedDelayClampedToTenSeconds)
{
    // The delay and the countdown are separate values. For 30 s ahead the delay is cut to 10 000
    // ms while the countdown still shows 30. For 3.2 s the delay is exact and the countdown rounds
    // up to 4. A past start gives 0 for both, and a missing one a delay of 4 s with no seconds to
    // show.
    const struct {
        const char *name;
        std::optional<qint64> startsIn;
        qint64 delayMs;
        int countdown;
        bool ticks;  // the countdown is redrawn: only while the call is still ahead
    } cases[] = {
        {"30 s ahead", 30'000, 10'000, 30, true},
        {"3.2 s ahead", 3'200, 3'200, 4, true},
        {"in the past", -5'000, 0, 0, false},
        {"no start time", std::nullopt, 4'000, 0, true},
    };
    for (const auto &c : cases) {
        PulseFixture f;
        f.ownMatch(c.startsIn);
        ASSERT_EQ(f.service.phase(), VelmoraPulsePhase::matched) << c.name;
        ASSERT_TRUE(f.service.startDelay()) << c.name;
        EXPECT_EQ(f.service.startDelay()->count(), c.delayMs) << c.name;
        EXPECT_EQ(f.service.countdownSeconds(), c.countdown) << c.name;
        // Both conditions are needed, since a running ticker may also be the slow one used while
        // waiting.
        EXPECT_EQ(f.service.tickerRunning() && f.service.tickerInterval() == 250ms, c.ticks) << c.name;
        EXPECT_TRUE(f.service.isSeen("p1")) << c.name;
    }
}

TEST(PulseService, ARepeatedMatchChangesNeitherTheStartNorTheTimers)
{
    PulseFixture f;
    f.ownMatch(8'000);
    f.clock.advanceMillis(1'000);
    // The spy is created after the first match, so it counts changes caused by the repeated frame
    // alone.
    QSignalSpy changes(&f.service, &PulseService::changed);
    // This match asks for a start 2 s from now, but the agreed one stays: 8 s minus the 1 s that
    // passed leaves 7. startDelay() still reports 8 000 because it is the delay set when the timer
    // was armed, whereas the countdown is worked out from the clock.
    f.withPulse("pulse_match", f.matched("p1", "anna", "bob", 2'000));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(f.service.currentPulse()->startsAt, f.now() + 7'000);
    EXPECT_EQ(f.service.startDelay()->count(), 8'000);
    EXPECT_EQ(f.service.countdownSeconds(), 7);
}

TEST(PulseService, OnlyAPulseThisDeviceAskedForArmsTheCall)
{
    // arms tells whether this device will place the call, shown whether it displays the countdown.
    // The two differ for an accepted invitation from a peer: both sides count down, but the sender
    // calls.
    const struct {
        const char *name;
        std::function<void(PulseFixture &)> run;
        bool arms;
        // Counted down on this side: only a match of a pulse this device asked for or accepted.
        bool shown = true;
    } cases[] = {
        {"own pulse confirmed, then matched", [](PulseFixture &f) { f.ownMatch(2'000); }, true},
        {"own pulse confirmed by a sync, then matched",
         [](PulseFixture &f) {
             // A sync can confirm a request just as a state frame does, for example when the
             // direct answer was lost with the connection.
             f.requestFromBob();
             f.sync({f.pulse("p1", "anna", "bob")});
             f.withPulse("pulse_match", f.matched("p1", "anna", "bob", 2'000));
         },
         true},
        {"own pulse, accepted while the connection was down, matched after the sync",
         [](PulseFixture &f) {
             f.requestFromBob();
             f.withPulse("pulse_state", f.pulse("p1", "anna", "bob"));
             // The pulse was already tied to the request, so a sync that moves it to "accepted"
             // does not take that away.
             f.sync({f.pulse("p1", "anna", "bob", "accepted")});
             f.withPulse("pulse_match", f.matched("p1", "anna", "bob", 2'000));
         },
         true},
        {"a server's pending pulse naming the user as sender, without a request",
         [](PulseFixture &f) {
             f.withPulse("pulse_state", f.pulse("p1", "anna", "bob"));
             f.withPulse("pulse_match", f.matched("p1", "anna", "bob", 2'000));
         },
         false, false},
        {"a sync naming the user as sender, without a request",
         [](PulseFixture &f) {
             f.sync({f.pulse("p1", "anna", "bob")});
             f.withPulse("pulse_match", f.matched("p1", "anna", "bob", 2'000));
         },
         false, false},
        {"a request to bob answered by a pulse to carol",
         [](PulseFixture &f) {
             // The request is tied to its peer, so a pulse to someone else does not count as its
             // answer.
             f.requestFromBob();
             f.withPulse("pulse_state", f.pulse("p1", "anna", "carol"));
             f.withPulse("pulse_match", f.matched("p1", "anna", "carol", 2'000));
         },
         false, false},
        {"one request answered twice: only the first pulse is the device's",
         [](PulseFixture &f) {
             // A request is used up by the first answer. The second pulse to the same peer then
             // has no request behind it, and its match arms nothing.
             f.requestFromBob();
             f.withPulse("pulse_state", f.pulse("p0", "anna", "bob"));
             f.withPulse("pulse_state", f.pulse("p1", "anna", "bob"));
             f.withPulse("pulse_match", f.matched("p1", "anna", "bob", 2'000));
         },
         false, false},
        {"an own pulse closed, then named again and matched",
         [](PulseFixture &f) {
             f.requestFromBob();
             f.withPulse("pulse_state", f.pulse("p1", "anna", "bob"));
             // Closing also ends the device's claim to the id, so naming the same id again does
             // not bring it back.
             f.frame("pulse_closed", {{"pulseId", "p1"}, {"reason", "cancelled"}});
             f.withPulse("pulse_state", f.pulse("p1", "anna", "bob"));
             f.withPulse("pulse_match", f.matched("p1", "anna", "bob", 2'000));
         },
         false, false},
        {"a request whose window passed before the answer",
         [](PulseFixture &f) {
             f.requestFromBob();
             // The request covers 15 minutes, and this is one millisecond more. The pulse below is
             // built after the clock moved and is itself still open, so it is the age of the
             // request that decides.
             f.clock.advanceMillis(15 * 60'000 + 1);
             f.withPulse("pulse_state", f.pulse("p1", "anna", "bob"));
             f.withPulse("pulse_match", f.matched("p1", "anna", "bob", 2'000));
         },
         false, false},
        {"the peer's pulse", [](PulseFixture &f) {
             f.withPulse("pulse_invite", f.pulse("p1", "bob", "anna"));
             // Accepting makes the match an agreed one, so the countdown appears, but the call is
             // left to bob as the sender.
             f.service.acceptPulse("p1");
             f.withPulse("pulse_match", f.matched("p1", "bob", "anna", 2'000));
         }, false},
        {"a match frame alone names the user as sender",
         [](PulseFixture &f) { f.withPulse("pulse_match", f.matched("p1", "anna", "bob", 2'000)); }, false, false},
        {"a match frame alone names the user as receiver",
         [](PulseFixture &f) { f.withPulse("pulse_match", f.matched("p1", "bob", "anna", 0)); }, false, false},
        {"a match of a listed pulse between two others",
         [](PulseFixture &f) {
             f.sync({f.pulse("p1", "bob", "carol")});
             f.withPulse("pulse_match", f.matched("p1", "bob", "carol", 2'000));
         },
         false, false},
        {"a sync whose first pulse is already matched",
         [](PulseFixture &f) { f.sync({f.matched("p1", "anna", "bob", 2'000)}); }, false, false},
        {"own pulse to oneself", [](PulseFixture &f) {
             // The sender and the receiver are the same user, so there is no peer to call, even
             // though the state already says "accepted".
             f.withPulse("pulse_state", f.pulse("p1", "anna", "anna", "accepted"));
             f.withPulse("pulse_match", f.matched("p1", "anna", "anna", 2'000));
         }, false, false},
    };
    for (const auto &c : cases) {
        PulseFixture f;
        c.run(f);
        // A start delay exists only while a call is armed, so its presence is the test for arming.
        EXPECT_EQ(f.service.startDelay().has_value(), c.arms) << c.name;
        if (c.shown) {
            EXPECT_EQ(f.service.phase(), VelmoraPulsePhase::matched) << c.name;
            EXPECT_GT(f.service.countdownSeconds(), 0) << c.name << ": both sides count down";
        } else {
            // A match out of nowhere shows nothing: no countdown, no matched pulse.
            EXPECT_NE(f.service.phase(), VelmoraPulsePhase::matched) << c.name;
            EXPECT_EQ(f.service.countdownSeconds(), 0) << c.name;
            // The ticker itself may be running, since a listed pending pulse uses a slower
            // interval. Only the 250 ms countdown rate is ruled out.
            EXPECT_NE(f.service.tickerInterval(), 250ms) << c.name << ": no countdown ticks";
        }
    }
}

TEST(PulseService, AtTheStartTheSenderCallsOrCancelsOnABusyLine)
{
    for (const bool busy : {false, true}) {
        PulseFixture f;
        f.ownMatch(30);  // the timer runs for 30 ms of real time
        // The line becomes busy after the match and before the timer fires, so the service has to
        // look at it at the moment of the start.
        f.busy = busy;
        // The delay is cleared when the timer fires, which marks the moment the service decides
        // between calling and cancelling.
        ASSERT_TRUE(waitUntil([&] { return !f.service.startDelay(); }));
        // The result is not checked here on purpose: if the time runs out, the expectations below
        // say which part is missing.
        waitUntil([&] { return f.service.noticeCount() > 0 && (busy || !f.calls.isEmpty()); }, 2000);
        if (busy) {
            // On a busy line the service tells the server with a cancel frame and returns to idle
            // by itself, without waiting for the closing frame.
            EXPECT_TRUE(f.calls.isEmpty());
            EXPECT_EQ(f.sentTypes(), QStringList({"pulse_cancel"}));
            EXPECT_EQ(f.notice(), "Общий момент найден, но линия уже занята");
            EXPECT_EQ(f.service.phase(), VelmoraPulsePhase::idle);
        } else {
            ASSERT_EQ(f.calls.size(), 1);
            EXPECT_EQ(f.calls.first(), qMakePair(QStringLiteral("bob"), true));
            EXPECT_EQ(f.notice(), "Соединяем с bob…");
            // Placing the call sends no pulse frame. The pulse stays matched until the server
            // closes it, so phase and call are not tied together.
            EXPECT_TRUE(f.sentTypes().isEmpty());
            EXPECT_EQ(f.service.phase(), VelmoraPulsePhase::matched) << "until the server closes it";
        }
    }
}

TEST(PulseService, TheCallNeverTurnsOnMoreCameraThanTheUserAskedFor)
{
    // The call has video only if the user asked for it and the server's pulse says so too. With an
    // audio request and a server that says video, the call stays audio.
    const struct {
        bool asked;
        bool serverSays;
        bool video;
    } cases[] = {{false, true, false}, {true, true, true}, {true, false, false}, {false, false, false}};
    for (const auto &c : cases) {
        PulseFixture f;
        f.requestFromBob(c.asked);
        QJsonObject confirmed = f.pulse("p1", "anna", "bob");
        // Both the confirmation and the match carry the server's value, so neither of the two
        // frames can switch the camera on against the request.
        confirmed.insert("video", c.serverSays);
        f.withPulse("pulse_state", confirmed);
        QJsonObject match = f.matched("p1", "anna", "bob", 20);
        match.insert("video", c.serverSays);
        f.withPulse("pulse_match", match);
        ASSERT_TRUE(waitUntil([&] { return !f.calls.isEmpty(); })) << c.asked << c.serverSays;
        EXPECT_EQ(f.calls.first(), qMakePair(QStringLiteral("bob"), c.video)) << c.asked << c.serverSays;
    }
}

TEST(PulseService, ACancelledOrReplacedMatchPlacesNoCall)
{
    PulseFixture f;
    // The two halves cover two ways to stop an armed call: a closing frame from the server, and
    // cancel() by the user. The second needs a fresh request, which ownMatch() makes, and a new
    // id.
    f.ownMatch(40);
    f.frame("pulse_closed", {{"pulseId", "p1"}, {"reason", "cancelled"}});
    f.ownMatch(40, "p2");
    f.service.cancel();
    // Three times the 40 ms delay is enough for a timer that was left running to fire and place a
    // call.
    spinFor(120);
    EXPECT_TRUE(f.calls.isEmpty());
    EXPECT_EQ(f.service.phase(), VelmoraPulsePhase::idle);
}

TEST(PulseService, AnEmptySyncKeepsACountdownButEndsAWait)
{
    PulseFixture f;
    f.ownMatch(5'000);
    QSignalSpy changes(&f.service, &PulseService::changed);
    // The sync empties the list, but the agreed pulse is held apart from it: phase, current pulse
    // and timer stay, and no change is signalled.
    f.sync({});
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(f.service.pulses().isEmpty());
    EXPECT_EQ(f.service.phase(), VelmoraPulsePhase::matched);
    EXPECT_EQ(f.service.currentPulse()->id, "p1");
    EXPECT_TRUE(f.service.startDelay()) << "the call still starts";

    PulseFixture waiting;
    waiting.withPulse("pulse_state", waiting.pulse("p1", "anna", "bob"));
    // The value is text where a list belongs. It is treated as an empty list, which ends the wait
    // since no countdown protects the pulse.
    waiting.frame("pulse_sync", {{"pulses", "none"}});
    EXPECT_EQ(waiting.service.phase(), VelmoraPulsePhase::idle);
    EXPECT_FALSE(waiting.service.currentPulse());
}

TEST(PulseService, ClosingRemovesThePulseWithTheReasonsNotice)
{
    // A pulse closed as started, or without a reason, disappears without a notice. A frame for an
    // unknown id does nothing, even though "expired" would otherwise have a text.
    const struct {
        const char *name;
        QJsonObject data;
        bool removed;
        const char *notice;  // "" for none
    } cases[] = {
        {"declined", {{"pulseId", "p1"}, {"reason", "declined"}}, true, "bob сейчас не готов к звонку"},
        {"expired", {{"pulseId", "p1"}, {"reason", "expired"}}, true, "Время QUELTO PULSE истекло"},
        {"cancelled", {{"pulseId", "p1"}, {"reason", "cancelled"}}, true, "QUELTO PULSE отменён"},
        {"started", {{"pulseId", "p1"}, {"reason", "started"}}, true, ""},
        {"no reason", {{"pulseId", "p1"}}, true, ""},
        {"unknown id", {{"pulseId", "p9"}, {"reason", "expired"}}, false, ""},
    };
    for (const auto &c : cases) {
        PulseFixture f;
        f.withPulse("pulse_state", f.pulse("p1", "anna", "bob"));
        // The count is compared before and after because the text of an older notice would
        // otherwise look like a new one.
        const int before = f.service.noticeCount();
        f.frame("pulse_closed", c.data);
        EXPECT_EQ(f.ids().isEmpty(), c.removed) << c.name;
        EXPECT_EQ(f.service.phase(), c.removed ? VelmoraPulsePhase::idle : VelmoraPulsePhase::outgoing) << c.name;
        // The first character of the expected text is zero for an empty string, so this compares
        // "a notice appeared" with "a notice is expected".
        EXPECT_EQ(f.service.noticeCount() > before, *c.notice != 0) << c.name;
        if (*c.notice) {
            EXPECT_EQ(f.notice(), c.notice) << c.name;
        }
    }
}

TEST(PulseService, RemovingAnotherPulseLeavesTheCurrentTimersRunning)
{
    PulseFixture f;
    f.withPulse("pulse_invite", f.pulse("other", "carol", "anna", "pending", f.now() - 10));
    f.ownMatch(6'000);
    ASSERT_EQ(f.service.currentPulse()->id, "p1");
    // "other" is listed but not current. Restarting or stopping the timers here would shift or
    // lose the call to bob.
    f.frame("pulse_closed", {{"pulseId", "other"}, {"reason", "expired"}});
    EXPECT_EQ(f.ids(), QStringList({"p1"}));
    EXPECT_TRUE(f.service.startDelay());
    EXPECT_EQ(f.service.tickerInterval(), 250ms);

    // Removing the current pulse hands over to the next one with the slow ticker.
    PulseFixture g;
    g.withPulse("pulse_invite", g.pulse("first", "carol", "anna"));
    g.withPulse("pulse_state", g.pulse("second", "anna", "bob"));
    // With "second" gone, the remaining invitation becomes current. It has no start to count down
    // to, so the ticker drops from the countdown rate to one tick in 30 s.
    g.frame("pulse_closed", {{"pulseId", "second"}, {"reason", "cancelled"}});
    EXPECT_EQ(g.service.currentPulse()->id, "first");
    EXPECT_EQ(g.service.phase(), VelmoraPulsePhase::incoming);
    EXPECT_TRUE(g.service.tickerRunning());
    EXPECT_EQ(g.service.tickerInterval(), 30s);
}

TEST(PulseService, DuringACountdownAnotherPulseIsOnlyListed)
{
    for (const char *type : {"pulse_invite", "pulse_state", "pulse_waiting", "pulse_match"}) {
        PulseFixture f;
        f.ownMatch(6'000);
        const bool match = QString(type) == "pulse_match";
        if (match)
            f.withPulse("pulse_invite", f.pulse("p2", "carol", "anna"));
        // Apart from the match, the frames bring a pulse that would become current if no countdown
        // were running. The match needs the invitation sent before it, as a match for an unlisted
        // pulse is dropped.
        f.withPulse(type, match ? f.matched("p2", "carol", "anna", 1'000) : f.pulse("p2", "carol", "anna"));
        EXPECT_EQ(f.service.currentPulse()->id, "p1") << type;
        EXPECT_EQ(f.service.phase(), VelmoraPulsePhase::matched) << type;
        EXPECT_TRUE(f.service.startDelay()) << type;
        EXPECT_TRUE(f.ids().contains("p2")) << type;
    }
    // A sync that no longer leads with the agreed pulse only refreshes the list.
    PulseFixture f;
    f.ownMatch(6'000);
    f.sync({f.matched("p3", "dan", "anna", 500)});
    EXPECT_EQ(f.service.currentPulse()->id, "p1");
    EXPECT_TRUE(f.service.startDelay());
    // The list now holds just the server's pulse, while "p1" remains current without being listed.
    // Code that looks for the current pulse in the list has to allow for that.
    EXPECT_EQ(f.ids(), QStringList({"p3"}));
}

TEST(PulseService, AFrameThatCannotGoOutChangesNothing)
{
    const struct {
        const char *name;
        std::function<void(PulseService &)> act;
    } cases[] = {
        {"request", [](PulseService &s) { s.request("bob", true, 15); }},
        {"accept", [](PulseService &s) { s.accept(); }},
        {"decline", [](PulseService &s) { s.decline(); }},
        {"cancel", [](PulseService &s) { s.cancel(); }},
    };
    for (const auto &c : cases) {
        PulseFixture f;
        // The pending invitation gives accept, decline and cancel a pulse to act on. The line goes
        // down only afterwards, so the frame still arrives.
        f.withPulse("pulse_invite", f.pulse("p1", "bob", "anna"));
        f.online = false;
        // A copy of the list is kept so that a state changed locally before the failed send, such
        // as "accepted", would show up as a difference.
        const auto before = f.service.pulses();
        c.act(f.service);
        EXPECT_EQ(f.service.pulses(), before) << c.name;
        EXPECT_EQ(f.service.phase(), VelmoraPulsePhase::incoming) << c.name;
        EXPECT_EQ(f.service.unreadCount(), 1) << c.name;
        EXPECT_EQ(f.notice(), PulseService::kNoConnection) << c.name;
    }
}

TEST(PulseService, RequestsAndAnswersSendTheirFrames)
{
    PulseFixture f;
    // A blank name and a busy line are both refused before a frame is sent, each with its own
    // notice, and sent stays empty after the two attempts.
    f.service.request("   ", false, 15);
    EXPECT_EQ(f.notice(), "Не удалось определить собеседника");
    f.busy = true;
    f.service.request("bob", false, 15);
    EXPECT_EQ(f.notice(), "Сначала завершите текущий звонок");
    EXPECT_TRUE(f.sent.isEmpty());
    f.busy = false;
    // The name is trimmed before it goes out, and the window of 240 minutes is passed on as given.
    f.service.request(" bob ", false, 240);
    ASSERT_EQ(f.sent.size(), 1);
    EXPECT_EQ(f.sent[0].first, "pulse_request");
    EXPECT_EQ(f.sent[0].second.value("to"), "bob");
    EXPECT_EQ(f.sent[0].second.value("windowMinutes"), 240);
    // The request id is built from the clock's milliseconds, which the manual clock makes
    // predictable.
    EXPECT_EQ(f.sent[0].second.value("requestId"), "pulse-" + QString::number(f.now()));
    EXPECT_EQ(f.notice(), "Аудиоприглашение QUELTO PULSE отправлено");
    EXPECT_TRUE(f.ids().isEmpty()) << "the server's answer adds the pulse";

    f.withPulse("pulse_invite", f.pulse("in", "carol", "anna"));
    EXPECT_EQ(f.service.unreadCount(), 1);
    f.service.markAllSeen();
    EXPECT_EQ(f.service.unreadCount(), 0);
    f.service.accept();
    EXPECT_EQ(f.sent.last().first, "pulse_accept");
    EXPECT_EQ(f.sent.last().second.value("pulseId"), "in");
    // Accepting updates the pulse locally as soon as the frame is sent. The phase turns to
    // outgoing because the user now waits for the other side, as after a request.
    EXPECT_EQ(f.service.phase(), VelmoraPulsePhase::outgoing);
    EXPECT_EQ(f.service.currentPulse()->state, "accepted");
    EXPECT_EQ(f.notice(), "Готовность подтверждена. Ищем общий момент…");
    f.service.acceptPulse("in");  // no longer pending
    EXPECT_EQ(f.sent.last().first, "pulse_accept");
    // The two frames are the request and the first accept. The repeated accept finds the pulse no
    // longer pending and sends nothing.
    EXPECT_EQ(f.sent.size(), 2);

    // The server's reason is shown as it is. An error frame without a text falls back to a general
    // notice.
    f.frame("pulse_waiting", {{"reason", "carol не в сети"}});
    EXPECT_EQ(f.notice(), "carol не в сети");
    f.frame("pulse_error", {});
    EXPECT_EQ(f.notice(), "Ошибка QUELTO PULSE");
    // Each sign-in asks the server for the current pulses, as frames may have been missed while
    // the connection was down.
    f.frame("login_success", {});
    EXPECT_EQ(f.sent.last().first, "pulse_sync");
    EXPECT_EQ(f.service.activeFor("carol")->id, "in");
    // The request to bob was sent but not answered, so there is no pulse with him yet.
    EXPECT_FALSE(f.service.activeFor("bob"));
}

TEST(PulseService, RemainingMinutesRoundUp)
{
    PulseFixture f;
    // With 60'001 ms left the result is 2, as one millisecond beyond a minute counts as a new one.
    // At exactly 60'000 it is 1, and at the expiry 0.
    VelmoraPulse pulse{.id = "p", .from = "a", .to = "b", .createdAt = f.now(), .expiresAt = f.now() + 60'001, .startsAt = {}};
    EXPECT_EQ(f.service.remainingMinutes(pulse), 2);
    f.clock.advanceMillis(1);
    EXPECT_EQ(f.service.remainingMinutes(pulse), 1);
    f.clock.advanceMillis(60'000);
    EXPECT_EQ(f.service.remainingMinutes(pulse), 0);
}

TEST(PulseService, InvitationsFromTwentyThousandSendersKeepTheListBoundedAndCheapToUpdate)
{
    PulseFixture f;
    f.ownMatch(8'000, "own");
    const PulseLimits limits;
    // Returns the average number of order comparisons for one invitation. Counting comparisons
    // instead of time keeps the result independent of the machine.
    const auto flood = [&](int senders, int from) {
        const qint64 before = f.service.orderComparisons();
        for (int i = 0; i < senders; ++i) {
            // Ids and senders continue from the given offset, so the second flood brings new
            // people and does not merely update pulses from the first.
            const QString sender = QStringLiteral("s%1").arg(from + i);
            f.withPulse("pulse_invite", f.pulse(QStringLiteral("p%1").arg(from + i), sender, "anna", "pending", f.now() + i));
        }
        return double(f.service.orderComparisons() - before) / senders;
    };
    // The two averages are compared below: the second run handles ten times the senders, which
    // would show any cost that grows with the number already seen.
    const double perFrameSmall = flood(2'000, 0);
    const double perFrameLarge = flood(20'000, 2'000);
    // One person sending many pulses keeps only a few of them.
    for (int i = 0; i < 50; ++i)
        f.withPulse("pulse_invite", f.pulse(QStringLiteral("m%1").arg(i), "mallory", "anna", "pending", f.now() + 30'000 + i));

    // Here the sent invitations far exceed the total limit, so the surplus must have been dropped.
    // The count and the list have to agree after that.
    EXPECT_LE(f.service.pulseCount(), limits.total);
    EXPECT_EQ(f.service.pulses().size(), f.service.pulseCount());
    EXPECT_LE(f.service.unreadCount(), limits.total);
    int mallory = 0;
    for (const VelmoraPulse &pulse : f.service.pulses())
        mallory += pulse.from == "mallory";
    // These pulses are newer than the flood, whose times end at now + 19'999 while these start at
    // now + 30'000. Their number is therefore set by the limit for one peer and not by their age.
    EXPECT_EQ(mallory, limits.perPeer);
    // The user's own agreed pulse is neither pushed out nor replaced as the running countdown.
    EXPECT_TRUE(f.ids().contains("own"));
    EXPECT_EQ(f.service.currentPulse()->id, "own");
    EXPECT_TRUE(f.service.startDelay());
    // A frame's work does not grow with the senders seen: a few dozen order comparisons, the same
    // for the first 2 000 senders and for the next 20 000 (a sorted list would cost hundreds).
    EXPECT_LT(perFrameLarge, 64.0);
    EXPECT_LT(perFrameLarge, perFrameSmall * 1.5);
}

TEST(PulseService, AForgedMatchNeitherCountsDownNorTicks)
{
    // The server names the user as the sender of a pulse she never sent, then matches it to start
    // right away; or matches one she was invited to but never answered.
    const struct {
        const char *name;
        const char *from;
        const char *to;
    } cases[] = {{"never sent", "anna", "bob"}, {"never answered", "bob", "anna"}};
    for (const auto &c : cases) {
        PulseFixture f;
        // Each case uses the frame that fits the user's role: a state for a pulse she is said to
        // have sent, an invitation for one she received. Both are listed as pending before the
        // match arrives.
        f.withPulse(QString(c.from) == "anna" ? "pulse_state" : "pulse_invite", f.pulse("p1", c.from, c.to));
        // A start of 0 ms would place the call at once if the match were accepted. The sync then
        // repeats the claim by the other route into the service.
        f.withPulse("pulse_match", f.matched("p1", c.from, c.to, 0));
        f.sync({f.matched("p1", c.from, c.to, 0)});
        EXPECT_NE(f.service.phase(), VelmoraPulsePhase::matched) << c.name;
        EXPECT_EQ(f.service.countdownSeconds(), 0) << c.name;
        EXPECT_FALSE(f.service.startDelay()) << c.name;
        EXPECT_FALSE(f.service.tickerRunning() && f.service.tickerInterval() == 250ms) << c.name;
        // Even a timer without delay needs the event loop to run before it fires, so the missing
        // call is checked after this wait.
        spinFor(60);
        EXPECT_TRUE(f.calls.isEmpty()) << c.name;
    }
}
