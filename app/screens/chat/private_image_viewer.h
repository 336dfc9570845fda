#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

#include "screens/conversation/image_viewer.h"

class QToolButton;

namespace quelto {

// A picture of the private chat over the whole window: a 92 % black backdrop, the shared zoomable
// picture (the wheel zooms up to 5×, dragging pans a zoomed picture), and two buttons in the top
// right corner: download and close.
class PrivateImageViewer : public ZoomableImage {
    Q_OBJECT
public:
    // `downloadLabel` and `closeLabel`: the buttons' tool tips in the interface language.
    PrivateImageViewer(QImage image, std::function<void()> onDownload, const QString &downloadLabel,
                       const QString &closeLabel, QWidget *parent = nullptr);

    QToolButton *downloadButton() const { return m_download; }
    QToolButton *closeButton() const { return m_close; }

Q_SIGNALS:
    void closeRequested();

protected:
    // A fifth a notch, in proportion to how far the wheel turned.
    double wheelZoomFactor(const QWheelEvent &event) const override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The wheel alone zooms here: a double click is a press.
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void place();

    std::function<void()> m_onDownload;
    QToolButton *m_download;
    QToolButton *m_close;
};

}  // namespace quelto
