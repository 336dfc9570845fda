/*
 * Fills the whole widget with a backdrop, lets the ZoomableImage base draw the picture over it and
 * keeps two buttons in the top right corner. The download button runs the callback given at
 * construction. The close button and Escape only emit closeRequested, so whoever listens has to
 * take the viewer down.
 */
#include "screens/chat/private_image_viewer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

#include "screens/chat/media_view_button.h"
#include "theme/shade_style.h"
#include "theme/velmora_palette.h"
#include "theme/video_style.h"

namespace quelto {

namespace {

QToolButton *filledButton(QWidget *parent, ChatIcon icon, const QString &tip, const QString &name)
{
    return mediaViewButton(parent, icon, tip, name, QColor(VelmoraPalette::kOnSurface), QColor(VelmoraPalette::kContainer),
                           QColor(VelmoraPalette::kRaisedSelected));
}

}  // namespace

PrivateImageViewer::PrivateImageViewer(QImage image, std::function<void()> onDownload, const QString &downloadLabel,
                                       const QString &closeLabel, QWidget *parent)
    : ZoomableImage(std::move(image), parent), m_onDownload(std::move(onDownload))
{
    setObjectName(QStringLiteral("private-image-viewer"));
    setFocusPolicy(Qt::StrongFocus);
    m_download = filledButton(this, ChatIcon::download, downloadLabel, QStringLiteral("image-viewer-download"));
    m_close = filledButton(this, ChatIcon::close, closeLabel, QStringLiteral("image-viewer-close"));
    connect(m_download, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without a callback the click does nothing.
        if (m_onDownload)
            m_onDownload();
    });
    connect(m_close, &QToolButton::clicked, this, &PrivateImageViewer::closeRequested);
    place();
}

double PrivateImageViewer::wheelZoomFactor(const QWheelEvent &event) const
{
    // Qt reports 120 for one ordinary wheel notch: 120 gives 1.2, 60 about 1.095 and -120 about
    // 0.833, so equal turns up and down multiply back to 1.
    return std::pow(1.2, event.angleDelta().y() / 120.0);
}

void PrivateImageViewer::place()
{
    // The close button goes first because the download button is measured from its x. With a width
    // of 800 and buttons 40 wide, they land at 744 and 694.
    m_close->move(width() - 16 - m_close->width(), 16);
    m_download->move(m_close->x() - 10 - m_download->width(), 16);
}

void PrivateImageViewer::resizeEvent(QResizeEvent *event)
{
    ZoomableImage::resizeEvent(event);
    place();
}

void PrivateImageViewer::paintEvent(QPaintEvent *event)
{
    {
        // The block ends this painter before the base paints, as a widget takes only one active
        // painter at a time.
        QPainter p(this);
        p.fillRect(rect(), ShadeStyle::colour(VideoStyle::kViewerBackdrop));
    }
    ZoomableImage::paintEvent(event);
}

void PrivateImageViewer::mouseDoubleClickEvent(QMouseEvent *event) { mousePressEvent(event); }

void PrivateImageViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT closeRequested();
        return;
    }
    ZoomableImage::keyPressEvent(event);
}

}  // namespace quelto
