#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

class QToolButton;

namespace quelto {

// A picture of the private chat over the whole window: a 92 % black backdrop, the picture fitted
// inside, the wheel zooms up to 5× (dragging pans a zoomed picture), and two buttons in the top
// right corner: download and close.
class PrivateImageViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMaxZoom = 5.0;

    // `downloadLabel` and `closeLabel`: the buttons' tool tips in the interface language.
    PrivateImageViewer(QImage image, std::function<void()> onDownload, const QString &downloadLabel,
                       const QString &closeLabel, QWidget *parent = nullptr);

    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    QToolButton *downloadButton() const { return m_download; }
    QToolButton *closeButton() const { return m_close; }
    // Where the picture is drawn.
    QRectF pictureRect() const;

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void place();

    QImage m_image;
    std::function<void()> m_onDownload;
    QToolButton *m_download;
    QToolButton *m_close;
    double m_zoom = 1.0;
    QPointF m_pan;
    QPointF m_dragFrom;
};

}  // namespace quelto
