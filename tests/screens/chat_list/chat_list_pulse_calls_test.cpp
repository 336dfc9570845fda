// The conversation list's calls section, pulse strip, badge, requests sheet and command sheet, on
// the list's fakes and a pulse service over a recording send.
#include "base/detach.h"
#include "screens/chat_list/calls_pane.h"
#include "screens/chat_list/chat_list_pulse.h"
#include "screens/chat_list/pulse_dock.h"

#include "chat_list_fixture.h"
#include "screens/chat/chat_environment.h"
#include "support/recording_pulses.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "theme/call_style.h"
#include "theme/velmora_palette.h"

#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

// Exercises the calls pane, the pulse strip and the request and command sheets with fakes in place
// of the server, the call log and the screen host. Wire frames enter the pulse service, whose
// changes reach the widgets in a later turn of the event loop, so those checks wait; clicks travel
// the other way and end in the recorded sends or the list of started calls. The host does not show
// sheets: it keeps each request, and the test builds its content or supplies its answer. Tests of
// the list go through createWithPulses(), while the strip's tests need nothing but the service.
class FakeCallLog final : public ChatCallLog {
public:
    // Notes who was asked for before returning the entries, so a test can tell that the pane wants
    // the log of the signed-in user. The method is const, which is why `owners` is mutable.
    QList<QVariantMap> items(const QString &me) const override
    {
        owners.append(me);
        return entries;
    }
    QList<QVariantMap> entries;
    mutable QStringList owners;
};

