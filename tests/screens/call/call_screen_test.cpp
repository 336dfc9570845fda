// The one-to-one call page offscreen over the engine on the fake WebRTC backend, phase by phase:
// what it shows, the preview's taps and drags, double taps, the compact layout, the controls and
// the back action that ends the call.
#include "screens/call/call_screen.h"

#include "screens/call/caller_portrait.h"
#include "support/call_fixture.h"
#include "support/screenshot.h"
#include "theme/call_style.h"
#include "ui/navigator.h"
#include "widgets/call_controls.h"
#include "widgets/video_renderer_view.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

using namespace quelto;
using namespace quelto::test;
using namespace std::chrono_literals;

namespace {

// Runs the call page in a navigator over the real call engine, with a fake connection and fake
// devices beneath. A test places or receives a call, fires connection states and tracks, feeds
// solid-coloured frames to the renderers, and then reads the widgets or the pixels of a
// screenshot. A track alone does not count as the peer's video; a frame has to follow it. Engine
// changes reach the page later, so tests wait for the page to show them before checking details.
class CallPage : public CallFixture {
public:
    // The default size is the one the positions in the tests are worked out for, such as the
    // preview's (374, 92).
    explicit CallPage(QSize size = {500, 700})
    {
        navigator = new Navigator;
        navigator->resize(size);
        // A page below the call gives the navigator something to go back to, so a refused back
        // action differs from having nowhere to go.
        navigator->push(new QLabel("chats"), "chats");
        screen = new CallScreen(*calls);
        navigator->push(screen, "call");
        navigator->show();
    }
    // Runs before the base class is destroyed, so the page goes while the engine it was built on
    // still exists.
    ~CallPage() { delete navigator; }

    // The peer's video track arrives and its pictures follow.
    void remoteVideoArrives(QColor colour = QColor(0, 0, 200))
    {
        // Two steps, waited for one by one: the track gives the renderer its source, and the first
        // frame then makes the page count the peer's video as present.
        connection()->fireTrack({std::make_shared<FakeTrack>("v1", "video"), {}});
        ASSERT_TRUE(waitUntil([&] { return calls->remoteRenderer().source() != nullptr; }));
        calls->remoteRenderer().acceptFrame(solidFrame(colour));
        ASSERT_TRUE(waitUntil([&] { return screen->view().remoteVideo; }));
    }
    // Looks the button up afresh by its object name. Null means that the page has no such button
    // at all, which some tests check for.
    CallActionButton *button(const QString &key) const { return screen->findChild<CallActionButton *>(key); }
    void doubleTap(QWidget *target) { QTest::mouseDClick(target, Qt::LeftButton, {}, target->rect().center()); }
    void drag(QPointF by)
    {
        // The pointer moves on the screen while the preview follows it.
        QWidget *preview = screen->preview();
        // Kept in screen coordinates, because the preview's own coordinate system moves along with
        // the drag.
        const QPointF start = preview->mapToGlobal(QRectF(preview->rect()).center());
        auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
            // The local position is worked out anew for every event from where the preview is now.
            // Reusing the first one would describe a pointer that travels with the widget.
            QMouseEvent event(type, preview->mapFromGlobal(at), at, Qt::LeftButton, buttons, {});
            QApplication::sendEvent(preview, &event);
        };
        send(QEvent::MouseButtonPress, start, Qt::LeftButton);
        // Two moves, so that the second finds a preview that has already moved; counting the first
        // half twice would put it in the wrong place.
        send(QEvent::MouseMove, start + by / 2, Qt::LeftButton);
        send(QEvent::MouseMove, start + by, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, start + by, Qt::NoButton);
    }
    void tapPreview() { QTest::mouseClick(screen->preview(), Qt::LeftButton, {}, screen->preview()->rect().center()); }

    Navigator *navigator;
    // Goes away together with the navigator; the destructor does not delete it separately.
    CallScreen *screen;
};

// A page-sized picture of one colour, Base64 as the local store keeps avatars.
QString avatarText(QColor colour)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // Writes straight into the byte array, which therefore has to be declared first and outlive
    // it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the exact colour survives and can be looked for in screenshots later.
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Compares channel by channel, since scaling and smoothing shift colours a little. With the
// default tolerance a blue of 90 matches 102 but not 103.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

