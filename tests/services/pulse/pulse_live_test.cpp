// Two live clients' pulse services through the stand-in server: an accepted invitation matches
// both with one start and only the sender calls; declines, cancels and expiry close on both; and
// a client that signs in again gets its pulses back from the sync.
#include "features/accounts.h"
#include "features/pulses.h"
#include "services/pulse/pulse_service.h"
#include "support/devserver_fixture.h"
#include "support/live_client.h"

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;

namespace {

struct PulseClient {
    PulseClient()
        : pulses(PulseService::Dependencies{
              .isBusy = [] { return false; },
              .currentUser = [this] { return live.service->currentUserName(); },
              .send = [this](const QString &type, const QVariantMap &data) { return live.service->sendPulse(type, data); },
              .startCall = [this](QString peer, bool video) -> QCoro::Task<void> {
                  calls.append({peer, video});
                  co_return;
              },
              .clock = SystemClock::instance(),
          })
    {
        pulses.initialize(*live.service);
        // The server's short timings close a pulse soon after it opens or matches, which on a busy
        // machine may be before a test looks: what the service went through is kept as it happens.
        QObject::connect(&pulses, &PulseService::changed, &pulses, [this] {
            if (phases.isEmpty() || phases.last() != pulses.phase())
                phases.append(pulses.phase());
            if (pulses.phase() == VelmoraPulsePhase::matched && !matched) {
                matched = pulses.currentPulse();
                matchedStartDelay = pulses.startDelay();
            }
        });
    }
    ~PulseClient() { pulses.dispose(); }
    bool idle() const { return pulses.phase() == VelmoraPulsePhase::idle && pulses.pulses().isEmpty(); }
    QString notice() const { return pulses.notice().value_or(QString()); }

    LiveClient live;
    QList<QPair<QString, bool>> calls;
    // Each phase the service entered, in order; the pulse and the start delay at the match.
    QList<VelmoraPulsePhase> phases;
    std::optional<VelmoraPulse> matched;
    std::optional<std::chrono::milliseconds> matchedStartDelay;
    PulseService pulses;
};

class LivePulses : public testing::Test {
protected:
    void SetUp() override
    {
        dev.server().state<devserver::Accounts>().hashIterations = 1000;
        auto &settings = dev.server().state<devserver::Pulses>();
        settings.startDelayMs = 400;
        settings.closeAfterStartMs = 300;
        ASSERT_TRUE(anna.live.signUpAndIn(dev.url(), "anna"));
        ASSERT_TRUE(boris.live.signUpAndIn(dev.url(), "boris"));
    }
    // anna invites boris; true once both hold the pulse.
    bool invite(bool video = true, int minutes = 15)
    {
        anna.pulses.request("boris", video, minutes);
        return waitUntil([&] {
            return anna.pulses.phase() == VelmoraPulsePhase::outgoing && boris.pulses.phase() == VelmoraPulsePhase::incoming;
        });
    }

    InProcessDevServer dev;
    PulseClient anna;
    PulseClient boris;
};

}  // namespace

TEST_F(LivePulses, AnAcceptedInviteCountsDownOnBothAndOnlyTheSenderCalls)
{
    ASSERT_TRUE(invite(true));
    EXPECT_EQ(anna.notice(), "Видеоприглашение QUELTO PULSE отправлено");
    EXPECT_EQ(boris.pulses.currentPulse()->from, "anna");
    EXPECT_EQ(boris.pulses.unreadCount(), 1);

    boris.pulses.accept();
    ASSERT_TRUE(waitUntil([&] { return anna.matched && boris.matched; }));
    ASSERT_TRUE(anna.matched->startsAt && boris.matched->startsAt);
    EXPECT_EQ(*anna.matched->startsAt, *boris.matched->startsAt) << "one agreed start";
    EXPECT_TRUE(anna.matchedStartDelay);
    EXPECT_FALSE(boris.matchedStartDelay) << "the invitee only counts down";

    ASSERT_TRUE(waitUntil([&] { return !anna.calls.isEmpty(); }));
    EXPECT_EQ(anna.calls, (QList<QPair<QString, bool>>{{"boris", true}}));
    EXPECT_EQ(anna.notice(), "Соединяем с boris…");
    // The server closes a started pulse on both sides; nobody calls twice.
    ASSERT_TRUE(waitUntil([&] { return anna.idle() && boris.idle(); }));
    EXPECT_EQ(anna.calls.size(), 1);
    EXPECT_TRUE(boris.calls.isEmpty());
}

TEST_F(LivePulses, DeclineCancelAndExpiryCloseOnBothSides)
{
    ASSERT_TRUE(invite(false));
    boris.pulses.decline();
    ASSERT_TRUE(waitUntil([&] { return anna.idle() && boris.idle(); }));
    EXPECT_EQ(anna.notice(), "boris сейчас не готов к звонку");

    ASSERT_TRUE(invite(false));
    anna.pulses.cancel();
    ASSERT_TRUE(waitUntil([&] { return anna.idle() && boris.idle(); }));
    EXPECT_EQ(boris.notice(), "QUELTO PULSE отменён");

    // A window of 300 ms may close before both sides are looked at: the phases they went
    // through tell that both held the pulse.
    dev.server().state<devserver::Pulses>().minuteMs = 300;
    anna.phases.clear();
    boris.phases.clear();
    anna.pulses.request("boris", false, 1);
    const QString expired = QStringLiteral("Время QUELTO PULSE истекло");
    ASSERT_TRUE(waitUntil([&] { return anna.notice() == expired && boris.notice() == expired; }));
    EXPECT_TRUE(anna.idle());
    EXPECT_TRUE(boris.idle());
    EXPECT_TRUE(anna.phases.contains(VelmoraPulsePhase::outgoing));
    EXPECT_TRUE(boris.phases.contains(VelmoraPulsePhase::incoming));
    EXPECT_TRUE(anna.calls.isEmpty());
}

TEST_F(LivePulses, ASecondSignInGetsThePulsesBackFromTheSync)
{
    ASSERT_TRUE(invite(true));
    PulseClient again;
    ASSERT_TRUE(again.live.signUpAndIn(dev.url(), "boris"));
    ASSERT_TRUE(waitUntil([&] { return again.pulses.phase() == VelmoraPulsePhase::incoming; }));
    ASSERT_EQ(again.pulses.pulses().size(), 1);
    EXPECT_EQ(again.pulses.currentPulse()->id, boris.pulses.currentPulse()->id);
    EXPECT_EQ(again.pulses.unreadCount(), 1);
}
