#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QTimer>

#include "screens/chat_list/chat_list_screen_state.h"


namespace quelto {

class AvatarWidget;

// One line of text cut with an ellipsis to the width it gets; the whole text is its tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    const QString &fullText() const { return m_full; }
    // From now on the text is drawn at the largest size, from the current font's down to
    // `minPointSize`, at which it shows whole; only below that is it cut.
    void shrinkToFit(int minPointSize);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    QString m_full;
    int m_elidedWidth = -1;  // the width m_full was last cut to
    QFont m_largest;         // with shrinkToFit: the font at its largest size
    int m_minPointSize = 0;  // with shrinkToFit: the smallest size tried; 0 without
};

// The avatar of a row inside its ring: gold with a glow for a trusted peer, green with a glow and
// a dot for an online one, else a thin grey ring. Group and saved rows show a gold icon instead
// (glyph() names it).
class RingedAvatar : public QWidget {
    Q_OBJECT
public:
    RingedAvatar(const ChatListRow &row, const QImage &picture, QWidget *parent = nullptr);
    AvatarWidget *avatar() const { return m_avatar; }
    QString glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ChatListRow m_row;
    AvatarWidget *m_avatar = nullptr;
    QString m_glyph;
};

// One row of the list: avatar, title and subtitle cut with an ellipsis, and at the right the time
// with the unread marker, the pin or a chevron. A tap opens, a long press (or the context menu)
// asks for the options; on the avatar it enlarges the picture.
class ChatListTile : public QFrame {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 550;

    ChatListTile(const ChatListRow &row, const QImage &picture, QWidget *parent = nullptr);

    const ChatListRow &row() const { return m_row; }
    ElidedLabel *titleLabel() const { return m_title; }
    ElidedLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *timeLabel() const { return m_time; }
    QWidget *unreadMarker() const { return m_unread; }
    QLabel *trailingIcon() const { return m_trailing; }
    RingedAvatar *ringedAvatar() const { return m_avatar; }
    // The left button went down on this row and has not come up yet.
    bool isPressed() const { return m_pressed; }

Q_SIGNALS:
    void tapped();
    void longPressed();
    void avatarLongPressed();
    // The press that made isPressed() true has ended (after tapped(), when it was a tap).
    void pressEnded();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // A long press (or context menu) at `pos`: on the avatar it enlarges it, elsewhere the options.
    void longPressAt(const QPoint &pos);

    ChatListRow m_row;
    RingedAvatar *m_avatar = nullptr;
    ElidedLabel *m_title = nullptr;
    ElidedLabel *m_subtitle = nullptr;
    QLabel *m_time = nullptr;
    QWidget *m_unread = nullptr;
    QLabel *m_trailing = nullptr;
    QTimer m_hold;
    QPoint m_pressPos;
    bool m_held = false;
    bool m_pressed = false;
};

}  // namespace quelto
