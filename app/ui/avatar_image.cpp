/*
 * Turns avatar text into a picture within limits, picks the initial that stands in for a missing
 * picture, and paints a call member's round portrait. Decoding runs the cheap checks first: text
 * length, then byte count, then the size the picture declares, and only then its pixels. The
 * functions keep no state between calls.
 */
#include "ui/avatar_image.h"

#include "theme/icon_font.h"
#include "theme/velmora_palette.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quelto {

QImage decodeAvatarText(const QString &text, const AvatarDecodeLimits &limits)
{
    QString payload = text.trimmed();
    const qsizetype comma = payload.lastIndexOf(QLatin1Char(','));
    if (comma >= 0)
        payload = payload.mid(comma + 1);
    // The strict decoder below refuses white space, so Base64 broken into lines has to be joined
    // first.
    payload.remove(QLatin1Char(' ')).remove(QLatin1Char('\n')).remove(QLatin1Char('\r')).remove(QLatin1Char('\t'));
    if (payload.isEmpty())
        return {};
    // Four Base64 characters carry three bytes: refuse before decoding anything too large.
    if (payload.size() / 4 * 3 > limits.maxBytes)
        return {};
    // Characters outside Latin-1 become '?', which is not Base64, so they fail here too. The
    // estimate above rounds down (7 characters count as 3 bytes but can hold 5), hence the exact
    // check after decoding.
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > limits.maxBytes)
        return {};
    QBuffer buffer;
    buffer.setData(decoded.decoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The limit is in megabytes at four bytes a pixel: 2048 a side gives 16. A side of 256 would
    // give 0, which Qt takes as no limit, so the value is raised to at least 1.
    reader.setAllocationLimit(int(std::max<qsizetype>(1, (qsizetype(limits.maxDimension) * limits.maxDimension * 4) >> 20)));
    // Asks for the size before any pixels are decoded; a format that cannot tell it is refused.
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

void paintCallPortrait(QPainter &painter, const QPointF &centre, qreal radius, const std::optional<QImage> &avatar,
                       qreal iconSize)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(VelmoraPalette::kContainer));
    painter.drawEllipse(centre, radius, radius);
    if (avatar) {
        QPainterPath circle;
        circle.addEllipse(centre, radius, radius);
        // Intersecting respects a clip the caller has set; restore() below brings that clip back.
        painter.setClipPath(circle, Qt::IntersectClip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), *avatar);
    } else {
        IconFont::instance().paint(painter, QStringLiteral("person"),
                                   QRectF(centre.x() - iconSize / 2, centre.y() - iconSize / 2, iconSize, iconSize), QColor(VelmoraPalette::kWhite));
    }
    painter.restore();
}

}  // namespace quelto
