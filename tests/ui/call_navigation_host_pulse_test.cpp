// The root call host's pulse snack bars over a real SnackBarHost: an incoming pulse is announced
// once with the alert, its match replaces the announcement with the counting card, and notices
// wait while a pulse is announced or counting down.
#include "ui/call_navigation_host.h"

#include "services/calls/group_call_route.h"

#include "base/clock.h"
#include "services/pulse/pulse_service.h"
#include "support/recording_pulses.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "theme/velmora_palette.h"
#include "ui/navigator.h"
#include "ui/root_keys.h"
#include "ui/snack_bar_host.h"
#include "widgets/pulse_match_card.h"

#include <QJsonObject>
#include <QLabel>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

// A group call that starts when told.
class StartingGroupCall final : public GroupCallRoute {
public:
    bool isIdle() const override { return idle; }
    std::optional<QString> notice() const override { return std::nullopt; }
    int noticeCount() const override { return 0; }
    QCoro::Task<void> leave() override
    {
        idle = true;
        co_return;
    }
    // The flag changes before the signal goes out, so a listener that asks isIdle() from its slot
    // already sees the running call.
    void start()
    {
        idle = false;
        Q_EMIT changed();
    }
    bool idle = true;
};

// Puts a real navigator, snack bar host and call host into one window, with a clock that moves
// when told and a recorded pulse service. Tests feed frames in and look at the bars that come out.
// The callbacks capture this, so the object has to stay where it was made.
class PulseHost {
public:
    PulseHost()
    {
        window.resize(480, 640);
        navigator = new Navigator(&window);
        navigator->resize(window.size());
        navigator->push(new QLabel("chats"), "chats");
        snackBars = new SnackBarHost(&window);
        // The root keys are global and are filled before the call host is built, so it can find
        // the navigator and the messenger from the start.
        velmoraRootKeys().navigator = navigator;
        velmoraRootKeys().messenger = snackBars;
        host = new CallNavigationHost(new QWidget(),
                                      {.groupCalls = &groupCall,
                                       .groupCallPage = [] { return new QLabel("call page"); },
                                       .pulses = &service,
                                       .alert = [this] { ++alerts; }},
                                      &window);
        // Keeps each text in the order shown, so that tests can also tell that nothing new has
        // appeared.
        QObject::connect(snackBars, &SnackBarHost::shown, snackBars, [this](int, const QString &text) { shown.append(text); });
        window.show();
    }
    // Clears the global keys while the window still exists; otherwise the next test would start
    // with pointers into a destroyed one.
    ~PulseHost() { velmoraRootKeys() = {}; }

