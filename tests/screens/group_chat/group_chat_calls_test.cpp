// The door to the group's call over a fake engine: the banner, starting or entering the call, the
// options sheet and the planned-call text, the mini window's place and picture, and the
// maintenance gate's countdown.
#include "group_chat_fixture.h"

#include "screens/group_chat/group_chat_media_rules.h"
#include "support/voice_note_test_access.h"

#include <QSignalSpy>

namespace quelto {
// Lets a test put the screen into the recording state without a real recording, by passing the
// flag through to the voice controller that the screen owns.
class GroupChatScreenStateTestAccess {
public:
    static void setRecording(GroupChatScreenState &state, bool recording)
    {
        VoiceNoteControllerTestAccess::setRecording(state.voice(), recording);
    }
};
}  // namespace quelto

using namespace quelto;
using namespace quelto::test;

namespace {

using GroupCallDoor = GroupChatFixture;

// One host and two speakers make the three on stage that the banner shows as 3/4; the two viewers
// are left out of that number.
const QMap<QString, QString> kThreeOnStageTwoWatching{
    {"alice", "viewer"}, {"bob", "host"}, {"carol", "speaker"}, {"dave", "speaker"}, {"erin", "viewer"}};

// The fake clock is set in microseconds while QDateTime counts milliseconds, hence the factor of
// 1000.
qint64 utcMicros(const QDateTime &at) { return at.toMSecsSinceEpoch() * 1000; }

}  // namespace

TEST_F(GroupCallDoor, BannerTellsTheStageCountAndWhatATapDoes)
{
    struct Case {
        const char *name;
        GroupChatCallPhase phase;
        QString ownGroup;
        bool pending;
        QString text;
    };
    // The phase alone does not decide the text. An active call in g2 still reads as watching from
    // outside, whereas merely joining this group's call already offers the way back.
    const QList<Case> cases{
        {"watching from outside", GroupChatCallPhase::idle, "", false,
         "Групповой видеозвонок · 3/4\nСмотреть трансляцию и открыть чат"},
        {"in another group's call", GroupChatCallPhase::active, "g2", false,
         "Групповой видеозвонок · 3/4\nСмотреть трансляцию и открыть чат"},
        {"a join waits", GroupChatCallPhase::idle, "", true, "Групповой видеозвонок · 3/4\nЖдём разрешения ведущего…"},
        {"in this call", GroupChatCallPhase::joining, kGroupId, false, "Групповой видеозвонок · 3/4\nВернуться в звонок"},
    };
    open();
    EXPECT_FALSE(state->callDoor().hasBanner());
    // The call is added after the screen opened, and the banner must pick it up without reopening.
    calls.calls.insert(kGroupId, FakeGroupChatCalls::callWith("c1", kThreeOnStageTwoWatching));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        calls.currentPhase = c.phase;
        calls.ownGroupId = c.ownGroup;
        // Rebuilt for each case, so the pending join of the third case cannot leak into the
        // fourth.
        calls.pendingJoins = c.pending ? QSet<QString>{kGroupId} : QSet<QString>{};
        ASSERT_TRUE(state->callDoor().hasBanner());
        EXPECT_EQ(state->callDoor().bannerText(), c.text);
        EXPECT_EQ(state->callDoor().bannerPending(), c.pending);
    }
    // A pending join: the banner does nothing.
    calls.currentPhase = GroupChatCallPhase::idle;
    calls.pendingJoins = {kGroupId};
    state->callDoor().tapBanner();
    // Gives any work started by the tap time to run; otherwise the checks for nothing happening
    // would pass too early.
    spinFor(20);
    EXPECT_TRUE(calls.watches.isEmpty());
    EXPECT_EQ(calls.callPagesShown, 0);

    // The call is still registered at this point, so only the missing engine can hide the banner
    // and the buttons.
    calls.isAvailable = false;
    EXPECT_FALSE(state->callDoor().hasBanner()) << "without an engine there is no banner";
    EXPECT_FALSE(state->callDoor().buttonsShown());
}