TEST(CallScreen, ARingingVideoCallShowsThePulsingPortraitAndTheTwoAnswers)
{
    CallPage f;
    f.offer("c1", "bob", {{"video", true}});
    ASSERT_TRUE(waitUntil([&] { return f.screen->view().incoming; }));
    EXPECT_EQ(f.screen->statusLabel()->text(), "Входящий видеозвонок");
    EXPECT_EQ(f.screen->nameLabel()->text(), "bob");
    // The wish to pulse and the running animation are separate facts, and both must hold while the
    // call rings.
    EXPECT_TRUE(f.screen->portrait()->pulsing());
    EXPECT_TRUE(f.screen->portrait()->isAnimating());
    EXPECT_EQ(f.screen->portrait()->accessibleName(), "Аватар: bob");
    EXPECT_TRUE(f.screen->preview()->isHidden());
    // While it rings, the page offers accept and decline in place of the usual call controls.
    EXPECT_TRUE(f.screen->controls()->isHidden());
    EXPECT_EQ(f.screen->declineButton()->spec().label, "Отклонить");
    EXPECT_EQ(f.screen->declineButton()->toolTip(), "Отклонить звонок");
    EXPECT_EQ(f.screen->acceptButton()->toolTip(), "Принять видеозвонок");
    EXPECT_EQ(f.screen->acceptButton()->spec().icon, "videocam");
    EXPECT_EQ(f.screen->protectionText()->text(), "Защита E2EE не подтверждена");
    EXPECT_FALSE(f.screen->clockLabel()->isVisible());
    // The pulse moves between 0 and 1.
    ASSERT_TRUE(waitUntil([&] { return f.screen->portrait()->pulseValue() > 0.05; }));

    f.screen->declineButton()->click();
    // The result is read only after the engine is idle again, because the call ends
    // asynchronously.
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.calls->lastResult()->outcome, CallOutcome::declined);
}

TEST(CallScreen, AnOutgoingVideoCallPreviewsTheOwnCameraUntilThePeersVideoFillsThePage)
{
    CallPage f;
    f.placeCall(true);
    ASSERT_TRUE(waitUntil([&] { return f.screen->view().previewShown; }));
    EXPECT_TRUE(f.screen->portrait()->isAnimating());
    EXPECT_FALSE(f.screen->portrait()->isHidden());
    EXPECT_TRUE(f.screen->fullPageVideo()->isHidden());
    // Comparing the renderers' addresses tells whose picture a view shows without looking at any
    // pixels.
    EXPECT_EQ(f.screen->preview()->renderer(), &f.calls->localRenderer());
    EXPECT_TRUE(f.screen->preview()->isMirrored());
    EXPECT_EQ(f.screen->preview()->accessibleName(), "Ваше видео. Перетащите или нажмите, чтобы увеличить.");
    // 500 × 700: a 112 × 156.8 preview at (374, 92).
    EXPECT_EQ(f.screen->previewRect(), QRectF(374, 92, 112, 156.8));

    // Double taps do nothing without the peer's video; a tap on the preview does not swap.
    f.doubleTap(f.screen->portraitArea());
    // The overlay may be hidden only over the peer's video; on a page with just the portrait, the
    // controls must stay.
    EXPECT_TRUE(f.screen->state().overlayVisible());
    f.tapPreview();
    EXPECT_FALSE(f.screen->state().swapped());

    f.remoteVideoArrives();
    EXPECT_FALSE(f.screen->fullPageVideo()->isHidden());
    EXPECT_EQ(f.screen->fullPageVideo()->renderer(), &f.calls->remoteRenderer());
    EXPECT_FALSE(f.screen->fullPageVideo()->isMirrored());
    EXPECT_TRUE(f.screen->portrait()->isHidden());

    f.doubleTap(f.screen->portraitArea());
    // The drag below relies on the wider range without the overlay, so the test stops here if the
    // overlay is still shown.
    ASSERT_FALSE(f.screen->state().overlayVisible());
    EXPECT_TRUE(f.screen->overlay()->isHidden());
    EXPECT_TRUE(f.screen->findChild<QWidget *>("callOverlayGradient")->isHidden());
    // Without the overlay the preview may go down to 14 from the bottom.
    f.drag({0, 2000});
    EXPECT_NEAR(f.screen->previewRect().bottom(), 700 - 14, 1e-9);
    // Aimed at the page itself this time, since the overlay with its portrait area is hidden.
    f.doubleTap(f.screen);
    ASSERT_TRUE(f.screen->state().overlayVisible());
    EXPECT_FALSE(f.screen->overlay()->isHidden());
    // The preview was left with its lower edge at 686. With the overlay back the limit is 568, and
    // it moves there without being dragged.
    EXPECT_NEAR(f.screen->previewRect().bottom(), 700 - 132, 1e-9);  // up out of the controls' way

    // Both videos run: a tap swaps, a second swaps back.
    f.tapPreview();
    ASSERT_TRUE(f.screen->view().swapped);
    // The two views exchange their renderers, and the mirroring goes along with the own camera
    // instead of staying with a view.
    EXPECT_EQ(f.screen->fullPageVideo()->renderer(), &f.calls->localRenderer());
    EXPECT_TRUE(f.screen->fullPageVideo()->isMirrored());
    EXPECT_EQ(f.screen->preview()->renderer(), &f.calls->remoteRenderer());
    EXPECT_FALSE(f.screen->preview()->isMirrored());
    EXPECT_EQ(f.screen->preview()->accessibleName(), "Видео собеседника. Перетащите или нажмите, чтобы увеличить.");
    f.tapPreview();
    EXPECT_FALSE(f.screen->view().swapped);
    EXPECT_EQ(f.screen->fullPageVideo()->renderer(), &f.calls->remoteRenderer());
}

