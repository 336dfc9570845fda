// The on/off switch: a knob on its track, at the left while off and at the right while on, read
// from the picture; clicks and the space key toggle it as a check box.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "screens/conversation/conversation_samples.h"
#include "support/screenshot.h"
#include "support/wait_until.h"
#include "theme/widgets_style.h"
#include "widgets/switch_toggle.h"

using namespace quelto;
using namespace quelto::test;

namespace {

// The knob's colour found along the track's middle line: where its pixels are, left to right.
std::pair<int, int> knobSpan(const QImage &image, QRgb knob)
{
    int first = -1, last = -1;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x)
        if (!clearlyDiffers(image.pixelColor(x, y), QColor::fromRgba(knob))) {
            if (first < 0)
                first = x;
            last = x;
        }
    return {first, last};
}

}  // namespace

TEST(SwitchToggle, DrawsItsKnobAtTheEndThatSaysWhich)
{
    SwitchToggle toggle;
    toggle.show();
    EXPECT_EQ(toggle.size(), QSize(WidgetsStyle::kSwitchWidth, WidgetsStyle::kSwitchHeight));
    struct Case {
        bool on;
        QRgb knob;
        QRgb track;
    };
    for (const Case &c : {Case{false, WidgetsStyle::kSwitchKnobOff, WidgetsStyle::kSwitchTrackOff},
                          Case{true, WidgetsStyle::kSwitchKnobOn, WidgetsStyle::kSwitchTrackOn}}) {
        SCOPED_TRACE(c.on ? "on" : "off");
        toggle.setChecked(c.on);
        const QImage shot(saveScreenshot(&toggle, c.on ? "switch_on" : "switch_off"));
        ASSERT_FALSE(shot.isNull());
        const auto [first, last] = knobSpan(shot, c.knob);
        ASSERT_GE(first, 0) << "a knob is drawn";
        // A round knob about the track's height, at its end.
        EXPECT_GE(last - first + 1, WidgetsStyle::kSwitchHeight / 2);
        const int centre = (first + last) / 2;
        if (c.on)
            EXPECT_GT(centre, shot.width() / 2);
        else
            EXPECT_LT(centre, shot.width() / 2);
        // The track shows beside the knob, on the other side.
        const QColor beside = shot.pixelColor(c.on ? 8 : shot.width() - 9, shot.height() / 2);
        EXPECT_FALSE(clearlyDiffers(beside, QColor::fromRgba(c.track))) << beside.name().toStdString();
    }
}

TEST(SwitchToggle, ClicksAndTheSpaceKeyToggleIt)
{
    SwitchToggle toggle;
    toggle.show();
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(toggle.isChecked());
    // The knob slides to the right end.
    ASSERT_TRUE(waitUntil([&] { return toggle.knobCentre().x() > toggle.width() / 2.0 + 6; }));
    toggle.setFocus();
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle.isChecked());
}
