#pragma once

#include <QImage>
#include <QPointF>
#include <QString>

#include <optional>

class QPainter;

namespace quelto {

// Avatars travel as Base64 text, sometimes with a data-URL prefix. Decoding is bounded: text whose
// bytes would exceed `maxBytes`, and pictures larger than `maxDimension` on a side, give no picture
// instead of a large allocation.
struct AvatarDecodeLimits {
    qsizetype maxBytes = 4 * 1024 * 1024;
    int maxDimension = 2048;
};

// The picture in `text`: standard Base64, or a data URL (the text after the last comma is
// decoded). A null image when the text is empty, not Base64, not a picture, or over the limits.
QImage decodeAvatarText(const QString &text, const AvatarDecodeLimits &limits = {});

// The first user-perceived character of the trimmed name in upper case ("?" for a blank name), so
// that a name starting with an emoji or a combining sequence keeps it whole.
QString avatarInitial(const QString &name);

// A call member shown without pictures: their avatar in a circle of `radius` on the container
// colour, or a white person icon of `iconSize` when they have none.
void paintCallPortrait(QPainter &painter, const QPointF &centre, qreal radius, const std::optional<QImage> &avatar,
                       qreal iconSize);

}  // namespace quelto
