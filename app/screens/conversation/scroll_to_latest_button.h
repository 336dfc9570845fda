#pragma once

#include <QString>
#include <QWidget>

class QGraphicsOpacityEffect;
class QParallelAnimationGroup;
class QPropertyAnimation;
class QVariantAnimation;

namespace quelto {

// The tool tip and the badge text of the scroll-to-latest button for a count of unseen messages.
QString scrollToLatestToolTip(int unseen);
QString unseenBadgeText(int unseen);  // empty below 1, "99+" from 100

// The round button at the lower right of the message list that brings the list back to the newest
// message; it slides in while the list is away from the bottom and shows how many messages came
// meanwhile.
class ScrollToLatestButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double reveal READ reveal WRITE setReveal)
public:
    static constexpr int kSize = 42;
    static constexpr int kSlideMs = 180;
    static constexpr int kFadeMs = 160;
    static constexpr int kHoverGrowMs = 130;

    explicit ScrollToLatestButton(QWidget *parent = nullptr);

    void setShown(bool shown, bool animate = true);
    bool isShown() const { return m_shown; }
    void setUnseenCount(int count);
    int unseenCount() const { return m_unseen; }
    bool isHovered() const { return m_hovered; }

    // 0 hidden (transparent, moved down by 0.45 of its height), 1 shown.
    double reveal() const { return m_reveal; }
    void setReveal(double reveal);
    // Where the list puts the button's shown position (lower right corner of the list).
    void placeAt(const QPoint &shownTopLeft);

    QSize sizeHint() const override;
    // The widget's room right of the circle (the badge stands out there).
    int badgeRoom() const;

Q_SIGNALS:
    void clicked();
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void applyReveal();
    void growTo(double scale);

    bool m_shown = false;
    bool m_hovered = false;
    int m_unseen = 0;
    double m_reveal = 0.0;
    double m_grow = 1.0;
    QPoint m_home;
    QPropertyAnimation *m_revealAnimation;
    QVariantAnimation *m_growAnimation;
};

}  // namespace quelto