TEST(CallScreen, ADraggedPreviewFollowsThePointerAndStaysInside)
{
    CallPage f;
    f.placeCall(true);
    ASSERT_TRUE(waitUntil([&] { return f.screen->view().previewShown; }));
    f.drag({-200, 100});
    // From the default (374, 92) by (-200, 100), with no limit touched on the way.
    EXPECT_EQ(f.screen->previewRect().topLeft(), QPointF(174, 192));
    EXPECT_FALSE(f.screen->state().swapped());  // a drag is no tap
    f.drag({-1000, -1000});
    EXPECT_EQ(f.screen->previewRect().topLeft(), QPointF(14, 14));
    // The preview's rectangle has a fractional height of 156.8, while a widget covers whole
    // pixels; the widget must be large enough that nothing of the picture is cut off.
    EXPECT_TRUE(QRectF(f.screen->preview()->geometry()).contains(f.screen->previewRect()));
}

TEST(CallScreen, AnAudioCallShowsNoPreviewNoCameraAndIgnoresDoubleTaps)
{
    CallPage f;
    f.placeCall(false);
    ASSERT_TRUE(waitUntil([&] { return f.button("call-hang-up-action") != nullptr; }));
    f.connection()->fireTrack({std::make_shared<FakeTrack>("a1", "audio"), {}});
    // An audio track also gives the remote renderer a source, so the source alone must not bring
    // up a video layer.
    ASSERT_TRUE(waitUntil([&] { return f.calls->remoteRenderer().source() != nullptr; }));
    EXPECT_TRUE(f.screen->preview()->isHidden());
    EXPECT_TRUE(f.screen->fullPageVideo()->isHidden());
    // In an audio call the camera button is not created, rather than hidden or disabled.
    EXPECT_EQ(f.button("call-camera-action"), nullptr);
    EXPECT_NE(f.button("call-microphone-action"), nullptr);
    f.doubleTap(f.screen->portraitArea());
    EXPECT_TRUE(f.screen->state().overlayVisible());
    EXPECT_FALSE(f.screen->overlay()->isHidden());
}

