#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include "screens/conversation/bubble_media.h"
#include "screens/conversation/picture_cache.h"

namespace quelto {

class ChatScreenState;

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

    std::optional<QSize> bodySize(const QVariantMap &record, int maxWidth) override;
    void paintBody(QPainter &painter, const QRect &body, const QVariantMap &record, bool isMe) override;
    MediaPart partAt(const QVariantMap &record, const QSize &body, const QPoint &point) override;

    // The list's pointer reports.
    void pressed(const QVariantMap &record, MediaPart part, const QPoint &point, const QSize &body);
    void clicked(const QVariantMap &record, MediaPart part);

    // The waveform's rectangle inside a voice body of `body` size.
    static QRect waveRect(const QSize &body);
    // The picture as shown in a box of `size`, decoded and cropped once; null when it cannot be.
    QImage displayedPicture(const QString &key, const QString &path, const QByteArray &bytes, const QSize &size);

private:
    std::optional<QSize> pictureSize(const QVariantMap &record, int maxWidth);
    QSize naturalSize(const QString &key, const QString &path, const QByteArray &bytes);
    void paintVoice(QPainter &p, const QRect &body, const QVariantMap &record, bool isMe);
    void paintPicture(QPainter &p, const QRect &body, const QVariantMap &record);
    void paintFile(QPainter &p, const QRect &body, const QVariantMap &record, bool isMe);
    void paintVideo(QPainter &p, const QRect &body, const QVariantMap &record);
    void paintUnavailable(QPainter &p, const QRect &body, const QString &text);

    QPointer<ChatScreenState> m_state;
    PictureCache m_pictures;  // by message id (and size)
};

}  // namespace quelto
