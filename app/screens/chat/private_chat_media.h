#pragma once

#include <QCache>
#include <QEasingCurve>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <chrono>

#include "screens/conversation/bubble_media.h"
#include "screens/conversation/picture_cache.h"

namespace quelto {

class AnimatedValues;
class ChatScreenState;
class InlineVideoState;
struct InlineVideoShown;
struct MediaPicture;

// The private chat's media bodies inside the list's bubbles: the voice player (button, waveform,
// time and rate chip), pictures (decoded once at the size they are shown), file cards and video
// rows. It reads the state for what to show and passes the list's presses and clicks to the
// state's operations.
class PrivateChatMedia final : public QObject, public BubbleMedia {
    Q_OBJECT
public:
    // The voice player's row.
    static constexpr int kVoiceWidth = 272;
    static constexpr int kVoiceHeight = 58;
    static constexpr int kVoiceButton = 46;
    static constexpr int kWaveHeight = 36;
    // Pictures: cropped to fill within these bounds; boxes while loading or broken.
    static constexpr int kPictureMinWidth = 150;
    static constexpr int kPictureMaxWidth = 340;
    static constexpr int kPictureMaxHeight = 330;
    static constexpr QSize kPictureBox{220, 120};
    // File cards and video rows.
    static constexpr int kFileMinWidth = 220;
    static constexpr int kFileMaxWidth = 330;
    static constexpr int kFileHeight = 64;
    static constexpr QSize kVideoTile{250, 140};
    static constexpr int kVideoMinWidth = 230;
    static constexpr int kVideoMaxWidth = 340;
    static constexpr int kVideoBar = 44;

    explicit PrivateChatMedia(ChatScreenState &state, QObject *parent = nullptr);

    std::optional<QSize> bodySize(const QVariantMap &record, int maxWidth, int maxHeight) override;
    void paintBody(QPainter &painter, const QRect &body, const QVariantMap &record, bool isMe) override;
    MediaPart partAt(const QVariantMap &record, const QSize &body, const QPoint &point) override;

    // The list's pointer reports.
    void pressed(const QVariantMap &record, MediaPart part, const QPoint &point, const QSize &body);
    void clicked(const QVariantMap &record, MediaPart part);

    // A played bar takes its colour, and a video's play mark fades, over these.
    static constexpr std::chrono::milliseconds kWaveMotion{90};
    static constexpr std::chrono::milliseconds kPlayMarkFade{150};
    // What a voice message's bars show of the played colour (0..1 each), and a video's play mark
    // of its opacity, as painted last; null before the message was painted.
    const AnimatedValues *waveMotion(const QString &messageId) const { return m_waves.value(messageId); }
    const AnimatedValues *playMarkMotion(const QString &messageId) const { return m_marks.value(messageId); }

    // The waveform's rectangle inside a voice body of `body` size.
    static QRect waveRect(const QSize &body);
    // The picture as shown in a box of `size`, decoded (on a worker) and cropped once, or what
    // stands for it meanwhile; a picture its header refuses is never decoded.
    PictureCache::Shown displayedPicture(const QString &key, const QString &path, const QByteArray &bytes, const QSize &size);
    PictureCache &pictures() { return m_pictures; }

Q_SIGNALS:
    // A bar's colour or a play mark is on its way: paint again.
    void repaintRequested();

private:
    // The message's motion, made on first use showing `targets` at once.
    AnimatedValues &motion(QHash<QString, AnimatedValues *> &motions, const QString &id, std::chrono::milliseconds duration,
                           const QEasingCurve &curve, const QList<double> &targets);
    std::optional<QSize> pictureSize(const QVariantMap &record, int maxWidth, int maxHeight);
    QSize naturalSize(const QString &key, const QString &path, const QByteArray &bytes);
    void paintVoice(QPainter &p, const QRect &body, const QVariantMap &record, bool isMe);
    void paintPicture(QPainter &p, const QRect &body, const QVariantMap &record);
    void paintFile(QPainter &p, const QRect &body, const QVariantMap &record, bool isMe);
    void paintVideo(QPainter &p, const QRect &body, const QVariantMap &record);
    void paintUnavailable(QPainter &p, const QRect &body, const QString &text);
    // Whether the message's picture is refused for its size.
    bool pictureRefused(const QVariantMap &record, const MediaPicture &picture);
    // What the message's video row shows now (the play mark fully there).
    InlineVideoShown videoShown(InlineVideoState *video) const;

    QPointer<ChatScreenState> m_state;
    PictureCache m_pictures;  // by message id (and size)
    QHash<QString, AnimatedValues *> m_waves;  // by message id, owned
    QHash<QString, AnimatedValues *> m_marks;  // by message id, owned
};

}  // namespace quelto
