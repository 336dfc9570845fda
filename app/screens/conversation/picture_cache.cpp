#include "screens/conversation/picture_cache.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <memory>

namespace quelto {

namespace {

// A reader over the file, or over the bytes (kept alive by `buffer`).
std::unique_ptr<QImageReader> openReader(const QString &path, const QByteArray &bytes, QBuffer &buffer)
{
    if (!path.isEmpty())
        return std::make_unique<QImageReader>(path);
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return std::make_unique<QImageReader>(&buffer);
}

}  // namespace

QSize PictureCache::naturalSize(const QString &key, const QString &path, const QByteArray &bytes)
{
    if (const auto found = m_natural.constFind(key); found != m_natural.constEnd())
        return *found;
    QBuffer buffer;
    const auto reader = openReader(path, bytes, buffer);
    const QSize size = reader->size();
    m_natural.insert(key, size);
    return size;
}

QImage PictureCache::picture(const QString &key, const QString &path, const QByteArray &bytes, const QSize &box, Mode mode)
{
    const QString cacheKey = key + QLatin1Char(mode == Mode::cover ? '@' : '#') + QString::number(box.width())
        + QLatin1Char('x') + QString::number(box.height());
    if (QImage *cached = m_decoded.object(cacheKey))
        return *cached;
    ++m_decodes;
    QBuffer buffer;
    const auto reader = openReader(path, bytes, buffer);
    reader->setAutoTransform(true);
    const QSize natural = reader->size();
    QImage image;
    if (natural.isValid() && !natural.isEmpty() && !box.isEmpty()) {
        const double sx = double(box.width()) / natural.width();
        const double sy = double(box.height()) / natural.height();
        const double scale = mode == Mode::cover ? std::max(sx, sy) : std::min(sx, sy);
        const QSize scaled(std::max(1, int(std::ceil(natural.width() * scale))), std::max(1, int(std::ceil(natural.height() * scale))));
        if (scale < 1.0)
            reader->setScaledSize(scaled);
        image = reader->read();
        if (!image.isNull() && image.size() != scaled)
            image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!image.isNull() && mode == Mode::cover) {
            const QRect crop((image.width() - box.width()) / 2, (image.height() - box.height()) / 2, box.width(), box.height());
            image = image.copy(crop);
        }
    }
    m_decoded.insert(cacheKey, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}

}  // namespace quelto
