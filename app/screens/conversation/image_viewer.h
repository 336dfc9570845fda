#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

#include "screens/conversation/image_viewer_dialog.h"

namespace quelto {

// A picture shown whole (fitted inside), zoomed with the wheel up to five times and moved by
// dragging while zoomed, never further than it overhangs the view. Transparent around the picture:
// a viewer built on it paints its own backdrop first.
class ZoomableImage : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMaxZoom = 5.0;

    explicit ZoomableImage(QImage image, QWidget *parent = nullptr);
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    const QImage &image() const { return m_image; }
    // The picture, once it has been decoded.
    void setImage(QImage image);
    // Where the picture is drawn now, in widget coordinates.
    QRectF pictureRect() const;

protected:
    // How much one wheel event zooms: a quarter in or out a notch.
    virtual double wheelZoomFactor(const QWheelEvent &event) const;
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void boundPan();

    QImage m_image;
    double m_zoom = 1.0;
    QPointF m_pan;
    QPointF m_dragFrom;
};

}  // namespace quelto
