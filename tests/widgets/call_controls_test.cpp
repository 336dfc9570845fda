// The call's control row: the buttons' specs per state as a table, what a screen reader hears,
// and how the row flows into columns.
#include "widgets/call_controls.h"

#include "theme/call_style.h"

#include <QAccessible>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quelto;

TEST(CallControls, SpecsFollowTheMicrophoneCameraAndCallKind)
{
    // The expected spec of one button. state and toggled stay empty for a button that is not a
    // switch, which differs from a switch that is off.
    struct Row {
        QString key, icon, tooltip;
        std::optional<QString> state;
        std::optional<bool> toggled;
        // For the microphone and the camera this is the reverse of toggled: the button is active
        // while the device is off.
        bool active;
    };
    struct Case {
        const char *name;
        bool microphone, camera, video;
        QList<Row> rows;
    };
    // Shared by the cases, since hanging up does not depend on the devices or the kind of call.
    const Row hangUp{"call-hang-up-action", "call_end", "Завершить звонок", std::nullopt, std::nullopt, false};
    const Case cases[] = {
        {"video, all on", true, true, true,
         {{"call-microphone-action", "mic", "Выключить микрофон", "Включён", true, false},
          {"call-camera-action", "videocam", "Выключить камеру", "Включена", true, false}, hangUp}},
        {"video, all off", false, false, true,
         {{"call-microphone-action", "mic_off", "Включить микрофон", "Выключен", false, true},
          {"call-camera-action", "videocam_off", "Включить камеру", "Выключена", false, true}, hangUp}},
        {"audio call: no camera button", false, true, false,
         {{"call-microphone-action", "mic_off", "Включить микрофон", "Выключен", false, true}, hangUp}},
    };
    // The audio case passes camera as true and still expects no camera button, so the kind of call
    // decides and not the camera state.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<CallActionSpec> specs = CallControls::specs(c.microphone, c.camera, c.video);
        // The size is asserted first because the loop below indexes both lists with the same i.
        ASSERT_EQ(specs.size(), c.rows.size());
        for (qsizetype i = 0; i < specs.size(); ++i) {
            SCOPED_TRACE(c.rows[i].key.toStdString());
            EXPECT_EQ(specs[i].key, c.rows[i].key);
            EXPECT_EQ(specs[i].icon, c.rows[i].icon);
            EXPECT_EQ(specs[i].tooltip, c.rows[i].tooltip);
            EXPECT_EQ(specs[i].stateText, c.rows[i].state);
            EXPECT_EQ(specs[i].toggled, c.rows[i].toggled);
            EXPECT_EQ(specs[i].active, c.rows[i].active);
        }
        EXPECT_EQ(specs.last().color, QColor(CallStyle::kHangUpRed));
        EXPECT_EQ(specs.first().color, QColor(CallStyle::kButtonGrey));
    }
}

TEST(CallControls, EachButtonIsOneAccessibleButtonWithValueAndToggledState)
{
    int presses = 0;
    CallActionButton button({"call-camera-action", "videocam", "Камера\nвкл", "Выключить камеру", QString("Включена"), true,
                             false, QColor(CallStyle::kButtonGrey), [&] { ++presses; }});
    EXPECT_EQ(button.objectName(), "call-camera-action");
    // Qt owns and caches this interface, so it is not deleted here and can be asked again after
    // the spec changes.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Камера вкл");  // line breaks read as blanks
    EXPECT_EQ(accessible->text(QAccessible::Value), "Включена");
    EXPECT_EQ(accessible->text(QAccessible::Description), "Выключить камеру");
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_TRUE(accessible->state().checked);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // Presses the way assistive technology does, through the action interface, and must reach the
    // same callback as a click.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(presses, 1);

    // The hang-up button has no toggled state.
    button.setSpec(CallControls::specs(true, true, true).last());
    EXPECT_FALSE(accessible->state().checkable);
    EXPECT_EQ(accessible->text(QAccessible::Value), "");
}

TEST(CallControls, TheRowFlowsIntoCentredColumns)
{
    struct Case {
        qreal width, scale;
        int buttons, columns;
    };
    // The 168 and 167 rows mark the edge for two columns: with a gap of 12 each button gets 78 at
    // 168 but 77.5 at 167, and the row drops to one column. A width of 300 keeps two columns at
    // scale 3.0 just as at 1.6.
    for (const Case &c : {Case{480, 1.0, 3, 3}, Case{200, 1.0, 3, 2}, Case{77, 1.0, 3, 1}, Case{300, 1.6, 3, 2},
                          Case{480, 1.6, 3, 3}, Case{300, 3.0, 3, 2}, Case{168, 0.5, 2, 2}, Case{167, 0.5, 2, 1}, Case{400, 1.6, 2, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << " at " << c.scale);
        EXPECT_EQ(callControlColumns(c.width, c.scale, c.buttons), c.columns);
    }
    // Two gaps of 12 leave 456 of the 480, and a third of that is 152.
    EXPECT_DOUBLE_EQ(callControlWidth(480, 3), 152);

    CallControls controls;
    controls.setState(true, true, true);
    controls.show();
    // No layout sizes the widget here, so the height for the width is asked for and set by hand.
    controls.resize(600, controls.heightForWidth(600));
    // These pointers are used again after the second resize, so a new flow has to move the buttons
    // and not rebuild them.
    const QList<CallActionButton *> buttons = controls.buttons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(controls.columns(), 3);
    // At most 480 wide, centred in the row.
    EXPECT_EQ(buttons[0]->geometry().left(), 60);
    // QRect::right() is the last pixel inside, left + width - 1, hence the extra 1.
    EXPECT_EQ(buttons[2]->geometry().right(), 600 - 60 - 1);
    EXPECT_EQ(buttons[0]->y(), buttons[2]->y());

    controls.resize(180, controls.heightForWidth(180));
    EXPECT_EQ(controls.columns(), 2);
    EXPECT_EQ(buttons[0]->y(), buttons[1]->y());
    EXPECT_GT(buttons[2]->y(), buttons[0]->geometry().bottom());  // hang up wraps to a second row
    // Two columns at 180 give (180 - 12) / 2 = 84 per button, and the lone third one starts at
    // (180 - 84) / 2 = 48.
    EXPECT_EQ(buttons[2]->geometry(), QRect(48, buttons[2]->y(), 84, buttons[2]->height()));  // centred alone
    // The height asked for must end exactly at the last row; bottom() is inclusive, so 1 is added.
    EXPECT_EQ(controls.height(), buttons[2]->geometry().bottom() + 1);

    int hangUps = 0;
    // Set after the buttons were made, so the click has to look the callback up when it happens.
    controls.onHangUp = [&] { ++hangUps; };
    buttons[2]->click();
    EXPECT_EQ(hangUps, 1);
}
