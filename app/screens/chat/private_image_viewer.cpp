#include "screens/chat/private_image_viewer.h"

#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "screens/chat/media_view_button.h"
#include "theme/velmora_palette.h"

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
    : QWidget(parent), m_image(std::move(image)), m_onDownload(std::move(onDownload))
{
    setObjectName(QStringLiteral("private-image-viewer"));
    setFocusPolicy(Qt::StrongFocus);
    m_download = filledButton(this, ChatIcon::download, downloadLabel, QStringLiteral("image-viewer-download"));
    m_close = filledButton(this, ChatIcon::close, closeLabel, QStringLiteral("image-viewer-close"));
    connect(m_download, &QToolButton::clicked, this, [this] {
        if (m_onDownload)
            m_onDownload();
    });
    connect(m_close, &QToolButton::clicked, this, &PrivateImageViewer::closeRequested);
    place();
}

void PrivateImageViewer::setZoom(double zoom)
{
    m_zoom = std::clamp(zoom, 1.0, kMaxZoom);
    if (m_zoom == 1.0)
        m_pan = {};
    update();
}

QRectF PrivateImageViewer::pictureRect() const
{
    if (m_image.isNull())
        return {};
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * m_zoom;
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_pan;
    return QRectF(centre.x() - fitted.width() / 2, centre.y() - fitted.height() / 2, fitted.width(), fitted.height());
}

void PrivateImageViewer::place()
{
    m_close->move(width() - 16 - m_close->width(), 16);
    m_download->move(m_close->x() - 10 - m_download->width(), 16);
}

void PrivateImageViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void PrivateImageViewer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, int(0.92 * 255)));
    if (!m_image.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(pictureRect(), m_image);
    }
}

void PrivateImageViewer::wheelEvent(QWheelEvent *event)
{
    const double steps = event->angleDelta().y() / 120.0;
    setZoom(m_zoom * std::pow(1.2, steps));
    event->accept();
}

void PrivateImageViewer::mousePressEvent(QMouseEvent *event)
{
    m_dragFrom = event->position();
    event->accept();
}

void PrivateImageViewer::mouseMoveEvent(QMouseEvent *event)
{
    if (m_zoom > 1.0 && (event->buttons() & Qt::LeftButton)) {
        m_pan += event->position() - m_dragFrom;
        m_dragFrom = event->position();
        update();
    }
    event->accept();
}

void PrivateImageViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quelto