    // Describes a pulse from anna to boris, the user of the recorded service, which makes it an
    // incoming one. Times follow the manual clock: it expires 900 seconds from now, and startsIn
    // of 5000 puts the start five seconds ahead. Without startsIn the field is left out.
    QJsonObject pulse(const QString &state, std::optional<qint64> startsIn = std::nullopt) const
    {
        QJsonObject wire{{"id", "p1"}, {"from", "anna"}, {"to", "boris"}, {"video", true},
                         {"createdAt", double(clock.nowMillis())}, {"expiresAt", double(clock.nowMillis() + 900'000)},
                         {"state", state}};
        if (startsIn)
            wire.insert("startsAt", double(clock.nowMillis() + *startsIn));
        return wire;
    }
    // Hands the message straight to the service, so no socket is involved.
    void frame(const QString &type, const QJsonObject &data)
    {
        service.handleMessage(FrameEnvelope(QJsonObject{{"type", type}, {"data", data}}));
    }
    // Null while no bar is up or the bar holds something else. Look the card up afresh each time,
    // since its bar may have been replaced or closed.
    PulseMatchCard *card() const
    {
        return snackBars->currentBar() ? snackBars->currentBar()->findChild<PulseMatchCard *>() : nullptr;
    }

    // The window is declared after the call, the clock and the service, so it is destroyed before
    // them, together with the call host that was given pointers to the call and the service.
    StartingGroupCall groupCall;
    ManualClock clock;
    RecordingPulses recording{clock, QStringLiteral("boris")};
    PulseService &service = recording.service;
    QWidget window;
    Navigator *navigator;
    SnackBarHost *snackBars;
    CallNavigationHost *host;
    QStringList shown;
    int alerts = 0;
};

}  // namespace

TEST(CallNavigationHostPulse, AnIncomingPulseIsAnnouncedOnceThenItsMatchCountsDown)
{
    PulseHost h;
    h.frame("pulse_invite", {{"pulse", h.pulse("pending")}});
    ASSERT_TRUE(waitUntil([&] { return !h.shown.isEmpty(); }));
    EXPECT_EQ(h.shown, QStringList({"Новый PULSE: anna · видеозвонок"}));
    EXPECT_EQ(h.alerts, 1);
    ASSERT_TRUE(h.snackBars->currentBar());
    EXPECT_TRUE(h.snackBars->currentBar()->findChild<QLabel *>("pulseInviteBolt"));
    // The same pulse again (a state frame, a tick) is not announced twice.
    h.frame("pulse_state", {{"pulse", h.pulse("pending")}});
    // There is no event to wait for when nothing should happen, so the event loop runs for a while
    // before the count is checked.
    spinFor(50);
    EXPECT_EQ(h.shown.size(), 1);

    h.service.accept();
    h.frame("pulse_match", {{"pulse", h.pulse("matched", 5'000)}});
    ASSERT_TRUE(waitUntil([&] { return h.card() != nullptr; }));
    EXPECT_EQ(h.shown.last(), "ОБА ГОТОВЫ");
    // The start is 5000 ms ahead, which reads "5". After the clock moves by 1000 ms, 4000 are left
    // and the card must read "4".
    EXPECT_EQ(h.card()->countdownText(), "5");
    EXPECT_EQ(h.card()->callLine(), "Видеозвонок начинается…");
    h.clock.advanceMillis(1'000);
    EXPECT_TRUE(waitUntil([&] { return h.card() && h.card()->countdownText() == "4"; })) << "the ticker redraws it";

    const QString path = saveScreenshot(&h.window, "call_host_pulse_match");
    ASSERT_FALSE(path.isEmpty());
    const QImage picture(path);
    // A square of 48 by 48, four pixels in from the card's left edge and centred in its height: a
    // card 64 high puts it 8 below the top. mapTo turns that into window coordinates.
    const QRect badge(h.card()->mapTo(&h.window, QPoint(4, (h.card()->height() - 48) / 2)), QSize(48, 48));
    int gold = 0;
    // Window positions are scaled to the picture, which may have more pixels: at twice the size, x
    // = 10 reads pixel 20. Blended edge pixels do not count, as the colour must match exactly, so
    // a third of the square, 768 of 2304, is enough.
    for (int y = badge.top(); y <= badge.bottom(); ++y)
        for (int x = badge.left(); x <= badge.right(); ++x)
            gold += picture.pixelColor(x * picture.width() / h.window.width(), y * picture.height() / h.window.height()) ==
                    QColor(VelmoraPalette::kAccent);
    EXPECT_GT(gold, 48 * 48 / 3) << "the gold badge";

    // A notice during the countdown is never shown.
    const int before = int(h.shown.size());
    h.frame("pulse_error", {{"reason", "Ошибка"}});
    spinFor(50);
    EXPECT_EQ(h.shown.size(), before);

    // The card's close button cancels the pulse and hides the bar.
    h.card()->findChild<QToolButton *>("pulseMatchCancel")->click();
    // Checked without waiting, so the cancel message has to be sent within the click itself; the
    // bar may take a little longer to go.
    EXPECT_EQ(h.recording.sentTypes().last(), "pulse_cancel");
    EXPECT_TRUE(waitUntil([&] { return h.card() == nullptr; }));
    EXPECT_EQ(h.service.phase(), VelmoraPulsePhase::idle);
}

TEST(CallNavigationHostPulse, NoticesShowWhileNothingIsAnnouncedAndWaitWithoutAMessenger)
{
    PulseHost h;
    // With no messenger there is nowhere to announce the pulse. The alert must stay silent too,
    // and the pulse must not count as announced, or it would be lost once the messenger is back.
    velmoraRootKeys().messenger = nullptr;
    h.frame("pulse_invite", {{"pulse", h.pulse("pending")}});
    spinFor(50);
    EXPECT_EQ(h.alerts, 0);
    velmoraRootKeys().messenger = h.snackBars;
    // Asks the host to look again, so the test does not depend on the assignment alone waking it.
    h.host->_scheduleSync();
    ASSERT_TRUE(waitUntil([&] { return h.alerts == 1; })) << "announced once the messenger exists";

    // Closing the pulse ends its announcement, which is what lets the notice about the expiry
    // through.
    h.frame("pulse_closed", {{"pulseId", "p1"}, {"reason", "expired"}});
    ASSERT_TRUE(waitUntil([&] { return h.shown.contains("Время QUELTO PULSE истекло"); }));
    EXPECT_EQ(h.snackBars->currentRequest()->durationMs, CallNavigationHost::kPulseNoticeMs);
}

// The match card has done its part once the call's page comes: it is gone before the page shows,
// so that it covers none of the page's buttons.
TEST(CallNavigationHostPulse, TheMatchCardGoesWhenTheCallPageComes)
{
    PulseHost h;
    h.frame("pulse_invite", {{"pulse", h.pulse("pending")}});
    // Accepted at once, without waiting for the announcement, so the match may overtake it; the
    // test needs nothing but the card.
    h.service.accept();
    h.frame("pulse_match", {{"pulse", h.pulse("matched", 5'000)}});
    ASSERT_TRUE(waitUntil([&] { return h.card() != nullptr; }));
    h.groupCall.start();
    ASSERT_TRUE(waitUntil([&] { return h.navigator->findPage("groupCall") != nullptr; }));
    // Checked as soon as the page is found, with no further wait, so a card that went away some
    // time after the page came would be caught.
    EXPECT_EQ(h.card(), nullptr) << "no match card over the call page";
    EXPECT_FALSE(h.snackBars->isShowing());
}
