// The one-to-one call page's decisions as tables: which layers show for the engine's state, where
// the preview goes, when the layout turns compact and how large the portrait gets.
#include "screens/call/call_screen_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quelto;
using FullPage = CallScreenView::FullPage;

namespace {

// Checks the call page's layout decisions without any widget: tables of inputs go through free
// functions that choose the layers, the preview's place, the compact layout and the portrait's
// size. The last test drives the state object, which stores the preview's offset as dragged and
// clamps it when the position is asked for. That separation is what lets the preview settle anew
// when the overlay comes or goes.
struct ViewCase {
    const char *name;
    CallScreenInputs inputs;
    bool swapped;
    FullPage fullPage;
    bool previewShown;
    bool previewShowsOwn;
    bool previewPlaceholder;
    bool videoMode;
    bool pulsing;
};

}  // namespace

TEST(CallScreenRules, TheLayersFollowThePhaseTheStreamsAndTheSwap)
{
    using enum CallPhase;
    // The swap takes effect only in a video call with both pictures present. Without the peer's
    // picture the page keeps the audio background, and without the own one there is no preview to
    // swap with. The portrait pulses in the phases before active.
    const ViewCase cases[] = {
        {"ringing video call", {incoming, true, false, true, true}, false, FullPage::audioBackground, false, false, false, false, true},
        {"ringing with both videos", {incoming, true, true, true, true}, true, FullPage::localVideo, false, false, false, true, true},
        {"outgoing video, own camera only", {outgoing, true, false, true, true}, false, FullPage::audioBackground, true, true, false, false, true},
        {"connecting, own camera off", {connecting, true, false, true, false}, false, FullPage::audioBackground, true, true, true, false, true},
        {"both videos", {active, true, true, true, true}, false, FullPage::remoteVideo, true, true, false, true, false},
        {"both videos swapped", {active, true, true, true, true}, true, FullPage::localVideo, true, false, false, true, false},
        {"swap without own video holds no swap", {active, true, true, false, true}, true, FullPage::remoteVideo, false, false, false, true, false},
        {"swap without the peer's video", {active, true, false, true, true}, true, FullPage::audioBackground, true, true, false, false, false},
        {"audio call with streams", {active, false, true, true, true}, true, FullPage::audioBackground, false, false, false, false, false},
    };
    for (const ViewCase &c : cases) {
        SCOPED_TRACE(c.name);
        const CallScreenView view = callScreenView(c.inputs, c.swapped);
        EXPECT_EQ(view.fullPage, c.fullPage);
        EXPECT_EQ(view.previewShown, c.previewShown);
        EXPECT_EQ(view.previewShowsOwn, c.previewShowsOwn);
        EXPECT_EQ(view.previewPlaceholder, c.previewPlaceholder);
        EXPECT_EQ(view.videoMode, c.videoMode);
        EXPECT_EQ(view.pulsing, c.pulsing);
        // Has no column of its own in the table, since it follows from the phase alone.
        EXPECT_EQ(view.incoming, c.inputs.phase == incoming);
    }
    // A caller without a known name gets a general word in place of an empty label.
    EXPECT_EQ(callPeerName(std::nullopt), "Собеседник");
    EXPECT_EQ(callPeerName(QString("bob")), "bob");
}

