// Painted values that glide to new targets: where a motion starts and ends, that it asks for
// paints while it runs, and the recording strip's bars on it.
#include <gtest/gtest.h>

#include <QEvent>
#include <QSignalSpy>

#include "screens/conversation/animated_values.h"
#include "screens/conversation/voice_recording_bar.h"
#include "support/wait_until.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the watched widget still paints.
        return false;
    }
};

TEST(AnimatedValuesTest, ChangesGlideFromWhatIsShownToTheTargetWhileFirstTargetsShowAtOnce)
{
    struct Motion {
        const char *name;
        int ms;
        QEasingCurve curve;
    };
    const Motion motions[] = {
        {"recording strip", 140, QEasingCurve::Linear},
        {"waveform colour", 90, AnimatedValues::easeOut()},
        {"play mark", 150, QEasingCurve::Linear},
    };
    for (const Motion &m : motions) {
        SCOPED_TRACE(m.name);
        AnimatedValues values(std::chrono::milliseconds(m.ms), m.curve);
        QSignalSpy changed(&values, &AnimatedValues::changed);
        // Nothing has been shown yet, so there is no value to glide from: the targets appear at
        // once, with a single signal for the one paint needed.
        values.setTargets({0.0, 10.0});
        EXPECT_FALSE(values.isRunning());
        EXPECT_EQ(values.value(0), 0.0);
        EXPECT_EQ(values.value(1), 10.0);
        EXPECT_EQ(changed.count(), 1);

        // A change starts where the values stand and asks for paints until it ends there.
        changed.clear();
        values.setTargets({10.0, 0.0});
        EXPECT_TRUE(values.isRunning());
        // No event loop has run since setTargets(), so the old values still stand although the
        // motion is running.
        EXPECT_EQ(values.value(0), 0.0);
        EXPECT_EQ(values.value(1), 10.0);
        ASSERT_TRUE(waitUntil([&] { return !values.isRunning(); }));
        // Only a lower bound, because the number of steps within the duration depends on timer
        // timing.
        EXPECT_GE(changed.count(), 2);
        EXPECT_EQ(values.value(0), 10.0);
        EXPECT_EQ(values.value(1), 0.0);

        // The same targets again start nothing.
        values.setTargets({10.0, 0.0});
        EXPECT_FALSE(values.isRunning());
        // Another count of values shows at once.
        values.setTargets({4.0});
        // Going from two values to one leaves no pairing between old and new, so there is nothing
        // to glide.
        EXPECT_FALSE(values.isRunning());
        EXPECT_EQ(values.value(0), 4.0);
    }
}

TEST(AnimatedValuesTest, AChangeInMidFlightContinuesFromTheShownValue)
{
    // Linear over 400 ms, the value passes 5 after about 20 ms, which leaves a wide margin to turn
    // round before 100.
    AnimatedValues values(std::chrono::milliseconds(400), QEasingCurve::Linear);
    // The first target shows at once and so fixes the start at 0; only the second call starts a
    // motion.
    values.setTarget(0.0);
    values.setTarget(100.0);
    ASSERT_TRUE(waitUntil([&] { return values.value() > 5.0; }));
    const double shown = values.value();
    // Guards the premise: had the motion already arrived at 100, the turn in mid-flight would not
    // be tested.
    ASSERT_LT(shown, 100.0);
    values.setTarget(0.0);
    EXPECT_DOUBLE_EQ(values.value(), shown);  // no snap back to either end
    ASSERT_TRUE(waitUntil([&] { return !values.isRunning(); }));
    EXPECT_EQ(values.value(), 0.0);
}

TEST(AnimatedValuesTest, TheEaseOutCurveStartsFastAndSettles)
{
    const QEasingCurve curve = AnimatedValues::easeOut();
    EXPECT_NEAR(curve.valueForProgress(0.0), 0.0, 1e-6);
    EXPECT_NEAR(curve.valueForProgress(1.0), 1.0, 1e-6);
    // A linear curve would give 0.25 here and 0.5 at the halfway point, so both bounds fail unless
    // the curve runs ahead of linear.
    EXPECT_GT(curve.valueForProgress(0.25), 0.3);
    EXPECT_GT(curve.valueForProgress(0.5), 0.6);
}

TEST(VoiceRecordingBarTest, EachTickMovesTheBarsToTheirNewHeightsOverTheMotion)
{
    VoiceRecordingBar bar;
    bar.resize(420, 58);
    // Qt sends no paint events to a hidden widget, so the paint count below depends on this.
    bar.show();
    // A reference to the bar's own motion, so later reads follow it as it runs.
    const AnimatedValues &bars = bar.barMotion();
    EXPECT_EQ(VoiceRecordingBar::kBarMotion, std::chrono::milliseconds(140));
    for (int i = 0; i < VoiceRecordingBar::kBars; ++i)
        EXPECT_EQ(bars.value(i), VoiceRecordingBar::barHeight(i, 0)) << i;

    PaintCounter counter;
    bar.installEventFilter(&counter);
    QSignalSpy moved(const_cast<AnimatedValues *>(&bars), &AnimatedValues::changed);
    // 250 ms moves the strip from tick 0 to tick 1, as the heights compared before and after the
    // motion show.
    bar.setElapsed(std::chrono::milliseconds(250));
    ASSERT_TRUE(bars.isRunning());
    EXPECT_GE(moved.count(), 1);  // the strip is asked to paint as the motion starts
    for (int i = 0; i < VoiceRecordingBar::kBars; ++i)
        EXPECT_EQ(bars.value(i), VoiceRecordingBar::barHeight(i, 0)) << i;
    // Gathers the result over all polls: once one height falls outside 7 to 30, it stays false.
    bool withinBounds = true;
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < VoiceRecordingBar::kBars; ++i)
            withinBounds = withinBounds && bars.value(i) >= 7.0 && bars.value(i) <= 30.0;
        // Heights are sampled before this test of the end, so the last poll checks the final
        // values too.
        return !bars.isRunning();
    }));
    EXPECT_TRUE(withinBounds);
    EXPECT_GE(moved.count(), 2);
    // One is enough, since Qt may merge several update requests into one paint event.
    EXPECT_GE(counter.paints, 1);
    // Exact equality holds because the motion ends on its targets, not on a last interpolated step
    // near them.
    for (int i = 0; i < VoiceRecordingBar::kBars; ++i)
        EXPECT_EQ(bars.value(i), VoiceRecordingBar::barHeight(i, 1)) << i;
}

}  // namespace
