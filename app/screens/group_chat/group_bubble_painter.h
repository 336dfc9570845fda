#pragma once

#include <QHash>
#include <QImage>
#include <QRect>

#include <QTimeZone>

#include <functional>
#include <optional>

#include "screens/conversation/inline_video_row.h"
#include "screens/conversation/message_row_painter.h"
#include "screens/conversation/picture_cache.h"

namespace quelto {

class InlineVideoState;

// The group conversation's bubbles, on the shared bubble layout: the sender above other members'
// messages, no delivery ticks, no hover actions and no lock, the day chip from the group's own
// date rule, and reaction chips in the order the emoji first occur, each with its count. Media
// bodies: a picture cropped to its box (each picture scaled once per size), a voice row with its
// play or stop button, a file row, and the video playing inline (the conversations' shared video
// row), each with a save button where it has one.
class GroupBubblePainter final : public MessageRowPainter {
public:
    // The day chip's text of a message (the state's date rule, which knows today).
    // The day chip above a record, in the zone the list shows its times in.
    using DateLabel = std::function<QString(const QVariantMap &record, const QTimeZone &zone)>;
    explicit GroupBubblePainter(DateLabel dateLabel) : m_dateLabel(std::move(dateLabel)) {}
    // The voice message playing now (its button shows stop).
    void setPlayingVoice(std::function<std::optional<QString>()> playing) { m_playing = std::move(playing); }
    // The inline player of a video message (made when its row is first laid out); unset or null:
    // the row shows the box of a video being prepared.
    void setInlineVideos(std::function<InlineVideoState *(const QVariantMap &record)> videos) { m_videos = std::move(videos); }
    // The measures of the group's inline video row.
    static const InlineVideoLook &videoLook();
    // Pictures scaled so far (the bench counts them).
    int scaledPictures() const { return m_pictures.decodes(); }
    // The pictures, decoded on workers: their `decoded` asks for a repaint.
    PictureCache &pictures() const { return m_pictures; }
    // The short reason a picture refused for its size shows, in the interface's language.
    void setRefusedPictureText(std::function<QString()> text) { m_refusedText = std::move(text); }

    // The record the shared layout reads for a group message.
    static QVariantMap sharedLayoutRecord(const QVariantMap &record, const QString &me);

    BubbleLayout layout(const QVariantMap &record, const std::optional<QString> &separator, int width,
                        const BubbleContext &context) const override;
    void paint(QPainter &painter, const BubbleLayout &layout, const BubblePaintState &state,
               const BubbleContext &context) const override;
    BubbleHit hitTest(const BubbleLayout &layout, const QPoint &point, bool hovered) const override;

    // One media body, by message id.
    struct MediaBody {
        enum class Kind { image, voice, video, file, missing } kind = Kind::missing;
        QString title;
        QString subtitle;
        QString picturePath;
        QByteArray pictureBytes;
        bool refused = false;  // a picture too large to be decoded
        QRect box;     // the body (picture, poster, row) in row coordinates
        QRect button;  // play/stop of a voice row, save of a file
        QVariantMap record;  // a video's message, for its player
    };

private:
    MediaBody _mediaBody(const QVariantMap &record, int maxWidth, int maxHeight) const;
    void _paintMedia(QPainter &painter, const BubbleLayout &layout, const MediaBody &body) const;
    InlineVideoShown _videoShown(const QVariantMap &record) const;

    DateLabel m_dateLabel;
    std::function<std::optional<QString>()> m_playing;
    std::function<InlineVideoState *(const QVariantMap &)> m_videos;
    mutable QHash<QString, MediaBody> m_bodies;
    std::function<QString()> m_refusedText;
    mutable PictureCache m_pictures;  // by message id (and size)
};

}  // namespace quelto