TEST_F(GroupCallDoor, StartBeginsAWatchesOrReturnsAndNeverWhileRecording)
{
    open();
    // No call: a new one, with the camera as asked; the page itself pushes nothing.
    runTask(state->callDoor().startCall(false));
    ASSERT_EQ(calls.begins.size(), 1);
    EXPECT_EQ(calls.begins.at(0).name, "Team");
    EXPECT_FALSE(calls.begins.at(0).video);
    EXPECT_EQ(calls.callPagesShown, 0);

    // Someone else's call: watch, then the call page; also when the engine refuses (another call).
    calls.calls.insert(kGroupId, FakeGroupChatCalls::callWith("c1", kThreeOnStageTwoWatching));
    calls.currentPhase = GroupChatCallPhase::active;
    calls.ownGroupId = "g2";
    // The task is held and polled instead of run to its end, because the fake call page stays open
    // until closeCallPages is called.
    [[maybe_unused]] QCoro::Task<void> watching = state->callDoor().startCall(true);
    ASSERT_TRUE(waitUntil([&] { return calls.callPagesShown == 1; }));
    ASSERT_EQ(calls.watches.size(), 1);
    EXPECT_EQ(calls.watches.at(0).callId, "c1");
    calls.closeCallPages();

    // In this call: straight to the page.
    calls.ownGroupId = kGroupId;
    // The call is already the user's own, so the page opens a second time while the number of
    // watches stays at one.
    [[maybe_unused]] QCoro::Task<void> entering = state->callDoor().startCall(true);
    ASSERT_TRUE(waitUntil([&] { return calls.callPagesShown == 2; }));
    EXPECT_EQ(calls.watches.size(), 1);
    calls.closeCallPages();

    // The user is still in this call, where startCall would otherwise open the page. The recording
    // check must therefore come first, and the page count stays at two.
    GroupChatScreenStateTestAccess::setRecording(*state, true);
    runTask(state->callDoor().startCall(true));
    EXPECT_EQ(host.lastSnackBarText(), "Сначала завершите запись голосового сообщения");
    EXPECT_EQ(calls.callPagesShown, 2);
}

TEST_F(GroupCallDoor, OptionsSheetPlansACallWithTheDateAndTimeTyped)
{
    // Built in local time because the pickers work with local dates. The late hour keeps the
    // suggested time, one hour on, within the same day at 21:30.
    harness.clock.setMicros(utcMicros(QDateTime(QDate(2027, 3, 1), QTime(20, 30))));
    open();
    // The three answers are consumed by three dialogs in turn: the options sheet, the date picker
    // and the time picker. Each must be queued before showOptions runs.
    host.actionAnswers.script(QStringLiteral("plan"));
    host.dateAnswers.script(QDate(2027, 3, 5));
    host.timeAnswers.script(QTime(9, 5));
    runTask(state->callDoor().showOptions());
    ASSERT_EQ(host.actionSheets.size(), 1);
    EXPECT_EQ(host.actionSheets.at(0).actions.at(0).title, "Запланировать звонок");
    EXPECT_EQ(host.actionSheets.at(0).actions.at(1).title, "Начать звонок сейчас");
    ASSERT_EQ(host.datePicks.size(), 1);
    const QDateTime now = harness.clock.nowLocal();
    EXPECT_EQ(host.datePicks.at(0).first, now.date());
    // 31536000 seconds are 365 days, so from 1 March 2027 the last date offered is 29 February
    // 2028.
    EXPECT_EQ(host.datePicks.at(0).last, now.addSecs(31536000).date());
    ASSERT_EQ(host.timePicks.size(), 1);
    // The time picker starts one hour ahead, with the seconds cut off.
    EXPECT_EQ(host.timePicks.at(0).initial, QTime(now.addSecs(3600).time().hour(), now.addSecs(3600).time().minute()));
    ASSERT_EQ(sentCount("group_message"), 1);
    // Day, month, hour and minute are padded to two digits: 5 March at 9:05 becomes 05.03.2027 and
    // 09:05.
    EXPECT_EQ(lastSent("group_message").value("text").toString(),
              "📅 Групповой видеозвонок запланирован на 05.03.2027 в 09:05. В назначенное время откройте чат и запросите вход у ведущего.");

    // A dismissed time picker sends nothing.
    host.actionAnswers.script(QStringLiteral("plan"));
    host.dateAnswers.script(QDate(2027, 3, 6));
    host.timeAnswers.script(std::nullopt);
    runTask(state->callDoor().showOptions());
    // The count is still the one message from the first plan, so a chosen date without a time is
    // discarded.
    EXPECT_EQ(sentCount("group_message"), 1);
}

