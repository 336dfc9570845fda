#pragma once

#include "services/calls/call_types.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace quelto {

// What the one-to-one call page reads of the engine to decide its layers.
struct CallScreenInputs {
    CallPhase phase = CallPhase::idle;
    bool isVideo = false;
    bool remoteStream = false;  // the peer's renderer has a stream showing pictures
    bool localStream = false;   // one's own renderer has a stream
    bool cameraEnabled = true;
};

// The layers the page shows for some inputs and the page's own swap flag.
struct CallScreenView {
    enum class FullPage { audioBackground, remoteVideo, localVideo };

    bool remoteVideo = false;
    bool localVideo = false;
    bool swapped = false;     // the own video fills the page, the peer's sits in the preview
    bool videoMode = false;   // the peer's video is on: double taps hide and show the overlay
    bool incoming = false;    // the accept and decline buttons instead of the controls
    bool pulsing = false;     // the portrait pulses while the call is being set up
    FullPage fullPage = FullPage::audioBackground;
    bool previewShown = false;
    bool previewShowsOwn = false;
    bool previewPlaceholder = false;  // the own preview with the camera off
};

CallScreenView callScreenView(const CallScreenInputs &inputs, bool swapped);

// The peer's name, or "Собеседник" while there is none.
QString callPeerName(const std::optional<QString> &peer);

// The preview: 144 wide on a page at least 600 wide, else 112; 1.4 times as high.
QSizeF callPreviewSize(qreal pageWidth);

// Where the preview goes: the last dragged corner (or the top right below the texts) held at
// least 14 from every edge and, while the overlay shows, clear of the controls.
QPointF resolveCallPreviewPosition(const std::optional<QPointF> &offset, const QSizeF &area,
                                   const QSizeF &preview, bool overlayVisible);

// The compact, scrolling layout: a short column or a text scale that makes 14 points over 21.
bool isCompactCallLayout(qreal columnHeight, qreal textScale);

// The portrait's diameter in its area: 74 % of the width, at most 320 and 80 % of the height.
qreal callPortraitDiameter(const QSizeF &area);

// The state of the one-to-one call page: where the preview was dragged, whether the videos are
// swapped and whether the texts and buttons show. Everything else comes from the engine.
class CallScreenState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<QPointF> &previewOffset() const { return m_previewOffset; }
    bool swapped() const { return m_swapped; }
    bool overlayVisible() const { return m_overlayVisible; }

    void swapVideoSurfaces();
    void toggleFullscreenVideo();
    // One drag update: the current position plus the drag's movement becomes the stored corner.
    void moveVideoPreview(const QPointF &movement, const QSizeF &area, const QSizeF &previewSize);
    QPointF resolvePreviewPosition(const QSizeF &area, const QSizeF &previewSize) const;

Q_SIGNALS:
    void changed();

private:
    std::optional<QPointF> m_previewOffset;
    bool m_swapped = false;
    bool m_overlayVisible = true;
};

}  // namespace quelto
