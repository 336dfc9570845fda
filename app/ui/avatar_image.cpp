#include "ui/avatar_image.h"

#include <QBuffer>
#include <QImageReader>
#include <QTextBoundaryFinder>

#include <algorithm>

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

}  // namespace quelto