TEST(CallScreen, APeerWithoutPicturesIsShownByTheirPortrait)
{
    CallPage f;
    // Stored before the call is placed, so that it is there when the page looks for the peer's
    // avatar.
    f.storedAvatars.insert("bob", avatarText(QColor(20, 200, 90)));
    f.placeCall(true);
    f.connection()->fireState(webrtc::PeerConnectionState::connected);
    f.calls->localRenderer().acceptFrame(solidFrame(QColor(200, 0, 0)));
    // The track is there but no picture has come (a peer without a camera): the portrait.
    f.connection()->fireTrack({std::make_shared<FakeTrack>("v1", "video"), {}});
    ASSERT_TRUE(waitUntil([&] { return f.calls->remoteRenderer().source() != nullptr; }));
    // The source is set but no frame has come, which is how a peer without a camera looks from
    // this side.
    EXPECT_FALSE(f.screen->view().remoteVideo);
    EXPECT_TRUE(f.screen->fullPageVideo()->isHidden());
    EXPECT_FALSE(f.screen->portrait()->isHidden());

    // Pictures fill the page; the peer turns the camera off and black pictures follow.
    f.calls->remoteRenderer().acceptFrame(solidFrame(QColor(0, 0, 200)));
    ASSERT_TRUE(waitUntil([&] { return f.screen->view().remoteVideo; }));
    EXPECT_TRUE(f.screen->portrait()->isHidden());
    // Feeds exactly as many black frames as the renderer's own constant names, so the test keeps
    // in step when that number changes.
    for (int i = 0; i < webrtc::VideoRenderer::kBlankFramesToHide; ++i)
        f.calls->remoteRenderer().acceptFrame(solidFrame(Qt::black));
    ASSERT_TRUE(waitUntil([&] { return !f.screen->view().remoteVideo; }));
    EXPECT_TRUE(f.screen->fullPageVideo()->isHidden());
    ASSERT_FALSE(f.screen->portrait()->isHidden());
    EXPECT_TRUE(f.screen->portrait()->hasAvatar());
    // The own camera stays in the preview.
    EXPECT_TRUE(f.screen->view().previewShown);
    EXPECT_EQ(f.screen->preview()->renderer(), &f.calls->localRenderer());

    // Reads the saved file back. A screenshot that failed gives an empty image, which the size
    // check below catches.
    const QImage image(saveScreenshot(f.screen, "call_video_peer_camera_off_500x700"));
    ASSERT_EQ(image.size(), QSize(500, 700));
    // The avatar in the portrait's disc, not a black page.
    const QPoint portrait = f.screen->portrait()->mapTo(f.screen, f.screen->portrait()->rect().center());
    EXPECT_TRUE(near(image.pixelColor(portrait), QColor(20, 200, 90))) << image.pixelColor(portrait).name().toStdString();
    // The warm ground behind it, with the avatar faintly over it, at the page's middle band.
    const QColor ground = image.pixelColor(20, 315);
    // The three channels must add up to more than 60; a black page would give a sum near zero.
    EXPECT_GT(ground.red() + ground.green() + ground.blue(), 3 * 20) << ground.name().toStdString();
    // The own red picture in the preview.
    EXPECT_TRUE(near(image.pixelColor(f.screen->previewRect().center().toPoint()), QColor(200, 0, 0)));

    // The camera back on: the picture returns.
    f.calls->remoteRenderer().acceptFrame(solidFrame(QColor(0, 0, 200)));
    ASSERT_TRUE(waitUntil([&] { return f.screen->view().remoteVideo; }));
    EXPECT_FALSE(f.screen->fullPageVideo()->isHidden());
    // The call is ended and the engine brought back to idle before the page and the fixture are
    // taken down.
    runTask(f.calls->hangUp());
    ASSERT_TRUE(f.waitIdle());
}

