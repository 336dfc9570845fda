// The host window's behaviour without a toolkit: what a close, a size change, a restore, the tray
// menu and the application's calls do to the window, the tray icon and the window channel.
#include "host_controller.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>

using namespace quelto;

namespace {

// Records every effect in one trace, in the order the controller asks for it.
struct Recorder : HostSurface, HostTray, ApplicationChannel {
    // The controller reads this through isWindowMinimized(). Only minimise() sets it, so a window
    // that was merely hidden answers false and its restore is expected to trace "show" instead of
    // "unminimise".
    bool minimised = false;
    // Decides what add() returns. A case can begin without a tray and let one appear by setting
    // this to true before it calls addTrayIcon() again.
    bool trayAvailable = true;
    QStringList trace;

    bool isWindowMinimized() const override { return minimised; }
    void hideWindow() override { trace << "hide"; }
    void restoreMinimized() override
    {
        // Keeps the fake in step with the request: the next isWindowMinimized() answers false, as
        // a real window would after being restored.
        minimised = false;
        trace << "unminimise";
    }
    void showWindow() override { trace << "show"; }
    void bringToFront() override { trace << "front"; }
    void flashTaskbar() override { trace << "flash"; }
    void destroyWindow() override { trace << "destroy"; }
    bool add() override
    {
        // A refused attempt leaves "tray?", so it can be told apart from no attempt at all.
        trace << (trayAvailable ? "tray+" : "tray?");
        return trayAvailable;
    }
    void remove() override { trace << "tray-"; }
    void showBalloon(const QString &title, const QString &text) override
    {
        // The texts are checked here and not in the table, so a trace needs just the word
        // "balloon" and a wrong text fails in whichever case raised it.
        EXPECT_EQ(title, "QUELTO работает в фоне");
        EXPECT_EQ(text, "Сообщения и звонки будут приходить. Для полного выхода откройте меню значка.");
        trace << "balloon";
    }
    void sendVisibility(bool visible) override { trace << (visible ? "visible" : "away"); }
};

using State = HostController::State;

struct Case {
    const char *name;
    bool trayAvailable;
    std::function<void(HostController &, Recorder &)> run;
    QStringList trace;  // after the tray icon was added
    State state;
    // Stays true once a balloon was shown: the row with two closes expects true although its
    // second close adds no "balloon".
    bool balloonShown;
};

void minimise(HostController &c, Recorder &r)
{
    // Set before the call, so the controller finds a minimised window both during the size change
    // and in a later restore.
    r.minimised = true;
    c.sizeChanged(true, true);
}

// The traces leave out the setup's own addTrayIcon(). In the row where the tray comes later, the
// setup's "tray?" is already cleared, the first call in run gives "tray+", and the second gives
// nothing because the icon is in place.
const Case cases[] = {
    {"the first close hides, reports and shows the balloon", true,
     [](HostController &c, Recorder &) { EXPECT_FALSE(c.close()); }, {"hide", "away", "balloon"}, State::hidden,
     true},
    {"a second close after a restore shows no balloon", true,
     [](HostController &c, Recorder &) {
         c.close();
         c.restore();
         EXPECT_FALSE(c.close());
     },
     {"hide", "away", "balloon", "show", "front", "visible", "hide", "away"}, State::hidden, true},
    {"without a tray icon a close hides without a balloon", false,
     [](HostController &c, Recorder &) { EXPECT_FALSE(c.close()); }, {"hide", "away"}, State::hidden, false},
    {"a tray that comes later is tried again and added once", false,
     [](HostController &c, Recorder &r) {
         r.trayAvailable = true;
         c.addTrayIcon();
         c.addTrayIcon();
         c.close();
     },
     {"tray+", "hide", "away", "balloon"}, State::hidden, true},
    {"minimising reports away, a restore unminimises", true,
     [](HostController &c, Recorder &r) {
         minimise(c, r);
         c.restore();
     },
     {"away", "unminimise", "front", "visible"}, State::shown, false},
    {"a restore of a hidden window shows it", true,
     [](HostController &c, Recorder &) {
         // Tells the controller that the window is already out of sight, so "away" is expected
         // without the "hide" that close() asks for.
         c.hidden();
         c.restore();
     },
     {"away", "show", "front", "visible"}, State::shown, false},
    {"every size change of a visible window reports visible", true,
     [](HostController &c, Recorder &) {
         // Two equal calls must give two reports; a controller that dropped repeats would fail
         // here.
         c.sizeChanged(false, true);
         c.sizeChanged(false, true);
     },
     {"visible", "visible"}, State::shown, false},
    {"a size change of a window out of sight reports nothing", true,
     [](HostController &c, Recorder &) { c.sizeChanged(false, false); }, {}, State::shown, false},
    {"quitting removes the tray icon at once, then destroys the window", true,
     [](HostController &c, Recorder &) { c.quit(); }, {"tray-", "destroy"}, State::quitting, false},
    {"quitting without a tray icon only destroys the window", false,
     [](HostController &c, Recorder &) { c.quit(); }, {"destroy"}, State::quitting, false},
    {"once quitting, a close goes through and nothing else reacts", true,
     [](HostController &c, Recorder &) {
         // The trace must end with this call's "tray-" and "destroy". The second quit() may not
         // repeat them, and close() now returns true where it returned false before.
         c.quit();
         EXPECT_TRUE(c.close());
         c.restore();
         c.sizeChanged(false, true);
         c.hidden();
         c.addTrayIcon();
         c.quit();
     },
     {"tray-", "destroy"}, State::quitting, false},
    {"the application's show restores a minimised window", true,
     [](HostController &c, Recorder &r) {
         minimise(c, r);
         EXPECT_EQ(c.handleCall("show"), HostController::CallResult::done);
     },
     {"away", "unminimise", "front", "visible"}, State::shown, false},
    {"flash only flashes, also while hidden", true,
     [](HostController &c, Recorder &) {
         c.close();
         EXPECT_EQ(c.handleCall("flash"), HostController::CallResult::done);
     },
     {"hide", "away", "balloon", "flash"}, State::hidden, true},
    {"other methods are not implemented and change nothing", true,
     [](HostController &c, Recorder &) {
         // Names must match exactly, so case, a trailing space and the empty string all matter.
         // The empty trace covers the six calls together.
         for (const char *method : {"Show", "FLASH", "show ", "visibilityChanged", "close", ""})
             EXPECT_EQ(c.handleCall(QString::fromLatin1(method)), HostController::CallResult::notImplemented)
                 << method;
     },
     {}, State::shown, false},
};

}  // namespace

TEST(HostController, EachRequestHasItsEffectsInOrder)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.trayAvailable = c.trayAvailable;
        // One object plays window, tray and channel, which puts the calls to all three into a
        // single trace and makes their relative order testable.
        HostController controller(recorder, recorder, recorder);
        controller.addTrayIcon();
        EXPECT_EQ(controller.trayIconAdded(), c.trayAvailable);
        // Must come after the setup's addTrayIcon() and before run, or each expected trace would
        // have to start with "tray+" or "tray?".
        recorder.trace.clear();

        c.run(controller, recorder);
        EXPECT_EQ(recorder.trace, c.trace);
        EXPECT_EQ(controller.state(), c.state);
        EXPECT_EQ(controller.balloonShown(), c.balloonShown);
    }
}
