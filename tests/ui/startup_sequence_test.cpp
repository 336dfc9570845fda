/*
 * Drives the startup runner with made-up steps and with the real standard ones. Lists of
 * StartupStep go through runStartupSteps or startApplication. An essential step that throws ends
 * the run with a StartupFailure holding its name, title and reason, while an optional one is
 * passed over. The steps are coroutines, so the tests spin the event loop until a result arrives
 * instead of expecting it on return. Two tests start StorageService, which keeps static state, and
 * reset it before their local folders and preferences go out of scope.
 */
#include "base/detach.h"
#include "ui/startup_sequence.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include "platform/box/box_store.h"
#include "platform/known_folders.h"
#include "platform/preferences_store.h"
#include "base/clock.h"
#include "services/language/app_language.h"
#include "services/notify/window_channel.h"
#include "services/storage/storage_service.h"
#include "support/await_task.h"
#include "support/wait_until.h"

using namespace quelto;
using quelto::test::waitUntil;

namespace {

// Steps that log when they start and end; an async step waits on a timer before it ends.
class Recorder {
public:
    // The steps write here through the captured this pointer, so a Recorder has to outlive the run
    // of its steps.
    QStringList log;

    // A given failure is thrown after the "start" entry and after the timer wait, so a failing
    // step leaves a "start" without an "end".
    StartupStep step(const QString &name, bool async = false, bool essential = true, const char *failure = nullptr)
    {
        StartupStep step;
        step.name = name;
        step.title = name + " title";
        step.essential = essential;
        // The coroutine reads its captures through the closure held in step.run, so the step must
        // stay alive until its task ends. The name is copied, but failure stays a bare pointer,
        // which suits the string literals passed here.
        step.run = [this, name, async, failure]() -> QCoro::Task<void> {
            log.append(name + " start");
            if (async) {
                QTimer timer;
                timer.setSingleShot(true);
                // The timer has to run before it is awaited: QCoro treats an inactive timer as
                // ready, and the step would then never suspend.
                timer.start(20);
                co_await timer;
            }
            if (failure)
                throw std::runtime_error(failure);
            log.append(name + " end");
        };
        return step;
    }
};

// Blocks the test until the steps are through, and turns the coroutine's result into a plain
// return value.
std::optional<StartupFailure> runToEnd(QList<StartupStep> steps)
{
    // The outer optional says whether the run has ended, the inner one whether it failed. A clean
    // run is therefore an engaged outer value holding nullopt.
    std::optional<std::optional<StartupFailure>> out;
    // The list is taken by value so that it lives in the coroutine frame across suspensions. The
    // result goes by reference into the local above, which stays in place while the loop below
    // waits.
    auto waiter = [](QList<StartupStep> s, std::optional<std::optional<StartupFailure>> &into) -> QCoro::Task<void> {
        into = co_await runStartupSteps(std::move(s));
    };
    detach(waiter(std::move(steps), out));
    EXPECT_TRUE(waitUntil([&] { return out.has_value(); }));
    // A timeout also yields nullopt, just like a clean run; the failed expectation above is what
    // tells the two apart.
    return out.value_or(std::nullopt);
}

TEST(StartupSequence, EachStepStartsOnlyAfterThePreviousOneHasFinished)
{
    Recorder r;
    // Slow and immediate steps are mixed on purpose: if the runner did not await each task,
    // "language start" would come before "storage end", as storage suspends for 20 ms.
    const auto failure = runToEnd({r.step("storage", true), r.step("language", true), r.step("visibility"),
                                   r.step("notifications", true), r.step("root")});
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(r.log, (QStringList{"storage start", "storage end", "language start", "language end", "visibility start",
                                  "visibility end", "notifications start", "notifications end", "root start",
                                  "root end"}));
}

TEST(StartupSequence, AFailingEssentialStepStopsTheRestAndSaysWhy)
{
    Recorder r;
    // The step throws after its timer wait, so the exception reaches the runner from a resumed
    // coroutine and not from the first call of run.
    const auto failure =
        runToEnd({r.step("storage", true, true, "the box chat_messages is locked"), r.step("language"), r.step("root")});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, "storage");
    EXPECT_EQ(failure->title, "storage title");
    EXPECT_EQ(failure->reason, "the box chat_messages is locked");
    EXPECT_EQ(r.log, QStringList{"storage start"});
}

TEST(StartupSequence, AFailingOptionalStepIsLoggedAndTheRestRuns)
{
    Recorder r;
    // The false argument makes notifications optional; its exception must not show up in the
    // returned failure.
    const auto failure = runToEnd({r.step("language"), r.step("notifications", true, false, "no session bus"),
                                   r.step("root")});
    EXPECT_FALSE(failure.has_value());
    // There is no "notifications end" because the step threw, yet root still starts after it.
    EXPECT_EQ(r.log, (QStringList{"language start", "language end", "notifications start", "root start", "root end"}));
}

