/*
 * Shows one picture that can be zoomed and dragged, and wraps it in a dialog with download and
 * close buttons. The widget's state is the image, the zoom and the pan, and pictureRect derives
 * the drawn rectangle from these on each call. Code that changes one of them calls boundPan and
 * then update, so the pan is back in range before the next paint. The dialog starts with an empty
 * picture and fills it in when decoding ends.
 */
#include "screens/conversation/image_viewer.h"
#include "screens/conversation/picture_cache.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "theme/conversation_style.h"
#include "theme/icon_font.h"
#include "theme/velmora_palette.h"
#include "widgets/plain_text.h"

namespace quelto {

ZoomableImage::ZoomableImage(QImage image, QWidget *parent) : QWidget(parent), m_image(std::move(image))
{
    setObjectName(QStringLiteral("zoomableImage"));
}

void ZoomableImage::setImage(QImage image)
{
    m_image = std::move(image);
    // The new picture may have other proportions, so a pan that was valid for the old one may now
    // be too large.
    boundPan();
    update();
}

void ZoomableImage::setZoom(double zoom)
{
    // At 1.0 the picture is exactly fitted, so it can't be made smaller than that; a step from 4.5
    // by 1.25 stops at 5.
    m_zoom = std::clamp(zoom, 1.0, kMaxZoom);
    boundPan();
    update();
}

QRectF ZoomableImage::pictureRect() const
{
    // Guards the divisions below; with no picture yet the rectangle is empty and nothing is drawn.
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    // The smaller ratio makes both sides fit. A 200 by 100 picture in a 400 by 400 view has ratios
    // 2 and 4, so fit is 2, and at zoom 2 it is drawn 800 by 400.
    const double fit = std::min(double(width()) / m_image.width(), double(height()) / m_image.height());
    const QSizeF size(m_image.width() * fit * m_zoom, m_image.height() * fit * m_zoom);
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + m_pan;
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

void ZoomableImage::boundPan()
{
    // The picture may move only as far as it overhangs the view.
    const QRectF shown = pictureRect();
    // Half the overhang on each side: 800 wide in a 400 view allows a pan of 200 either way, and a
    // side that fits allows 0, which centres it again. Zooming back to 1 therefore also clears the
    // pan.
    const double x = std::max(0.0, (shown.width() - width()) / 2);
    const double y = std::max(0.0, (shown.height() - height()) / 2);
    m_pan.setX(std::clamp(m_pan.x(), -x, x));
    m_pan.setY(std::clamp(m_pan.y(), -y, y));
}

void ZoomableImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), m_image);
}

double ZoomableImage::wheelZoomFactor(const QWheelEvent &event) const
{
    // The two factors are inverses (1.25 times 0.8 is 1), so a notch out undoes a notch in unless
    // the clamp cut one short.
    return event.angleDelta().y() > 0 ? 1.25 : 0.8;
}

void ZoomableImage::wheelEvent(QWheelEvent *event)
{
    setZoom(m_zoom * wheelZoomFactor(*event));
    event->accept();
}

void ZoomableImage::mousePressEvent(QMouseEvent *event) { m_dragFrom = event->position(); }

void ZoomableImage::mouseMoveEvent(QMouseEvent *event)
{
    m_pan += event->position() - m_dragFrom;
    // The start point moves along with the pointer, so each event adds just its own step to the
    // pan.
    m_dragFrom = event->position();
    boundPan();
    update();
}

void ZoomableImage::mouseDoubleClickEvent(QMouseEvent *) { setZoom(m_zoom > 1.0 ? 1.0 : 2.0); }

DialogRequest imageViewerDialog(const QByteArray &bytes, std::function<void()> onDownload, const QString &closeToolTip)
{
    DialogRequest request;
    request.name = QStringLiteral("imageViewer");
    request.maxWidth = 0;
    request.scrimOpacity = 0.92;
    // Captures by value, because the builder is kept in the request and runs after this function
    // has returned.
    request.build = [bytes, onDownload, closeToolTip](QWidget *parent, const CloseWith &close) {
        auto *page = new QWidget(parent);
        page->setObjectName(QStringLiteral("imageViewerPage"));
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        auto *bar = new QHBoxLayout;
        bar->addStretch();
        const QColor white = QColor::fromRgba(VelmoraPalette::kWhite);
        auto button = [page, white](const QString &icon, const QString &tip, const QString &name) {
            auto *b = new QToolButton(page);
            b->setObjectName(name);
            b->setIcon(materialIcon(icon, ConversationStyle::kViewerIconSize, white));
            b->setIconSize(QSize(ConversationStyle::kViewerIconSize, ConversationStyle::kViewerIconSize));
            b->setToolTip(plainToolTip(tip));
            b->setAutoRaise(true);
            return b;
        };
        QToolButton *download = button(QStringLiteral("download"), QStringLiteral("Скачать"), QStringLiteral("imageViewerDownload"));
        QToolButton *closeButton = button(QStringLiteral("close"), closeToolTip, QStringLiteral("imageViewerClose"));
        download->setVisible(bool(onDownload));
        bar->addWidget(download);
        bar->addWidget(closeButton);
        column->addLayout(bar);
        // Decoded on a worker, within the pictures' limits; shown when it is done.
        auto *picture = new ZoomableImage(QImage(), page);
        decodePictureLater(picture, QString(), bytes, QSize(), PictureFit::fit,
                           [picture](DecodedPicture decoded) { picture->setImage(std::move(decoded.image)); });
        picture->setMinimumSize(ConversationStyle::kViewerMinPicture);
        // The stretch gives the picture the height that the button bar leaves.
        column->addWidget(picture, 1);
        QObject::connect(download, &QToolButton::clicked, page, [onDownload] {
            // The button is hidden without a callback, and calling an empty std::function would
            // throw.
            if (onDownload)
                onDownload();
        });
        // An invalid QVariant closes the viewer with no answer.
        QObject::connect(closeButton, &QToolButton::clicked, page, [close] { close(QVariant()); });
        return page;
    };
    return request;
}

}  // namespace quelto