TEST_F(GroupCallDoor, MiniWindowStartsTopRightAndDragsWithinItsBounds)
{
    open();
    const QSizeF window(800, 600);
    // The mini window takes up 120 by 120 and starts 12 from the top and right edges: 800 - 120 -
    // 12 = 668.
    EXPECT_EQ(state->callDoor().miniWindowPlace(window), QPointF(668, 12));
    struct Case {
        const char *name;
        QSizeF window;
        QPointF delta;
        QPointF expected;
    };
    // The cases share one position and build on each other, so their order matters. Dragging keeps
    // a margin of 8: the right limit is 800 - 120 - 8 = 672 and the bottom limit 600 - 120 - 8 =
    // 472. In a window of 100 by 90 those limits turn negative, and the near margin of 8 wins.
    const QList<Case> cases{
        {"past the right edge", {800, 600}, {500, 0}, {672, 12}},
        {"past the top", {800, 600}, {0, -100}, {672, 8}},
        {"past the bottom", {800, 600}, {0, 1000}, {672, 472}},
        {"into a window under 136 wide and high", {100, 90}, {40, 40}, {8, 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state->callDoor().dragMiniWindow(c.delta, c.window);
        EXPECT_EQ(state->callDoor().miniWindowPlace(c.window), c.expected);
    }
    // Below a header 64 high: it starts under it and is never dragged over it.
    state->callDoor().setMiniWindowTopInset(64);
    // The inset shifts the upper limit, so even a drag far past the top stops at 64 + 8 = 72.
    state->callDoor().dragMiniWindow({0, -1000}, window);
    EXPECT_EQ(state->callDoor().miniWindowPlace(window).y(), 64 + 8);
}

// Needs a fresh screen, because the starting place applies only until the window has been dragged.
// The inset is added to the usual 12 from the top and leaves the horizontal place alone.
TEST_F(GroupCallDoor, MiniWindowStartsUnderTheHeader)
{
    open();
    state->callDoor().setMiniWindowTopInset(64);
    EXPECT_EQ(state->callDoor().miniWindowPlace(QSizeF(800, 600)), QPointF(668, 64 + 12));
}

TEST_F(GroupCallDoor, MiniWindowShowsTheFirstRemoteWithAStreamElseOnesOwn)
{
    open();
    // bob comes first but has no stream, and both carol and dave have one, so choosing carol shows
    // that list order decides among those with a stream.
    calls.remotes = {{"bob", false, nullptr}, {"carol", true, nullptr}, {"dave", true, nullptr}};
    calls.local = GroupChatCallVideo{"alice", true, nullptr};
    EXPECT_EQ(state->callDoor().miniWindowVideo()->user, "carol");
    calls.remotes = {{"bob", false, nullptr}};
    EXPECT_EQ(state->callDoor().miniWindowVideo()->user, "alice");
    // With no local picture and no remote stream, the result is an empty optional, which callers
    // have to check before reading it.
    calls.local.reset();
    EXPECT_FALSE(state->callDoor().miniWindowVideo()) << "the call icon instead";
}

TEST_F(GroupCallDoor, GateCountsDownAndOpensTheConversationWhenTheInstantComes)
{
    // One second before the gate opens, given in UTC so that the result does not depend on the
    // machine's time zone. It is set before the screen is built, so the screen starts out behind
    // the gate.
    harness.clock.setMicros(utcMicros(QDateTime(QDate(2026, 10, 8), QTime(9, 55, 59), QTimeZone::utc())));
    GroupChatTimings timings = shortGroupTimings();
    // A short tick keeps the real wait small. The fake clock moves only when told to, so ticks
    // alone cannot open the gate.
    timings.countdownTick = std::chrono::milliseconds(10);
    // The screen is built by hand because it needs its own timings. The rows are then bound to
    // this new state before it opens, so they follow it from the first message.
    state = std::make_unique<GroupChatScreenState>(groupRecord(), environment(), host, timings);
    rows = std::make_unique<StateMessageRows<GroupChatScreenState>>(*state, listModel, MessageRowSource::Order::oldestFirst,
                                                                     &group::messageIdOf);
    state->open();
    ASSERT_TRUE(state->callDoor().isMaintenance());
    EXPECT_EQ(state->callDoor().maintenanceCountdown(), "0 дн.  00:00:01");
    ASSERT_TRUE(waitUntil([&] { return sentCount("get_group_messages") == 1; })) << "the page runs behind the gate";

    // Attached only now, so changes signalled while the history was being requested do not satisfy
    // the wait below.
    QSignalSpy opened(state.get(), &GroupChatScreenState::changed);
    // Brings the clock exactly to the opening instant; the next tick has to notice it and signal
    // the change.
    harness.clock.advanceMillis(1000);
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_FALSE(state->callDoor().isMaintenance());
}

TEST(GroupGateCountdown, TruncatesEachUnit)
{
    struct Case {
        qint64 micros;
        QString text;
    };
    // Fractions of a second are cut, not rounded: 1,999,999 microseconds still show one second and
    // 999,999 show none. The long case is one day (86,400 seconds) plus 3,661 seconds, which is an
    // hour, a minute and a second. A negative remainder shows as zero.
    const QList<Case> cases{
        {1'000'000, "0 дн.  00:00:01"},
        {1'999'999, "0 дн.  00:00:01"},
        {999'999, "0 дн.  00:00:00"},
        {86'400'000'000LL + 3'661'000'000LL, "1 дн.  01:01:01"},
        {-5, "0 дн.  00:00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(group::gateCountdownText(c.micros), c.text) << c.micros;
}