TEST(StartupSequence, AnythingThrownCountsAsAFailure)
{
    // The essential field is not given, so the failure expected below also depends on a step being
    // essential by default.
    StartupStep odd{"odd", "odd", []() -> QCoro::Task<void> {
                        throw 42;
                        // Never reached, but its presence makes the lambda a coroutine. Without it
                        // the throw would leave the call to run directly instead of being stored
                        // in the task.
                        co_return;
                    }};
    const auto failure = runToEnd({odd});
    ASSERT_TRUE(failure.has_value());
    // An int carries no what() text, so the runner has to supply a fixed reason.
    EXPECT_EQ(failure->reason, "unknown error");
}

TEST(StartupSequence, StartApplicationHandsTheFailureOver)
{
    Recorder r;
    std::optional<StartupFailure> handled;
    // Here the failure arrives through the callback, not as a return value, so the wait below
    // watches handled.
    detach(startApplication({r.step("storage", true, true, "disk full"), r.step("root")},
                            [&](const StartupFailure &failure) { handled = failure; }));
    ASSERT_TRUE(waitUntil([&] { return handled.has_value(); }));
    EXPECT_EQ(handled->reason, "disk full");
    EXPECT_FALSE(r.log.contains("root start"));
}

TEST(StartupSequence, TheFailureDialogNamesTheStepAndTheReasonAndEndsWithANonZeroStatus)
{
    QMainWindow window;
    window.show();
    std::optional<int> status;
    showStartupFailure(&window, {"language", "Язык интерфейса / Interface language", "preferences file is not valid JSON"},
                       [&](int code) { status = code; });
    QMessageBox *box = nullptr;
    // The predicate also stores the found dialog in box. The lookup goes through the window's
    // children, so the dialog has to be parented to it and keep this object name.
    ASSERT_TRUE(waitUntil([&] { return (box = window.findChild<QMessageBox *>("startupFailureDialog")) != nullptr; }));
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_TRUE(box->informativeText().contains("Язык интерфейса / Interface language: preferences file is not valid JSON"));
    EXPECT_TRUE(box->informativeText().contains("No message or setting was deleted"));
    EXPECT_FALSE(status.has_value()) << "exits only once the user has read it";
    box->button(QMessageBox::Close)->click();
    ASSERT_TRUE(waitUntil([&] { return status.has_value(); }));
    EXPECT_EQ(*status, kStartupFailureExitCode);
    // Checked apart from the constant, since the comparison above would still pass if the constant
    // itself were 0.
    EXPECT_NE(*status, 0);
}

TEST(StartupSequence, ALanguageStepOverADamagedPreferencesFileGoesOnWithTheDefaults)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    // The JSON breaks off inside the nested object, so the parser cannot accept it.
    const QByteArray broken = "{\"version\":1,\"values\":{\"logged_in\":{\"type\":\"bool\",";
    {
        // The inner scope closes the file and so flushes it before the store reads the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(broken);
    }
    PreferencesStore prefs(path);
    QString error;
    AppLanguageService language(prefs, TextTable::fromFile(TextTable::kResourcePath, &error));
    ASSERT_TRUE(error.isEmpty());
    bool rootBuilt = false;
    QList<StartupStep> steps;
    steps.append({"language", "Interface language", [&]() -> QCoro::Task<void> { co_await language.initialize(); }});
    steps.append({"root", "Main window", [&]() -> QCoro::Task<void> {
                      rootBuilt = true;
                      // Makes the lambda a coroutine; a body without any co_ keyword would return
                      // no task.
                      co_return;
                  }});
    const auto failure = runToEnd(steps);
    EXPECT_FALSE(failure.has_value()) << (failure ? failure->reason.toStdString() : std::string());
    EXPECT_TRUE(rootBuilt);
    EXPECT_EQ(language.language(), QString("system"));
    // The damaged file is kept beside, under a dated name, for a look.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // Exactly one file means the damaged one was moved, not copied, and that falling back to the
    // defaults wrote no new preferences.json. Hidden files are listed too, so a leftover temporary
    // file would also be counted.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().startsWith("preferences.json.damaged-")) << files.first().toStdString();
    QFile file(dir.filePath(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The kept copy must match byte for byte, with no repair or reformatting.
    EXPECT_EQ(file.readAll(), broken);
}

TEST(StartupSequence, AStorageStepThatCannotOpenABoxStopsBeforeTheLanguageAndTouchesNothingElse)
{
    QTemporaryDir dir;
    FixedKnownFolders folders(dir.path());
    QDir().mkpath(folders.applicationSupport());
    // Something that is not a box file stands where the first box should be.
    const QString blocker = QDir(folders.applicationSupport()).filePath(box::BoxStore::boxFileName("chat_messages"));
    // A directory takes the path of the box file, so opening that path as a file fails.
    ASSERT_TRUE(QDir().mkpath(blocker));
    const QString prefsPath = QDir(folders.applicationSupport()).filePath("preferences.json");
    PreferencesStore prefs(prefsPath);

    Recorder r;
    QList<StartupStep> steps;
    steps.append({"storage", "Local storage", [&]() -> QCoro::Task<void> {
                      // Setup holds plain pointers to the local folders and preferences; the
                      // lambda hands each message back unchanged.
                      StorageService::Setup setup{&folders, &prefs,
                                                  [](QVariantMap m) -> QCoro::Task<QVariantMap> { co_return m; }};
                      co_await StorageService::init(std::move(setup));
                  }});
    steps.append(r.step("language"));
    steps.append(r.step("root"));
    const auto failure = runToEnd(steps);
    // Reset before the assertions, because a failing ASSERT returns at once and would leave the
    // static service set up for the tests that follow.
    StorageService::resetForTests();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, "storage");
    EXPECT_FALSE(failure->reason.isEmpty());
    // Neither recorder step started, so the failure really cut the list short after storage.
    EXPECT_TRUE(r.log.isEmpty());
    EXPECT_TRUE(QFileInfo(blocker).isDir());
    EXPECT_FALSE(QFileInfo::exists(prefsPath));
}