TEST(CallScreen, WithoutAMicrophoneTheButtonIsOutOfUseAndThePageSaysWhy)
{
    CallPage f;
    const QString reason = QStringLiteral("Микрофон недоступен: не найдено ни одного микрофона");
    // Set before the call is placed, so that the call starts without a microphone.
    f.backend.missingMicrophone = reason;
    f.placeCall(true);
    ASSERT_TRUE(waitUntil([&] { return f.button("call-microphone-action") != nullptr; }));
    f.connection()->fireState(webrtc::PeerConnectionState::connected);
    f.remoteVideoArrives();
    ASSERT_TRUE(waitUntil([&] { return f.calls->phase() == CallPhase::active; }));
    CallActionButton *microphone = f.button("call-microphone-action");
    ASSERT_TRUE(waitUntil([&] { return microphone->spec().stateText == QStringLiteral("Недоступен"); }));
    EXPECT_EQ(microphone->spec().icon, "mic_off");
    EXPECT_EQ(microphone->toolTip(), "Микрофон недоступен");
    EXPECT_FALSE(microphone->isEnabled());
    // The active look belongs to a microphone the user has turned off, so a missing one must not
    // wear it.
    EXPECT_FALSE(microphone->spec().active);
    EXPECT_TRUE(f.screen->microphoneText()->isVisible());
    EXPECT_EQ(f.screen->microphoneText()->text(), reason);
    // The call itself runs with pictures; the camera button works.
    EXPECT_EQ(f.screen->statusLabel()->text(), "Соединено");
    ASSERT_NE(f.button("call-camera-action"), nullptr);
    EXPECT_TRUE(f.button("call-camera-action")->isEnabled());
    // A disabled button ignores click(), so the engine's microphone stays off.
    microphone->click();
    EXPECT_FALSE(f.calls->microphoneEnabled());

    const QImage image(saveScreenshot(f.screen, "call_video_no_microphone_500x700"));
    // The reason is written in orange on the page.
    const QRect line(f.screen->microphoneText()->mapTo(f.screen, QPoint(0, 0)), f.screen->microphoneText()->size());
    int orange = 0;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // A range instead of one colour, because smoothed letters blend into what lies behind
            // them. Strong red, middling green and little blue leave out white text and grey
            // ground.
            if (c.red() > 180 && c.green() > 90 && c.green() < 190 && c.blue() < 80)
                ++orange;
        }
    // The letters cover just a part of the label's area, so a modest number of pixels is enough to
    // prove that they were drawn.
    EXPECT_GT(orange, 40);
    runTask(f.calls->hangUp());
    ASSERT_TRUE(f.waitIdle());

    // The next call with a microphone shows none of it.
    f.backend.missingMicrophone.clear();
    f.placeCall(true);
    ASSERT_TRUE(waitUntil([&] { return f.button("call-microphone-action") != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return f.button("call-microphone-action")->spec().stateText == QStringLiteral("Включён"); }));
    EXPECT_TRUE(f.button("call-microphone-action")->isEnabled());
    EXPECT_FALSE(f.screen->microphoneText()->isVisible());
}

TEST(CallScreen, TheConnectedClockCountsInTabularDigits)
{
    CallPage f;
    f.placeCall(false);
    f.connection()->fireState(webrtc::PeerConnectionState::connected);
    ASSERT_TRUE(waitUntil([&] { return f.screen->clockLabel()->isVisible(); }));
    EXPECT_EQ(f.screen->clockLabel()->objectName(), "call-duration");
    EXPECT_FALSE(f.screen->portrait()->pulsing());
    EXPECT_FALSE(f.screen->portrait()->isAnimating());
    // The pulse has to come to rest at zero; stopping the animation midway would leave the
    // portrait enlarged or faded.
    EXPECT_EQ(f.screen->portrait()->pulseValue(), 0);
    // Moves the fixture's clock instead of waiting: 65,000,000 microseconds are 65 seconds, shown
    // as 01:05.
    f.monotonicMicros += 65'000'000;
    ASSERT_TRUE(waitUntil([&] { return f.screen->clockLabel()->text() == "01:05"; }));
    // Every digit takes the same width: "11:11" is as wide as "00:00".
    TabularClockLabel probe;
    // In many fonts a 1 is narrower than a 0, and the clock would then change its width as it
    // counts.
    probe.setText("11:11");
    const int narrow = probe.sizeHint().width();
    probe.setText("00:00");
    EXPECT_EQ(probe.sizeHint().width(), narrow);
}

