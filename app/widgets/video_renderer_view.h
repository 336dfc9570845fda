#pragma once

#include "platform/webrtc/webrtc_backend.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QWidget>

#include <functional>

class QPainter;
class QVideoSink;

namespace quelto {

// The part of a frame of `frame` pixels that covers `target` when scaled to fill it: the whole
// frame cut evenly on the two sides that stick out.
QRectF coverSourceRect(const QSize &frame, const QSizeF &target);

// The frame as an image that shares its bytes (valid while `frame` lives).
QImage imageOfFrame(const VideoFrame &frame);

// Draws `frame` to cover `target`, cut evenly on the two sides that stick out, mirrored on
// request. A frame that already covers the target's device pixels exactly (as the backend scales
// them for the views that told their size) is copied as it is; any other is scaled, bilinear.
void drawCoveringFrame(QPainter &painter, const QRectF &target, const QImage &frame, bool mirrored = false);

// Tells a renderer the device-pixel size at which `view` paints its picture (the size of
// `target()`, or the whole view) while the view is shown, and nothing while it is hidden, so the
// backend scales the pictures for it; lets go of the renderer when either goes.
class ViewSizeReport : public QObject {
public:
    explicit ViewSizeReport(QWidget *view, std::function<QSizeF()> target = {});
    ~ViewSizeReport() override;
    void setRenderer(webrtc::VideoRenderer *renderer);
    // The target's size changed other than with the view's.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_view;
    std::function<QSizeF()> m_target;
    QPointer<webrtc::VideoRenderer> m_renderer;
};

// Paints the latest frame of a renderer cropped to cover the widget, mirrored on request (a
// preview of one's own camera); it tells the renderer its size, so the frames come scaled. Without a frame it shows its background
// colour. A repaint is asked for per frame and Qt merges the requests, so a busy UI thread skips
// frames rather than falling behind.
class VideoRendererView : public QWidget {
    Q_OBJECT
public:
    explicit VideoRendererView(QWidget *parent = nullptr);
    explicit VideoRendererView(webrtc::VideoRenderer *renderer, QWidget *parent = nullptr);
    ~VideoRendererView() override;

    // Not owned; the view lets go when the renderer is destroyed.
    void setRenderer(webrtc::VideoRenderer *renderer);
    webrtc::VideoRenderer *renderer() const { return m_renderer; }
    void setMirrored(bool mirrored);
    bool isMirrored() const { return m_mirrored; }
    void setBackgroundColor(const QColor &color);
    bool hasFrame() const;
    // A sink that receives the same frames, made on first use; null when the media module, which
    // holds Qt Multimedia, cannot be loaded.
    QVideoSink *videoSink();
    // How many times the view has painted (to see that frames are merged, not queued).
    int paintCount() const { return m_paints; }

Q_SIGNALS:
    // The painted picture appeared or went away.
    void hasFrameChanged(bool hasFrame);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _onFrame();

    QPointer<webrtc::VideoRenderer> m_renderer;
    QMetaObject::Connection m_frames;
    ViewSizeReport *m_size;
    QVideoSink *m_sink = nullptr;
    QObject *m_sinkFeed = nullptr;
    void (*m_setFeedRenderer)(QObject *feed, webrtc::VideoRenderer *renderer) = nullptr;
    QColor m_background;
    bool m_mirrored = false;
    bool m_hadFrame = false;
    int m_paints = 0;
};

}  // namespace quelto
