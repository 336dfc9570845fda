#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace quelto {

class ChatHeaderAvatar;

// The conversation's header bar: back arrow (only on a page), the peer's avatar, name and status
// line (typing, online or last seen), the verified mark, and the call and overflow buttons.
class ChatHeader : public QWidget {
    Q_OBJECT
public:
    explicit ChatHeader(QWidget *parent = nullptr);

    void setShowBack(bool show);
    void setPeer(const QString &name);
    void setAvatarText(const QString &base64);
    // While typing the line reads the "typing" text in gold; otherwise `statusText`, green when
    // online.
    void setStatus(bool typing, bool online, const QString &statusText);
    void setTrusted(bool trusted);
    // The page's pointer-over-avatar flag (the avatar reports it with avatarHoverChanged).
    void setAvatarHovered(bool hovered);

    QString statusText() const { return m_statusText; }
    bool isTypingShown() const { return m_typing; }
    QToolButton *backButton() const { return m_back; }
    QToolButton *audioCallButton() const { return m_audio; }
    // The pulse button: gold with a frame while a pulse with the peer is running.
    QToolButton *pulseButton() const { return m_pulse; }
    void setPulseActive(bool active);
    bool isPulseActive() const { return m_pulseActive; }
    QToolButton *videoCallButton() const { return m_video; }
    QToolButton *moreButton() const { return m_more; }
    QLabel *verifiedMark() const { return m_verified; }
    QLabel *nameLabel() const { return m_name; }
    ChatHeaderAvatar *avatar() const { return m_avatar; }
    // While a new presence text fades and slides in.
    bool isStatusSliding() const;
    // The strength of the gold line along the lower edge: 0 faint, 1 online, 2 typing.
    int bottomLineLevel() const { return m_typing ? 2 : m_online ? 1 : 0; }

Q_SIGNALS:
    void backRequested();
    void audioCallRequested();
    void pulseRequested();
    void videoCallRequested();
    void moreRequested();
    void avatarHoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QToolButton *m_back;
    void placeStatusLine(double progress);

    ChatHeaderAvatar *m_avatar;
    QWidget *m_statusBox;
    QWidget *m_statusLine;
    QVariantAnimation *m_statusSlide;
    bool m_trusted = false;
    QLabel *m_name;
    QLabel *m_verified;
    QWidget *m_dot;
    QLabel *m_status;
    QToolButton *m_pulse = nullptr;
    bool m_pulseActive = false;
    bool m_pulseDrawn = false;
    QToolButton *m_audio;
    QToolButton *m_video;
    QToolButton *m_more;
    QString m_statusText;
    bool m_typing = false;
    bool m_online = false;
};

}  // namespace quelto
