/*
 * Shows a round avatar that is painted from either a picture or an initial. The setters store
 * their value and ask for a repaint, and painting prefers the picture whenever the stored image is
 * not null. Name and picture are independent, so either can be set first.
 */
#include "ui/avatar_widget.h"

#include <QPainter>
#include <QPainterPath>

#include "theme/velmora_palette.h"

namespace quelto {

AvatarWidget::AvatarWidget(QWidget *parent, int diameter) : QWidget(parent), m_diameter(diameter)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_initial);
}

// Screen readers get the trimmed name, or "?" when it is blank.
void AvatarWidget::setName(const QString &name)
{
    m_name = name;
    m_initial = avatarInitial(name);
    setAccessibleName(name.trimmed().isEmpty() ? m_initial : name.trimmed());
    update();
}

// A failed decode stores a null image, so it also removes an earlier picture.
void AvatarWidget::setAvatarText(const QString &text, const AvatarDecodeLimits &limits)
{
    setImage(decodeAvatarText(text, limits));
}

void AvatarWidget::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void AvatarWidget::setDiameter(int diameter)
{
    // The fixed size policy takes its size from sizeHint(), so the layout must be told to ask
    // again.
    m_diameter = std::max(1, diameter);
    updateGeometry();
    update();
}

void AvatarWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The circle is centred in whatever box the widget got: 60 by 40 gives a circle of 40 starting
    // at x = 10.
    const int side = std::min(width(), height());
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_image.isNull()) {
        painter.setClipPath(clip);
        // Fill the circle, cropping the longer side.
        const QSize source = m_image.size().scaled(circle.size().toSize(), Qt::KeepAspectRatioByExpanding);
        // A 200 by 100 picture in a circle of 40 becomes 80 by 40, and the clip cuts 20 from each
        // side.
        const QRectF target(circle.center().x() - source.width() / 2.0, circle.center().y() - source.height() / 2.0,
                            source.width(), source.height());
        painter.drawImage(target, m_image);
        return;
    }
    painter.fillPath(clip, QColor::fromRgba(VelmoraPalette::kContainer));
    QFont font = painter.font();
    // The letter is two fifths of the circle, 16 px for 40, and stays at 8 px for circles under
    // 20.
    font.setPixelSize(std::max(8, side * 2 / 5));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(VelmoraPalette::kAccent));
    painter.drawText(circle, Qt::AlignCenter, m_initial);
}

}  // namespace quelto
