#include "ui/avatar_widget.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include "theme/velmora_palette.h"

namespace quelto {

QImage decodeAvatarText(const QString &text, const AvatarDecodeLimits &limits)
{
    QString payload = text.trimmed();
    const qsizetype comma = payload.lastIndexOf(QLatin1Char(','));
    if (comma >= 0)
        payload = payload.mid(comma + 1);
    payload.remove(QLatin1Char(' ')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r')).remove(QLatin1Char('\t'));
    if (payload.isEmpty())
        return {};
    // Four Base64 characters carry three bytes: refuse before decoding anything too large.
    if (payload.size() / 4 * 3 > limits.maxBytes)
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > limits.maxBytes)
        return {};
    QBuffer buffer;
    buffer.setData(decoded.decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(int(std::max<qsizetype>(1, (qsizetype(limits.maxDimension) * limits.maxDimension * 4) >> 20)));
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > limits.maxDimension || size.height() > limits.maxDimension)
        return {};
    QImage image = reader.read();
    if (image.isNull() || image.width() > limits.maxDimension || image.height() > limits.maxDimension)
        return {};
    return image;
}

QString avatarInitial(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : trimmed.size()).toUpper();
}

AvatarWidget::AvatarWidget(QWidget *parent, int diameter) : QWidget(parent), m_diameter(diameter)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_initial);
}

void AvatarWidget::setName(const QString &name)
{
    m_name = name;
    m_initial = avatarInitial(name);
    setAccessibleName(name.trimmed().isEmpty() ? m_initial : name.trimmed());
    update();
}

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
    m_diameter = std::max(1, diameter);
    updateGeometry();
    update();
}

void AvatarWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int side = std::min(width(), height());
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!m_image.isNull()) {
        painter.setClipPath(clip);
        // Fill the circle, cropping the longer side.
        const QSize source = m_image.size().scaled(circle.size().toSize(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(circle.center().x() - source.width() / 2.0, circle.center().y() - source.height() / 2.0,
                            source.width(), source.height());
        painter.drawImage(target, m_image);
        return;
    }
    painter.fillPath(clip, QColor::fromRgba(VelmoraPalette::kContainer));
    QFont font = painter.font();
    font.setPixelSize(std::max(8, side * 2 / 5));
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(VelmoraPalette::kAccent));
    painter.drawText(circle, Qt::AlignCenter, m_initial);
}

}  // namespace quelto
