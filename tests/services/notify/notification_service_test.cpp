// Desktop toasts: ids, texts and payloads, the one-time initialisation with its retry, the clicks
// and the tap stream.
#include "base/clock.h"
#include "base/debug_log.h"
#include "services/notify/app_visibility.h"
#include "services/notify/notification_service.h"
#include "services/notify/window_channel.h"
#include "support/fake_toast_backend.h"
#include "support/socket_service_harness.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace quelto;
using namespace quelto::test;

namespace {

// The fixture wires a real service, visibility and window channel to a fake toast backend and a
// manual clock. Tests ask the service for toasts and read the result in backend.shown, hostCalls
// and log. It never calls initialize() on the service, so a test that needs the service ready
// beforehand has to do that itself.
class Notifications : public testing::Test {
protected:
    Notifications()
    {
        // The fixed time makes time-based ids predictable. In milliseconds it is
        // 1'700'000'123'456, whose remainder by 100000 is 23456, the id expected for a reaction
        // toast.
        clock.setMicros(1'700'000'123'456'789);
        visibility.initialize();
        channel.setHostHandler([this](const WindowMethodCall &call) {
            hostCalls.append(call.method);
            return WindowMethodResult::success();
        });
    }

    // The declaration order matters: members are built from top to bottom and destroyed in
    // reverse. visibility is built on channel, and service on backend, visibility and clock, so
    // those have to come first and go last.
    WindowChannel channel;
    AppVisibility visibility{channel};
    ManualClock clock;
    FakeToastBackend backend;
    NotificationService service{backend, visibility, clock};
    QStringList hostCalls;
    DebugLogCapture log;
};

}  // namespace

// The numbers for "abc" can be traced by hand. Message: start at 17 and for each character
// multiply by 37 and add its code, which gives 726, 26960, 997619; the remainder by 800000 is
// 197619, plus 100000 makes 297619. Group: start at 23 with factor 41, which gives 1040, 42738,
// 1752357; the remainder is 152357, plus 900000 makes 1052357.
TEST(NotificationIds, FollowTheirHashesAndIgnoreCaseAndBlanks)
{
    struct Case {
        const char *key;
        int message;
        int group;
    };
    const Case cases[] = {
        {"abc", 297619, 1052357},
        {" ABC", 297619, 1052357},
        {"Abc\t", 297619, 1052357},
    };
    // The three spellings differ in case, a leading blank and a trailing tab, yet must give the
    // same pair of ids, so the key is normalised before it is hashed.
    for (const Case &c : cases) {
        EXPECT_EQ(NotificationService::messageNotificationId(QString::fromUtf8(c.key)), c.message) << c.key;
        EXPECT_EQ(NotificationService::groupNotificationId(QString::fromUtf8(c.key)), c.group) << c.key;
    }
    // The empty key keeps the start values; long and non-Latin keys stay inside their ranges.
    EXPECT_EQ(NotificationService::messageNotificationId(""), 17 + 100000);
    EXPECT_EQ(NotificationService::groupNotificationId(""), 23 + 900000);
    // The 500 letters would overflow an integer many times over if the hash grew freely, and a
    // negative remainder would fall below the range. The Cyrillic and emoji keys cover character
    // codes far above ASCII.
    for (const QString &key : {QString(500, QChar('z')), QStringLiteral("Анна"), QStringLiteral("missed:call-1"),
                              QStringLiteral("🙂🙂🙂")}) {
        const int message = NotificationService::messageNotificationId(key);
        const int group = NotificationService::groupNotificationId(key);
        // The message range ends at 899999 and the group range starts at 900000, so a message
        // toast and a group toast cannot share an id. Both ranges are 800000 wide.
        EXPECT_GE(message, 100000);
        EXPECT_LE(message, 899999);
        EXPECT_GE(group, 900000);
        EXPECT_LE(group, 1699999);
    }
    // A missed call and an incoming call with the same call id get different ids.
    EXPECT_NE(NotificationService::messageNotificationId("missed:c1"), NotificationService::messageNotificationId("call:c1"));
}

// Initialisation is not requested here, so the identity checked at the end also shows that asking
// for a toast initialises the service first.
TEST_F(Notifications, EachToastCarriesItsTitleBodyPayloadIdAndSound)
{
    // The order of these seven calls must match the order of the expected table below, because the
    // two are compared by index. The blanks around the names and the group id check the trimming.
    runTask(service.showMessageNotification("  Anna ", "привет"));
    runTask(service.showGroupMessageNotification(" bob ", " g-7 ", "всем"));
    runTask(service.showReactionNotification("carol"));
    runTask(service.showMissedCall("dave", "c1", false));
    runTask(service.showMissedCall("dave", "c2", true));
    runTask(service.showIncomingCall("erin", "c3", false));
    runTask(service.showIncomingCall("erin", "c4", true));
    // This has to stop the test on a wrong count, since the loop below reads seven entries by
    // index.
    ASSERT_EQ(backend.shown.size(), 7);

    // The table fills this struct by position, so reordering the fields means reordering each row
    // as well.
    struct Expected {
        int id;
        QString title, body, payload, sound;
        bool silent, shortDuration;
    };
    const QString im = QStringLiteral("ms-winsoundevent:Notification.IM");
    const QString def = QStringLiteral("ms-winsoundevent:Notification.Default");
    // The title and payload keep the sender's own case ("Anna"), while the id comes from the
    // lower-case name. A group toast takes its id and payload from the group, not the sender. A
    // missed call leads to the chat with a "message:" payload, whereas an incoming call carries
    // "call:" and the call id; it is also the one kind marked silent and short.
    const Expected expected[] = {
        {NotificationService::messageNotificationId("anna"), "Anna", "привет", "message:Anna", im, false, false},
        {NotificationService::groupNotificationId("g-7"), "Группа · bob", "всем", "group:g-7", im, false, false},
        {int((1'700'000'123'456'789 / 1000) % 100000), "Новая реакция ❤️", "carol поставил(а) сердечко",
         "reaction:carol", im, false, false},
        {NotificationService::messageNotificationId("missed:c1"), "dave", "Пропущенный звонок", "message:dave", im, false,
         false},
        {NotificationService::messageNotificationId("missed:c2"), "dave", "Пропущенный видеозвонок", "message:dave", im,
         false, false},
        {NotificationService::messageNotificationId("call:c3"), "erin", "Входящий аудиозвонок — открыть VELMORA", "call:c3",
         def, true, true},
        {NotificationService::messageNotificationId("call:c4"), "erin", "Входящий видеозвонок — открыть VELMORA", "call:c4",
         def, true, true},
    };
    // The index is added to each message because the seven toasts share these checks, and it tells
    // which of the calls above went wrong.
    for (int i = 0; i < 7; ++i) {
        const Toast &toast = backend.shown.at(i);
        const Expected &want = expected[i];
        EXPECT_EQ(toast.id, want.id) << i;
        EXPECT_EQ(toast.title, want.title) << i;
        EXPECT_EQ(toast.body, want.body) << i;
        EXPECT_EQ(toast.payload, want.payload) << i;
        EXPECT_EQ(toast.sound, want.sound) << i;
        EXPECT_EQ(toast.silent, want.silent) << i;
        EXPECT_EQ(toast.shortDuration, want.shortDuration) << i;
    }
    EXPECT_TRUE(log.contains("🔔 Уведомление показано со звуком Windows IM: Anna"));
    EXPECT_TRUE(log.contains("👥🔔 Уведомление группы показано со звуком Windows IM: bob"));
    EXPECT_EQ(backend.identity.displayName, "QUELTO");
    EXPECT_EQ(backend.identity.appUserModelId, "Velmor.VelmoraChat.Desktop");
    EXPECT_FALSE(backend.identity.activatorGuid.isEmpty());
}

// The id ignores case and blanks, so a second message from the same person reuses the id of the
// first. The title still shows the name as it was written, apart from the outer blanks.
TEST_F(Notifications, TheSameSenderKeepsOneIdWhateverTheSpelling)
{
    runTask(service.showMessageNotification(" Anna ", "1"));
    runTask(service.showMessageNotification("anna", "2"));
    ASSERT_EQ(backend.shown.size(), 2);
    EXPECT_EQ(backend.shown.at(0).id, backend.shown.at(1).id);
    EXPECT_EQ(backend.shown.at(0).title, "Anna");
}

// A message needs a sender, and a group message needs both a sender and a group id; blanks count
// as missing. The calls complete normally without a toast, as an exception from runTask would fail
// the test.
TEST_F(Notifications, ToastsWithoutASenderOrGroupAreNotShown)
{
    runTask(service.showMessageNotification("   ", "text"));
    runTask(service.showGroupMessageNotification("bob", "  ", "text"));
    runTask(service.showGroupMessageNotification("", "g1", "text"));
    EXPECT_TRUE(backend.shown.isEmpty());
}

TEST_F(Notifications, InitialisesOnceAndConcurrentCallersShareTheAttempt)
{
    // The gate keeps the backend's initialisation pending until finish() is called, which leaves
    // time for a second caller to arrive during the first attempt.
    backend.initializeGate = std::make_shared<SharedOutcome>();
    bool first = false;
    bool second = false;
    auto a = service.initialize().then([&] { first = true; });
    auto b = service.initialize().then([&] { second = true; });
    // Running the event loop for a moment gives a wrongly started second attempt, or a caller
    // released too early, the chance to show up before the checks.
    spinFor(20);
    EXPECT_EQ(backend.initializeCalls, 1);
    EXPECT_FALSE(first || second);
    backend.initializeGate->finish();
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_TRUE(service.initialized());
    // After a success, neither an explicit request nor a toast starts another attempt, so the
    // count stays at one and the ready line is logged once.
    runTask(service.initialize());
    runTask(service.showMessageNotification("anna", "x"));
    EXPECT_EQ(backend.initializeCalls, 1);
    EXPECT_EQ(log.count("🪟🔔 Windows local notifications готовы"), 1);
}

TEST_F(Notifications, AStartedInitialisationHoldsNoOneAndToastsAskedBeforeTheAnswerWaitForIt)
{
    // The start-up starts the attempt and goes on to paint; the toast service answers later.
    struct Case {
        const char *name;
        int failures;
        bool shown;
    };
    const Case cases[] = {{"the service answers", 0, true}, {"the service cannot be reached", 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own backend and service, since a finished initialisation would carry
        // over. The backend is declared before the service that refers to it, so it is destroyed
        // after it.
        FakeToastBackend toasts;
        // The failure count and the gate must be set before the attempt starts. With one failure,
        // the attempt waits at the gate like the other case and fails once it opens.
        toasts.failInitializations = c.failures;
        toasts.initializeGate = std::make_shared<SharedOutcome>();
        NotificationService notifications{toasts, visibility, clock};
        notifications.startInitialization();  // returns without the answer
        EXPECT_EQ(toasts.initializeCalls, 1);
        EXPECT_FALSE(notifications.initialized());
        bool messageDone = false;
        bool callDone = false;
        // Two different kinds of toast are asked for while the answer is pending, to show that
        // both join the started attempt instead of beginning their own.
        auto message = notifications.showMessageNotification("anna", "hi").then([&] { messageDone = true; });
        auto call = notifications.showMissedCall("boris", "c1", false).then([&] { callDone = true; });
        spinFor(20);
        EXPECT_FALSE(messageDone || callDone);
        EXPECT_TRUE(toasts.shown.isEmpty());

        toasts.initializeGate->finish();
        // Both callbacks must run in the failing case too: a toast that cannot be shown ends its
        // task normally and does not leave the caller waiting or throw.
        ASSERT_TRUE(waitUntil([&] { return messageDone && callDone; }));
        EXPECT_EQ(notifications.initialized(), c.shown);
        EXPECT_EQ(toasts.initializeCalls, 1);  // the toasts shared the started attempt
        // Once the service answers, both waiting toasts come out. After a failure they are
        // dropped, so the list stays empty.
        EXPECT_EQ(toasts.shown.size(), c.shown ? 2 : 0);
        if (c.shown)
            EXPECT_EQ(toasts.identity.displayName, NotificationService::displayName);
    }
}

TEST_F(Notifications, AFailedInitialisationStaysFailedQuietlyUntilTheServiceAppears)
{
    // One failure is enough for the whole test: the first attempt uses it up, and a second attempt
    // succeeds.
    backend.failInitializations = 1;
    runTask(service.initialize());  // never fails
    EXPECT_FALSE(service.initialized());
    EXPECT_TRUE(log.contains("Ошибка инициализации уведомлений: toast service unavailable"));

    // Without a toast service every message would otherwise retry the connection and fail again.
    for (int i = 0; i < 20; ++i)
        EXPECT_NO_THROW(runTask(service.showMessageNotification("anna", "hi")));
    EXPECT_NO_THROW(runTask(service.showGroupMessageNotification("anna", "g1", "hi")));
    EXPECT_NO_THROW(runTask(service.showMissedCall("anna", "c1", false)));
    // One explicit call and 22 toasts (20 messages, a group message and a missed call) lead to a
    // single attempt and a single log line, because the failure is remembered.
    EXPECT_EQ(backend.initializeCalls, 1);
    EXPECT_EQ(log.count("Ошибка инициализации уведомлений: toast service unavailable"), 1);
    EXPECT_FALSE(log.contains("Уведомление показано"));
    EXPECT_TRUE(backend.shown.isEmpty());

    // The announcement does away with the remembered failure, and the next toast makes the second
    // attempt. The toasts dropped in between are not shown later, hence exactly one entry.
    backend.announceAvailable();
    runTask(service.showMessageNotification("anna", "hi"));
    EXPECT_EQ(backend.initializeCalls, 2);
    EXPECT_TRUE(service.initialized());
    EXPECT_EQ(backend.shown.size(), 1);
}

TEST_F(Notifications, ToastsTheReachableServiceRefusesReachTheCallerExceptForTheIncomingCall)
{
    // Initialising first separates the two kinds of failure: an unreachable service drops toasts
    // quietly, while a service that is ready but refuses a toast makes the call throw.
    runTask(service.initialize());
    backend.failShows = true;
    EXPECT_THROW(runTask(service.showMessageNotification("anna", "hi")), std::runtime_error);
    EXPECT_THROW(runTask(service.showReactionNotification("anna")), std::runtime_error);
    EXPECT_THROW(runTask(service.showMissedCall("anna", "c1", false)), std::runtime_error);
    // The incoming call is the exception: the refusal is logged and the caller continues, even
    // though the same backend failure throws for the other kinds.
    EXPECT_NO_THROW(runTask(service.showIncomingCall("anna", "c1", true)));
    EXPECT_TRUE(log.contains("Уведомление звонка недоступно: "));
}

TEST_F(Notifications, AClickPublishesTheTrimmedPayloadAndShowsTheWindow)
{
    runTask(service.initialize());
    QSignalSpy taps(&service, &NotificationService::notificationTapped);
    backend.click("  message:anna ");
    // The signal is emitted inside click(), so it can be checked at once. The window call goes
    // through the channel, which delivers on a later turn of the event loop, so it has to be
    // waited for.
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps.at(0).at(0).toString(), "message:anna");
    EXPECT_TRUE(log.contains("👆 Нажатие на уведомление: message:anna"));
    ASSERT_TRUE(waitUntil([&] { return hostCalls == QStringList{"show"}; }));

    // Only blanks: nothing is delivered and the window is not shown.
    backend.click("   ");
    backend.click("");
    // Without this wait, a wrongly requested window call would still be under way and the check of
    // hostCalls would pass too early.
    spinFor(20);
    EXPECT_EQ(taps.size(), 1);
    EXPECT_EQ(hostCalls, QStringList{"show"});

    // A listener that connects after a click does not receive it.
    QSignalSpy late(&service, &NotificationService::notificationTapped);
    // Taps are not stored or replayed, so a listener has to connect before the click it wants to
    // hear about.
    EXPECT_EQ(late.size(), 0);
}

// A burst of reactions (a peer tapping through a conversation, or a server flooding them) leaves
// one toast: the first is shown at once with its sound, what follows within the pause is summed up
// in the same toast, silently, when the pause is over.
TEST_F(Notifications, ABurstOfReactionsLeavesOneToastThatSumsItUp)
{
    using namespace std::chrono_literals;
    // The pause runs in real time, while the toast ids come from the manual clock. The two move
    // independently, which is why this test both waits and advances the clock.
    service.setReactionPause(60ms);
    struct Case {
        const char *name;
        QStringList users;
        QString summary;  // empty: the first toast stays alone
        QString payload;
    };
    const QString bob = QStringLiteral("bob");
    // The summary names the first two different users in order of appearance and counts reactions,
    // not users: bob, carol, dave, erin and bob again give 5. The payload follows the last
    // reaction, so that row leads to bob.
    const Case cases[] = {
        {"one reaction", {"carol"}, {}, "reaction:carol"},
        {"one user, many", QStringList(500, bob), "bob — реакций: 500", "reaction:bob"},
        {"two users", {"bob", "carol"}, "bob, carol — реакций: 2", "reaction:carol"},
        {"more users", {"bob", "carol", "dave", "erin", "bob"}, "bob, carol и другие — реакций: 5", "reaction:bob"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend.shown.clear();
        // Reaction ids derive from the clock, so moving it gives the next burst an id of its own.
        clock.advanceMillis(1234);
        for (const QString &user : c.users)
            runTask(service.showReactionNotification(user));
        // The reactions have to be sent within the pause, so that the first toast is still the
        // only one here.
        ASSERT_EQ(backend.shown.size(), 1);
        // This is a copy because the summary is appended to the same list later, which may move
        // its elements and leave a reference dangling.
        const Toast first = backend.shown.first();
        EXPECT_EQ(first.body, c.users.first() + " поставил(а) сердечко");
        EXPECT_FALSE(first.silent);
        // The pause passes twice: the summary, then the end of the burst.
        spinFor(300);
        ASSERT_EQ(backend.shown.size(), c.summary.isEmpty() ? 1 : 2);
        const Toast &last = backend.shown.last();
        EXPECT_EQ(last.id, first.id);
        EXPECT_EQ(last.title, "Новая реакция ❤️");
        EXPECT_EQ(last.payload, c.payload);
        if (!c.summary.isEmpty()) {
            EXPECT_EQ(last.body, c.summary);
            EXPECT_TRUE(last.silent);
        }
    }

    // Reactions that keep coming keep one toast up to date; after a quiet pause the next one is new.
    service.setReactionPause(400ms);
    backend.shown.clear();
    clock.advanceMillis(1000);
    runTask(service.showReactionNotification(bob));
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i)
            runTask(service.showReactionNotification(bob));
        // The first reaction shows one toast, and each round of ten adds one summary, so the size
        // is 2, 3 and 4. Waiting for it keeps the next round out of the current summary.
        ASSERT_TRUE(waitUntil([&] { return backend.shown.size() == round + 2; }));
    }
    // The count runs over the whole burst and does not restart with a summary: 1 + 3 × 10 = 31.
    EXPECT_EQ(backend.shown.last().body, "bob — реакций: 31");
    for (const Toast &toast : backend.shown)
        EXPECT_EQ(toast.id, backend.shown.first().id);
    // This is longer than two pauses of 400 ms, so the burst ends. No reaction came in since the
    // last summary, so no further toast is added and the size stays at 4.
    spinFor(1000);
    EXPECT_EQ(backend.shown.size(), 4);
    clock.advanceMillis(1000);
    runTask(service.showReactionNotification("carol"));
    ASSERT_EQ(backend.shown.size(), 5);
    // The clock moved by 1000 ms since the burst began, so the new toast has a different id and
    // again makes a sound.
    EXPECT_NE(backend.shown.last().id, backend.shown.first().id);
    EXPECT_EQ(backend.shown.last().body, "carol поставил(а) сердечко");
    EXPECT_FALSE(backend.shown.last().silent);
}

TEST_F(Notifications, CancelAllRemovesEveryToast)
{
    runTask(service.showMessageNotification("anna", "1"));
    runTask(service.cancelAll());
    EXPECT_EQ(backend.cancelAllCalls, 1);
    EXPECT_TRUE(backend.shown.isEmpty());
}

// --- window visibility ---

TEST_F(Notifications, VisibilityFollowsTheHostAndNotifiesOnlyChanges)
{
    // The window counts as visible before the host has reported anything, so the first step below,
    // which reports true, is no change.
    QSignalSpy changes(&visibility, &AppVisibility::foregroundChanged);
    EXPECT_TRUE(visibility.isForeground());

    struct Step {
        QVariant argument;
        bool foreground;
    };
    // Only the boolean true counts as visible.
    const Step steps[] = {{true, true},   {false, false}, {false, false}, {QVariant(), false},
                          {"true", false}, {1, false},     {true, true},   {true, true}};
    // Eight reports produce two signals: the second step hides the window and the seventh shows it
    // again. The text "true" and the number 1 count as hidden, and each report is answered with
    // success.
    for (const Step &step : steps) {
        const WindowMethodResult answer = runTask(channel.callApplication("visibilityChanged", step.argument));
        EXPECT_EQ(answer.kind, WindowMethodResult::Kind::success);
        EXPECT_EQ(visibility.isForeground(), step.foreground);
    }
    ASSERT_EQ(changes.size(), 2);
    EXPECT_FALSE(changes.at(0).at(0).toBool());
    EXPECT_TRUE(changes.at(1).at(0).toBool());

    // Any other method is answered with success too and changes nothing.
    const WindowMethodResult other = runTask(channel.callApplication("somethingElse", false));
    EXPECT_EQ(other.kind, WindowMethodResult::Kind::success);
    EXPECT_TRUE(visibility.isForeground());
}

TEST_F(Notifications, ShowAndFlashReachTheHostAndIgnoreFailures)
{
    runTask(visibility.show());
    runTask(visibility.flash());
    EXPECT_EQ(hostCalls, QStringList({"show", "flash"}));

    EXPECT_FALSE(log.contains("🪟 Окно не показано"));

    // No host handler, an error or a method the host does not know: nothing reaches the caller,
    // but a window that failed to come back is logged.
    channel.setHostHandler({});
    EXPECT_NO_THROW(runTask(visibility.show()));
    EXPECT_TRUE(log.contains("🪟 Окно не показано: No handler for method show on channel velmora_chat/window"));
    // An error answer is logged as its code and message joined by a colon, here "broken: no
    // window".
    channel.setHostHandler([](const WindowMethodCall &) { return WindowMethodResult::error("broken", "no window"); });
    EXPECT_NO_THROW(runTask(visibility.flash()));
    EXPECT_NO_THROW(runTask(visibility.show()));
    EXPECT_TRUE(log.contains("🪟 Окно не показано: broken: no window"));
    channel.setHostHandler([](const WindowMethodCall &) { return WindowMethodResult::notImplemented(); });
    EXPECT_NO_THROW(runTask(visibility.show()));
    EXPECT_TRUE(log.contains("🪟 Окно не показано: Method not implemented: show"));
    // Three failed show() calls, one for each kind of failure, give three lines. The failed
    // flash() in between logs no such line.
    EXPECT_EQ(log.count("🪟 Окно не показано"), 3);
}

TEST(WindowChannel, CallsArriveOnALaterTurnWithCopiedArguments)
{
    WindowChannel channel;
    QStringList seen;
    channel.setHostHandler([&](const WindowMethodCall &call) {
        seen.append(call.method + "=" + call.arguments.toString());
        return WindowMethodResult::success(QStringLiteral("ok"));
    });
    bool done = false;
    QVariant value;
    // The continuation writes to local variables, so the test must not go on to its end before
    // done is set.
    auto pending = channel.invokeMethod("flash", QStringLiteral("x")).then([&](QVariant v) {
        value = v;
        done = true;
    });
    EXPECT_TRUE(seen.isEmpty());  // not inside the caller's call
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(seen, QStringList{"flash=x"});
    EXPECT_EQ(value.toString(), "ok");

    // Without an application handler the host's call is answered "not implemented".
    const WindowMethodResult answer = runTask(channel.callApplication("visibilityChanged", true));
    EXPECT_EQ(answer.kind, WindowMethodResult::Kind::notImplemented);
    channel.setHostHandler({});
    // The raw channel reports a missing handler by throwing. AppVisibility turns the same failure
    // into a log line, as the test above shows.
    EXPECT_THROW(runTask(channel.invokeMethod("show")), std::runtime_error);
}
