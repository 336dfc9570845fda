/*
 * Works out what the call page shows and where its draggable preview sits. The free functions
 * compute from their arguments alone, while CallScreenState holds the swap flag, overlay flag and
 * preview offset between calls. Its swap, toggle and move methods each emit changed() after
 * updating that state, so a listener reads the new values.
 */
#include "screens/call/call_screen_state.h"

#include <algorithm>
#include <cmath>

namespace quelto {

namespace {
constexpr qreal kEdge = 14;
constexpr qreal kStartTop = 92;
constexpr qreal kControlsClearance = 132;
}  // namespace

CallScreenView callScreenView(const CallScreenInputs &inputs, bool swapped)
{
    CallScreenView view;
    view.remoteVideo = inputs.isVideo && inputs.remoteStream;
    view.localVideo = inputs.isVideo && inputs.localStream;
    // A swap needs both videos; if either stream is absent the request is ignored here, though the
    // caller's flag stays set.
    view.swapped = swapped && view.remoteVideo && view.localVideo;
    view.videoMode = view.remoteVideo;
    view.incoming = inputs.phase == CallPhase::incoming;
    view.pulsing = inputs.phase == CallPhase::incoming || inputs.phase == CallPhase::outgoing
                   || inputs.phase == CallPhase::connecting;
    if (view.swapped)
        view.fullPage = CallScreenView::FullPage::localVideo;
    else if (view.remoteVideo)
        view.fullPage = CallScreenView::FullPage::remoteVideo;
    if (!view.incoming) {
        if (view.swapped) {
            view.previewShown = true;
        } else if (view.localVideo) {
            view.previewShown = true;
            view.previewShowsOwn = true;
            // The local stream can exist while the camera is off, so the preview stays up with a
            // placeholder.
            view.previewPlaceholder = !inputs.cameraEnabled;
        }
    }
    return view;
}

QString callPeerName(const std::optional<QString> &peer)
{
    return peer ? *peer : QStringLiteral("Собеседник");
}

QSizeF callPreviewSize(qreal pageWidth)
{
    const qreal width = pageWidth >= 600 ? 144 : 112;
    return {width, width * 1.4};
}

QPointF resolveCallPreviewPosition(const std::optional<QPointF> &offset, const QSizeF &area,
                                   const QSizeF &preview, bool overlayVisible)
{
    // The floor at kEdge keeps the upper bound from dropping below the lower one in a tiny area,
    // which std::clamp requires.
    const qreal maxX = std::max(kEdge, area.width() - preview.width() - kEdge);
    // With a height of 800 and a preview of 156.8, the limit is 511.2 under the overlay and 629.2
    // without it.
    const qreal maxY = std::max(kEdge, area.height() - preview.height() - (overlayVisible ? kControlsClearance : kEdge));
    const QPointF start = offset.value_or(QPointF(maxX, kStartTop));
    return {std::clamp(start.x(), kEdge, maxX), std::clamp(start.y(), kEdge, maxY)};
}

bool isCompactCallLayout(qreal columnHeight, qreal textScale)
{
    // Text scales above 1.5 count as compact at any height.
    return columnHeight < 420 || 14 * textScale > 21;
}

qreal callPortraitDiameter(const QSizeF &area)
{
    // A 400 by 300 area gives min(296, 320, 240) = 240; a negative size gives 0.
    return std::max<qreal>(0, std::min({area.width() * 0.74, 320.0, area.height() * 0.8}));
}

void CallScreenState::swapVideoSurfaces()
{
    m_swapped = !m_swapped;
    Q_EMIT changed();
}

void CallScreenState::toggleFullscreenVideo()
{
    m_overlayVisible = !m_overlayVisible;
    Q_EMIT changed();
}

void CallScreenState::moveVideoPreview(const QPointF &movement, const QSizeF &area, const QSizeF &previewSize)
{
    // Starting from the clamped position stops overshoot from building up across moves; the sum
    // itself is stored unclamped and limited when next resolved.
    m_previewOffset = resolvePreviewPosition(area, previewSize) + movement;
    Q_EMIT changed();
}

QPointF CallScreenState::resolvePreviewPosition(const QSizeF &area, const QSizeF &previewSize) const
{
    return resolveCallPreviewPosition(m_previewOffset, area, previewSize, m_overlayVisible);
}

}  // namespace quelto