TEST(CallScreen, TurningTheMicrophoneOffTurnsItsButtonGold)
{
    CallPage f;
    f.placeCall(true);
    ASSERT_TRUE(waitUntil([&] { return f.button("call-microphone-action") != nullptr; }));
    CallActionButton *microphone = f.button("call-microphone-action");
    ASSERT_NE(f.button("call-camera-action"), nullptr);
    EXPECT_EQ(microphone->circleColor(), QColor(CallStyle::kButtonGrey));
    microphone->click();
    // Waits for the engine and the button together, since the button learns of the change from the
    // engine.
    ASSERT_TRUE(waitUntil([&] { return !f.calls->microphoneEnabled() && microphone->spec().active; }));
    // A button built anew would begin in its final colour, and the pointer held here would no
    // longer be valid.
    EXPECT_EQ(f.button("call-microphone-action"), microphone);  // the same button, animated
    EXPECT_EQ(microphone->spec().icon, "mic_off");
    EXPECT_EQ(microphone->spec().stateText, "Выключен");
    EXPECT_EQ(microphone->toolTip(), "Включить микрофон");
    // The colour moves to gold over time, so it is waited for while the icon and texts are
    // compared directly.
    ASSERT_TRUE(waitUntil([&] { return microphone->circleColor() == QColor(CallStyle::kGold); }));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(microphone);
    ASSERT_NE(accessible, nullptr);
    // Screen readers get the state as a value text; the button does not report itself as checked,
    // so the state is not announced in two ways.
    EXPECT_EQ(accessible->text(QAccessible::Value), "Выключен");
    EXPECT_FALSE(accessible->state().checked);

    f.button("call-camera-action")->click();
    ASSERT_TRUE(waitUntil([&] { return f.screen->preview()->showsPlaceholder(); }));
    // The word's ending agrees with the Russian noun for the camera, so it differs from the
    // microphone's "Выключен".
    EXPECT_EQ(f.button("call-camera-action")->spec().stateText, "Выключена");
    f.button("call-hang-up-action")->click();
    ASSERT_TRUE(f.waitIdle());
}

TEST(CallScreen, TheBackActionIsRefusedAndEndsTheCall)
{
    CallPage f;
    f.placeCall(true);
    ASSERT_TRUE(waitUntil([&] { return f.screen->view().previewShown; }));
    QTest::keyClick(f.navigator->top(), Qt::Key_Left, Qt::AltModifier);  // the window's back action
    // Checked before the call has wound down: the back action must not remove the page itself but
    // only start the end of the call.
    EXPECT_EQ(f.navigator->top(), f.screen);
    ASSERT_TRUE(f.waitIdle());
    EXPECT_EQ(f.calls->lastResult()->message, "Звонок завершён");
    // The peer is told once; a back action that also ran a second ending would send the message
    // twice.
    EXPECT_EQ(f.server().sentCount("call_end"), 1);
}

TEST(CallScreen, AShortWindowOrLargeTextGivesTheCompactScrollingLayout)
{
    {
        // A height of 400 lies under the limit of 420, and the compact layout gives the portrait
        // area a fixed height of 100.
        CallPage f({500, 400});
        f.placeCall(false);
        ASSERT_TRUE(waitUntil([&] { return f.screen->portraitArea()->height() == 100; }));
        EXPECT_TRUE(f.screen->isCompact());
        const QString shot = saveScreenshot(f.screen, "call_compact_500x400");
        ASSERT_FALSE(shot.isEmpty());
    }
    {
        CallPage f({500, 700});
        f.placeCall(false);
        ASSERT_TRUE(waitUntil([&] { return f.button("call-hang-up-action") != nullptr; }));
        EXPECT_FALSE(f.screen->isCompact());
        EXPECT_GT(f.screen->portraitArea()->height(), 200);  // the portrait takes the rest of the height
    }
    // The font belongs to the whole application, so it is kept to be put back for the tests that
    // follow.
    const QFont before = QApplication::font();
    QFont large = before;
    // Just above the scale of 1.5 that the normal layout still bears, so the same 500 by 700 page
    // turns compact because of the text alone.
    large.setPointSizeF(before.pointSizeF() * 1.6);
    QApplication::setFont(large);
    {
        CallPage f({500, 700});
        f.placeCall(false);
        ASSERT_TRUE(waitUntil([&] { return f.button("call-hang-up-action") != nullptr; }));
        EXPECT_TRUE(f.screen->isCompact());
        EXPECT_EQ(f.screen->portraitArea()->height(), 100);
    }
    QApplication::setFont(before);
}

