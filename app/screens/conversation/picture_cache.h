#pragma once

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QString>

namespace quelto {

// Pictures of a list's media bodies, decoded once at the size they are shown (a JPEG scales
// while decoding) and kept by key and size. `cover` crops the picture to fill the box; `fit`
// scales it to lie inside the box (the result may be smaller than the box). The source is a
// file path or, when that is empty, the bytes.
class PictureCache {
public:
    enum class Mode { cover, fit };

    explicit PictureCache(int budgetKiB = 48 * 1024) : m_decoded(budgetKiB) {}

    // The picture's own size; invalid when it does not decode (remembered per key).
    QSize naturalSize(const QString &key, const QString &path, const QByteArray &bytes = {});
    // The picture as shown in `box`; null when it cannot be decoded.
    QImage picture(const QString &key, const QString &path, const QByteArray &bytes, const QSize &box, Mode mode);
    // Pictures decoded so far (a bench and tests count them).
    int decodes() const { return m_decodes; }

private:
    QHash<QString, QSize> m_natural;
    QCache<QString, QImage> m_decoded;  // cost in KiB
    int m_decodes = 0;
};

}  // namespace quelto