TEST(CallScreenRules, ThePreviewKeepsFourteenFromTheEdgesAndClearOfTheControls)
{
    struct Case {
        const char *name;
        QSizeF page;
        std::optional<QPointF> offset;
        bool overlay;
        QPointF expected;
    };
    // On a page 500 wide the preview is 112 by 156.8, so its left edge is at 500 - 112 - 14 = 374.
    // At the bottom it stops at 411.2 with the overlay and at 529.2 without. When the page is too
    // small for both margins, the top left one wins.
    const Case cases[] = {
        {"never placed: top right below the texts", {500, 700}, std::nullopt, true, {374, 92}},
        {"wide page, larger preview", {1280, 720}, std::nullopt, true, {1280 - 144 - 14, 92}},
        {"dragged past the bottom left, overlay shown", {500, 700}, QPointF(-50, 9999), true, {14, 700 - 156.8 - 132}},
        {"the same without the overlay", {500, 700}, QPointF(-50, 9999), false, {14, 700 - 156.8 - 14}},
        {"dragged past the top right", {500, 700}, QPointF(9999, -5), true, {374, 14}},
        {"a page smaller than the preview", {100, 100}, std::nullopt, true, {14, 14}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF at = resolveCallPreviewPosition(c.offset, c.page, callPreviewSize(c.page.width()), c.overlay);
        // Compared with a tolerance because values such as 156.8 have no exact binary form.
        EXPECT_NEAR(at.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(at.y(), c.expected.y(), 1e-9);
    }
    // The larger preview starts at a page width of exactly 600; the height is 1.4 times the width
    // on both sides of that limit.
    EXPECT_EQ(callPreviewSize(599), QSizeF(112, 112 * 1.4));
    EXPECT_EQ(callPreviewSize(600), QSizeF(144, 144 * 1.4));
}

TEST(CallScreenRules, CompactLayoutAndPortraitSize)
{
    struct Case {
        qreal height;
        qreal scale;
        bool compact;
    };
    // Pairs on both sides of each limit: a height of 420 is still roomy and 419 is not, and a text
    // scale of 1.5 still fits where 1.6 makes even a page 700 high compact.
    for (const Case &c : {Case{419, 1.0, true}, Case{420, 1.0, false}, Case{700, 1.5, false}, Case{700, 1.6, true},
                          Case{354, 1.0, true}}) {
        SCOPED_TRACE(testing::Message() << c.height << " at " << c.scale);
        EXPECT_EQ(isCompactCallLayout(c.height, c.scale), c.compact);
    }
    // The smallest of three limits wins. For 300 by 600 these are 222 from the width, 480 from the
    // height and the fixed 320.
    EXPECT_DOUBLE_EQ(callPortraitDiameter({300, 600}), 222);  // 74 % of the width
    EXPECT_DOUBLE_EQ(callPortraitDiameter({800, 600}), 320);  // at most 320
    EXPECT_DOUBLE_EQ(callPortraitDiameter({300, 100}), 80);   // at most 80 % of the height
}

TEST(CallScreenState, DragsMoveFromTheResolvedPositionAndTogglesFlip)
{
    CallScreenState state;
    QSignalSpy changes(&state, &CallScreenState::changed);
    const QSizeF page(500, 700);
    const QSizeF preview = callPreviewSize(page.width());
    // With nothing stored yet, the drag starts from the default place: (374, 92) plus (-100, 50)
    // gives (274, 142).
    state.moveVideoPreview({-100, 50}, page, preview);
    EXPECT_EQ(*state.previewOffset(), QPointF(274, 142));
    // A drag beyond the edge stores the clamped start plus the movement; the position stays clamped.
    state.moveVideoPreview({-1000, 0}, page, preview);
    EXPECT_EQ(*state.previewOffset(), QPointF(-726, 142));
    EXPECT_EQ(state.resolvePreviewPosition(page, preview), QPointF(14, 142));
    // Starts from the clamped 14, not from the stored -726, so ten to the right shows at once as
    // 24. Otherwise the user would first have to drag back all the way that was overshot.
    state.moveVideoPreview({10, 0}, page, preview);
    EXPECT_EQ(state.resolvePreviewPosition(page, preview), QPointF(24, 142));

    state.moveVideoPreview({0, 1000}, page, preview);
    EXPECT_NEAR(state.resolvePreviewPosition(page, preview).y(), 700 - 156.8 - 132, 1e-9);
    // The stored y is 1142 by now. Hiding the overlay moves the lower limit from 411.2 to 529.2,
    // and the preview follows without another drag.
    state.toggleFullscreenVideo();
    EXPECT_FALSE(state.overlayVisible());
    EXPECT_NEAR(state.resolvePreviewPosition(page, preview).y(), 700 - 156.8 - 14, 1e-9);
    state.swapVideoSurfaces();
    state.swapVideoSurfaces();
    EXPECT_FALSE(state.swapped());
    // Four moves, one toggle and two swaps; asking for the resolved position emits nothing.
    EXPECT_EQ(changes.count(), 7);
}