struct PulseListFixture : ChatListFixture {
    // Takes the place of create(), whose environment has neither pulses nor a call log nor a way
    // to start calls. Fill the store and `log.entries` before calling it if the list is to find
    // them at its start.
    ChatListScreenState &createWithPulses()
    {
        ChatListEnvironment env = environment();
        env.pulses = &pulses;
        env.callLog = &log;
        // No call is made: the peer and the kind are noted and the task ends at once.
        env.startCall = [this](QString peer, bool video) -> QCoro::Task<void> {
            calls.append({peer, video});
            co_return;
        };
        state = std::make_unique<ChatListScreenState>(env, signIn.host);
        state->start();
        return *state;
    }
    // A pulse created now and expiring 15 minutes (900,000 ms) later by the manual clock. That
    // clock stands still unless a test moves it, so the texts keep saying 15 minutes however long
    // a wait takes. JSON numbers are doubles, and millisecond times fit them exactly.
    QJsonObject pulse(const QString &id, const QString &from, const QString &to, const QString &state = "pending") const
    {
        return {{"id", id}, {"from", from}, {"to", to}, {"video", true}, {"createdAt", double(clock.nowMillis())},
                {"expiresAt", double(clock.nowMillis() + 15 * 60'000)}, {"state", state}};
    }
    // Hands the frame straight to the pulse service, unlike frame(), which goes through the list's
    // own handler.
    void pulseFrame(const QString &type, const QJsonObject &wire)
    {
        pulses.handleMessage(FrameEnvelope(QJsonObject{{"type", type}, {"data", QJsonObject{{"pulse", wire}}}}));
    }

    // The order of these members matters: `recording` is built on the clock and `pulses` refers
    // into `recording`, and members are initialised in the order they are declared.
    ManualClock clock;
    RecordingPulses recording{clock};
    PulseService &pulses = recording.service;
    FakeCallLog log;
    QList<QPair<QString, bool>> calls;
};

// Sets the flag when the sheet and whatever follows from its answer are over. Since the task is
// detached, the flag is how a test sees whether it has ended; both pointers must stay valid while
// it runs.
QCoro::Task<void> showRequests(ChatListScreenState *state, bool *done)
{
    co_await state->showPulseRequests();
    *done = true;
}

}  // namespace

TEST(ChatListCalls, FormatsCallTimesInTheGivenZone)
{
    // A fixed offset of three hours, so the results depend neither on the machine's zone nor on
    // summer time.
    const QTimeZone moscow(3 * 3600);
    // 06:05 UTC becomes 09:05, and 22:30 on 31 December passes midnight into 01.01 at 01:30. A
    // time that carries its own +03:00 is not shifted a second time. Empty and unreadable times
    // give an empty text instead of an error.
    const struct {
        const char *time;
        const char *shown;
    } cases[] = {
        {"2026-03-07T06:05:00Z", "07.03 · 09:05"},
        {"2026-12-31T22:30:15.250Z", "01.01 · 01:30"},
        {"2026-03-07T09:05:00+03:00", "07.03 · 09:05"},
        {"", ""},
        {"yesterday", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatListScreenState::formatCallDate(c.time, moscow), QString::fromUtf8(c.shown)) << c.time;
}

TEST(ChatListCalls, DialsOnlyWhenSignedInAndNoCallRuns)
{
    PulseListFixture f;
    ChatListScreenState &state = f.createWithPulses();
    // The environment reads this flag through the fixture at each dial, so changing it takes
    // effect without building the state again.
    f.callInProgress = true;
    state.dial("bob", true);
    EXPECT_EQ(f.host.lastSnackBarText(), "Звонок уже активен");
    EXPECT_EQ(f.host.snackBars.last().durationMs, 4000);
    f.callInProgress = false;
    state.dial("bob", true);
    // One entry after two attempts: the refused one left nothing behind.
    ASSERT_EQ(f.calls.size(), 1);
    EXPECT_EQ(f.calls[0], qMakePair(QStringLiteral("bob"), true));

    // After the disconnect the refusal comes with another text, and carol is never added to the
    // calls.
    runTask(f.harness.service().disconnect());
    state.dial("carol", false);
    EXPECT_EQ(f.host.lastSnackBarText(), "Для звонка подключитесь к серверу");
    EXPECT_EQ(f.calls.size(), 1);
}

TEST(ChatListCalls, ThePaneListsTheHistoryThenTheContactsInCodeUnitOrder)
{
    PulseListFixture f;
    // Stored before the state is created, so that loading finds three conversations. The names mix
    // upper and lower case on purpose for the order checked below.
    f.store("bob", {{{"id", "m1"}, {"from", "bob"}, {"to", "alice"}, {"text", "hi"}, {"timestamp", "2026-03-07T06:05:00Z"}}});
    f.store("Zed", {{{"id", "m2"}, {"from", "Zed"}, {"to", "alice"}, {"text", "hi"}, {"timestamp", "2026-03-07T06:05:00Z"}}});
    f.store("anna", {{{"id", "m3"}, {"from", "anna"}, {"to", "alice"}, {"text", "hi"}, {"timestamp", "2026-03-07T06:05:00Z"}}});
    // The first entry is a missed incoming call with a readable time; the second was connected but
    // has a time that cannot be parsed.
    f.log.entries = {
        {{"peer", "bob"}, {"video", true}, {"incoming", true}, {"time", "2026-03-07T06:05:00Z"}, {"outcome", "missed"}},
        {{"peer", "anna"}, {"video", false}, {"incoming", false}, {"time", "bad"}, {"connected", true}, {"seconds", 65}},
    };
    ChatListScreenState &state = f.createWithPulses();
    ASSERT_TRUE(waitUntil([&] { return state.conversationKeys().size() == 3; }));
    // In code unit order the capital Z (0x5A) comes before the small a (0x61), so Zed leads; an
    // order that ignored case would put him last.
    EXPECT_EQ(state.callContacts(), QStringList({"Zed", "anna", "bob"}));

    CallsPane pane(state);
    pane.resize(420, 700);
    const auto rows = pane.findChildren<QWidget *>(QRegularExpression("^callHistoryRow_"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(f.log.owners.last(), "alice");
    QLabel *missed = pane.findChild<QWidget *>("callHistoryRow_0")->findChild<QLabel *>("callHistorySubtitle");
    // Only the first line is compared; the date after the line break is left out of the check.
    EXPECT_TRUE(missed->text().startsWith("Входящий · Пропущенный звонок\n")) << missed->text().toStdString();
    EXPECT_TRUE(missed->styleSheet().contains(VelmoraPalette::css(CallStyle::kMissedText)));
    QLabel *completed = pane.findChild<QWidget *>("callHistoryRow_1")->findChild<QLabel *>("callHistorySubtitle");
    EXPECT_TRUE(completed->text().endsWith("\n")) << "an unparsable time shows no date";
    EXPECT_FALSE(completed->styleSheet().contains(VelmoraPalette::css(CallStyle::kMissedText)));

    auto *redial = pane.findChild<QWidget *>("callHistoryRow_0")->findChild<QToolButton *>("callRedial");
    EXPECT_EQ(redial->toolTip(), "Повторить звонок");
    redial->click();
    auto *audio = pane.findChild<QWidget *>("callContactRow_Zed")->findChild<QToolButton *>("callContactAudio");
    EXPECT_EQ(audio->toolTip(), "Аудиозвонок: Zed");
    audio->click();
    // Redial repeats the kind of the logged call, and bob's was a video call, hence true. The
    // contact's audio button gives false.
    EXPECT_EQ(f.calls, (QList<QPair<QString, bool>>{{"bob", true}, {"Zed", false}}));

    f.log.entries.clear();
    // The pane is read right after the signal with no wait, so it must rebuild itself within the
    // signal. The buttons fetched above belong to the old rows and must not be used from here on.
    Q_EMIT f.log.changed();
    EXPECT_TRUE(pane.findChild<QLabel *>("callsEmpty"));
}

TEST(ChatListPulse, TextsOfBadgesStripAndCards)
{
    const struct {
        // 9 is the last number written out; from 10 on the badge stays "9+", and zero gives no
        // text.
        int count;
        const char *text;
    } counts[] = {{0, ""}, {1, "1"}, {9, "9"}, {10, "9+"}, {250, "9+"}};
    for (const auto &c : counts)
        EXPECT_EQ(chat_list_pulse::countText(c.count), c.text) << c.count;

    // The second argument is seconds and is used by the matched phase, the third is minutes and is
    // used by the other two: (4, 15) shows 4 seconds here, (0, 15) shows 15 minutes below.
    EXPECT_EQ(chat_list_pulse::dockStatus(VelmoraPulsePhase::matched, 4, 15), "Оба готовы · звонок через 4 сек.");
    EXPECT_EQ(chat_list_pulse::dockStatus(VelmoraPulsePhase::incoming, 0, 15), "Входящий · осталось 15 мин.");
    EXPECT_EQ(chat_list_pulse::dockStatus(VelmoraPulsePhase::outgoing, 0, 3), "Ждём готовность · осталось 3 мин.");
    // New requests take precedence over the total: with 3 in all and none new the total is shown,
    // with 2 new the 2 is.
    EXPECT_EQ(chat_list_pulse::dockSummary("S", 3, 0), "S · запросов: 3");
    EXPECT_EQ(chat_list_pulse::dockSummary("S", 3, 2), "S · новых: 2");

    // The times 1 and 2 are placeholders: the minutes on a card come from the last argument of
    // cardState(), 7 in the loop below. Direction is judged from the viewer alice, so `base`, sent
    // to her, is incoming and "q", sent by her, is outgoing.
    const VelmoraPulse base{.id = "p", .from = "bob", .to = "alice", .createdAt = 1, .expiresAt = 2, .startsAt = {}};
    const struct {
        VelmoraPulse pulse;
        const char *line;
    } cards[] = {
        {base, "Входящий запрос · ещё 7 мин."},
        {base.copyWith("matched"), "Оба готовы · соединяем"},
        {base.copyWith(), "Готовность подтверждена"},
        {VelmoraPulse{.id = "q", .from = "alice", .to = "bob", .createdAt = 1, .expiresAt = 2, .startsAt = {}}, "Исходящий запрос · ещё 7 мин."},
    };
    for (const auto &c : cards)
        EXPECT_EQ(chat_list_pulse::cardState(c.pulse, "alice", 7), c.line) << c.line;
}

TEST(ChatListPulse, TheStripFollowsThePhase)
{
    PulseListFixture f;
    // Takes the service, a function that tells the current user, and a callback this test has no
    // use for. The dock is built on its own, without a list around it.
    PulseDock dock(&f.pulses, [] { return QStringLiteral("alice"); }, [] {});
    // With a null ancestor isVisibleTo() is the same as isVisible(), so this asks whether the
    // strip is really shown. Given the dock as ancestor, as for the buttons below, it tells
    // whether a button is hidden inside it.
    EXPECT_FALSE(dock.isVisibleTo(nullptr)) << "no current pulse";

    f.pulseFrame("pulse_invite", f.pulse("p1", "bob", "alice"));
    EXPECT_TRUE(waitUntil([&] { return dock.isVisibleTo(nullptr); })) << "laid out in the next turn";
    EXPECT_EQ(dock.peerLine()->text(), "bob · видеозвонок");
    // The fresh invitation is unread, so the summary counts new requests; once it has been
    // accepted the same strip goes over to the total.
    EXPECT_TRUE(waitUntil([&] { return dock.statusLine()->text() == QStringLiteral("Входящий · осталось 15 мин. · новых: 1"); })) << dock.statusLine()->text().toStdString();
    EXPECT_TRUE(dock.declineButton()->isVisibleTo(&dock));
    EXPECT_TRUE(dock.acceptButton()->isVisibleTo(&dock));
    EXPECT_FALSE(dock.cancelButton()->isVisibleTo(&dock));
    EXPECT_FALSE(dock.chevron()->isVisibleTo(&dock)) << "an incoming strip has no chevron";
    EXPECT_EQ(dock.countBadge()->text(), "1");
    EXPECT_TRUE(dock.countBadge()->styleSheet().contains(VelmoraPalette::css(VelmoraPalette::kAccent)));

    dock.acceptButton()->click();
    // The send happens within the click, so it can be checked at once; the strip's new text comes
    // a turn later and is awaited.
    EXPECT_EQ(f.recording.sentTypes().last(), "pulse_accept");
    EXPECT_TRUE(waitUntil([&] { return dock.statusLine()->text() == QStringLiteral("Ждём готовность · осталось 15 мин. · запросов: 1"); })) << dock.statusLine()->text().toStdString();
    EXPECT_TRUE(dock.cancelButton()->isVisibleTo(&dock));
    EXPECT_EQ(dock.cancelButton()->toolTip(), "Отменить QUELTO PULSE");
    EXPECT_TRUE(dock.chevron()->isVisibleTo(&dock));
    EXPECT_FALSE(dock.countBadge()->styleSheet().contains(VelmoraPalette::css(VelmoraPalette::kAccent))) << "grey when nothing is unread";

    QJsonObject matched = f.pulse("p1", "bob", "alice", "matched");
    // Five seconds ahead of a clock that does not move, so the countdown reads 5 for the whole
    // wait.
    matched.insert("startsAt", double(f.clock.nowMillis() + 5'000));
    f.pulseFrame("pulse_match", matched);
    EXPECT_TRUE(waitUntil([&] { return dock.statusLine()->text() == QStringLiteral("Оба готовы · звонок через 5 сек. · запросов: 1"); })) << dock.statusLine()->text().toStdString();
    EXPECT_FALSE(dock.cancelButton()->isVisibleTo(&dock));
    EXPECT_FALSE(dock.acceptButton()->isVisibleTo(&dock));
    EXPECT_TRUE(dock.chevron()->isVisibleTo(&dock));
}

TEST(ChatListPulse, TheRequestsSheetMarksSeenListsCardsAndOpensTheTappedChat)
{
    PulseListFixture f;
    ChatListScreenState &state = f.createWithPulses();
    // Narrow enough for a chat to open as a page of its own instead of in the pane, which the
    // "page:bob" at the end relies on.
    state.setLayoutWidth(500);
    // Alice's own request does not count as unread; only bob's invitation does, which makes the 1
    // below.
    f.pulseFrame("pulse_state", f.pulse("out", "alice", "carol", "accepted"));
    f.pulseFrame("pulse_invite", f.pulse("in", "bob", "alice"));
    ASSERT_EQ(f.pulses.unreadCount(), 1);

    bool done = false;
    // Detached because the task goes on until the chat page closes, which never happens here;
    // awaiting it would not return. A QCoro task runs up to its first suspension when called, so
    // the sheet request is there on the next line.
    detach(showRequests(&state, &done));
    ASSERT_EQ(f.host.sheets.size(), 1);
    EXPECT_EQ(f.pulses.unreadCount(), 0) << "opening the sheet marks the requests seen";
    const SheetRequest &sheet = f.host.sheets[0];
    EXPECT_EQ(sheet.name, "pulseRequests");
    EXPECT_DOUBLE_EQ(sheet.maxHeightFraction, 0.72);

    QWidget parent;
    QVariant closedWith;
    // Builds the sheet's content as the host would, under a parent that owns it and deletes it at
    // the end of the test.
    QWidget *content = sheet.build(&parent, [&](const QVariant &result) { closedWith = result; });
    EXPECT_EQ(content->findChild<QLabel *>("pulseRequestsTitle")->text(), "Запросы QUELTO PULSE · 2");
    QWidget *incoming = content->findChild<QWidget *>("pulseCard_in");
    QWidget *accepted = content->findChild<QWidget *>("pulseCard_out");
    ASSERT_TRUE(incoming && accepted);
    EXPECT_TRUE(incoming->findChild<QPushButton *>("pulseCardAccept"));
    EXPECT_TRUE(incoming->findChild<QPushButton *>("pulseCardDecline"));
    EXPECT_EQ(accepted->findChild<QLabel *>("pulseCardState")->text(), "Готовность подтверждена");
    ASSERT_TRUE(accepted->findChild<QToolButton *>("pulseCardCancel"));
    EXPECT_EQ(accepted->findChild<QToolButton *>("pulseCardCancel")->toolTip(), "Отменить");
    // Cancelling takes the card out and the title falls from 2 to 1. The content changes with the
    // service, so the card pointers from above are not used after this.
    accepted->findChild<QToolButton *>("pulseCardCancel")->click();
    EXPECT_EQ(f.recording.sentTypes().last(), "pulse_cancel");
    EXPECT_TRUE(waitUntil([&] {
        return content->findChild<QLabel *>("pulseRequestsTitle")->text() == "Запросы QUELTO PULSE · 1";
    })) << "it follows the service";

    // A matched pulse (the user said ready, then both were) has no action.
    f.pulses.acceptPulse("in");
    QJsonObject matched = f.pulse("in", "bob", "alice", "matched");
    matched.insert("startsAt", double(f.clock.nowMillis() + 3'000));
    f.pulseFrame("pulse_match", matched);
    ASSERT_TRUE(waitUntil([&] {
        // Fetched anew on each poll, since the card may be replaced when the match arrives; it may
        // also be missing for a moment, hence the null check.
        QWidget *card = content->findChild<QWidget *>("pulseCard_in");
        return card && card->findChild<QLabel *>("pulseCardState")->text() == "Оба готовы · соединяем";
    }));
    QWidget *card = content->findChild<QWidget *>("pulseCard_in");
    // Without a name findChild() matches any button of the type, so the card must have none at
    // all, not just no accept button.
    EXPECT_FALSE(card->findChild<QPushButton *>());
    EXPECT_FALSE(card->findChild<QToolButton *>());

    // The answer resumes the detached task, and its value is the peer whose chat is to open.
    ASSERT_TRUE(f.host.sheetAnswers.answer(QStringLiteral("bob")));
    ASSERT_TRUE(waitUntil([&] { return f.host.pushedPageNames().contains("chat"); })) << "the tapped card opens the chat";
    // The host only keeps the page's builder. Running it makes the environment note the chat in
    // `openedChats`; the widget itself is not needed and is deleted at once.
    delete f.host.pushedPages.last().build();
    EXPECT_EQ(f.openedChats, QStringList{"page:bob"});
    EXPECT_FALSE(done) << "until the chat page closes";
}

TEST(ChatListPulse, TheCommandSheetOffersFourEntriesAndRunsTheChosenOne)
{
    PulseListFixture f;
    ChatListScreenState &state = f.createWithPulses();
    // Both answers are lined up before the call: the command sheet picks "pulse", then the
    // requests sheet that follows closes without a peer. With nothing left to wait for, runTask()
    // can return.
    f.host.actionAnswers.script(QStringLiteral("pulse"));
    f.host.sheetAnswers.script(QVariant());
    runTask(state.showCommandActions());
    ASSERT_EQ(f.host.actionSheets.size(), 1);
    const ActionSheetRequest &sheet = f.host.actionSheets[0];
    EXPECT_EQ(sheet.title, "QUELTO COMMAND");
    // The four texts of a row are joined into one string, so a single comparison covers ids,
    // icons, wording and order.
    QStringList rows;
    for (const SheetAction &action : sheet.actions)
        rows.append(action.id + "|" + action.icon + "|" + action.title + "|" + action.subtitle);
    EXPECT_EQ(rows, QStringList({"pulse|bolt|Запросы QUELTO PULSE|Созвоны, когда оба готовы",
                                 "group|groups|Создать команду|Новый групповой чат",
                                 "refresh|sync|Обновить связь|Синхронизировать контакты и события",
                                 "settings|tune|Система|Настройки QUELTO"}));
    ASSERT_EQ(f.host.sheets.size(), 1);
    EXPECT_EQ(f.host.sheets[0].name, "pulseRequests");

    f.host.actionAnswers.script(QStringLiteral("settings"));
    runTask(state.showCommandActions());
    EXPECT_EQ(state.section(), 2);
    // An empty optional stands for a sheet closed without a choice. The section stays at 2 from
    // the run before, and the host still holds just the one sheet of the first run.
    f.host.actionAnswers.script(std::nullopt);
    runTask(state.showCommandActions());
    EXPECT_EQ(state.section(), 2) << "a dismissed sheet does nothing";
    EXPECT_EQ(f.host.sheets.size(), 1);
}

TEST(ChatListPulse, TheStripIsLaidOutOncePerBurstAndShowsNoForgedMatch)
{
    PulseListFixture f;
    PulseDock dock(&f.pulses, [] { return QStringLiteral("alice"); }, [] {});
    // Building the dock may already have laid it out, so the burst is measured against this count
    // and not against zero.
    const int before = dock.renderCount();
    // 2,000 invitations with different ids and senders arrive without a return to the event loop,
    // so a layout put off to the next turn can serve them all.
    for (int i = 0; i < 2'000; ++i)
        f.pulseFrame("pulse_invite", f.pulse(QStringLiteral("p%1").arg(i), QStringLiteral("s%1").arg(i), "alice"));
    ASSERT_TRUE(waitUntil([&] { return dock.renderCount() > before; }));
    // Gives a second layout time to happen, if one were queued; without it the check below could
    // pass too early.
    spinFor(20);
    EXPECT_EQ(dock.renderCount(), before + 1) << "one layout for the whole burst";
    EXPECT_EQ(dock.countBadge()->text(), "9+");
    // The service keeps no more pulses than its total limit, however many invitations come in.
    EXPECT_LE(f.pulses.pulseCount(), PulseLimits{}.total);

    // The server says alice sent a pulse and both are ready to call now: she never sent it.
    PulseListFixture g;
    PulseDock forged(&g.pulses, [] { return QStringLiteral("alice"); }, [] {});
    g.pulseFrame("pulse_state", g.pulse("forged", "alice", "mallory"));
    QJsonObject matched = g.pulse("forged", "alice", "mallory", "matched");
    // The start is set to the present moment, so a match that was believed would announce the call
    // at once.
    matched.insert("startsAt", double(g.clock.nowMillis()));
    g.pulseFrame("pulse_match", matched);
    // Waits until the strip shows this pulse; the two negative checks below would otherwise pass
    // on a strip that has not been laid out yet.
    ASSERT_TRUE(waitUntil([&] { return forged.peerLine()->text().startsWith("mallory"); }));
    EXPECT_FALSE(forged.statusLine()->text().startsWith("Оба готовы")) << forged.statusLine()->text().toStdString();
    // A ticker may run for a pulse that is merely waiting, but not at the 250 ms interval.
    EXPECT_FALSE(g.pulses.tickerRunning() && g.pulses.tickerInterval() == std::chrono::milliseconds(250));
}
