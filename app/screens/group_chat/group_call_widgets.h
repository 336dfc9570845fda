#pragma once

#include "platform/webrtc/webrtc_backend.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace quelto {

class ViewSizeReport;

// The bar of the group's running call above the pinned strip: a gold video tile, the two lines
// of text, and an hourglass while the user's join request waits (then it does not react) or a
// chevron.
class GroupCallBanner : public QWidget {
    Q_OBJECT
public:
    explicit GroupCallBanner(QWidget *parent = nullptr);
    void setContent(const QString &text, bool pending);
    QString text() const { return m_text; }
    bool pending() const { return m_pending; }
    QSize sizeHint() const override { return {400, 62}; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_text;
    bool m_pending = false;
};

// The small square window of the user's call in this group: the picture of a renderer cropped
// to fill it, the member's avatar while that renderer has no picture (a camera switched off, or
// none), or a gold call icon. Dragging reports each movement; a tap without movement reports a
// tap.
class GroupCallMiniWindow : public QWidget {
    Q_OBJECT
public:
    explicit GroupCallMiniWindow(QWidget *parent = nullptr);
    // The renderer shown (not owned) and the avatar of its member, shown while the renderer has
    // no picture; no renderer: the call icon.
    void setVideo(webrtc::VideoRenderer *renderer, std::optional<QImage> avatar = std::nullopt);
    webrtc::VideoRenderer *renderer() const { return m_renderer; }
    // Whether it shows a picture (not the avatar or the icon).
    bool hasPicture() const;

Q_SIGNALS:
    void dragged(const QPointF &delta);
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<webrtc::VideoRenderer> m_renderer;
    std::optional<QImage> m_avatar;
    QList<QMetaObject::Connection> m_connections;
    ViewSizeReport *m_size;
    QPointF m_last;
    bool m_moved = false;
};

// The page shown instead of the conversation until group chats open: a bar without a title and,
// centred and at most 520 wide, the icon, the texts, "До открытия" and the countdown.
class GroupMaintenancePage : public QWidget {
    Q_OBJECT
public:
    explicit GroupMaintenancePage(bool showBack, QWidget *parent = nullptr);
    void setCountdown(const QString &text);
    QLabel *countdown() const { return m_countdown; }

Q_SIGNALS:
    void backRequested();

private:
    QLabel *m_countdown;
};

}  // namespace quelto