TEST(StartupSequence, TheStandardStepsKeepTheFixedOrderAndEndWithTheRootScreen)
{
    // The full order; steps whose services are not built yet are simply absent.
    const QStringList order = {"storage", "language", "visibility", "notifications", "calls",
                               "callHooks", "groupCalls", "pulse", "callHistory", "root"};
    QMainWindow window;
    const QList<StartupStep> steps = standardStartupSteps(window);
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.last().name, "root");
    // Starting at -1 makes one comparison cover three faults. An unknown name gives index -1 and
    // fails, a repeated step gives an equal index and fails, and so does a step out of order. A
    // gap is fine: without "pulse" the index goes from 6 to 8.
    int previous = -1;
    for (const StartupStep &step : steps) {
        const int at = int(order.indexOf(step.name));
        EXPECT_GT(at, previous) << step.name.toStdString();
        previous = at;
        EXPECT_FALSE(step.title.isEmpty());
    }
    QStringList names;
    for (const StartupStep &step : steps)
        names.append(step.name);
    EXPECT_EQ(names.first(), "storage");
    EXPECT_TRUE(names.contains("language"));
    EXPECT_TRUE(names.contains("visibility"));
    EXPECT_TRUE(names.contains("notifications"));
    EXPECT_TRUE(names.contains("calls"));
    EXPECT_TRUE(names.contains("callHooks"));
    EXPECT_TRUE(names.contains("groupCalls"));
    EXPECT_TRUE(names.contains("callHistory"));
    // Notifications never stop the start.
    for (const StartupStep &step : steps) {
        if (step.name == "notifications") {
            EXPECT_FALSE(step.essential);
        }
    }
}

}  // namespace

TEST(StartupSequence, HidingTheWindowWritesTheHistoriesThatWait)
{
    QTemporaryDir dir;
    FixedKnownFolders folders(dir.path());
    PreferencesStore preferences(QDir(dir.path()).filePath("preferences.json"));
    StorageService::Setup setup;
    setup.folders = &folders;
    setup.preferences = &preferences;
    setup.moveEmbeddedMedia = [](QVariantMap message) -> QCoro::Task<QVariantMap> { co_return message; };
    test::runTask(StorageService::init(std::move(setup)));
    // The test never advances this clock, so the write interval cannot run out by itself and only
    // the hidden window can release the second message.
    ManualClock clock;
    StorageService::setHistoryWriteInterval(StorageService::kHistoryWriteIntervalMs, &clock);
    QMainWindow window;
    // Runs just the visibility step, taken from the real list, so that the handler under test is
    // the one the application installs.
    for (const StartupStep &step : standardStartupSteps(window))
        if (step.name == "visibility")
            test::runTask(step.run());

    const QVariantMap first{{"id", "1"}, {"from", "bob"}, {"to", "alice"}, {"text", "written at once"}};
    const QVariantMap second{{"id", "2"}, {"from", "bob"}, {"to", "alice"}, {"text", "waits for its interval"}};
    StorageService::appendMessage("alice", "bob", first);
    // The first message is written without waiting. Its write has to be done before the second
    // append, which then falls inside the interval.
    ASSERT_TRUE(waitUntil([] { return StorageService::messageWriteState("alice", "bob", "1") == StorageService::WriteState::written; }));
    StorageService::appendMessage("alice", "bob", second);
    // Real time passes here but the manual clock stands still, so the message must still be
    // waiting afterwards.
    test::spinFor(20);
    EXPECT_EQ(StorageService::messageWriteState("alice", "bob", "2"), StorageService::WriteState::waiting);

    // Passing false reports the window as hidden, and the waiting history is then written although
    // its interval has not elapsed.
    detach(WindowChannel::instance().callApplication(QStringLiteral("visibilityChanged"), false));
    EXPECT_TRUE(waitUntil([] { return StorageService::messageWriteState("alice", "bob", "2") == StorageService::WriteState::written; }));
    // The channel is a shared instance, so the window is reported visible again before the test
    // ends.
    detach(WindowChannel::instance().callApplication(QStringLiteral("visibilityChanged"), true));
    // The service was given pointers to the local folders, preferences and clock, so it is reset
    // while they still exist.
    StorageService::resetForTests();
}