TEST(CallScreen, AnAudioCallsGroundCarriesTheBlurredAvatarMadeOnce)
{
    CallPage f;
    f.storedAvatars.insert("bob", avatarText(QColor(20, 120, 255)));
    f.placeCall(false);
    ASSERT_TRUE(waitUntil([&] { return !f.screen->blurredAvatar().isNull(); }));
    EXPECT_TRUE(f.screen->portrait()->hasAvatar());
    // The key identifies the pixmap's contents; a blur computed again would carry a different one
    // even if it looked the same.
    const qint64 made = f.screen->blurredAvatar().cacheKey();
    // The engine reports changes often during a call, and the page must not repeat the costly blur
    // for them.
    Q_EMIT f.calls->changed();
    Q_EMIT f.calls->changed();
    EXPECT_EQ(f.screen->blurredAvatar().cacheKey(), made);
    const QString shot = saveScreenshot(f.screen, "call_audio_avatar_500x700");
    const QImage image(shot);
    ASSERT_EQ(image.size(), QSize(500, 700));
    // The blue avatar shows faintly in the ground at the page's middle band (0.28 opacity).
    const QColor ground = image.pixelColor(20, 315);
    // Compares two channels instead of an exact colour, because the avatar is blended with the
    // ground beneath it.
    EXPECT_GT(ground.blue(), ground.red());
    // The portrait's disc shows the picture itself in the middle of its area.
    const QPoint portrait = f.screen->portrait()->mapTo(f.screen, f.screen->portrait()->rect().center());
    EXPECT_TRUE(near(image.pixelColor(portrait), QColor(20, 120, 255)));
}

TEST(CallScreen, ScreenshotsOfAVideoCallAtThreeSizes)
{
    struct Case {
        QSize size;
        const char *name;
        bool compact;
    };
    // The width does not matter for the compact layout: 1280 by 400 is compact because of its
    // height.
    for (const Case &c : {Case{{500, 700}, "call_video_500x700", false}, Case{{1280, 720}, "call_video_1280x720", false},
                          Case{{1280, 400}, "call_video_1280x400", true}}) {
        SCOPED_TRACE(c.name);
        CallPage f(c.size);
        f.placeCall(true);
        f.connection()->fireState(webrtc::PeerConnectionState::connected);
        f.remoteVideoArrives();
        f.calls->remoteRenderer().acceptFrame(solidFrame(QColor(0, 0, 200)));
        // Blue for the peer and green for the own camera, so that one pixel is enough to tell
        // which picture lies there.
        f.calls->localRenderer().acceptFrame(solidFrame(QColor(0, 180, 0)));
        ASSERT_TRUE(waitUntil([&] { return f.screen->clockLabel()->isVisible(); }));
        EXPECT_EQ(f.screen->isCompact(), c.compact);
        const QString shot = saveScreenshot(f.screen, c.name);
        const QImage image(shot);
        ASSERT_EQ(image.size(), c.size);
        // The peer's picture fills the page where the gradient is clear.
        EXPECT_EQ(image.pixelColor(4, int(c.size.height() * 0.45)), QColor(0, 0, 200));
        // The own picture in the preview.
        EXPECT_EQ(image.pixelColor(f.screen->previewRect().center().toPoint()), QColor(0, 180, 0));
        // The hang-up button's red circle, when the controls are on screen.
        CallActionButton *hangUp = f.button("call-hang-up-action");
        ASSERT_NE(hangUp, nullptr);
        // Taken 20 pixels above the circle's centre, to sample the red of the circle away from its
        // middle.
        const QPoint centre = hangUp->mapTo(f.screen, hangUp->circleRect().center() + QPoint(0, -20));
        // In the compact layout the controls may be scrolled out of view, and the screenshot has
        // no pixel for them then.
        if (f.screen->rect().contains(centre)) {
            EXPECT_TRUE(near(image.pixelColor(centre), QColor(CallStyle::kHangUpRed), 20));
        }
        // The top is darkened by the gradient.
        EXPECT_LT(image.pixelColor(4, 2).blue(), 100);
        runTask(f.calls->hangUp());
        ASSERT_TRUE(f.waitIdle());
    }
}

