#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVariantMap>

#include <optional>

class QPainter;

namespace quelto {

// The part of a media body under the pointer.
enum class MediaPart {
    none,
    voicePlay,
    voiceWave,  // seeks on press and while dragged
    voiceRate,
    picture,
    pictureDownload,
    fileCard,
    videoSurface,
    videoPlay,
    videoSeek,  // seeks on press and while dragged
    videoFullScreen,
    videoDownload,
    videoTile,  // the not yet prepared (or failed) video: prepares again
};

// What a conversation shows inside a media bubble (voice player, picture, file card, video) in
// place of the plain placeholder row. The list has no widgets per row: the body is measured and
// painted here, and the list reports which part the pointer meets. A conversation without one
// shows the placeholder.
class BubbleMedia {
public:
    virtual ~BubbleMedia() = default;
    // The body's size for a voice or media record within `maxWidth` and, when above 0, within
    // `maxHeight`; none: the placeholder row.
    virtual std::optional<QSize> bodySize(const QVariantMap &record, int maxWidth, int maxHeight) = 0;
    virtual void paintBody(QPainter &painter, const QRect &body, const QVariantMap &record, bool isMe) = 0;
    // `point` relative to the body's top-left corner.
    virtual MediaPart partAt(const QVariantMap &record, const QSize &body, const QPoint &point) = 0;
};

}  // namespace quelto