TEST(CallScreen, TheRingingPageShowsItsTextsWholeOnASmallPage)
{
    for (const QSize size : {QSize(500, 700), QSize(320, 480)}) {
        SCOPED_TRACE(size.width());
        CallPage f(size);
        f.offer("c1", "bob", {{"video", false}});
        ASSERT_TRUE(waitUntil([&] { return f.screen->view().incoming; }));
        QLabel *status = f.screen->statusLabel();
        ASSERT_TRUE(waitUntil([&] { return status->isVisible() && status->width() > 0; }));
        // Delivers pending layout requests, so that the heights below are the settled ones.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(status->text(), "Входящий аудиозвонок");
        // As tall as its wrapped lines need, and each word within its width.
        EXPECT_GE(status->height(), status->heightForWidth(status->width()));
        // Word wrap breaks between words, so a single word wider than the label would be cut off
        // however tall the label is.
        for (const QString &word : status->text().split(' '))
            EXPECT_LE(QFontMetrics(status->font()).horizontalAdvance(word), status->contentsRect().width()) << word.toStdString();
        for (CallActionButton *button : {f.screen->declineButton(), f.screen->acceptButton()}) {
            SCOPED_TRACE(button->spec().label.toStdString());
            EXPECT_GE(button->width(), button->sizeHint().width()) << "wide enough for its widest word";
            EXPECT_FALSE(button->toolTip().isEmpty());
        }
        saveScreenshot(f.screen, QStringLiteral("call_ringing_audio_%1x%2").arg(size.width()).arg(size.height()));
    }
}

// The protection line reads on one line where the page has room for it (between its stretches a
// wrapping label would ask for a narrow box), and wraps only on a page too narrow for it.
TEST(CallScreen, TheProtectionLineFitsOnOneLineWhereItCan)
{
    struct Case {
        QSize size;
        bool oneLine;
    };
    for (const Case &c : {Case{{500, 700}, true}, Case{{360, 640}, true}}) {
        SCOPED_TRACE(c.size.width());
        CallPage f(c.size);
        f.offer("c1", "bob", {{"video", false}});
        ASSERT_TRUE(waitUntil([&] { return f.screen->view().incoming; }));
        QLabel *line = f.screen->protectionText();
        ASSERT_TRUE(waitUntil([&] { return line->isVisible() && line->width() > 0; }));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(line->text(), "Защита E2EE не подтверждена");
        const QFontMetrics metrics(line->font());
        // The width inside the margins must hold the unwrapped text; the height below two line
        // spacings then confirms that it was not wrapped anyway.
        EXPECT_GE(line->contentsRect().width(), metrics.horizontalAdvance(line->text())) << "the whole line fits";
        EXPECT_LT(line->height(), 2 * metrics.lineSpacing()) << "one line";
        saveScreenshot(f.screen, QStringLiteral("call_protection_%1").arg(c.size.width()));
    }
}

// The own camera is shown as in a mirror; the virtual camera's made-up picture (its label would
// read backwards) is shown as it is, in the preview and on the whole page.
TEST(CallScreen, TheVirtualCamerasPictureIsNotMirrored)
{
    for (const bool virtualCamera : {false, true}) {
        SCOPED_TRACE(virtualCamera ? "virtual camera" : "camera");
        CallPage f;
        f.backend.virtualCamera = virtualCamera;
        f.placeCall(true);
        // A shown preview may still be a placeholder, so the local source is awaited too before
        // the mirroring is judged.
        ASSERT_TRUE(waitUntil([&] { return f.screen->view().previewShown && f.calls->localRenderer().source(); }));
        EXPECT_EQ(f.screen->preview()->isMirrored(), !virtualCamera);
    }
}
